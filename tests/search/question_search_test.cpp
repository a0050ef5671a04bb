/*
 * Drives the question search page through its widgets and checks the results from outside: the
 * filters the repository recorded, the saved preferences, the visible cards and the page navigated
 * to. A structured search ends at the harness's repository, while a semantic one calls a fake HTTP
 * project and falls back to a local SQLCipher database. The services involved are process-wide, so
 * init() replaces them before each test and cleanup() detaches them afterwards. Saved preferences
 * must be written before the harness opens the page, since that is when they are restored.
 * Searches finish asynchronously, so the tests wait with QTRY macros before they look at results.
 */
#include "search_test_util.h"

#include "core/localization.h"
#include "core/ui/snack_bar.h"
#include "platform/sqlcipher/sqlcipher_database.h"
#include "services/powersync_service.h"
#include "services/supabase_service.h"
#include "support/fake_postgrest.h"
#include "support/log_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"
#include "widgets/card_frame.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

using namespace SearchTest;

using Saved = QMap<QString, QString>;

namespace {

// Key for the databases that semanticFallback() creates in the temporary folder; its data rows
// share the key but use separate files.
const QByteArray kDatabaseKey = QByteArrayLiteral("c2VhcmNoLXNjcmVlbi10ZXN0LWtleS0wMDAwMDAwMDE=");

// Returns the object name of the page on top of the first stacked widget, or an empty string if
// there is none. The loading page has no name of its own, so it is recognised by its
// "search_loading" child.
QString shownResultPage(const Harness &h)
{
    auto *area = h.screen->findChild<QStackedWidget *>();
    QWidget *page = area ? area->currentWidget() : nullptr;
    if (!page)
        return QString();
    if (page->objectName().isEmpty() && page->findChild<QWidget *>(QStringLiteral("search_loading")))
        return QStringLiteral("search_loading");
    return page->objectName();
}

// isVisible() is false as soon as an ancestor is hidden, so cards in a list that is not on show
// are left out. That matters after a mode switch, when the other mode's list keeps its cards.
QList<CardFrame *> cards(const Harness &h)
{
    QList<CardFrame *> out;
    for (CardFrame *card : h.screen->findChildren<CardFrame *>(QStringLiteral("result_card")))
        if (card->isVisible())
            out << card;
    return out;
}

// The label is named after its chip plus "_text". A missing chip and an empty label both give an
// empty string, so tests that must prove a chip is absent look for the chip widget itself.
QString chipText(QWidget *card, const QString &chip)
{
    auto *label = card->findChild<QLabel *>(chip + QStringLiteral("_text"));
    return label ? label->text() : QString();
}

// Body of an embedding reply: 768 equal numbers under embedding.values. semanticSearchOnline()
// checks that the same count arrives at match_questions.
Json embeddingOf(double value)
{
    Json values = Json::array();
    for (int i = 0; i < 768; ++i)
        values.push_back(value);
    return Json{{"embedding", {{"values", values}}}};
}

// Column names come from the keys of the JSON object and go into the SQL text, while the values
// are bound. One loop fills all three lists, so the nth mark belongs to the nth value: {"id": "8",
// "title": "x"} becomes (id,title) VALUES (?,?) with two parameters.
void insertQuestionRow(SqlCipherDatabase &db, const Json &row)
{
    QStringList columns, marks;
    SqlParams params;
    for (const auto &[column, value] : row.items()) {
        columns << QString::fromStdString(column);
        marks << QStringLiteral("?");
        params.push_back(SqlValue::fromJson(value));
    }
    db.execute(QStringLiteral("INSERT INTO Questions (%1) VALUES (%2)").arg(columns.join(QLatin1Char(',')), marks.join(QLatin1Char(','))),
               params);
}

} // namespace

class QuestionSearchTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakePostgrest> m_project;
    // The clients get a raw pointer to this store, so it has to outlive them; cleanup() drops them
    // from the service while this member is still alive.
    MemorySecureStore m_sessions;
    // The instance that was in place before init(), kept so that cleanup() can put it back.
    std::shared_ptr<PowerSyncService> m_previousSync;
    // Removed with its contents when the test object is destroyed, so database files last across
    // the data rows of one run.
    QTemporaryDir m_dir;

