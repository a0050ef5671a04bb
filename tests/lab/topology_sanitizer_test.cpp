/*
 * Checks how a topology document, written as YAML or JSON, is turned into the form the lab server
 * is given. Each document goes through the sanitiser as text and the resulting Json is compared:
 * titles are reduced to a plain form, nodes get interfaces, and links in several notations become
 * one notation with interface ids. Interface lookup is also tested directly on parsed nodes.
 * Documents with the wrong shape, or that grow or nest too far, have to raise an AppError.
 */
#include "features/lab/services/cml_api_service.h"
#include "support/test_main.h"

#include <QTest>

namespace {

Json sanitize(const QString &text) { return CmlApiService::sanitizeTopologyForCml(text); }

} // namespace

class TopologySanitizerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void titles_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("title");
        // The blank and the # stand side by side but leave one underscore, and the quotes belong
        // to YAML, not to the title.
        QTest::newRow("punctuation") << "lab:\n  title: 'OSPF Lab #1'\n" << "OSPF_Lab_1";
        QTest::newRow("underscores and blanks") << "lab:\n  title: '  __a__  '\n" << "a";
        // No character of this title survives, so the default title takes its place, as it does
        // when the title or the whole lab section is missing.
        QTest::newRow("only Chinese") << "lab:\n  title: 開放最短路徑\n" << "CCNA_Lab_808";
        QTest::newRow("100 letters") << "lab:\n  title: " + QString(100, u'x') + "\n" << QString(64, u'x');
        QTest::newRow("no title") << "lab: {}\n" << "CCNA_Lab_808";
        QTest::newRow("no lab section") << "nodes: []\n" << "CCNA_Lab_808";
        // YAML reads 2.5 as a number; it is written out as text first, and then its point becomes
        // an underscore.
        QTest::newRow("numeric title") << "lab:\n  title: 2.5\n" << "2_5";
        QTest::newRow("one underscore kept inside") << "lab:\n  title: R1--R2\n" << "R1_R2";
    }
    void titles()
    {
        QFETCH(QString, document);
        QFETCH(QString, title);
        const Json out = sanitize(document);
        QCOMPARE(out["lab"]["title"], Json(toStd(title)));
        // These two hold for each row, whatever the document says: the version is set, and links
        // exist as a list even where the document has none.
        QCOMPARE(out["lab"]["version"], Json("0.3.1"));
        QCOMPARE(out["links"], Json::array());
    }

    void nodesAndLinks()
    {
        // The three nodes differ in their interfaces: n0 has no such key, n1 an empty list and n2
        // its own entries. The links mix lists with two kinds of map, and name nodes by id or by
        // label.
        const QString yaml = QStringLiteral(R"(lab:
  title: Switching
  version: 0.1.0
  notes: kept
nodes:
  - id: n0
    label: R1
    node_definition: iol-xe
  - id: n1
    label: R2
    interfaces: []
  - id: n2
    label: SW
    interfaces:
      - id: x7
        label: Gi0/0/2
      - id: x8
        label: Gi0/0/3
        type: loopback
      - plain
links:
  - [R1, Ethernet0/3, R2, Ethernet0/0]
  - node_a: n2
    interface_a: Gi0/0/2
    node_b: R1
  - {n1: n0, n2: n1}
  - node_a: SW
    interface_a: Gi0/0/1
    node_b: n1
    interface_b: Port1
  - [R1, Ethernet0/1]
  - just text
  - {n1: n0}
extra:
  slot: 0
  id: "0"
  flags: [yes, true, ~, 0x1F, 1.50, .inf]
)");
        const Json out = sanitize(yaml);
        // Map order is kept, and keys the sanitiser does not know are left alone.
        QCOMPARE(out["lab"], Json::parse(R"({"title":"Switching","version":"0.3.1","notes":"kept"})"));
        const Json &nodes = out["nodes"];
        QCOMPARE(nodes[0]["interfaces"].size(), std::size_t(4));
        QCOMPARE(nodes[0]["interfaces"][3], Json::parse(R"({"id":"i3","label":"Ethernet0/3","slot":3,"type":"physical"})"));
        QCOMPARE(nodes[1]["interfaces"][0]["id"], Json("i0"));
        // An interface that is already there keeps its id and label and only gains the missing
        // type; a given type stays, and an entry that is not a map passes through untouched.
        QCOMPARE(nodes[2]["interfaces"][0], Json::parse(R"({"id":"x7","label":"Gi0/0/2","type":"physical"})"));
        QCOMPARE(nodes[2]["interfaces"][1]["type"], Json("loopback"));
        QCOMPARE(nodes[2]["interfaces"][2], Json("plain"));

        // Gi0/0/2 is found on n2 and gives x7, while Gi0/0/1 is not on SW, so its last number
        // gives i1. An end without an interface gets i0. The last three entries lack an end or are
        // not links, so they are dropped and four remain.
        const Json expectedLinks = Json::parse(R"([
            {"id":"l0","n1":"R1","i1":"i3","n2":"R2","i2":"i0"},
            {"id":"l1","n1":"n2","i1":"x7","n2":"R1","i2":"i0"},
            {"n1":"n0","n2":"n1","id":"l2","i1":"i0","i2":"i0"},
            {"id":"l3","n1":"SW","i1":"i1","n2":"n1","i2":"i0"}
        ])");
        QCOMPARE(out["links"], expectedLinks);

        // Plain scalars by the core schema; quoted ones stay text.
        QCOMPARE(out["extra"]["slot"], Json(0));
        // Json compares numbers by value, so 0 would also equal 0.0; the type needs a check of its
        // own.
        QVERIFY(out["extra"]["slot"].is_number_integer());
        QCOMPARE(out["extra"]["id"], Json("0"));
        // The core schema knows only true and false as booleans, so yes stays text; 0x1F is 31,
        // and .inf stays text because JSON has no infinity.
        QCOMPARE(out["extra"]["flags"], Json::parse(R"(["yes", true, null, 31, 1.5, ".inf"])"));
    }

    void jsonDocument()
    {
        const QString json = QStringLiteral(
            R"({"lab":{"title":"Json Lab"},"nodes":[{"id":"a","label":"A","interfaces":[{"id":"i5","label":"e0/5","slot":5}]}],)"
            R"("links":[{"node_a":"A","interface_a":"e0/5","node_b":"A","interface_b":"e0/9"}],"n":1.0,"s":"1"})");
        const Json out = sanitize(json);
        QCOMPARE(out["lab"]["title"], Json("Json_Lab"));
        // e0/5 is found on the node and gives its id i5; e0/9 is not there, so i9 comes from the
        // number after the slash.
        QCOMPARE(out["links"][0], Json::parse(R"({"id":"l0","n1":"A","i1":"i5","n2":"A","i2":"i9"})"));
        QCOMPARE(out["nodes"][0]["interfaces"][0]["type"], Json("physical"));
        QVERIFY(out["n"].is_number_float());
        QCOMPARE(out["s"], Json("1"));
        QCOMPARE(out.begin().key(), std::string("lab"));
    }

    void inference()
    {
        const Json nodes = Json::parse(R"([{"id":1,"interfaces":[{"id":"q","label":"p"}]},{"label":"B","interfaces":[]}])");
        QCOMPARE(CmlApiService::_inferInterfaceId(nodes, Json(1), Json("p")), QStringLiteral("q"));
        // Values of another kind do not match: the label's own number is used.
        QCOMPARE(CmlApiService::_inferInterfaceId(nodes, Json("1"), Json("x/4")), QStringLiteral("i4"));
        // Port1 has no number after a slash, so the result is i0 and not i1; a null label ends the
        // same way.
        QCOMPARE(CmlApiService::_inferInterfaceId(nodes, Json("B"), Json("Port1")), QStringLiteral("i0"));
        QCOMPARE(CmlApiService::_inferInterfaceId(nodes, Json("B"), Json()), QStringLiteral("i0"));
    }

    void refused_data()
    {
        QTest::addColumn<QString>("document");
        QTest::newRow("list root") << "- a\n- b\n";
        QTest::newRow("text root") << "just words";
        QTest::newRow("empty") << "";
        QTest::newRow("malformed") << "lab: [unclosed\n";
        QTest::newRow("lab not a map") << "lab: 3\n";
        QTest::newRow("nodes not a list") << "nodes: {a: 1}\n";
        QTest::newRow("node not a map") << "nodes: [R1]\n";
        QTest::newRow("interfaces not a list") << "nodes: [{id: a, interfaces: 5}]\n";
        QTest::newRow("links not a list") << "links: 4\n";
        // Each line lists the one before ten times: a holds 10 items, b 100, and h would hold 100
        // million, from a text of a few hundred characters.
        QString bomb = QStringLiteral("a: &a [x, x, x, x, x, x, x, x, x, x]\n");
        for (char c = 'b'; c <= 'h'; ++c)
            bomb += QStringLiteral("%1: &%1 [*%2, *%2, *%2, *%2, *%2, *%2, *%2, *%2, *%2, *%2]\n").arg(QChar(c)).arg(QChar(c - 1));
        QTest::newRow("alias expansion") << bomb;
        // The brackets are balanced, so the document is well formed and only its depth of 70 lists
        // can be the reason to refuse it.
        QString deep = QStringLiteral("lab: ") + QString(70, u'[') + QString(70, u']');
        QTest::newRow("too deep") << deep;
    }
    void refused()
    {
        QFETCH(QString, document);
        QVERIFY_THROWS_EXCEPTION(AppError, sanitize(document));
    }
};

SIMTRIAL_TEST_SUITE(TopologySanitizerTest);
#include "topology_sanitizer_test.moc"
