/*
 * Walks one practice round with simulated clicks and keys: a choice question, a drag question and
 * a command-line simulation from the seed bank, then Show Answer and the image sheet. PracticeHost
 * closes the loop around QuestionView: the view reports an answer or a toggle by callback, the
 * host stores it and passes the new state back through setInputs. Answers sit in one map keyed by
 * question id, so they outlast a move to another question, while the shown-answer flag is cleared
 * by each move. A second slot renders the same questions to picture files when an environment
 * variable names a folder.
 */
#include "core/localization.h"
#include "core/ui/app_context.h"
#include "core/ui/app_style.h"
#include "core/ui/bottom_sheet.h"
#include "core/ui/page_navigator.h"
#include "exam_test_util.h"
#include "services/provided_user.h"
#include "support/test_main.h"
#include "widgets/card_frame.h"
#include "widgets/exam/question_image_reference_dialog.h"
#include "widgets/exam/question_view.h"
#include "widgets/question_options_widget.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

using namespace ExamTest;

namespace {

// A practice screen in miniature: answers stored under the question's key and the
// card refreshed with them, as the practice controller and screen do.
class PracticeHost : public QWidget {
public:
    // The list must hold at least one question, because the closing go(0) reads the first one. The
    // callbacks are set before that call, and they stay valid because the view sits in this
    // widget's own scroll area.
    PracticeHost(AppContext &context, QList<Question> questions) : m_questions(std::move(questions))
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        m_view = new QuestionView(context);
        scroll->setWidget(m_view);
        layout->addWidget(scroll);
        // The value's shape depends on the question type: a number for an option, target-to-item
        // pairs for the drag question, a command list per device for the simulation. Inserting
        // replaces the earlier answer to the same question.
        m_view->setOnAnswerSelected([this](const Json &value) {
            answers.insert(key(), value);
            refresh();
        });
        m_view->setOnToggleShowAnswer([this] {
            showAnswer = !showAnswer;
            refresh();
        });
        go(0);
    }
    // The index must lie within the list. The answers are left alone, so going back to a question
    // shows what was stored for it, but with its solution hidden again.
    void go(int index)
    {
        m_index = index;
        showAnswer = false;
        refresh();
    }
    // Has to be called after answers or showAnswer is changed from outside, since both are plain
    // public members and nothing watches them. A question without a stored answer is passed a
    // default Json.
    void refresh()
    {
        m_view->setInputs(m_questions.at(m_index), m_index, int(m_questions.size()), answers.value(key(), Json()), showAnswer);
    }
    QString key() const { return QString::number(m_questions.at(m_index).id); }
    QuestionView *view() const { return m_view; }

    QMap<QString, Json> answers;
    bool showAnswer = false;

private:
    QList<Question> m_questions;
    QuestionView *m_view;
    int m_index = 0;
};

