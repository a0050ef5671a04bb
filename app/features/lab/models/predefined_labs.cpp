#include "features/lab/models/predefined_labs.h"

namespace {

LabGradingRule rule(const char *id, const char *node, const char *description, const char *pattern,
                    const char *remediation, qint64 points)
{
    LabGradingRule r;
    r.id = QString::fromUtf8(id);
    r.targetNode = QString::fromUtf8(node);
    r.description = QString::fromUtf8(description);
    r.checkPattern = LabCheckPattern(QString::fromUtf8(pattern));
    r.remediationAction = QString::fromUtf8(remediation);
    r.points = points;
    return r;
}

LabVerificationStep step(const char *node, const char *command, const char *fallback, const char *pattern,
                         const char *help)
{
    LabVerificationStep s;
    s.targetNode = QString::fromUtf8(node);
    s.command = QString::fromUtf8(command);
    s.fallbackCommand = QString::fromUtf8(fallback);
    s.checkPattern = LabCheckPattern(QString::fromUtf8(pattern));
    s.remediationHelp = QString::fromUtf8(help);
    s.points = 20;
    return s;
}

QStringList texts(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *s : items)
        out << QString::fromUtf8(s);
    return out;
}

PracticalLabQuestion ospfLab()
{
    PracticalLabQuestion lab;
    lab.id = QStringLiteral("ccna_lab_01_ospf_iol");
    lab.title = QString::fromUtf8("Domain 3.0: OSPFv2 單區域動態路由實作");
    lab.domain = QStringLiteral("3.0 IP Connectivity");
    lab.description = QString::fromUtf8(
        "在 R1 與 R2 之間透過交換器 SW1 建立 OSPFv2 Area 0 鄰居關係，宣告 192.168.10.0/24 網段與各別 Loopback0 介面。");
    lab.durationMinutes = 20;
    lab.devices = texts({"R1", "R2", "SW1"});
    lab.nodeDefinitionType = QStringLiteral("iol-xe");
    lab.topologyYamlPath = QString();
    lab.topologyNotes = QString::fromUtf8(
        "拓撲介面：R1 Ethernet0/0 ↔ SW1 Ethernet0/0 | R2 Ethernet0/0 ↔ SW1 Ethernet0/1 (VLAN 10: 192.168.10.0/24)");
    lab.taskInstructions = texts({
        "【任務 1】在 R1 上啟用 OSPF Process 1，並將 192.168.10.0/24 網段宣告至 Area 0。",
        "【任務 2】在 R2 上啟用 OSPF Process 1，並將 192.168.10.0/24 網段宣告至 Area 0。",
        "【任務 3】在 R1 與 R2 輸入 show ip ospf neighbor 驗證鄰居狀態達 FULL。",
        "【任務 4】在 R1 輸入 ping 192.168.10.2 確認跨交換器雙向連通。",
    });
    lab.gradingRules = {
        rule("r1_ospf_process", "R1", "R1 啟用 OSPF Process 1 (router ospf 1)", R"re(router\s+ospf\s+1\b)re",
             "請在 R1 全域模式輸入：configure terminal ➔ router ospf 1", 25),
        rule("r1_ospf_network", "R1", "R1 於 OSPF Area 0 宣告 192.168.10.0/24 網段",
             R"re(network\s+192\.168\.10\.\d+\s+0\.0\.0\.255\s+area\s+0\b)re",
             "請在 R1 的 router ospf 1 模式下輸入：network 192.168.10.0 0.0.0.255 area 0", 25),
        rule("r2_ospf_process", "R2", "R2 啟用 OSPF Process 1 (router ospf 1)", R"re(router\s+ospf\s+1\b)re",
             "請在 R2 全域模式輸入：configure terminal ➔ router ospf 1", 25),
        rule("r2_ospf_network", "R2", "R2 於 OSPF Area 0 宣告 192.168.10.0/24 網段",
             R"re(network\s+192\.168\.10\.\d+\s+0\.0\.0\.255\s+area\s+0\b)re",
             "請在 R2 的 router ospf 1 模式下輸入：network 192.168.10.0 0.0.0.255 area 0", 25),
    };
    return lab;
}

