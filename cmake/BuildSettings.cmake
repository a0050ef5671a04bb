# Every service address, key, account, code and link is a cache variable, empty by
# default: an empty address selects the local stand-in. Values never live in the tree.
# Pass them at configure time, e.g. -DSIMTRIAL_WORKER_URL=https://...
set(SIMTRIAL_BUILD_SETTINGS
  # realtime database, accounts, remote settings, reports
  firebaseDatabaseUrl        SIMTRIAL_FIREBASE_DATABASE_URL    "Realtime database REST base address"
  firebaseApiKey             SIMTRIAL_FIREBASE_API_KEY         "Cloud project public API key (identity, remote settings)"
  firebaseProjectId          SIMTRIAL_FIREBASE_PROJECT_ID      "Cloud project id"
  firebaseAppId              SIMTRIAL_FIREBASE_APP_ID          "Cloud app id (remote settings fetch)"
  identityBaseUrl            SIMTRIAL_IDENTITY_BASE_URL        "Identity REST base (empty: the public identity service when an API key is set)"
  secureTokenBaseUrl         SIMTRIAL_SECURE_TOKEN_BASE_URL    "Token refresh REST base"
  googleOAuthClientId        SIMTRIAL_GOOGLE_OAUTH_CLIENT_ID   "Google sign-in desktop client id"
  googleOAuthClientSecret    SIMTRIAL_GOOGLE_OAUTH_CLIENT_SECRET "Google sign-in desktop client secret"
  remoteConfigUrl            SIMTRIAL_REMOTE_CONFIG_URL        "Remote settings fetch endpoint"
  remoteConfigApiKey         SIMTRIAL_REMOTE_CONFIG_API_KEY    "Remote settings API key"
  crashReportUrl             SIMTRIAL_CRASH_REPORT_URL         "Crash and error report endpoint"
  bugReportUrl               SIMTRIAL_BUG_REPORT_URL           "In-app bug report endpoint"
  bugReportApiKey            SIMTRIAL_BUG_REPORT_API_KEY       "In-app bug report API key"
  # hosted Postgres
  supabaseAUrl               SIMTRIAL_SUPABASE_A_URL           "Hosted Postgres project A address"
  supabaseAAnonKey           SIMTRIAL_SUPABASE_A_ANON_KEY      "Hosted Postgres project A public key"
  supabaseBUrl               SIMTRIAL_SUPABASE_B_URL           "Hosted Postgres project B address"
  supabaseBAnonKey           SIMTRIAL_SUPABASE_B_ANON_KEY      "Hosted Postgres project B public key"
  # worker proxy
  workerUrl                  SIMTRIAL_WORKER_URL               "Worker proxy endpoint"
  workerApiKey               SIMTRIAL_WORKER_API_KEY           "Worker proxy API key"
  # sync service
  powerSyncUrl0              SIMTRIAL_POWERSYNC_URL_0          "Sync instance #0 (primary)"
  powerSyncUrl1              SIMTRIAL_POWERSYNC_URL_1          "Sync instance #1 (backup)"
  powerSyncUrl2              SIMTRIAL_POWERSYNC_URL_2          "Sync instance #2 (backup)"
  powerSyncUrl3              SIMTRIAL_POWERSYNC_URL_3          "Sync instance #3 (backup)"
  powerSyncKeyPartFirstStart SIMTRIAL_POWERSYNC_KEY_PART_FIRST_START "Sync database key part B used before any fetch"
  powerSyncKeyPartError      SIMTRIAL_POWERSYNC_KEY_PART_ERROR  "Sync database key part B used when the key service answers an error"
  powerSyncKeyPartException  SIMTRIAL_POWERSYNC_KEY_PART_EXCEPTION "Sync database key part B used when the key service cannot be reached"
  # app shell
  hostingSiteUrl             SIMTRIAL_HOSTING_SITE_URL         "App hosting site (update manifest, download page)"
  updatePublicKey            SIMTRIAL_UPDATE_PUBLIC_KEY        "Base64 Ed25519 key that signs release archives (empty: updates open the download page)"
  publicIpUrl                SIMTRIAL_PUBLIC_IP_URL            "Public IP echo service"
  ntpHost                    SIMTRIAL_NTP_HOST                 "Network time (SNTP) server host name"
  webExemptAdminAccount      SIMTRIAL_WEB_EXEMPT_ADMIN_ACCOUNT "Administrator account exempt from protection on the in-app web page"
  reviewerAccessCode         SIMTRIAL_REVIEWER_ACCESS_CODE     "Reviewer access code of the login screen"
  adUnitAppOpen              SIMTRIAL_AD_UNIT_APP_OPEN         "Production app-open advertising unit"
  adUnitBanner               SIMTRIAL_AD_UNIT_BANNER           "Production banner advertising unit"
  adUnitNative               SIMTRIAL_AD_UNIT_NATIVE           "Production native advertising unit"
  supportEmail               SIMTRIAL_SUPPORT_EMAIL            "Customer-service e-mail"
  communityInviteUrl         SIMTRIAL_COMMUNITY_INVITE_URL     "Chat-community invitation link"
  introVideoUrl              SIMTRIAL_INTRO_VIDEO_URL          "Introduction video link"
  htmlExportAccount          SIMTRIAL_HTML_EXPORT_ACCOUNT      "Account allowed to export questions as HTML"
  connectivityTestHost       SIMTRIAL_CONNECTIVITY_TEST_HOST   "Host looked up as the connectivity test"
  # administration
  reviewerOwnerAccount       SIMTRIAL_REVIEWER_OWNER_ACCOUNT   "Owner account offered Create Reviewer Account"
  guestEmailSuffix           SIMTRIAL_GUEST_EMAIL_SUFFIX       "E-mail suffix of guest records"
  localAdminEmail            SIMTRIAL_LOCAL_ADMIN_EMAIL        "Local account e-mail that becomes administrator when made (local accounts only)"
  translateUrl               SIMTRIAL_TRANSLATE_URL            "Translation site"
  dictionaryUrl              SIMTRIAL_DICTIONARY_URL           "Dictionary site"
  videoServiceUrl            SIMTRIAL_VIDEO_SERVICE_URL        "Video service"
  videoShortLinkUrl          SIMTRIAL_VIDEO_SHORT_LINK_URL     "Video service short links"
  # AI, notebook, labs
  geminiApiUrl               SIMTRIAL_GEMINI_API_URL           "Gemini API base address"
  geminiKeyPageUrl           SIMTRIAL_GEMINI_KEY_PAGE_URL      "Full address of the page where users obtain a Gemini API key (empty: no link)"
  agentBackendUrl            SIMTRIAL_AGENT_BACKEND_URL        "Agent backend address"
  modelHubUrl                SIMTRIAL_MODEL_HUB_URL            "On-device model download address"
  speechServiceUrl           SIMTRIAL_SPEECH_SERVICE_URL       "Dictionary voice service for narration audio (first choice)"
  voiceApiUrl                SIMTRIAL_VOICE_API_URL            "Public voice API for narration audio (last choice)"
  knowledgePackUrl           SIMTRIAL_KNOWLEDGE_PACK_URL       "Knowledge-pack store"
  labCloudServerUrl          SIMTRIAL_LAB_CLOUD_SERVER_URL     "Operators' cloud lab server (https), the first lab server preset"
  labDefaultServerUrl        SIMTRIAL_LAB_DEFAULT_SERVER_URL   "Lab server used when a stored lab server setting lacks an address (http, port 8000)"
  labVmFunctionUrl           SIMTRIAL_LAB_VM_FUNCTION_URL      "Lab virtual-machine cloud function"
  labAdminUser               SIMTRIAL_LAB_ADMIN_USER           "Lab server administrator account"
  labAdminPassword           SIMTRIAL_LAB_ADMIN_PASSWORD       "Lab server administrator password"
  labConsoleHostKey          SIMTRIAL_LAB_CONSOLE_HOST_KEY     "Console server host key fingerprint SHA256:... (empty: trust on first use)"
  notesOwnerAccount          SIMTRIAL_NOTES_OWNER_ACCOUNT      "Published-notes owner account"
)

set(_simtrial_settings_body "")
list(LENGTH SIMTRIAL_BUILD_SETTINGS _n)
math(EXPR _last "${_n} - 1")
foreach(i RANGE 0 ${_last} 3)
  math(EXPR j "${i} + 1")
  math(EXPR k "${i} + 2")
  list(GET SIMTRIAL_BUILD_SETTINGS ${i} _name)
  list(GET SIMTRIAL_BUILD_SETTINGS ${j} _var)
  list(GET SIMTRIAL_BUILD_SETTINGS ${k} _doc)
  set(${_var} "" CACHE STRING "${_doc}")
  string(APPEND _simtrial_settings_body
    "inline constexpr const char *${_name} = R\"simtrial_setting(${${_var}})simtrial_setting\";\n")
endforeach()
set(SIMTRIAL_BUILD_NUMBER "1" CACHE STRING "Build number of the app version (version+build)")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
  ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