// The order of the result matters: callers address the questions by position, so 0 is the choice
// question, 1 the drag question and 2 the simulation, with ids 1, 5 and 14. A missing resource or
// bank gives an empty list, which walk() rejects by its size check.
QList<Question> sampleQuestions()
{
    QFile file(QStringLiteral(":/assets/seed/realtime_database_seed.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const Json seed = parseJson(file.readAll());
    // Points into seed instead of copying, so it can be used only until this function returns.
    const Json *bank = nullptr;
    // The bank sits under the exam id wherever the seed nests it.
    std::function<void(const Json &)> find = [&](const Json &node) {
        // The first match ends the search, because every later call returns here once bank is set.
        // Arrays are not searched, only objects.
        if (bank || !node.is_object())
            return;
        // Asking for entry "5" as well passes over an object that has the same exam id but does
        // not hold the questions.
        if (node.contains("cisco-200-301") && node["cisco-200-301"].is_object() && node["cisco-200-301"].contains("5")) {
            bank = &node["cisco-200-301"];
            return;
        }
        for (const auto &[k, v] : node.items())
            find(v);
    };
    find(seed);
    if (!bank)
        return {};
    Question single = Question::fromMap((*bank)["1"]);
    // Gives the choice question a picture, so that its card offers the view_question_image control
    // used in step 5.
    single.questionImage = QStringLiteral("assets/images/q1.png");
    return {single, Question::fromMap((*bank)["5"]), Question::fromMap((*bank)["14"])};
}

CardFrame *card(QWidget *root, const QString &name)
{
    return root->findChild<CardFrame *>(name);
}

} // namespace

class QuestionCardWalkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The locale is fixed because walk() compares English texts such as "Hide Answer".
    void initTestCase()
    {
        applyAppStyle(*qApp);
        Localization::instance().load();
        Localization::instance().setLocale(QStringLiteral("en"));
    }
    void cleanupTestCase() { qApp->setStyleSheet(QString()); }

    // The steps build on each other: step 4 goes back to the answers given in steps 1 to 3 and
    // expects their marks, so the order cannot be changed freely.
    void walk()
    {
        const QList<Question> questions = sampleQuestions();
        QCOMPARE(questions.size(), 3);
        QWidget window;
        window.resize(1280, 800);
        AppContext context(nullptr, &window);
        auto user = std::make_shared<ProvidedUser>();
        AppUser viewer;
        viewer.role = UserRole::viewer;
        viewer.account.uid = QStringLiteral("walker");
        user->set(viewer);
        context.set<ProvidedUser>(user);
        auto *host = new PracticeHost(context, questions);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(host);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QuestionView *view = host->view();

        // 1. Click an option.
        click(card(view, QStringLiteral("option_1")));
        // The key "1" is the question's id, while the stored 1 comes from option_1.
        QCOMPARE(dumpJson(host->answers.value(QStringLiteral("1"))), QByteArray("1"));
        QVERIFY(card(view, QStringLiteral("option_1"))->property("chosen").toBool());

        // 2. Tap-place the drag question, every item where it belongs.
        host->go(1);
        const std::pair<const char *, const char *> placements[] = {
            {"Bits", "Layer 1"}, {"Frame", "Layer 2"}, {"Packet", "Layer 3"}, {"Segment", "Layer 4"}};
        // Each item takes two clicks, first the chip and then its target. The stored answer maps
        // the other way round from these pairs, target to item.
        for (const auto &[item, target] : placements) {
            click(card(view, QStringLiteral("drag_chip_") + QString::fromLatin1(item)));
            click(card(view, QStringLiteral("drop_target_") + QString::fromLatin1(target)));
        }
        QCOMPARE(dumpJson(host->answers.value(QStringLiteral("5"))),
                 QByteArray(R"({"Layer 1":"Bits","Layer 2":"Frame","Layer 3":"Packet","Layer 4":"Segment"})"));
        QVERIFY(!view->findChild<QWidget *>(QStringLiteral("drag_chip_Bits")));

        // 3. Two commands with Enter on the simulation.
        host->go(2);
        QLineEdit *line = view->optionsWidget()->commandLine();
        QVERIFY(line->isVisible());
        line->setFocus();
        QTest::keyClicks(line, QStringLiteral("configure terminal"));
        QTest::keyClick(line, Qt::Key_Return);
        QTest::keyClicks(line, QStringLiteral("vlan 30"));
        QTest::keyClick(line, Qt::Key_Return);
        QCOMPARE(dumpJson(host->answers.value(QStringLiteral("14"))), QByteArray(R"({"SW1":["configure terminal","vlan 30"]})"));
        // The commands are stored while the user types, and storing refreshes the card. The same
        // line edit must come through that with its focus, or typing would break off after a
        // command.
        QVERIFY(line->hasFocus());

        // 4. Show Answer: the match on the simulation, green marks on the others.
        click(view->findChild<QPushButton *>(QStringLiteral("show_answer")));
        // Two of nine commands is 22.2 %, shown without decimals.
        QCOMPARE(view->findChild<QLabel *>(QStringLiteral("sim_match"))->text(), QStringLiteral("Match: 22% (2/9 commands)"));
        QCOMPARE(view->findChild<QPushButton *>(QStringLiteral("show_answer"))->text(), QStringLiteral("Hide Answer"));
        // go() hides the solution again, so Show Answer has to be clicked anew for each question.
        host->go(1);
        click(view->findChild<QPushButton *>(QStringLiteral("show_answer")));
        for (const char *target : {"Layer 1", "Layer 2", "Layer 3", "Layer 4"}) {
            auto *box = card(view, QStringLiteral("drop_target_") + QString::fromLatin1(target));
            QCOMPARE(box->property("result").toString(), QStringLiteral("correct"));
            QCOMPARE(box->border(), view->optionsWidget()->colors().green);
        }
        host->go(0);
        click(view->findChild<QPushButton *>(QStringLiteral("show_answer")));
        QCOMPARE(card(view, QStringLiteral("option_1"))->property("result").toString(), QStringLiteral("check_circle"));
        QCOMPARE(card(view, QStringLiteral("option_1"))->border(), view->optionsWidget()->colors().green);

        // 5. The image sheet opens; Esc closes it.
        click(view->findChild<QWidget *>(QStringLiteral("view_question_image")));
        // Searched from the window, which the context was built with, and not from the card.
        auto *sheet = window.findChild<BottomSheet *>();
        QVERIFY(sheet);
        QVERIFY(sheet->isVisible());
        QPointer<BottomSheet> alive(sheet);
        // The key goes to the widget that has the focus, as a real key press would, and to the
        // sheet itself if none has it.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : sheet, Qt::Key_Escape);
        flushDeletes();
        // A QPointer turns null when its object is destroyed, so this proves the sheet is gone and
        // not merely hidden.
        QVERIFY(!alive);
        QVERIFY(view->isEnabled());
    }

    // Pictures of the card for a person to look at: set SIMTRIAL_SCREENSHOTS to a folder.
    void screenshots()
    {
        const QString folder = qEnvironmentVariable("SIMTRIAL_SCREENSHOTS");
        if (folder.isEmpty())
            QSKIP("SIMTRIAL_SCREENSHOTS not set");
        QDir().mkpath(folder);
        const QList<Question> questions = sampleQuestions();
        // Two locales, two sizes, three questions and two answer states make 24 rounds, each with
        // a new window and host so that no state carries over.
        for (const QString locale : {"en", "zh_CN"}) {
            Localization::instance().setLocale(locale);
            for (const QSize size : {QSize(1280, 800), QSize(420, 800)}) {
                for (int i = 0; i < questions.size(); ++i) {
                    for (bool shown : {false, true}) {
                        QWidget window;
                        window.resize(size);
                        AppContext context(nullptr, &window);
                        auto user = std::make_shared<ProvidedUser>();
                        AppUser admin;
                        admin.role = UserRole::admin;
                        user->set(admin);
                        context.set<ProvidedUser>(user);
                        auto *host = new PracticeHost(context, questions);
                        auto *layout = new QVBoxLayout(&window);
                        layout->setContentsMargins(0, 0, 0, 0);
                        layout->addWidget(host);
                        // Chosen to show mixed results: walk() finds option 1 correct, so 0 is
                        // wrong, and the drag answer has Layer 1 right, Layer 2 wrong and two
                        // targets empty.
                        host->answers.insert(QStringLiteral("1"), 0);
                        host->answers.insert(QStringLiteral("5"), json(R"({"Layer 1": "Bits", "Layer 2": "Packet"})"));
                        host->answers.insert(QStringLiteral("14"), json(R"({"SW1": ["configure terminal", "vlan 30"]})"));
                        host->go(i);
                        // Must follow go(), which sets the flag back to false, and needs the
                        // refresh after it to reach the view.
                        host->showAnswer = shown;
                        host->refresh();
                        window.show();
                        QVERIFY(QTest::qWaitForWindowExposed(&window));
                        QTest::qWait(50);
                        // Gives for example "q0_en_1280x800_shown" inside the folder. The suffixes
                        // added below tell the pictures of one round apart.
                        const QString name = QStringLiteral("%1/q%2_%3_%4x%5%6").arg(folder).arg(i).arg(locale).arg(size.width())
                                                 .arg(size.height()).arg(shown ? QStringLiteral("_shown") : QString());
                        // The whole card, not only the visible part of the scroll area.
                        host->view()->grab().save(name + QStringLiteral("_card.png"));
                        window.grab().save(name + QStringLiteral(".png"));
                        if (i == 0 && shown) {
                            click(host->view()->findChild<QWidget *>(QStringLiteral("view_question_image")));
                            QTest::qWait(50);
                            window.grab().save(name + QStringLiteral("_sheet.png"));
                            // And the sheet's dark explanation at the end of its column.
                            if (auto *sheet = window.findChild<BottomSheet *>()) {
                                for (auto *scroll : sheet->findChildren<QScrollArea *>())
                                    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
                                QTest::qWait(50);
                                window.grab().save(name + QStringLiteral("_sheet_end.png"));
                            }
                        }
                    }
                }
            }
        }
        // The locale belongs to a shared instance, so the last one of the loop would otherwise
        // stay in force.
        Localization::instance().setLocale(QStringLiteral("en"));
    }
};

SIMTRIAL_TEST_SUITE(QuestionCardWalkTest);
#include "question_card_walk_test.moc"