PracticalLabQuestion switchingLab()
{
    static const char *allowedVlans =
        R"re(interface\s+(?:Ethernet|Et)0/[12]\b[\s\S]*?switchport\s+trunk\s+allowed\s+vlan\s+(add\s+)?56,77\b)re";

    PracticalLabQuestion lab;
    lab.id = QStringLiteral("ccna_lab_808_switching_lacp");
    lab.title = QString::fromUtf8("CCNA 808 實作題: Trunk、Native VLAN 99 與 LACP EtherChannel");
    lab.domain = QStringLiteral("2.0 Network Access");
    lab.description = QString::fromUtf8(
        "配置四台交換器 (SW-1, SW-2, SW-3, SW-4) 間的 Trunk Allowed VLAN (56, 77)、Native VLAN 99，"
        "並建立主動 LACP 鏈路聚合 Port-Channel 34。");
    lab.durationMinutes = 20;
    lab.devices = texts({"SW-1", "SW-2", "SW-3", "SW-4"});
    lab.nodeDefinitionType = QStringLiteral("ioll2-xe");
    lab.topologyYamlPath = QString();
    lab.topologyNotes = QString::fromUtf8(
        "拓撲連接：SW-1(e0/1)↔SW-2(e0/1) | SW-1(e0/2)↔SW-3(e0/2) | SW-2(e0/2)↔SW-4(e0/2) | "
        "SW-3(e0/0-1)↔SW-4(e0/0-1) (Po34)");
    lab.taskInstructions = texts({
        "【任務 1】設定 SW-1 和 SW-2 的 e0/1 與 e0/2 埠，僅允許 VLAN 56,77 通過 (switchport trunk allowed vlan 56,77)。",
        "【任務 2】設定 SW-3 和 SW-4 的 e0/2 埠，僅允許 VLAN 56,77 通過 (switchport trunk allowed vlan 56,77)。",
        "【任務 3】設定 SW-1 和 SW-2 的 e0/1 埠發送與接收 Native VLAN 99 的無標籤流量 (switchport trunk native vlan 99)。",
        "【任務 4】設定 SW-3 和 SW-4 的 e0/0 與 e0/1 埠使用 LACP 進行鏈路聚合，並立即主動協商 (channel-group 34 mode active)。",
        "【任務 5】在 SW-3 與 SW-4 的新邏輯鏈路 Port-Channel 34 上，僅允許 VLAN 56,77 通過 (switchport trunk allowed vlan 56,77)。",
    });
    lab.titleEnglish = QStringLiteral("CCNA Practical Lab 808: 802.1Q Trunking, Native VLAN & LACP EtherChannel");
    lab.originalEnglishScenario = QStringLiteral(
        "SW-1, SW-2, SW-3, and SW-4 are newly deployed Cisco switches interconnecting via Gigabit/Ethernet trunks.\n"
        "All switches use Cisco IOL-L2 images. Base 802.1q trunking is pre-established.\n"
        "You are required to configure Trunk Allowed VLAN lists (56, 77), modify Native VLAN to 99, and configure "
        "active LACP EtherChannel Po34.");
    lab.taskInstructionsEnglish = texts({
        "Task 1: Configure SW-1 and SW-2 interfaces Ethernet0/1-2 to only allow VLANs 56 and 77.",
        "Task 2: Configure SW-3 and SW-4 interface Ethernet0/2 to only allow VLANs 56 and 77.",
        "Task 3: Configure SW-1 and SW-2 interface Ethernet0/1 to send/receive untagged traffic on VLAN 99 (Native VLAN).",
        "Task 4: Configure SW-3 and SW-4 interfaces Ethernet0/0-1 to aggregate using industry-standard LACP with active "
        "negotiation (channel-group 34 mode active).",
        "Task 5: On the newly created Port-channel 34, configure it as a trunk only allowing VLANs 56 and 77.",
    });
    lab.verificationSteps = {
        step("SW-1", "show interfaces trunk", "show running-config interface Ethernet0/1",
             R"re((?:Ethernet|Et)0/1\b[\s\S]*?(99|56,77))re",
             "請確認 SW-1 的 Ethernet0/1 已設為 Native VLAN 99 且 Allowed VLAN 僅含 56,77。"),
        step("SW-2", "show interfaces trunk", "show running-config interface Ethernet0/1",
             R"re((?:Ethernet|Et)0/1\b[\s\S]*?(99|56,77))re",
             "請確認 SW-2 的 Ethernet0/1 已設為 Native VLAN 99 且 Allowed VLAN 僅含 56,77。"),
        step("SW-3", "show etherchannel summary", "show running-config interface port-channel 34",
             R"re((34|Po34|channel-group\s+34)[\s\S]*?(LACP|active))re",
             "請確認 SW-3 已建立 Port-Channel 34 且協議為 LACP (mode active)。"),
        step("SW-4", "show etherchannel summary", "show running-config interface port-channel 34",
             R"re((34|Po34|channel-group\s+34)[\s\S]*?(LACP|active))re",
             "請確認 SW-4 已建立 Port-Channel 34 且協議為 LACP (mode active)。"),
        step("SW-3", "show running-config interface Port-channel 34", "show interfaces trunk",
             R"re(switchport\s+trunk\s+allowed\s+vlan\s+(add\s+)?56,77\b)re",
             "請在 SW-3 的 Port-Channel 34 設定 switchport trunk allowed vlan 56,77。"),
    };
    lab.gradingRules = {
        rule("sw1_task1_allowed_vlans", "SW-1", "SW-1 的 e0/1 與 e0/2 僅允許 VLAN 56,77", allowedVlans,
             "請在 SW-1 輸入：interface range Ethernet0/1-2 ➔ switchport trunk allowed vlan 56,77", 20),
        rule("sw2_task1_allowed_vlans", "SW-2", "SW-2 的 e0/1 與 e0/2 僅允許 VLAN 56,77", allowedVlans,
             "請在 SW-2 輸入：interface range Ethernet0/1-2 ➔ switchport trunk allowed vlan 56,77", 20),
        rule("sw1_sw2_task3_native_vlan", "SW-1", "SW-1 的 e0/1 設置 Native VLAN 99",
             R"re(interface\s+(?:Ethernet|Et)0/1\b[\s\S]*?switchport\s+trunk\s+native\s+vlan\s+99\b)re",
             "請在 SW-1 輸入：interface Ethernet0/1 ➔ switchport trunk native vlan 99", 20),
        rule("sw3_task4_lacp_po34", "SW-3", "SW-3 的 e0/0-1 加入 channel-group 34 mode active",
             R"re(interface\s+(?:Ethernet|Et)0/[01]\b[\s\S]*?channel-group\s+34\s+mode\s+active\b)re",
             "請在 SW-3 輸入：interface range Ethernet0/0-1 ➔ channel-group 34 mode active", 20),
        rule("sw3_task5_po34_allowed_vlans", "SW-3", "SW-3 的 Port-channel 34 僅允許 VLAN 56,77",
             R"re(interface\s+(?:Port-channel|Po)\s*34[\s\S]*?switchport\s+trunk\s+allowed\s+vlan\s+(add\s+)?56,77\b)re",
             "請在 SW-3 輸入：interface port-channel 34 ➔ switchport trunk allowed vlan 56,77", 20),
    };
    return lab;
}

} // namespace

QList<PracticalLabQuestion> predefinedLabs() { return {ospfLab(), switchingLab()}; }
