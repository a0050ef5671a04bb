#include "utils/exam_title_helper.h"

#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Sorted by code: lookups binary-search it. Titles are shown exactly as stored.
constexpr std::array<ExamTitleHelper::ExamCode, 208> kExamCodes{{
    {"010-151", "Supporting Cisco Data Center System Devices (DCTECH)"},
    {"100-105", "ICND Interconnecting Cisco Networking Devices Part 1"},
    {"100-140", "Cisco Certified Support Technician (CCST) IT Support"},
    {"100-150", "Cisco Certified Support Technician (CCST) Networking"},
    {"100-160", "Cisco Certified Support Technician (CCST) Cybersecurity"},
    {"100-490", "Supporting Cisco Routing and Switching Network Devices (RSTECH)"},
    {"100-890", "Supporting Cisco Collaboration Devices (CLTECH)"},
    {"200-105", "Interconnecting Cisco Networking Devices Part 2 (ICND2)"},
    {"200-125", "CCNA Cisco Certified Network Associate"},
    {"200-150", "Introducing Cisco Data Center Networking (DCICN)"},
    {"200-155", "Introducing Cisco Data Center Technologies (DCICT)"},
    {"200-201", "Understanding Cisco Cybersecurity Operations Fundamentals (CBROPS)"},
    {"200-301", "Cisco Certified Network Associate (CCNA)"},
    {"200-310", "Designing for Cisco Internetwork Solutions (DESGN)"},
    {"200-355", "Implementing Cisco Wireless Network Fundamentals (WIFUND)"},
    {"200-401", "Managing Industrial Networks with Cisco Networking Technologies (IMINS)"},
    {"200-601", "Managing Industrial Networking for Manufacturing with Cisco Technologies (IMINS2)"},
    {"200-901", "DevNet Associate (DEVASC)"},
    {"210-060", "Implementing Cisco Collaboration Devices (CICD)"},
    {"210-065", "Implementing Cisco Video Network Devices (CIVND)"},
    {"210-250", "Understanding Cisco Cybersecurity Fundamentals (SECFND)"},
    {"210-255", "Implementing Cisco Cybersecurity Operations (SECOPS)"},
    {"210-260", "Implementing Cisco Network Security (IINS)"},
    {"210-451", "Understanding Cisco Cloud Fundamentals (CLDFND)"},
    {"210-455", "Introducing Cisco Cloud Administration (CLDADM)"},
    {"300-070", "Implementing Cisco IP Telephony and Video, Part 1 (CIPTV1)"},
    {"300-075", "Implementing Cisco IP Telephony and Video, Part 2 (CIPTV2)"},
    {"300-080", "Troubleshooting Cisco IP Telephony and Video (CTCOLLAB)"},
    {"300-085", "Implementing Cisco Collaboration Applications (CAPPS)"},
    {"300-101", "Implementing Cisco IP Routing (ROUTE)"},
    {"300-115", "Implementing Cisco IP Switched Networks (SWITCH)"},
    {"300-135", "Troubleshooting and Maintaining Cisco IP Networks (TSHOOT)"},
    {"300-160", "Designing Cisco Data Center Infrastructure (DCID)"},
    {"300-165", "Implementing Cisco Data Center Infrastructure (DCII)"},
    {"300-170", "Implementing Cisco Data Center Virtualization and Automation (DCVAI)"},
    {"300-175", "Implementing Cisco Data Center Unified Computing (DCUCI)"},
    {"300-180", "Troubleshooting Cisco Data Center Infrastructure (DCIT)"},
    {"300-206", "Implementing Cisco Edge Network Security Solutions (SENSS)"},
    {"300-208", "Implementing Cisco Secure Access Solutions (SISAS)"},
    {"300-209", "Implementing Cisco Secure Mobility Solutions (SIMOS)"},
    {"300-210", "Implementing Cisco Threat Control Solutions (SITCS)"},
    {"300-215", "Conducting Forensic Analysis and Incident Response Using Cisco CyberOps Technologies (CBRFIR)"},
    {"300-220", "Conducting Threat Hunting and Defending using Cisco Technologies for CyberOps (CBRTHD)"},
    {"300-320", "Designing Cisco Network Service Architectures (ARCH)"},
    {"300-360", "Designing Cisco Wireless Enterprise Networks (WIDESIGN)"},
    {"300-365", "Deploying Cisco Wireless Enterprise Networks (WIDEPLOY)"},
    {"300-370", "Troubleshooting Cisco Wireless Enterprise Networks (WITSHOOT)"},
    {"300-375", "Securing Cisco Wireless Enterprise Networks (WISECURE)"},
    {"300-410", "Implementing Cisco Enterprise Advanced Routing and Services (ENARSI) Popular"},
    {"300-415", "Implementing Cisco SD-WAN Solutions (ENSDWI)"},
    {"300-420", "Designing Cisco Enterprise Networks (ENSLD)"},
    {"300-425", "Designing Cisco Enterprise Wireless Networks (300-425 ENWLSD)"},
    {"300-430", "Implementing Cisco Enterprise Wireless Networks (ENWLSI)"},
    {"300-435", "Automating Cisco Enterprise Solutions (ENAUTO)"},
    {"300-440", "Designing and Implementing Cloud Connectivity (ENCC)"},
    {"300-445", "Designing and Implementing Enterprise Network Assurance (ENNA)"},
    {"300-460", "Implementing and Troubleshooting the Cisco Cloud Infrastructure (CLDINF)"},
    {"300-465", "Designing the Cisco Cloud (CLDDES)"},
    {"300-470", "Automating the Cisco Enterprise Cloud (CLDAUT)"},
    {"300-475", "Building the Cisco Cloud with Application Centric Infrastructure (CLDACI)"},
    {"300-510", "Implementing Cisco Service Provider Advanced Routing Solutions (SPRI)"},
    {"300-515", "Implementing Cisco Service Provider VPN Services (SPVI)"},
    {"300-535", "Automating Cisco Service Provider Solutions (SPAUTO)"},
    {"300-550", "Designing and Implementing Cisco Network Programmability (NPDESI)"},
    {"300-610", "Designing Cisco Data Center Infrastructure (DCID)"},
    {"300-615", "Troubleshooting Cisco Data Center Infrastructure (DCIT)"},
    {"300-620", "Implementing Cisco Application Centric Infrastructure (DCACI)"},
    {"300-625", "Implementing Cisco Storage Area Networking (DCSAN)"},
    {"300-630", "Implementing Cisco Application Centric Infrastructure - Advanced (DCACIA)"},
    {"300-635", "Automating Cisco Data Center Solutions (DCAUTO)"},
    {"300-640", "Implementing Cisco Data Center AI Infrastructure (DCAI)"},
    {"300-710", "Securing Networks with Cisco Firepower (SNCF)"},
    {"300-715", "Implementing and Configuring Cisco Identity Services Engine (SISE)"},
    {"300-720", "Securing Email with Cisco Email Security Appliance (SESA)"},
    {"300-725", "Securing the Web with Cisco Web Security Appliance (SWSA)"},
    {"300-730", "Implementing Secure Solutions with Virtual Private Networks (SVPN)"},
    {"300-735", "Automating Cisco Security Solutions (SAUTO)"},
    {"300-745", "Designing Cisco Security Infrastructure (SDSI)"},
    {"300-810", "Implementing Cisco Collaboration Applications (CLICA)"},
    {"300-815", "Implementing Cisco Advanced Call Control and Mobility Services (CLACCM)"},
    {"300-820", "Implementing Cisco Collaboration Cloud and Edge Solutions (CLCEI)"},
    {"300-825", "Implementing Cisco Collaboration Conferencing (CLCNF)"},
    {"300-830", "Designing and Implementing Cisco Webex Solutions"},
    {"300-835", "Automating Cisco Collaboration Solutions (CLAUTO)"},
    {"300-910", "Implementing DevOps Solutions and Practices using Cisco Platforms (DEVOPS)"},
    {"300-915", "Developing Solutions using Cisco IoT and Edge Platforms (DEVIOT)"},
    {"300-920", "Developing Applications for Cisco Webex and Webex Devices (DEVWBX)"},
    {"350-101", "Implementing and Operating Cisco Wireless Core Technologies (WLCOR)"},
    {"350-201", "Performing CyberOps Using Cisco Security Technologies (CBRCOR)"},
    {"350-401", "Implementing Cisco Enterprise Network Core Technologies (ENCOR) Popular"},
    {"350-501", "Implementing and Operating Cisco Service Provider Network Core Technologies (SPCOR)"},
    {"350-601", "Implementing and Operating Cisco Data Center Core Technologies (DCCOR)"},
    {"350-701", "Implementing and Operating Cisco Security Core Technologies Popular"},
    {"350-801", "Implementing and Operating Cisco Collaboration Core Technologies (CLCOR)"},
    {"350-901", "Developing Applications Using Cisco Core Platforms and APIs (DEVCOR)"},
    {"352-001", "CCDE Design Written"},
    {"400-007", "Cisco Certified Design Expert Popular"},
    {"400-051", "CCIE Collaboration Written"},
    {"400-101", "CCIE Routing and Switching Written"},
    {"400-151", "CCIE Data Center Written"},
    {"400-201", "CCIE Service Provider Written"},
    {"400-251", "CCIE Security Written"},
    {"400-351", "CCIE Wireless Written"},
    {"500-006", "Implementing Cisco TelePresence Video Solution, Part 2 (VTVS2)"},
    {"500-007", "Implementing Cisco TelePresence Installations (ITI)"},
    {"500-051", "Cisco Unified Contact Center Enterprise Implementation (UCCEI)"},
    {"500-052", "Deploying Cisco Unified Contact Center Express (UCCXD)"},
    {"500-170", "Cisco Unified Customer Voice Portal (CVP)"},
    {"500-171", "Cisco Unified Contact Center Enterprise Advanced Administration and Reporting"},
    {"500-220", "Engineering Cisco Meraki Solutions (ECMS)"},
    {"500-230", "Cisco Service Provider Routing Field Engineer (SPRFE)"},
    {"500-240", "Cisco Service Provider Mobility Field Engineer"},
    {"500-254", "Implementing Cisco SD-WAN Security and Cloud Solutions (SDWSCS)"},
    {"500-265", "Advanced Security Architecture for System Engineers"},
    {"500-275", "Securing Cisco Networks with Sourcefire FireAMP Endpoints (SSFAMP)"},
    {"500-285", "Securing Cisco Networks with Sourcefire Intrusion Prevention System (SSFIPS)"},
    {"500-301", "Cisco Cloud Collaboration Solutions"},
    {"500-325", "Cisco Collaboration Servers and Appliances (CSA)"},
    {"500-420", "Cisco AppDynamics Associate Performance Analyst (CAAPA)"},
    {"500-425", "Cisco AppDynamics Associate Administrator (CAAAA)"},
    {"500-430", "Cisco AppDynamics Professional Implementer (CAPI)"},
    {"500-440", "Designing Cisco Unified Contact Center Enterprise (UCCED)"},
    {"500-442", "Administering Cisco Contact Center Enterprise (CCEA)"},
    {"500-443", "Advanced Administration and Reporting of Contact Center Enterprise (CCEAAR)"},
    {"500-444", "Cisco Contact Center Enterprise Implementation and Troubleshooting (CCEIT)"},
    {"500-445", "Implementing Cisco Contact Center Enterprise Chat and Email (CCECE)"},
    {"500-450", "Implementing and Supporting Cisco Unified Contact Center Enterprise (UCCEIS)"},
    {"500-451", "Cisco Unified Contact Center Enterprise Administration (UCCEA)"},
    {"500-452", "Troubleshooting Cisco Unified Contact Center Enterprise (UCCET)"},
    {"500-470", "Cisco Enterprise Networks SDA, SDWAN and ISE Exam for System Engineers (ENSDENG)"},
    {"500-490", "Designing Cisco Enterprise Networks for Field Engineers (ENDESIGN)"},
    {"500-551", "Cisco Networking: On-Premise and Cloud Solutions (ONPCS)"},
    {"500-560", "Cisco Networking: On-Premise and Cloud Solutions (OCSE)"},
    {"500-651", "Adv anced Security Architecture for Systems Engineers"},
    {"500-701", "Cisco Video Infrastructure Design (VID)"},
    {"500-710", "Cisco Video Infrastructure Implementation (VII)"},
    {"500-901", "Cisco Data Center Unified Computing Infrastructure Design (DCICUC)"},
    {"600-210", "Implementing Cisco Service Provider Mobility UMTS Networks (SPUMTS)"},
    {"600-211", "Implementing Cisco Service Provider Mobility CDMA Networks (SPCDMA)"},
    {"600-212", "Implementing Cisco Service Provider Mobility LTE Networks (SPLTE)"},
    {"600-455", "Designing Cisco Unified Contact Center Enterprise (UCCED)"},
    {"600-460", "Implementing andSupporting Cisco Unified Contact Center Enterprise"},
    {"600-660", "Implementing Cisco Application Centric Infrastructure - Advanced (DCACIA)"},
    {"640-692", "Supporting Cisco Routing and Switching Network Devices (RSTECH)"},
    {"640-875", "Building Cisco Service Provider Next-Generation Networks, Part 1 (SPNGN1)"},
    {"640-878", "Building Cisco Service Provider Next-Generation Networks, Part 2 (SPNGN2)"},
    {"642-270", "Nexus Unified Fabric Design (NXUFD)"},
    {"642-278", "Cisco Physical Security Support Field Engineer (PSSFE)"},
    {"642-883", "Deploying Cisco Service Provider Network Routing (SPROUTE)"},
    {"642-885", "Deploying Cisco Service Provider Advanced Network Routing (SPADVROUTE)"},
    {"642-887", "Implementing Cisco Service Provider Next-Generation Core Network Services (SPCORE)"},
    {"642-889", "Implementing Cisco Service Provider Next-Generation Edge Network Services (SPEDGE)"},
    {"644-066", "Routing and Switching Solutions for System Engineers (RSSSE)"},
    {"644-068", "Advanced Routing and Switching for Field Engineers (ARSFE)"},
    {"644-906", "Implementing and Maintaining Cisco Technologies Using IOS XR (IMTXR)"},
    {"646-048", "Advanced Routing and Switching for Account Managers (ARSAM)"},
    {"646-365", "Cisco Express Foundation for Account Managers (CXFA)"},
    {"646-985", "Data Center Networking Solution Sales (DCNSS)"},
    {"648-232", "Cisco WebEx Solutions Design and Implementation (WXSDI)"},
    {"648-244", "Designing and Implementing a Server Virtualization Solution (DCVS)"},
    {"648-375", "Cisco Express Foundation for Field Engineers (CXFF)"},
    {"648-385", "Cisco Express Networking for Field Engineers (CXFE)"},
    {"650-059", "Cisco Lifecycle Services Advanced Routing and Switching (LCSARS)"},
    {"650-082", "Cisco Lifecycle Services Advanced Wireless LAN (LCSAWLAN)"},
    {"650-127", "Cisco Lifecycle Services Express (LCSE)"},
    {"650-128", "Cisco Lifecycle Services Advanced Unified Communications (LCSAUC)"},
    {"650-281", "Cisco Lifecycle Services Advanced Security (LCSAS)"},
    {"650-292", "Cisco Lifecycle Services Advanced IP Communications (LCSAIPC)"},
    {"650-293", "Cisco Lifecycle Services Advanced Data Center (LCSADC)"},
    {"650-472", "Introduction to 802.1X Operations for Cisco Security Professionals (802.1X)"},
    {"650-474", "Introducing Cisco Identity Services Engine for System Engineer (ISESE)"},
    {"650-621", "Cisco Lifecycle Services Advanced Content Networking (LCSACN)"},
    {"650-987", "Cisco Data Center Unified Computing Support Specialist (DCUCSS)"},
    {"700-037", "Cisco Borderless Networks Express for Account Managers"},
    {"700-038", "Cisco Collaboration Express for Account Managers"},
    {"700-039", "Cisco Data Center Express for Account Managers"},
    {"700-070", "Cisco Channel Sales Foundation (CSF)"},
    {"700-101", "Cisco Connected Mobile Experiences (CMX)"},
    {"700-104", "Cisco Connected Grid Sales (CGS)"},
    {"700-150", "Introduction to Cisco Sales (ICS)"},
    {"700-240", "Cisco Environmental Sustainability Overview (CESO)"},
    {"700-245", "Environmental Sustainability Practice-Building (ESPB)"},
    {"700-250", "Cisco Small and Medium Business Sales (SMBS)"},
    {"700-260", "Cisco Advanced Security Architecture for Account Managers (ASAAM)"},
    {"700-265", "Advanced Security Architecture for Account Managers"},
    {"700-302", "Cisco Data Center Solutions Sales (DCSS)"},
    {"700-501", "Cisco SMB for Account Managers (SMBAM)"},
    {"700-505", "Cisco SMB Engineer Sales (SMBE)"},
    {"700-651", "Cisco Collaboration Architecture Sales Essentials (CASE)"},
    {"700-680", "Cisco Collaboration SaaS Authorization (CSaaS)"},
    {"700-695", "Cisco Data Center Architecture Sales Essentials (DCASE)"},
    {"700-703", "Cisco Data Center Networking Sales Essentials (DCNSE)"},
    {"700-750", "Cisco Small and Medium Business Engineer (SMBE)"},
    {"700-751", "Cisco Small and Medium Business Account Manager (SMBAM)"},
    {"700-755", "Small Business Technical Overview (SBTO)"},
    {"700-760", "Cisco Security Architecture for Account Managers (SAAM)"},
    {"700-765", "Cisco Security Architecture for System Engineers (SASE)"},
    {"700-805", "Cisco Renewals Manager (CRM)"},
    {"700-821", "Cisco IoT Essentials for System Engineers (IOTSE)"},
    {"700-826", "Cisco IoT Essentials for Account Managers (IOTAM)"},
    {"700-905", "Cisco HyperFlex for Systems Engineers (HFSE)"},
    {"800-150", "Supporting Cisco Devices for Field Technicians (FLDTEC)"},
    {"810-110", "Cisco AI Technical Practitioner (AITECH)"},
    {"810-440", "Adopting The Cisco Business Architecture Approach (DTBAA)"},
    {"820-427", "Applying Cisco Specialized Business Value Analysis Skills (DTSBVA)"},
    {"820-605", "Cisco Customer Success Manager (CSM)"},
    {"840-450", "Mastering The Cisco Business Architecture Discipline"},
    {"NS0-175", "Cisco and NetApp FlexPod Design"},
}};

