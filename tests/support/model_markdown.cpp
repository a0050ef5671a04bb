#include "support/model_markdown.h"

#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

void ModelMarkdown::addRows()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QStringList>("bold");

    // Bold that CommonMark leaves as text: the closing ** after punctuation, before a letter.
    QTest::newRow("Chinese term before its sentence")
        << "**OSPF（開放最短路徑優先）**是一種鏈路狀態路由協定，使用 Dijkstra 演算法計算最短路徑。"
        << "OSPF（開放最短路徑優先）是一種鏈路狀態路由協定，使用 Dijkstra 演算法計算最短路徑。"
        << QStringList{"OSPF（開放最短路徑優先）"};
    QTest::newRow("quoted term") << "**「DR」**負責與網段上所有路由器交換 LSA。"
                                 << "「DR」負責與網段上所有路由器交換 LSA。" << QStringList{"「DR」"};
    QTest::newRow("label before a word") << "**Note:**This command needs privileged EXEC mode."
                                         << "Note:This command needs privileged EXEC mode." << QStringList{"Note:"};
    QTest::newRow("term after a word") << "在廣播網路上，與**BDR（備援指定路由器）**的選舉同時進行。"
                                       << "在廣播網路上，與BDR（備援指定路由器）的選舉同時進行。"
                                       << QStringList{"BDR（備援指定路由器）"};
    // The reader pairs the middle markers itself ("負責收集 LSA，" bold) and leaves the outer two.
    QTest::newRow("two terms, the middle pair taken")
        << "**「DR」**負責收集 LSA，**「BDR」**則在 DR 失效時接手。"
        << "「DR」負責收集 LSA，「BDR」則在 DR 失效時接手。" << QStringList{"「DR」", "「BDR」"};
    // The reader pairs a marker left as text with one further on: all between is bold.
    QTest::newRow("a label, then a term")
        << "💡 **考試提示：**DR 選舉是**非搶佔式**的，這是 CCNA 的常考陷阱！"
        << "💡 考試提示：DR 選舉是非搶佔式的，這是 CCNA 的常考陷阱！" << QStringList{"考試提示：", "非搶佔式"};
    QTest::newRow("a quoted term, then a word")
        << "3. **「非搶佔」**特性：DR 選出後，即使有更高優先權的路由器加入，也**不會**重新選舉。"
        << "「非搶佔」特性：DR 選出後，即使有更高優先權的路由器加入，也不會重新選舉。" << QStringList{"「非搶佔」", "不會"};
    QTest::newRow("four terms in a line")
        << "**OSPF（開放最短路徑優先）**是鏈路狀態協定，**「DR」**負責彙整，與**BDR（備援）**的選舉同時進行。"
           "**Note:**This applies to broadcast networks."
        << "OSPF（開放最短路徑優先）是鏈路狀態協定，「DR」負責彙整，與BDR（備援）的選舉同時進行。"
           "Note:This applies to broadcast networks."
        << QStringList{"OSPF（開放最短路徑優先）", "「DR」", "BDR（備援）", "Note:"};
    QTest::newRow("Japanese") << "**「OSPF」**とは、リンクステート型のルーティングプロトコルです。"
                              << "「OSPF」とは、リンクステート型のルーティングプロトコルです。" << QStringList{"「OSPF」"};
    QTest::newRow("underscores") << "__「Hello」__封包預設每 10 秒送出一次。"
                                 << "「Hello」封包預設每 10 秒送出一次。" << QStringList{"「Hello」"};
    QTest::newRow("list items") << "1. **交換器（Switch）**依 MAC 位址轉送訊框。\n2. **路由器（Router）**依 IP 位址轉送封包。"
                                << "交換器（Switch）依 MAC 位址轉送訊框。\n路由器（Router）依 IP 位址轉送封包。"
                                << QStringList{"交換器（Switch）", "路由器（Router）"};
    QTest::newRow("heading") << "## **「VLAN」**的用途\n\n隔離廣播網域。" << "「VLAN」的用途\n隔離廣播網域。"
                             << QStringList{"「VLAN」的用途"};
    QTest::newRow("in a link's text") << "詳見 [**「RFC 2328」**規範](https://www.rfc-editor.org/rfc/rfc2328)。"
                                      << "詳見 「RFC 2328」規範。" << QStringList{"「RFC 2328」"};
    QTest::newRow("bold the reader made") << "**注意**：設定前先備份 running-config。"
                                          << "注意：設定前先備份 running-config。" << QStringList{"注意"};
    // Qt's reader leaves the format of a command block on the list items after it.
    QTest::newRow("steps with commands between them")
        << "1. **步驟一：**進入設定模式\n   ```\n   R1# configure terminal\n   ```\n"
           "2. **步驟二：**設定介面\n   ```\n   R1(config)# interface g0/0\n   ```\n3. **步驟三：**用 `no shutdown` 啟用"
        << "步驟一：進入設定模式\nR1# configure terminal\n步驟二：設定介面\nR1(config)# interface g0/0\n步驟三：用 no shutdown 啟用"
        << QStringList{"步驟一：", "步驟二：", "步驟三："};
    // What stays as written.
    QTest::newRow("code") << "指令 `**「DR」**負責` 照打。\n\n```\nR1(config)# **Note:**This\n```"
                          << "指令 **「DR」**負責 照打。\nR1(config)# **Note:**This" << QStringList{};
    QTest::newRow("escaped markers") << "\\*\\*「DR」\\*\\*負責" << "**「DR」**負責" << QStringList{};
    QTest::newRow("a name with underscores") << "變數 my__private__var 保持原樣" << "變數 my__private__var 保持原樣"
                                             << QStringList{};
    QTest::newRow("an address") << "見 <https://example.com/?q=**ospf**> 與 **「DR」**負責"
                                << "見 https://example.com/?q=**ospf** 與 「DR」負責" << QStringList{"「DR」"};
    QTest::newRow("a marker that pairs with nothing") << "2**10 等於 1024，**注意**溢位。"
                                                      << "2**10 等於 1024，注意溢位。" << QStringList{"注意"};
    // The view reads the text a second time with stand-ins for its markers: the text's own
    // copies of those characters change nothing.
    QTest::newRow("private-use characters") << "\uE000\uE001\uE002 **「DR」**負責交換 LSA。"
                                            << "\uE000\uE001\uE002 「DR」負責交換 LSA。" << QStringList{"「DR」"};
    QTest::newRow("stand-ins of comments")
        << "⸼⸽⸾⸿ <!-- 註 --> **「BDR」**接手。" << "⸼⸽⸾⸿ 「BDR」接手。" << QStringList{"「BDR」"};
    // Qt's reader drops the weight of a code span in bold.
    QTest::newRow("bold around code") << "**`no shutdown`**：啟用介面。\n\n**用 `show ip interface brief` 確認**狀態。"
                                      << "no shutdown：啟用介面。\n用 show ip interface brief 確認狀態。"
                                      << QStringList{"no shutdown", "用 show ip interface brief 確認"};

    // Tables of IOS commands: GitHub's tables take the backslash of "\|" away, code too.
    QTest::newRow("a pipe in a command") << "| 指令 | 用途 |\n|---|---|\n"
                                            "| `show ip route \\| include O` | 只列出 OSPF 路由 |\n"
                                            "| `show run \\| section ospf` | 只看 OSPF 設定 |"
                                         << "\n指令\n用途\nshow ip route | include O\n只列出 OSPF 路由\n"
                                            "show run | section ospf\n只看 OSPF 設定\n"
                                         << QStringList{};
    QTest::newRow("line breaks in a cell")
        << "| 步驟 | 指令 |\n|---|---|\n| 進入設定 | `enable`<br>`configure terminal` |\n"
           "| **啟用 OSPF** | `router ospf 1`<br/>`network 10.0.0.0 0.0.0.255 area 0` |"
        << "\n步驟\n指令\n進入設定\nenable\nconfigure terminal\n啟用 OSPF\nrouter ospf 1\nnetwork 10.0.0.0 0.0.0.255 area 0\n"
        << QStringList{"啟用 OSPF"};
    QTest::newRow("<br> outside a table") << "第一行<br>第二行" << "第一行<br>第二行" << QStringList{};

    // Notes a model leaves itself in comments.
    QTest::newRow("comment between paragraphs")
        << "OSPF 使用成本作為度量。\n\n<!-- 這裡之後補一張拓樸圖 -->\n\n成本 = 參考頻寬 / 介面頻寬。"
        << "OSPF 使用成本作為度量。\n成本 = 參考頻寬 / 介面頻寬。" << QStringList{};
    QTest::newRow("comment in a line") << "OSPF <!-- TODO: 確認預設值 --> 的 Hello 間隔為 10 秒。"
                                       << "OSPF 的 Hello 間隔為 10 秒。" << QStringList{};
    QTest::newRow("comment over paragraphs") << "<!--\n答案草稿：\n\n先講 DR 再講 BDR\n-->\n結論：**DR** 減少 LSA 洪泛。"
                                             << "結論：DR 減少 LSA 洪泛。" << QStringList{"DR"};
    QTest::newRow("comment in code") << "用 `<!-- -->` 寫 HTML 註解。" << "用 <!-- --> 寫 HTML 註解。" << QStringList{};
    // Only CommonMark's comments go: an arrow further on closes none that opened in an
    // earlier paragraph or list item, code is never taken, and "<!--" alone is text.
    QTest::newRow("comment mark, then an arrow in the next paragraph")
        << "Use <!-- in HTML to start a comment.\n\nThen SW1 --> R1 forwards it."
        << "Use <!-- in HTML to start a comment.\nThen SW1 --> R1 forwards it." << QStringList{};
    QTest::newRow("arrows in the next list item")
        << "1. HTML 註解以 <!-- 開頭\n2. 封包流向：**PC1 --> SW1 --> R1**"
        << "HTML 註解以 <!-- 開頭\n封包流向：PC1 --> SW1 --> R1" << QStringList{"PC1 --> SW1 --> R1"};
    QTest::newRow("comment around a code span") << "a <!-- x `y --> z` w --> b"
                                                << "a <!-- x y --> z w --> b" << QStringList{};
    QTest::newRow("unclosed comment") << "**注意：**<!-- 之後補充\n\n以 `show ip ospf neighbor` 確認。"
                                      << "注意：<!-- 之後補充\n以 show ip ospf neighbor 確認。" << QStringList{"注意："};
    QTest::newRow("two hyphens in a comment") << "R1 <!-- 舊值 -- 已棄用 --> 的成本為 10。"
                                              << "R1 <!-- 舊值 -- 已棄用 --> 的成本為 10。" << QStringList{};
    QTest::newRow("comment block that an arrow ends")
        << "拓樸如下：\n<!-- 圖：PC1 --> SW1 -->\nPC1 連到 SW1。"
        << "拓樸如下： SW1 --> PC1 連到 SW1。" << QStringList{};
    QTest::newRow("other HTML") << "<b>粗體</b> 與 <span style=\"color:red\">紅字</span>"
                                << "<b>粗體</b> 與 <span style=\"color:red\">紅字</span>" << QStringList{};
}

QStringList ModelMarkdown::boldRuns(const QTextDocument *document)
{
    QStringList runs;
    bool open = false;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        open = false;
        const QTextTable *table = QTextCursor(block).currentTable();
        if (table && table->cellAt(block.position()).row() == 0)
            continue;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const bool bold = fragment.isValid() && fragment.charFormat().fontWeight() >= QFont::Bold;
            if (bold && open)
                runs.last() += fragment.text();
            else if (bold)
                runs << fragment.text();
            open = bold;
        }
    }
    return runs;
}
