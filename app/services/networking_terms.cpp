/*
 * Holds a fixed vocabulary of networking terms and works out how each one sounds when read aloud
 * in plain words. The page terms are the base list, the full list extends them, and a separate set
 * marks the terms that are ordinary enough words to need no special form. A spoken form comes from
 * a table or, failing that, from spelling the term out; the check for spelled terms runs on that
 * result, so table and check stay in step. The lists are built on first use and never change
 * afterwards. Terms are lower-case throughout, and lookups are case-sensitive.
 */
#include "services/networking_terms.h"

#include <QHash>

#include <algorithm>

namespace NetworkingTerms {

// The list is built on the first call and lives until the program ends, so the returned reference
// may be kept. A term added here also enters all(), which copies this list, but not everyday() or
// the table in saidAs, which have to be edited separately.
const QStringList &pageTerms()
{
    static const QStringList terms = {
        QStringLiteral("router"), QStringLiteral("switch"), QStringLiteral("firewall"), QStringLiteral("topology"),
        QStringLiteral("protocol"), QStringLiteral("interface"), QStringLiteral("bandwidth"), QStringLiteral("latency"),
        QStringLiteral("throughput"), QStringLiteral("encapsulation"), QStringLiteral("broadcast"),
        QStringLiteral("multicast"), QStringLiteral("unicast"), QStringLiteral("collision"), QStringLiteral("vlan"),
        QStringLiteral("trunk"), QStringLiteral("trunking"), QStringLiteral("stp"), QStringLiteral("rstp"),
        QStringLiteral("portfast"), QStringLiteral("bpdu"), QStringLiteral("etherchannel"), QStringLiteral("lacp"),
        QStringLiteral("mac"), QStringLiteral("frame"), QStringLiteral("arp"), QStringLiteral("ospf"),
        QStringLiteral("eigrp"), QStringLiteral("bgp"), QStringLiteral("rip"), QStringLiteral("routing"),
        QStringLiteral("subnet"), QStringLiteral("subnetting"), QStringLiteral("ipv4"), QStringLiteral("ipv6"),
        QStringLiteral("gateway"), QStringLiteral("metric"), QStringLiteral("adjacency"), QStringLiteral("convergence"),
        QStringLiteral("loopback"), QStringLiteral("dijkstra"), QStringLiteral("lsa"), QStringLiteral("spf"),
        QStringLiteral("tcp"), QStringLiteral("udp"), QStringLiteral("segment"), QStringLiteral("packet"),
        QStringLiteral("port"), QStringLiteral("handshake"), QStringLiteral("dhcp"), QStringLiteral("dns"),
        QStringLiteral("nat"), QStringLiteral("pat"), QStringLiteral("snmp"), QStringLiteral("syslog"),
        QStringLiteral("ssh"), QStringLiteral("telnet"), QStringLiteral("http"), QStringLiteral("https"),
        QStringLiteral("acl"), QStringLiteral("vpn"), QStringLiteral("ipsec"), QStringLiteral("aaa"),
        QStringLiteral("radius"), QStringLiteral("tacacs"), QStringLiteral("authentication"),
        QStringLiteral("encryption"), QStringLiteral("snooping"), QStringLiteral("inspection"),
        QStringLiteral("security"), QStringLiteral("wireless"), QStringLiteral("wlan"), QStringLiteral("ssid"),
        QStringLiteral("wpa2"), QStringLiteral("wpa3"), QStringLiteral("controller"), QStringLiteral("sdn"),
        QStringLiteral("api"), QStringLiteral("rest"), QStringLiteral("json"), QStringLiteral("yaml"),
        QStringLiteral("ansible"), QStringLiteral("netconf"), QStringLiteral("restconf"), QStringLiteral("cisco"),
        QStringLiteral("ios"), QStringLiteral("config"), QStringLiteral("enable"), QStringLiteral("privilege"),
        QStringLiteral("qos")};
    return terms;
}

// The page terms come first and in their own order, followed by the further ones. The joined list
// is made once, on the first call, so later calls cost nothing and return the same object.
const QStringList &all()
{
    // The page terms and the rest of the exam's topics: its protocols, acronyms and the
    // words of its commands.
    static const QStringList terms = pageTerms() + QStringList{
        QStringLiteral("ap"), QStringLiteral("cdp"), QStringLiteral("crc"), QStringLiteral("dr"),
        QStringLiteral("dscp"), QStringLiteral("dtp"), QStringLiteral("eap"), QStringLiteral("ef"),
        QStringLiteral("ieee"), QStringLiteral("ip"), QStringLiteral("lan"), QStringLiteral("lldp"),
        QStringLiteral("ntp"), QStringLiteral("osi"), QStringLiteral("psk"), QStringLiteral("pvst"),
        QStringLiteral("rfc"), QStringLiteral("rsa"), QStringLiteral("sae"), QStringLiteral("vtp"),
        QStringLiteral("vty"), QStringLiteral("wep"), QStringLiteral("wlc"), QStringLiteral("capwap"),
        QStringLiteral("isl"), QStringLiteral("pagp"), QStringLiteral("nat64"), QStringLiteral("ospfv2"),
        QStringLiteral("openflow"), QStringLiteral("cs1"), QStringLiteral("af21"), QStringLiteral("hsrp"),
        QStringLiteral("dot1q"), QStringLiteral("switchport"), QStringLiteral("traceroute"), QStringLiteral("ping"),
        QStringLiteral("wildcard"), QStringLiteral("mask"), QStringLiteral("static"), QStringLiteral("route"),
        QStringLiteral("default"), QStringLiteral("spanning"), QStringLiteral("access"), QStringLiteral("address"), QStringLiteral("vlsm")};
    return terms;
}

// Each word here is also in all(). A new term that is neither here nor in the table of saidAs will
// be treated as an acronym and spelled letter by letter, so a term pronounced as a word belongs in
// one of the two.
const QSet<QString> &everyday()
{
    static const QSet<QString> words = {
        QStringLiteral("router"),     QStringLiteral("switch"),     QStringLiteral("firewall"),
        QStringLiteral("topology"),   QStringLiteral("protocol"),   QStringLiteral("interface"),
        QStringLiteral("bandwidth"),  QStringLiteral("latency"),    QStringLiteral("throughput"),
        QStringLiteral("broadcast"),  QStringLiteral("collision"),  QStringLiteral("trunk"),
        QStringLiteral("mac"),        QStringLiteral("frame"),      QStringLiteral("arp"),
        QStringLiteral("rip"),        QStringLiteral("routing"),    QStringLiteral("gateway"),
        QStringLiteral("metric"),     QStringLiteral("convergence"), QStringLiteral("segment"),
        QStringLiteral("packet"),     QStringLiteral("port"),       QStringLiteral("handshake"),
        QStringLiteral("dns"),        QStringLiteral("nat"),        QStringLiteral("pat"),
        QStringLiteral("http"),       QStringLiteral("aaa"),        QStringLiteral("radius"),
        QStringLiteral("authentication"), QStringLiteral("encryption"), QStringLiteral("snooping"),
        QStringLiteral("inspection"), QStringLiteral("security"),   QStringLiteral("wireless"),
        QStringLiteral("controller"), QStringLiteral("sdn"),        QStringLiteral("api"),
        QStringLiteral("rest"),       QStringLiteral("cisco"),      QStringLiteral("ios"),
        QStringLiteral("enable"),     QStringLiteral("privilege"),  QStringLiteral("ap"),
        QStringLiteral("dr"),         QStringLiteral("eap"),        QStringLiteral("ieee"),
        QStringLiteral("ip"),         QStringLiteral("lan"),        QStringLiteral("ping"),
        QStringLiteral("wildcard"),   QStringLiteral("mask"),       QStringLiteral("static"),
        QStringLiteral("route"),      QStringLiteral("default"),    QStringLiteral("spanning"),
        QStringLiteral("access"),     QStringLiteral("address")};
    return words;
}

// Gives the table's form if there is one, else the term spelled out: "vlan" gives "v lan", while
// "wpa2", which has no entry, gives "w p a two". It does not consult everyday(), so "router" would
// come back as "r o u t e r"; a caller that wants such words whole has to check that set first.
// The result is empty for the terms the table maps to an empty text, and for a term without
// letters or digits.
QString saidAs(const QString &term)
{
    // The terms said as words; the others are spelled, digits as numbers.
    static const QHash<QString, QString> words = {
        {QStringLiteral("encapsulation"), QStringLiteral("in cap sue lay shun")},
        {QStringLiteral("multicast"), QStringLiteral("multi cast")},
        {QStringLiteral("unicast"), QStringLiteral("uni cast")},
        {QStringLiteral("vlan"), QStringLiteral("v lan")},
        {QStringLiteral("wlan"), QStringLiteral("w lan")},
        {QStringLiteral("trunking"), QStringLiteral("trunk king")},
        {QStringLiteral("portfast"), QStringLiteral("port fast")},
        {QStringLiteral("etherchannel"), QStringLiteral("ether channel")},
        {QStringLiteral("subnet"), QStringLiteral("sub net")},
        {QStringLiteral("subnetting"), QStringLiteral("sub netting")},
        {QStringLiteral("adjacency"), QStringLiteral("a jason see")},
        {QStringLiteral("loopback"), QStringLiteral("loop back")},
        {QStringLiteral("dijkstra"), QStringLiteral("dike straw")},
        {QStringLiteral("syslog"), QStringLiteral("sis log")},
        {QStringLiteral("telnet"), QStringLiteral("tell net")},
        {QStringLiteral("ipsec"), QStringLiteral("i p sec")},
        {QStringLiteral("tacacs"), QStringLiteral("tack axe")},
        {QStringLiteral("json"), QStringLiteral("jay son")},
        {QStringLiteral("yaml"), QStringLiteral("yam mull")},
        {QStringLiteral("ansible"), QStringLiteral("ann sibyl")},
        {QStringLiteral("config"), QStringLiteral("con fig")},
        {QStringLiteral("ieee"), QStringLiteral("i triple e")},
        {QStringLiteral("capwap"), QStringLiteral("cap whap")},
        {QStringLiteral("nat64"), QStringLiteral("nat sixty four")},
        {QStringLiteral("af21"), QStringLiteral("a f twenty one")},
        {QStringLiteral("openflow"), QStringLiteral("open flow")},
        {QStringLiteral("dot1q"), QStringLiteral("dot one q")},
        {QStringLiteral("switchport"), QStringLiteral("switch port")},
        {QStringLiteral("traceroute"), QStringLiteral("trace route")},
        // No common words sound like "conf".
        {QStringLiteral("netconf"), QString()},
        {QStringLiteral("restconf"), QString()},
    };
    // Searching by iterator keeps an entry with an empty text apart from a missing entry.
    // "netconf" is found and returns empty here; a plain value lookup tested for emptiness would
    // let it fall through and be spelled out.
    if (const auto found = words.constFind(term); found != words.cend())
        return *found;
    // The position in the list is the digit's value, so the order matters. The words must also
    // match the set in isSpelled, or terms with digits would no longer count as spelled.
    static const QStringList digits = {QStringLiteral("zero"), QStringLiteral("one"), QStringLiteral("two"),
                                       QStringLiteral("three"), QStringLiteral("four"), QStringLiteral("five"),
                                       QStringLiteral("six"), QStringLiteral("seven"), QStringLiteral("eight"),
                                       QStringLiteral("nine")};
    QStringList spelled;
    for (const QChar c : term) {
        // Digits become words and letters stay as they are, in their given case. Other characters,
        // such as a hyphen or a dot, are dropped without leaving a gap: "a-1" gives "a one".
        if (c.isDigit())
            spelled << digits.value(c.digitValue());
        else if (c.isLetter())
            spelled << QString(c);
    }
    return spelled.join(QLatin1Char(' '));
}

// Judges the spoken form, not the term: true when every part of it is a single letter or a digit's
// word. "ipv4" becomes "i p v four" and passes; "ipsec" becomes "i p sec" and fails on "sec". A
// table entry can therefore make a term with digits count as not spelled: "af21" is said "a f
// twenty one", and "twenty" is not a digit's word.
bool isSpelled(const QString &term)
{
    static const QSet<QString> digits = {QStringLiteral("zero"), QStringLiteral("one"), QStringLiteral("two"),
                                         QStringLiteral("three"), QStringLiteral("four"), QStringLiteral("five"),
                                         QStringLiteral("six"), QStringLiteral("seven"), QStringLiteral("eight"),
                                         QStringLiteral("nine")};
    const QStringList parts = saidAs(term).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The emptiness test is needed because all_of is true for an empty range: without it
    // "netconf", which has no spoken form, would count as spelled.
    return !parts.isEmpty() && std::all_of(parts.cbegin(), parts.cend(), [](const QString &part) {
        return part.size() == 1 || digits.contains(part);
    });
}

} // namespace NetworkingTerms