const char *titleFor(const QByteArray &code)
{
    const auto it = std::lower_bound(kExamCodes.begin(), kExamCodes.end(), code,
                                     [](const ExamTitleHelper::ExamCode &entry, const QByteArray &key) {
                                         return std::strcmp(entry.code, key.constData()) < 0;
                                     });
    if (it == kExamCodes.end() || code != it->code)
        return nullptr;
    return it->title;
}

} // namespace

QString ExamTitleHelper::getExamTitle(const QString &examId)
{
    // ASCII digits only, and NS0 spelt out in both cases: a case-insensitive
    // Unicode match would also take forms like "ſ" for "s".
    static const QRegularExpression codePattern(QStringLiteral("[0-9]{3}-[0-9]{3}|[Nn][Ss]0-175"));
    const QRegularExpressionMatch match = codePattern.match(examId);
    const QString code = match.hasMatch() ? match.captured(0).toUpper() : QStringLiteral("200-301");

    const char *title = titleFor(code.toLatin1());
    if (title == nullptr || *title == '\0')
        return code + QStringLiteral(": Cisco Certification Exam");
    return code + QStringLiteral(": ") + QString::fromUtf8(title);
}

QString ExamTitleHelper::getExamDbLabel(const QString &examId)
{
    if (examId.contains(QStringLiteral("powersync")))
        return QStringLiteral("PowerSyncDB (SECURE)");
    if (examId.contains(QStringLiteral("mongodb-")))
        return QStringLiteral("MongoDB");
    if (examId.contains(QStringLiteral("supabase-b")))
        return QStringLiteral("Supabase (B)");
    const bool ccna = examId.contains(QStringLiteral("200-301"));
    if (ccna && examId.contains(QStringLiteral("supabase")))
        return QStringLiteral("Supabase (A)");
    if (examId.contains(QStringLiteral("supabase")))
        return QStringLiteral("Supabase (B)");
    if (examId.startsWith(QStringLiteral("cisco-")) && !ccna)
        return QStringLiteral("Supabase (B)");
    return QStringLiteral("FirebaseDB");
}

bool ExamTitleHelper::isCcna200301(const QString &examId)
{
    const QString id = examId.toLower();
    if (id.contains(QStringLiteral("supabase-b")))
        return false;
    return id.contains(QStringLiteral("200-301"));
}

std::span<const ExamTitleHelper::ExamCode> ExamTitleHelper::examCodeTable()
{
    return kExamCodes;
}
