#include "platform/app_version.h"

#include "build_settings.h"

AppVersion AppVersion::ofBuild()
{
    return {QStringLiteral(SIMTRIAL_VERSION), QString::fromUtf8(BuildSettings::appBuildNumber)};
}