private Q_SLOTS:
    // Many checks compare English texts, so the language is fixed once here; a test that changes
    // it has to set it back.
    void initTestCase()
    {
        Localization::instance().load();
        Localization::instance().setLocale(QStringLiteral("en"));
    }
    void init()
    {
        // Clients A and B both point at this one fake server, so a request is caught there
        // whichever project the code picks.
        m_project = std::make_unique<FakePostgrest>(QStringLiteral("key-a"));
        SupabaseService::setClients(std::make_shared<SupabaseClient>(
                                        SupabaseProject{QStringLiteral("A"), m_project->url(), m_project->anonKey()}, nullptr, &m_sessions),
                                    std::make_shared<SupabaseClient>(
                                        SupabaseProject{QStringLiteral("B"), m_project->url(), m_project->anonKey()}, nullptr, &m_sessions));
        SupabaseService::setGeminiApiUrl(m_project->url());
        // By default there are no API keys, so a semantic search goes to its local fallback. A
        // test that wants the online path installs its own provider after this.
        SupabaseService::setApiKeyProviders([]() -> QCoro::Task<QStringList> { co_return QStringList(); },
                                            []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
        // The new service has no database yet. semanticFallback() gives it one, and
        // semanticFallbackWithoutDatabase() depends on there being none.
        m_previousSync = PowerSyncService::setInstance(std::make_shared<PowerSyncService>());
    }
    // The services are detached first and the fake server is destroyed last, because the clients
    // and the embedding URL still refer to it until then.
    void cleanup()
    {
        PowerSyncService::setInstance(m_previousSync);
        SupabaseService::setClients(nullptr, nullptr);
        SupabaseService::setApiKeyProviders({}, {});
        SupabaseService::setGeminiApiUrl(QString());
        m_project.reset();
    }

    // What the page restores from the six saved keys, and whether it searches at once.
    void restore_data()
    {
        // The first column is written to the preferences before the page opens; the others are
        // what the page must then show. "searches" tells whether opening alone starts a structured
        // search.
        QTest::addColumn<Saved>("saved");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("number");
        QTest::addColumn<int>("type"); // -1: none
        QTest::addColumn<int>("topic"); // -1: none
        QTest::addColumn<bool>("panelOpen");
        QTest::addColumn<bool>("searches");
        using M = Saved;
        QTest::newRow("nothing saved") << M{} << "" << "" << -1 << -1 << false << false;
        // The field gets the text back with its spaces, while the filter receives it trimmed: "
        // ospf " is searched as "ospf".
        QTest::newRow("saved query") << M{{"saved_search_text", " ospf "}} << " ospf " << "" << -1 << -1 << false << true;
        QTest::newRow("only topic 3") << M{{"saved_search_topic", "3"}} << "" << "" << -1 << 3 << true << true;
        // A type name that is not known turns into SINGLE_CHOICE and counts as a criterion, so the
        // panel opens and a search runs. An empty name, in the next row, counts as no type.
        QTest::newRow("unknown type") << M{{"saved_search_qtype", "ESSAY"}} << "" << "" << int(QuestionType::SINGLE_CHOICE) << -1
                                      << true << true;
        QTest::newRow("empty type") << M{{"saved_search_qtype", ""}} << "" << "" << -1 << -1 << false << false;
        // Topics 0 and 7 are out of range and are dropped. With no criterion left, the panel stays
        // closed and nothing is searched.
        QTest::newRow("topic 0") << M{{"saved_search_topic", "0"}} << "" << "" << -1 << -1 << false << false;
        QTest::newRow("topic 7") << M{{"saved_search_topic", "7"}} << "" << "" << -1 << -1 << false << false;
        QTest::newRow("images maybe") << M{{"saved_search_has_images", "maybe"}} << "" << "" << -1 << -1 << false << false;
        // The text is restored as typed and is enough to open the panel and start a search,
        // although it cannot be read as a number and so adds none to the filter.
        QTest::newRow("number 12a") << M{{"saved_search_qnum", "12a"}} << "" << "12a" << -1 << -1 << true << true;
        // The topic is restored, but in semantic mode it neither opens the panel nor starts a
        // structured search.
        QTest::newRow("semantic hides the panel") << M{{"saved_search_is_semantic", "true"}, {"saved_search_topic", "2"}} << ""
                                                  << "" << -1 << 2 << false << false;
        // A value that is no boolean makes the whole load fail: even the valid text "ospf" is not
        // restored, and a warning is logged.
        QTest::newRow("wrong kind") << M{{"saved_search_is_semantic", "maybe"}, {"saved_search_text", "ospf"}} << "" << ""
                                    << -1 << -1 << false << false;
    }
    void restore()
    {
        QFETCH(Saved, saved);
        QFETCH(QString, text);
        QFETCH(QString, number);
        QFETCH(int, type);
        QFETCH(int, topic);
        QFETCH(bool, panelOpen);
        QFETCH(bool, searches);
        // Created before the page opens so that a warning logged during the restore is caught.
        LogCapture log;
        Harness h;
        // Every value is stored as a string, including the topic and the semantic flag, so the
        // page has to convert them while loading.
        for (auto it = saved.cbegin(); it != saved.cend(); ++it)
            h.preferences->setString(it.key(), it.value());
        h.open();
        QCOMPARE(h.find<QLineEdit>(QStringLiteral("search_text"))->text(), text);
        QCOMPARE(h.find<QLineEdit>(QStringLiteral("question_number_label"))->text(), number);
        QCOMPARE(h.screen->selectedType() ? int(*h.screen->selectedType()) : -1, type);
        QCOMPARE(h.screen->selectedTopic() ? int(*h.screen->selectedTopic()) : -1, topic);
        QVERIFY(!h.screen->hasImagesFilter());
        QCOMPARE(h.screen->showFilters(), panelOpen);
        QCOMPARE(h.find(QStringLiteral("filters_panel"))->isVisible(), panelOpen);
        // No waiting macro here: a search started by the restore has already reached the
        // repository when open() returns.
        QCOMPARE(h.repository->filters.size(), searches ? 1 : 0);
        if (!searches) {
            QCOMPARE(h.find<QLabel>(QStringLiteral("search_results"))->text(), QStringLiteral("Search results: 0"));
            QCOMPARE(shownResultPage(h), QStringLiteral("no_results_found"));
        } else {
            const QuestionSearchFilter &filter = h.repository->filters.first();
            // A text of spaces alone becomes no keyword at all rather than an empty one.
            QCOMPARE(filter.keyword, text.trimmed().isEmpty() ? std::nullopt : std::optional(text.trimmed()));
            QVERIFY(!filter.questionNumber); // "12a" is no number
            QCOMPARE(filter.topic, topic < 0 ? std::nullopt : std::optional<qint64>(topic));
        }
        // The data tag picks out the one row that must log the warning; for all other rows the
        // comparison proves that it was not logged.
        const bool wrongKind = QByteArray(QTest::currentDataTag()) == "wrong kind";
        QCOMPARE(log.contains(QStringLiteral("⚠️ Failed to load saved search criteria: ")), wrongKind);
    }

    // The structured search hands over exactly the criteria given, and saves them as typed.
    void structuredSearchPassesTheCriteria()
    {
        Harness h(QStringLiteral("mongodb-cisco-200-301"));
        h.open();
        h.screen->resize(900, 600);
        click(h.find(QStringLiteral("filters_toggle")));
        QVERIFY(h.find(QStringLiteral("filters_panel"))->isVisible());
        h.find<QLineEdit>(QStringLiteral("search_text"))->setText(QStringLiteral(" OSPF "));
        h.find<QLineEdit>(QStringLiteral("question_number_label"))->setText(QStringLiteral(" 12 "));
        // Index 2 is MULTIPLE_CHOICE here, index 4 in the domain box is topic 4, and index 2 in
        // the image box means "no", which reaches the filter as false.
        h.find<QComboBox>(QStringLiteral("question_type_label"))->setCurrentIndex(2);
        h.find<QComboBox>(QStringLiteral("cisco_domain_label"))->setCurrentIndex(4);
        h.find<QComboBox>(QStringLiteral("has_images_label"))->setCurrentIndex(2);
        // Choosing only stores.
        QVERIFY(h.repository->filters.isEmpty());
        click(h.find(QStringLiteral("perform_search")));
        QTRY_COMPARE(h.repository->filters.size(), 1);
        // This refers to an element of the repository's list. The next search appends to that list
        // and may move its elements, so everything about this filter is checked before then.
        const QuestionSearchFilter &filter = h.repository->filters.first();
        QCOMPARE(h.repository->examIds.first(), QStringLiteral("mongodb-cisco-200-301"));
        QCOMPARE(filter.hasImage, std::optional(false));
        QCOMPARE(filter.questionNumber, std::optional<qint64>(12));
        QCOMPARE(filter.type, std::optional(QuestionType::MULTIPLE_CHOICE));
        QCOMPARE(filter.keyword, std::optional(QStringLiteral("OSPF")));
        QCOMPARE(filter.topic, std::optional<qint64>(4));
        // The preferences keep what was typed, spaces included, while the filter above got "OSPF"
        // and 12. The image choice is saved as the word "no", the topic as an integer.
        QCOMPARE(h.preferences->getString(QStringLiteral("saved_search_text")), std::optional(QStringLiteral(" OSPF ")));
        QCOMPARE(h.preferences->getString(QStringLiteral("saved_search_qnum")), std::optional(QStringLiteral(" 12 ")));
        QCOMPARE(h.preferences->getString(QStringLiteral("saved_search_qtype")), std::optional(QStringLiteral("MULTIPLE_CHOICE")));
        QCOMPARE(h.preferences->getInt(QStringLiteral("saved_search_topic")), std::optional(4));
        QCOMPARE(h.preferences->getString(QStringLiteral("saved_search_has_images")), std::optional(QStringLiteral("no")));
        QCOMPARE(h.preferences->getBool(QStringLiteral("saved_search_is_semantic")), std::optional(false));

        // The reset empties everything but runs nothing; no criteria at all pass none.
        click(h.find(QStringLiteral("clear_criteria")));
        QVERIFY(!h.preferences->contains(QStringLiteral("saved_search_qtype")));
        QVERIFY(!h.preferences->contains(QStringLiteral("saved_search_topic")));
        QVERIFY(!h.preferences->contains(QStringLiteral("saved_search_has_images")));
        // Still one search: clearing the criteria did not start another. Pressing Return in the
        // text field then does, just like the button.
        QCOMPARE(h.repository->filters.size(), 1);
        QTest::keyClick(h.find<QLineEdit>(QStringLiteral("search_text")), Qt::Key_Return);
        QTRY_COMPARE(h.repository->filters.size(), 2);
        const QuestionSearchFilter &none = h.repository->filters.last();
        QVERIFY(!none.hasImage && !none.questionNumber && !none.type && !none.keyword && !none.topic);
    }

    // A failure shows "Search failed: " and the error with secrets removed; the reset
    // keeps it; the mode switch closes the panel and keeps the lists.
    void failureAndModeSwitch()
    {
        Harness h;
        h.open();
        // The repository keeps failing with this text until failWith is reset further down. The
        // URL carries a key so that its removal from the shown error can be checked.
        h.repository->failWith = QStringLiteral("GET https://db.example/q?key=SECRET-123 failed");
        click(h.find(QStringLiteral("perform_search")));
        QTRY_COMPARE(shownResultPage(h), QStringLiteral("search_error"));
        const QString error = h.find<QLabel>(QStringLiteral("search_error"))->text();
        QVERIFY2(error.startsWith(QStringLiteral("Search failed: ")), qPrintable(error));
        QVERIFY2(!error.contains(QStringLiteral("SECRET-123")), qPrintable(error));
        click(h.find(QStringLiteral("clear_criteria")));
        // Clearing the criteria touches neither the error nor the page on show; only a new search
        // replaces them.
        QCOMPARE(shownResultPage(h), QStringLiteral("search_error"));

        h.repository->failWith.reset();
        h.repository->result = {searchQuestion(3, 3, QStringLiteral("OSPF"))};
        click(h.find(QStringLiteral("perform_search")));
        QTRY_COMPARE(cards(h).size(), 1);
        click(h.find(QStringLiteral("filters_toggle")));
        QVERIFY(h.screen->showFilters());
        h.find<QAbstractButton>(QStringLiteral("ai_semantic_search"))->click();
        QVERIFY(h.screen->isSemanticSearch());
        QVERIFY(!h.screen->showFilters());
        QVERIFY(!h.find(QStringLiteral("filters_toggle"))->isVisible());
        // The key button waits for the AI settings to be registered.
        QVERIFY(!h.find(QStringLiteral("api_key_settings_btn"))->isVisible());
        // Each mode has its own result list. The structured list holds one hit at this point, but
        // the semantic one is empty, so the count reads 0.
        QCOMPARE(h.find<QLabel>(QStringLiteral("search_results"))->text(), QStringLiteral("Search results: 0"));
        QCOMPARE(h.preferences->getBool(QStringLiteral("saved_search_is_semantic")), std::optional(true));
        // An empty query in semantic mode saves and does nothing else.
        click(h.find(QStringLiteral("perform_search")));
        // The two recorded calls are the failed search and the successful one; the semantic search
        // with an empty query added none.
        QCOMPARE(h.repository->filters.size(), 2);
        QVERIFY(!h.screen->isLoading());
        h.find<QAbstractButton>(QStringLiteral("ai_semantic_search"))->click();
        // Going back to the structured mode brings back its one result but does not reopen the
        // panel that the switch closed.
        QVERIFY(!h.screen->showFilters());
        QCOMPARE(h.screen->structuredResults().size(), 1);
        QCOMPARE(cards(h).size(), 1);
    }

    // The filter grid has four columns above 600 pixels, else two.
    void filterGridColumns()
    {
        Harness h;
        h.open();
        h.screen->resize(900, 600);
        // The count is read from a property on the layout, because QGridLayout::columnCount() does
        // not go down again once four columns have been used.
        QCOMPARE(h.find(QStringLiteral("filters_panel"))->findChild<QGridLayout *>()->property("columns").toInt(), 4);
        h.screen->resize(420, 600);
        QCOMPARE(h.find(QStringLiteral("filters_panel"))->findChild<QGridLayout *>()->property("columns").toInt(), 2);
    }

    // A slow first search ending after a fast second one leaves the second's list.
    void newestSearchWins()
    {
        Harness h;
        h.open();
        // Keeps the first search's answer back until set(true) is called, so the second search is
        // sure to finish before it.
        h.repository->holdFirst = std::make_shared<Watch<bool>>();
        // The answers are handed out in the order of the calls: question 1 to the first search,
        // question 2 to the second.
        h.repository->answers = {{searchQuestion(1, 1, QStringLiteral("slow"))}, {searchQuestion(2, 2, QStringLiteral("fast"))}};
        click(h.find(QStringLiteral("perform_search")));
        // The first search must have reached the repository before the second click; otherwise the
        // two could take each other's answers.
        QTRY_COMPARE(h.repository->filters.size(), 1);
        QVERIFY(h.screen->isLoading());
        click(h.find(QStringLiteral("perform_search")));
        // Loading ends with the second search although the first is still held back, so the busy
        // state follows the newest search alone.
        QTRY_VERIFY(!h.screen->isLoading());
        QCOMPARE(h.screen->structuredResults().first().id, 2);
        h.repository->holdFirst->set(true);
        // A correct page shows no change that could be waited for, so the event loop simply runs
        // for a moment to let the late answer arrive.
        QTest::qWait(20);
        QCOMPARE(h.screen->structuredResults().size(), 1);
        QCOMPARE(h.screen->structuredResults().first().id, 2);
        QVERIFY(!h.screen->isLoading());
    }

    // Where a tapped result leads: its id among the keys, else its number, else the snack bar.
    void openingResult_data()
    {
        QTest::addColumn<qint64>("id");
        QTest::addColumn<qint64>("number"); // 0: none
        QTest::addColumn<int>("position");  // -1: the snack bar
        // Number 9 would lead elsewhere, so ending at position 4 shows that the id is tried first.
        // Positions are zero-based: id 5 is the fifth question. In the next row id 500 is unknown
        // and number 7 leads to position 6.
        QTest::newRow("id in the keys") << qint64(5) << qint64(9) << 4;
        QTest::newRow("only the number") << qint64(500) << qint64(7) << 6;
        QTest::newRow("neither") << qint64(500) << qint64(99) << -1;
        QTest::newRow("neither, no number") << qint64(500) << qint64(0) << -1;
    }
    void openingResult()
    {
        QFETCH(qint64, id);
        QFETCH(qint64, number);
        QFETCH(int, position);
        Harness h;
        // A tapped result is looked up among the controller's questions, so these must be loaded
        // before the page is used.
        QTRY_VERIFY(!h.controller->isLoading() && h.controller->currentQuestion());
        h.open();
        h.repository->result = {searchQuestion(id, number ? std::optional(number) : std::nullopt, QStringLiteral("Pick one"))};
        click(h.find(QStringLiteral("perform_search")));
        QTRY_COMPARE(cards(h).size(), 1);
        // The title carries the question number, or the id if there is none: the row with id 500
        // and number 0 reads "Q500: Pick one".
        QCOMPARE(cards(h).first()->findChild<QLabel *>(QStringLiteral("result_title"))->text(),
                 QStringLiteral("Q%1: Pick one").arg(number ? number : id));
        click(cards(h).first());
        // When nothing matches, the search page stays on top and the controller keeps its
        // position; otherwise the controller moves and the first page is shown again.
        if (position < 0) {
            QVERIFY(SnackBar::current(h.navigator));
            QCOMPARE(SnackBar::current(h.navigator)->text(),
                     QStringLiteral("This question is not in your current list (it may not be approved yet)"));
            QCOMPARE(h.navigator->currentPage(), h.screen.data());
            QCOMPARE(h.controller->currentIndex(), 0);
        } else {
            QCOMPARE(h.controller->currentIndex(), position);
            QCOMPARE(h.navigator->currentPage()->objectName(), QStringLiteral("first_page"));
        }
    }

    // The structured card's chips.
    void structuredCardChips()
    {
        Harness h;
        h.open();
        // This question has no number, so its title falls back to the id and reads "Q4". The
        // second one has no image and shows that the image chip is then still present, with
        // another text.
        Question withImage = searchQuestion(4, std::nullopt, QStringLiteral("Drag it"));
        withImage.type = QuestionType::DRAG_AND_DROP;
        withImage.topic = 2;
        withImage.images = QStringList{QStringLiteral("a.png")};
        h.repository->result = {withImage, searchQuestion(5, 5, QStringLiteral("Plain"))};
        click(h.find(QStringLiteral("perform_search")));
        QTRY_COMPARE(cards(h).size(), 2);
        QCOMPARE(cards(h)[0]->findChild<QLabel *>(QStringLiteral("result_title"))->text(), QStringLiteral("Q4: Drag it"));
        QCOMPARE(chipText(cards(h)[0], QStringLiteral("chip_topic")), QStringLiteral("D2"));
        QCOMPARE(chipText(cards(h)[0], QStringLiteral("chip_type")), QStringLiteral("DRAG AND DROP"));
        QCOMPARE(chipText(cards(h)[0], QStringLiteral("chip_image")), QStringLiteral("Image"));
        QCOMPARE(chipText(cards(h)[1], QStringLiteral("chip_image")), QStringLiteral("No image"));
        QCOMPARE(h.find<QLabel>(QStringLiteral("search_results"))->text(), QStringLiteral("Search results: 2"));
    }

    // Online: the query's embedding and match_questions with the exam id unchanged; the chips.
    void semanticSearchOnline()
    {
        // The fake project answers per API key, so this name must equal the one returned by the
        // provider below.
        m_project->embeddingByKey[QStringLiteral("k-good")] = FakeResponse::json(embeddingOf(0.25));
        SupabaseService::setApiKeyProviders([]() -> QCoro::Task<QStringList> { co_return QStringList{"k-good"}; },
                                            []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
        // The handler writes to this by reference. It is declared before the harness so that it
        // outlives the page whose search triggers the call.
        Json seen;
        // The three hits cover a normal score, a score of zero, and a string id without a topic.
        // The parameters are kept so that the request can be checked afterwards.
        m_project->rpcOverrides[QStringLiteral("match_questions")] = [&seen](const Json &params) {
            seen = params;
            return FakeResponse::json(Json::parse(R"([
                {"id": 5, "question_number": 5, "title": "OSPF areas", "topic": 3, "similarity": 0.87},
                {"id": 6, "question_number": 6, "title": "No score", "topic": 2, "similarity": 0},
                {"id": "7", "question_number": 7, "title": "No topic", "similarity": 0.5}])"));
        };
        Harness h(QStringLiteral("supabase-cisco-200-301"));
        QTRY_VERIFY(!h.controller->isLoading());
        h.open();
        h.find<QAbstractButton>(QStringLiteral("ai_semantic_search"))->click();
        h.find<QLineEdit>(QStringLiteral("search_text"))->setText(QStringLiteral("how do areas work"));
        click(h.find(QStringLiteral("perform_search")));
        QTRY_COMPARE(cards(h).size(), 3);
        // The exam id goes out with its prefix, unlike in the local fallback, which searches for
        // the bare id.
        QCOMPARE(seen["target_exam_id"], "supabase-cisco-200-301");
        QCOMPARE(seen["match_count"], 10);
        QCOMPARE(seen["match_threshold"], 0.3);
        QCOMPARE(seen["query_embedding"].size(), size_t(768));
        const auto embeddingCalls =
            m_project->peer().requests("POST", QStringLiteral("/v1beta/models/gemini-embedding-001:embedContent"));
        QCOMPARE(embeddingCalls.size(), 1);
        QCOMPARE(embeddingCalls.first().json()["content"]["parts"][0]["text"], "how do areas work");
        const QList<CardFrame *> shown = cards(h);
        QCOMPARE(shown[0]->findChild<QLabel *>(QStringLiteral("result_title"))->text(), QStringLiteral("Q5: OSPF areas"));
        QCOMPARE(chipText(shown[0], QStringLiteral("chip_similarity")), QStringLiteral("87%"));
        QCOMPARE(chipText(shown[0], QStringLiteral("chip_topic")), QStringLiteral("D3"));
        // A similarity of 0 counts as no score, so the chip is left out instead of showing "0%".
        QVERIFY(!shown[1]->findChild<QWidget *>(QStringLiteral("chip_similarity")));
        // The third hit has no topic, and a missing topic is read as 1.
        QCOMPARE(chipText(shown[2], QStringLiteral("chip_topic")), QStringLiteral("D1"));
        // A semantic search must not touch the structured repository.
        QVERIFY(!h.repository->filters.size());

        // A string id is matched as text.
        click(shown[2]);
        QCOMPARE(h.controller->currentIndex(), 6);
    }

    // Without keys, or with a failing embedding, the local file answers for the bare exam id.
    void semanticFallback_data()
    {
        QTest::addColumn<bool>("withKey");
        QTest::newRow("no key") << false;
        QTest::newRow("embedding fails") << true;
    }
    void semanticFallback()
    {
        QFETCH(bool, withKey);
        // No embedding reply is registered for this key, so the request fails. The other row keeps
        // the empty key list from init() and reaches the same fallback without a usable key.
        if (withKey)
            SupabaseService::setApiKeyProviders([]() -> QCoro::Task<QStringList> { co_return QStringList{"k-refused"}; },
                                                []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
        // The data tag is part of the file name, so each row starts with an empty database instead
        // of finding the rows inserted before.
        const QString path = m_dir.filePath(QStringLiteral("fallback-%1.db").arg(QString::fromLatin1(QTest::currentDataTag())));
        PowerSyncService::instance().setDatabase(PowerSyncService::openDatabase(path, kDatabaseKey));
        SqlCipherDatabase &db = *PowerSyncService::instance().database();
        // The first row matches by its title and the second by its explanation, with a different
        // case. The third matches in text too, but is stored under the prefixed exam id, so it
        // must not be found.
        insertQuestionRow(db, {{"id", "8"}, {"examId", "cisco-200-301"}, {"title", "OSPF basics"}, {"questionNumber", 8}});
        insertQuestionRow(db, {{"id", "9"}, {"examId", "cisco-200-301"}, {"title", "VLANs"}, {"explanation", "not ospf"}});
        insertQuestionRow(db, {{"id", "10"}, {"examId", "mongodb-powersync-cisco-200-301"}, {"title", "OSPF elsewhere"}});

        LogCapture log;
        Harness h(QStringLiteral("mongodb-powersync-cisco-200-301"));
        QTRY_VERIFY(!h.controller->isLoading());
        h.open();
        h.find<QAbstractButton>(QStringLiteral("ai_semantic_search"))->click();
        h.find<QLineEdit>(QStringLiteral("search_text"))->setText(QStringLiteral("ospf"));
        click(h.find(QStringLiteral("perform_search")));
        QTRY_VERIFY(!h.screen->isLoading());
        QCOMPARE(cards(h).size(), 2);
        QCOMPARE(cards(h)[0]->findChild<QLabel *>(QStringLiteral("result_title"))->text(), QStringLiteral("Q8: OSPF basics"));
        QCOMPARE(chipText(cards(h)[0], QStringLiteral("chip_topic")), QStringLiteral("D1"));
        QVERIFY(!cards(h)[0]->findChild<QWidget *>(QStringLiteral("chip_similarity")));
        // This row was inserted without a number, and the card shows 0 for it instead of falling
        // back to the id as the structured cards do.
        QCOMPARE(cards(h)[1]->findChild<QLabel *>(QStringLiteral("result_title"))->text(), QStringLiteral("Q0: VLANs"));
        QVERIFY(log.contains(QStringLiteral("⚠️ [SemanticSearch] Online failed, falling back to local fuzzy match: ")));
        // The reason for the failure is logged, but the API key must not appear in the log.
        QVERIFY(!log.console().join(QLatin1Char('\n')).contains(QStringLiteral("k-refused")));
        // Both rows fail before there is a query embedding, so match_questions is never called.
        QVERIFY(m_project->peer().requests("POST", QStringLiteral("/rest/v1/rpc/match_questions")).isEmpty());
    }

    // No local database: the fallback finds nothing, and that is no error.
    void semanticFallbackWithoutDatabase()
    {
        Harness h;
        h.open();
        h.find<QAbstractButton>(QStringLiteral("ai_semantic_search"))->click();
        h.find<QLineEdit>(QStringLiteral("search_text"))->setText(QStringLiteral("ospf"));
        click(h.find(QStringLiteral("perform_search")));
        QTRY_VERIFY(!h.screen->isLoading());
        // The page shows the ordinary empty result, and searchError() stays unset, so a missing
        // database looks like a search without hits.
        QCOMPARE(shownResultPage(h), QStringLiteral("no_results_found"));
        QVERIFY(!h.screen->searchError());
    }

    // Pictures of the page for a person to look at (SIMTRIAL_SCREENSHOTS=folder).
    void pictures()
    {
        const QString folder = qEnvironmentVariable("SIMTRIAL_SCREENSHOTS");
        if (folder.isEmpty())
            QSKIP("pictures only on request");
        // Two languages and two window widths, each in both modes, make eight pictures, with names
        // such as search_en_1280.png and search_semantic_en_1280.png.
        for (const QString &locale : {QStringLiteral("en"), QStringLiteral("zh_CN")}) {
            Localization::instance().setLocale(locale);
            for (const QSize size : {QSize(1280, 800), QSize(420, 800)}) {
                Harness h(QStringLiteral("firebase-cisco-200-301"));
                h.window.resize(size);
                h.open();
                Question drag = searchQuestion(4, 4, QStringLiteral("Drag the OSPF neighbour states into the order a router passes "
                                                                    "through them while forming an adjacency with its neighbour"));
                drag.type = QuestionType::DRAG_AND_DROP;
                drag.images = QStringList{QStringLiteral("a.png")};
                h.repository->result = {drag, searchQuestion(5, 5, QStringLiteral("哪一個 OSPF 狀態在 2-Way 之後？"))};
                click(h.find(QStringLiteral("filters_toggle")));
                h.find<QComboBox>(QStringLiteral("cisco_domain_label"))->setCurrentIndex(6);
                h.find<QLineEdit>(QStringLiteral("search_text"))->setText(QStringLiteral("OSPF"));
                click(h.find(QStringLiteral("perform_search")));
                QTRY_COMPARE(cards(h).size(), 2);
                // Gives the event loop time to finish layout and painting before the window is
                // captured.
                QTest::qWait(50);
                h.window.grab().save(QStringLiteral("%1/search_%2_%3.png").arg(folder, locale).arg(size.width()));
                h.find<QAbstractButton>(QStringLiteral("ai_semantic_search"))->click();
                QTest::qWait(50);
                h.window.grab().save(QStringLiteral("%1/search_semantic_%2_%3.png").arg(folder, locale).arg(size.width()));
            }
        }
        // Back to English, because the tests that follow compare English texts such as "Unknown".
        Localization::instance().setLocale(QStringLiteral("en"));
    }

    // Checks the conversion from JSON without a page. An empty object gives number 0 and topic 1,
    // the same defaults that show up as "Q0" and "D1" on the fallback cards.
    void semanticHitDefaults()
    {
        const auto hit = QuestionSearchScreen::SemanticHit::from(Json::object());
        QCOMPARE(hit.id, QString());
        QCOMPARE(hit.questionNumber, 0);
        QCOMPARE(hit.title, QString());
        QCOMPARE(hit.topic, 1);
        QCOMPARE(hit.percentText(), QString());
        // The percentage is rounded, not cut off: 0.875 is 87.5 percent and shows as "88%".
        QCOMPARE(QuestionSearchScreen::SemanticHit::from(Json{{"similarity", 0.875}}).percentText(), QStringLiteral("88%"));
        // Topic 7 lies just past the last valid one, the same limit at which a saved topic is
        // dropped.
        QCOMPARE(QuestionSearchScreen::topicLabel(7), QStringLiteral("Unknown"));
    }
};

// As in any .cpp that declares a Q_OBJECT class, the .moc include has to follow the class, since
// the generated code needs its full definition.
SIMTRIAL_TEST_SUITE(QuestionSearchTest);
#include "question_search_test.moc"
