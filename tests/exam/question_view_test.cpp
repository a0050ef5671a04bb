/*
 * Checks QuestionView on a real page navigator: the header badges, which images and lab it picks,
 * and how its buttons reach the outside. Each test gets a fresh window, navigator, context and
 * user from init, and makeView pushes a view that the test then feeds through setInputs and reads
 * by object name. The signed-in user reaches the view through the ProvidedUser shared with the
 * context, and the lab page through a function that a test puts into PageTargets. The view does
 * not advance its own inputs, so a test that wants another answer or flag calls setInputs again.
 */
#include "core/ui/app_context.h"
#include "features/lab/models/practical_lab_question.h"
#include "core/ui/page_navigator.h"
#include "core/ui/snack_bar.h"
#include "exam_test_util.h"
#include "services/provided_user.h"
#include "support/test_main.h"
#include "widgets/exam/floating_question_image_button.h"
#include "widgets/exam/question_view.h"
#include "widgets/exam/safe_image_widget.h"
#include "widgets/page_targets.h"
#include "widgets/question_options_widget.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace ExamTest;

namespace {

// Only the role varies between the tests; the uid is a fixed filler.
AppUser userOf(UserRole role)
{
    AppUser user;
    user.role = role;
    user.account.uid = QStringLiteral("u1");
    return user;
}

// The id is unlike the ccna_lab_ ids that chooseLab falls back to, so a test can tell which lab
// was taken.
PracticalLabQuestion ownLab()
{
    PracticalLabQuestion lab;
    lab.id = QStringLiteral("own_lab");
    lab.durationMinutes = 45;
    return lab;
}

} // namespace

class QuestionViewTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QWidget> m_window;
    // A child of m_window and deleted with it, so this pointer is good only from init until
    // cleanup.
    PageNavigator *m_navigator = nullptr;
    std::unique_ptr<AppContext> m_context;
    // Shared with the context, so a test can change the user after the view was built and the view
    // sees the change at its next refresh.
    std::shared_ptr<ProvidedUser> m_user;

    // Needs the context and navigator that init builds. The pointer is for use within the test and
    // is not deleted by it.
    QuestionView *makeView()
    {
        auto *view = new QuestionView(*m_context);
        m_navigator->push(view);
        return view;
    }

private Q_SLOTS:
    void init()
    {
        // The navigator and the window come first because the context takes both, and the user is
        // put into the context before any view can ask for it.
        m_window = std::make_unique<QWidget>();
        m_window->resize(700, 900);
        m_navigator = new PageNavigator(m_window.get());
        m_navigator->resize(700, 900);
        m_context = std::make_unique<AppContext>(m_navigator, m_window.get());
        m_user = std::make_shared<ProvidedUser>();
        m_context->set<ProvidedUser>(m_user);
        m_window->show();
    }
    void cleanup()
    {
        // The window goes before the context, because the views inside it were built with a
        // reference to that context. The last step runs deletions that were put off, so that
        // nothing carries over into the next test.
        m_window.reset();
        m_context.reset();
        flushDeletes();
    }

    // An empty badge means that no approval label exists. Admins and viewers see the approval
    // state, while pending users, guests and signed-out visitors do not, even for an approved
    // question as in the guest row.
    void header_data()
    {
        QTest::addColumn<int>("role"); // -1: signed out
        QTest::addColumn<QString>("approved"); // "true", "false" or "absent"
        QTest::addColumn<QString>("badge");
        QTest::newRow("admin, approved") << int(UserRole::admin) << "true" << "Approved";
        QTest::newRow("viewer, approval absent") << int(UserRole::viewer) << "absent" << "Unapproved";
        QTest::newRow("viewer, unapproved") << int(UserRole::viewer) << "false" << "Unapproved";
        QTest::newRow("pending") << int(UserRole::pending) << "false" << "";
        QTest::newRow("guest") << int(UserRole::guest) << "true" << "";
        QTest::newRow("signed out") << -1 << "false" << "";
    }
    void header()
    {
        QFETCH(int, role);
        QFETCH(QString, approved);
        QFETCH(QString, badge);
        m_user->set(role < 0 ? std::nullopt : std::optional<AppUser>(userOf(UserRole(role))));
        Json map = json(R"({"id": 3, "type": "DRAG_AND_DROP", "title": "t", "options": ["a"]})");
        // For "absent" the key is left out altogether, which checks that a question without it
        // counts as unapproved.
        if (approved != "absent")
            map["isApproved"] = approved == "true";
        QuestionView *view = makeView();
        // The index counts from zero and the display from one, so index 0 of 10 reads 1/10 and
        // index 2 of 120 reads 3/120.
        view->setInputs(Question::fromMap(map), 0, 10, nullptr, false);
        QCOMPARE(view->findChild<QLabel *>(QStringLiteral("question_position"))->text(), QStringLiteral("Question 1/10"));
        auto *approval = view->findChild<QLabel *>(QStringLiteral("approval_badge"));
        // A missing label and an empty expected text both become an empty string, so one
        // comparison covers rows with and without a badge.
        QCOMPARE(approval ? approval->text() : QString(), badge);
        QCOMPARE(view->findChild<QLabel *>(QStringLiteral("question_type_badge"))->text(), QStringLiteral("DRAG_AND_DROP"));
        // The role is read anew at each refresh.
        m_user->set(userOf(UserRole::admin));
        view->setInputs(Question::fromMap(map), 2, 120, nullptr, false);
        // Holds for each row, also those that began without a badge, since the user is an admin by
        // now.
        QVERIFY(view->findChild<QLabel *>(QStringLiteral("approval_badge")));
        QCOMPARE(view->findChild<QLabel *>(QStringLiteral("question_position"))->text(), QStringLiteral("Question 3/120"));
    }

    void imagesRule_data()
    {
        QTest::addColumn<QStringList>("images");
        QTest::addColumn<QString>("questionImage");
        QTest::addColumn<QStringList>("shown");
        // A list that is not empty replaces the single image: c.png is not added to it.
        QTest::newRow("list over single") << QStringList{"assets/images/q1.png", "b.png"} << "c.png"
                                          << QStringList{"assets/images/q1.png", "b.png"};
        QTest::newRow("empty list, single") << QStringList{} << "assets/images/q1.png" << QStringList{"assets/images/q1.png"};
        // An empty text counts as no image, so no broken picture is built for it.
        QTest::newRow("empty single") << QStringList{} << "" << QStringList{};
    }
    void imagesRule()
    {
        QFETCH(QStringList, images);
        QFETCH(QString, questionImage);
        QFETCH(QStringList, shown);
        Question q = choiceQuestion(QuestionType::SINGLE_CHOICE, {"a"}, 0);
        q.images = images;
        q.questionImage = questionImage;
        q.questionNumber = 7;
        QuestionView *view = makeView();
        view->setInputs(q, 0, 1, nullptr, false);
        QStringList got;
        // Only direct children are taken, so an image widget nested deeper is not counted. The
        // container is used without a null check and therefore has to exist even when there are no
        // images.
        for (auto *image : view->findChild<QWidget *>(QStringLiteral("question_images"))->findChildren<SafeImageWidget *>(
                 QString(), Qt::FindDirectChildrenOnly)) {
            got << image->source();
            // Each image can be zoomed unless its source was classified as unusable.
            QVERIFY(image->isZoomable() || !image->classified().usable());
        }
        QCOMPARE(got, shown);
        // The floating button is there exactly when at least one image is shown.
        QCOMPARE(view->findChild<FloatingQuestionImageButton *>() != nullptr, !shown.isEmpty());
        // The number comes from the question itself, not from its position: it is 7 here although
        // the index is 0.
        QCOMPARE(view->findChild<QLabel *>(QStringLiteral("question_number"))->text(), QStringLiteral("Question Number: 7"));
    }

    // A refresh should update the parts in place. The options widget must stay the same object
    // through a change of answer, of index and even of question type, because it holds state of
    // its own such as a selection.
    void refreshKeepsInputAndImages()
    {
        Question q = choiceQuestion(QuestionType::SINGLE_CHOICE, {"a", "b"}, 0);
        q.questionImage = QStringLiteral("assets/images/q1.png");
        QuestionView *view = makeView();
        QuestionOptionsWidget *options = view->optionsWidget();
        view->setInputs(q, 0, 2, nullptr, false);
        auto *image = view->findChild<SafeImageWidget *>();
        view->setInputs(q, 0, 2, 1, true);
        QCOMPARE(view->optionsWidget(), options);
        QCOMPARE(view->findChild<SafeImageWidget *>(), image); // same sources: not rebuilt
        q.type = QuestionType::SIMULATION;
        view->setInputs(q, 1, 2, nullptr, false);
        QCOMPARE(view->optionsWidget(), options);
        // The same options widget now contains the terminal, so the switch of type happens inside
        // it.
        QVERIFY(options->findChild<QWidget *>(QStringLiteral("sim_terminal")));
    }

    // The card appears when the question brings a lab or is a simulation. Either one is enough,
    // and a plain choice question has neither.
    void labCard_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("hasLab");
        QTest::addColumn<bool>("card");
        QTest::newRow("single choice") << int(QuestionType::SINGLE_CHOICE) << false << false;
        QTest::newRow("single choice with a lab") << int(QuestionType::SINGLE_CHOICE) << true << true;
        QTest::newRow("simulation without lab") << int(QuestionType::SIMULATION) << false << true;
    }
    void labCard()
    {
        QFETCH(int, type);
        QFETCH(bool, hasLab);
        QFETCH(bool, card);
        Question q = choiceQuestion(QuestionType(type), {"a"}, 0);
        if (hasLab)
            q.cmlLab = ownLab();
        QuestionView *view = makeView();
        view->setInputs(q, 0, 1, nullptr, false);
        QCOMPARE(view->findChild<QWidget *>(QStringLiteral("lab_card")) != nullptr, card);
    }

    void chooseLab_data()
    {
        QTest::addColumn<bool>("own");
        QTest::addColumn<qint64>("number"); // 0: none
        QTest::addColumn<QString>("lab");
        // The question's own lab wins, although the number 8 alone would lead to lab 808.
        QTest::newRow("own lab") << true << qint64(8) << "own_lab";
        // The number is looked for as text inside a lab's number, so 8 is found in 808 and 1 in
        // 01. With 42 found nowhere, or no number at all, the first lab is the fallback.
        QTest::newRow("8 is in 808") << false << qint64(8) << "ccna_lab_808_switching_lacp";
        QTest::newRow("1 is in 01") << false << qint64(1) << "ccna_lab_01_ospf_iol";
        QTest::newRow("42: the first") << false << qint64(42) << "ccna_lab_01_ospf_iol";
        QTest::newRow("no number: the first") << false << qint64(0) << "ccna_lab_01_ospf_iol";
    }
    void chooseLab()
    {
        QFETCH(bool, own);
        QFETCH(qint64, number);
        QFETCH(QString, lab);
        Question q = simulationQuestion(QString());
        if (own)
            q.cmlLab = ownLab();
        // Zero stands for no number, so the field is left unset and the fallback is tried.
        if (number)
            q.questionNumber = number;
        QCOMPARE(QuestionView::chooseLab(q)->id, lab);
    }

    // Presses the same button twice, first with no page registered and then with one. The number 8
    // leads to lab 808, as in chooseLab.
    void labPress()
    {
        Question q = simulationQuestion(QString());
        q.questionNumber = 8;
        QuestionView *view = makeView();
        view->setInputs(q, 0, 1, nullptr, false);
        // No labs registered yet: an info snack bar.
        click(view->findChild<QPushButton *>(QStringLiteral("start_cml_lab_exam")));
        SnackBar *bar = SnackBar::current(m_window.get());
        QVERIFY(bar);
        QCOMPARE(bar->text(), QStringLiteral("Practical labs are not available in this version yet."));
        QCOMPARE(bar->kind(), SnackBar::Kind::Info);

        QString opened;
        int minutes = 0;
        // Filling the entry after the view was built is enough, so the view must look it up at the
        // time of the press. The function refers to locals of this test, which is fine because the
        // context that holds it is replaced for the next test.
        PageTargets::of(*m_context).labTerminal = [&](const PracticalLabQuestion &lab, int limit) {
            opened = lab.id;
            minutes = limit;
            auto *page = new QWidget;
            page->setObjectName(QStringLiteral("lab_page"));
            return page;
        };
        click(view->findChild<QPushButton *>(QStringLiteral("start_cml_lab_exam")));
        QCOMPARE(opened, QStringLiteral("ccna_lab_808_switching_lacp"));
        QCOMPARE(minutes, 20);
        // The function only returns the page; it becomes current because the press pushes it onto
        // the navigator.
        QCOMPARE(m_navigator->currentPage()->objectName(), QStringLiteral("lab_page"));
    }

    // The button reports the press and changes nothing itself. Its text follows the flag given to
    // setInputs, so it stays at Show Answer until the owner passes true.
    void showAnswerOnlyCalls()
    {
        QuestionView *view = makeView();
        int calls = 0;
        view->setOnToggleShowAnswer([&calls] { ++calls; });
        const Question q = choiceQuestion(QuestionType::SINGLE_CHOICE, {"a"}, 0);
        view->setInputs(q, 0, 1, nullptr, false);
        auto *button = view->findChild<QPushButton *>(QStringLiteral("show_answer"));
        QCOMPARE(button->text(), QStringLiteral("Show Answer"));
        click(button);
        QCOMPARE(calls, 1);
        QCOMPARE(view->findChild<QPushButton *>(QStringLiteral("show_answer"))->text(), QStringLiteral("Show Answer"));
        view->setInputs(q, 0, 1, nullptr, true);
        QCOMPARE(view->findChild<QPushButton *>(QStringLiteral("show_answer"))->text(), QStringLiteral("Hide Answer"));
    }

    // The title goes into the label as escaped markup, so tags in a question are displayed as
    // typed: < becomes &lt; and & becomes &amp;.
    void titleIsPlainText()
    {
        QuestionView *view = makeView();
        Question q = choiceQuestion(QuestionType::SINGLE_CHOICE, {"a"}, 0);
        q.title = QStringLiteral("<img src=x> & <b>bold</b>\nsecond");
        view->setInputs(q, 0, 1, nullptr, false);
        auto *title = view->findChild<QLabel *>(QStringLiteral("question_title"));
        QVERIFY(title->text().contains(QStringLiteral("&lt;img src=x&gt; &amp; &lt;b&gt;")));
        QVERIFY(!title->text().contains(QStringLiteral("<img")));
    }
};

SIMTRIAL_TEST_SUITE(QuestionViewTest);
#include "question_view_test.moc"
