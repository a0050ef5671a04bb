// The lab screen's countdown, grading, report dialog and examiner's review sheet.

#include "core/async.h"
#include "core/clock.h"
#include "core/localization.h"
#include "core/ui/app_context.h"
#include "core/ui/bottom_sheet.h"
#include "core/ui/dialogs.h"
#include "core/ui/material_icons.h"
#include "core/ui/page_navigator.h"
#include "features/lab/screens/lab_terminal_screen.h"
#include "core/ui/widget_kit.h"
#include "features/lab/services/cml_vm_manager_service.h"

#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QDialog>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {


// Runs the end of a lab attempt: time is counted down, and either expiry or the caller starts
// _triggerGrading, which locks the screen, gathers command output from the devices, has
// LabGradingService score it and opens the report. Collection works on a copied CollectionPlan and
// not on the screen, so it can finish after the page has closed; code that resumes on the screen
// checks a QPointer first. Outputs are keyed by device name for configurations and by
// "node::command" for checks. From the report the user can copy a text score sheet, open the
// review sheet, or end the lab, which pops the page.
const QColor kLabTerminalGradingTeal(0x0f, 0x76, 0x6e);
const QColor kGradingRed(0xdc, 0x26, 0x26);
const QColor kLabTerminalGradingGreen(0x16, 0xa3, 0x4a);
const QColor kOrange(0xea, 0x58, 0x0c);
const QColor kBlueGrey(0x45, 0x5a, 0x64);
const QColor kLabTerminalGradingSlate(0x37, 0x41, 0x51);

// What one collection needs, copied: it runs on after the screen is gone.
struct CollectionPlan {
    // Shared ownership keeps the manager alive for the whole collection. Null means that the
    // process-wide instance is used.
    std::shared_ptr<CmlVmManagerService> vm;
    // Empty means there is no running lab: no command is sent, yet each expected key still gets an
    // entry.
    std::optional<QString> labId;
    QString labTitle;
    QStringList devices;
    QList<LabVerificationStep> steps;
    // A missing node and a node with an empty optional mean the same to sendToNode: no console id
    // is known.
    std::map<QString, std::optional<QString>> consoleIds;
    // Told before each proxy call: the command and the node.
    std::function<void(const QString &command, const QString &node)> progress;
};

// Sends one command to one node and returns the proxy's answer, which may be empty. The plan is
// taken by reference and must outlive the wait; collectOutputs ensures this by holding it in its
// own coroutine frame.
QCoro::Task<std::optional<QString>> sendToNode(const CollectionPlan &plan, QString command, QString node)
{
    // Reported before the call, so the user sees which command is being waited for. It must also
    // come before command and node are moved from below.
    if (plan.progress)
        plan.progress(command, node);
    CmlVmManagerService &manager = plan.vm ? *plan.vm : CmlVmManagerService::instance();
    const auto id = plan.consoleIds.find(node);
    const std::optional<QString> consoleId = id == plan.consoleIds.end() ? std::nullopt : id->second;
    co_return co_await manager.sendConsoleCommandViaProxy(std::move(command), consoleId, plan.labTitle, std::move(node));
}

// Gathers what the grader reads, one command at a time in a fixed order: configurations first,
// then the checks, because a check without output falls back on its device's configuration. The
// plan is taken by value so that it lives as long as the coroutine.
QCoro::Task<LabOutputs> collectOutputs(CollectionPlan plan)
{
    LabOutputs outputs;
    if (plan.labId) {
        for (const QString &device : std::as_const(plan.devices)) {
            // Turns off the device's paging; with it on, a long configuration would stop at a
            // "--More--" prompt. The answer itself is of no use and is dropped.
            co_await sendToNode(plan, QStringLiteral("terminal length 0"), device);
            const std::optional<QString> config = co_await sendToNode(plan, QStringLiteral("show running-config"), device);
            if (config && !config->isEmpty())
                outputs.insert(device, *config);
        }
    }
    // Gives devices that did not answer, or were not asked, an empty entry, so each device has a
    // key whatever happened above.
    for (const QString &device : std::as_const(plan.devices)) {
        if (!outputs.contains(device))
            outputs.insert(device, QString());
    }
    for (const LabVerificationStep &step : std::as_const(plan.steps)) {
        // For example "SW-1::show vlan brief". Node and command together keep the same command on
        // two nodes apart. The key keeps the main command even if the fallback supplied the
        // output.
        const QString key = step.targetNode + QStringLiteral("::") + step.command;
        if (plan.labId) {
            std::optional<QString> output = co_await sendToNode(plan, step.command, step.targetNode);
            // A command some images lack has a stand-in that shows the same state.
            if ((!output || output->isEmpty()) && step.fallbackCommand && !step.fallbackCommand->trimmed().isEmpty())
                output = co_await sendToNode(plan, *step.fallbackCommand, step.targetNode);
            if (output && !output->isEmpty()) {
                outputs.insert(key, *output);
                continue;
            }
        }
        // Reached with no lab or no output from either command. The check then gets the node's
        // configuration, or an empty string if the node has none or is not among the devices.
        outputs.insert(key, outputs.value(step.targetNode));
    }
    co_return outputs;
}

// Used for the review when the services supply no evaluator. It takes its arguments by value, so
// they stay valid across the wait.
QCoro::Task<QString> defaultEvaluation(LabOutputs outputs, PracticalLabQuestion lab, LabGradingReport report)
{
    co_return co_await LabGradingService::evaluateLabWithAi(std::move(outputs), std::move(lab), std::move(report));
}

// A rule is all or nothing: a 10 point rule earns 10 or 0.
qint64 pointsEarned(const LabRuleResult &result) { return result.passed ? result.rule.points : 0; }

// Tells whether something was collected at all. Whitespace counts as nothing, so a device that
// sent back bare line breaks does not hide the notice in the report.
bool anyOutput(const LabOutputs &outputs)
{
    for (const QString &value : outputs) {
        if (!value.trimmed().isEmpty())
            return true;
    }
    return false;
}

// One column of the score panel: the value over its caption.
QWidget *scoreColumn(const QString &objectName, const QString &value, const QColor &colour, const QString &caption,
                     QWidget *parent)
{
    auto *column = new QWidget(parent);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    QLabel *number = plainLabel(value, column, objectName);
    number->setAlignment(Qt::AlignCenter);
    number->setProperty("role", QStringLiteral("score"));
    setTextColour(number, colour);
    QLabel *under = plainLabel(caption, column);
    under->setAlignment(Qt::AlignCenter);
    under->setProperty("role", QStringLiteral("caption"));
    layout->addWidget(number);
    layout->addWidget(under);
    return column;
}

// The bar above the review sheet: dragging it sets the sheet's height.
class SheetGrip : public QWidget {
public:
    explicit SheetGrip(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("labAiSheetGrip"));
        setCursor(Qt::SizeVerCursor);
        setFixedHeight(18);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 6, 0, 6);
        auto *handle = new QFrame(this);
        handle->setFixedSize(40, 5);
        layout->addWidget(handle, 0, Qt::AlignCenter);
    }

protected:
    // Accepting the press makes the grip receive the moves that follow; an ignored press would
    // pass on to the parent widget.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        BottomSheet *sheet = BottomSheet::of(this);
        // Skips moves outside a sheet or without the left button held, and a zero height, by which
        // the next lines would divide.
        if (!sheet || !(event->buttons() & Qt::LeftButton) || sheet->height() <= 0)
            return;
        const int y = sheet->mapFromGlobal(event->globalPosition().toPoint()).y();
        // The share of the sheet widget below the pointer. At a height of 1000, y = 300 gives 0.7;
        // y = 20 gives 0.98, which is limited to 0.95, and y = 700 gives 0.3, which is raised to
        // 0.5.
        const double fraction = double(sheet->height() - y) / sheet->height();
        sheet->setHeightFraction(std::clamp(fraction, 0.5, 0.95));
        event->accept();
    }
};

} // namespace

// ---- countdown ----

QString LabTerminalScreen::_formatTimer(int seconds)
{
    // Negative values show as 00:00. 125 seconds give 02:05; minutes are not folded into hours, so
    // 6000 seconds give 100:00.
    const int shown = std::max(seconds, 0);
    return QStringLiteral("%1:%2").arg(shown / 60, 2, 10, QLatin1Char('0')).arg(shown % 60, 2, 10, QLatin1Char('0'));
}

// Creates the widgets without a time in them. _refreshTimeChip fills them and uses these pointers
// unchecked, so it must not run before this.
QWidget *LabTerminalScreen::_buildTimeChip()
{
    m_timeChip = new QFrame(this);
    m_timeChip->setObjectName(QStringLiteral("labTimeChip"));
    auto *row = new QHBoxLayout(m_timeChip);
    row->setContentsMargins(8, 3, 10, 3);
    row->setSpacing(4);
    m_timeIcon = new QLabel(m_timeChip);
    m_timeIcon->setObjectName(QStringLiteral("labTimeIcon"));
    m_timeText = new QLabel(m_timeChip);
    m_timeText->setObjectName(QStringLiteral("labTimeText"));
    // In a fixed-width font the digits take equal room, so the chip does not change width with
    // each second.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setBold(true);
    m_timeText->setFont(mono);
    row->addWidget(m_timeIcon);
    row->addWidget(m_timeText);
    return m_timeChip;
}

// Redraws icon, text and chip tone from _remainingSeconds and _isTimeWarning together, so the
// colours cannot disagree with the time shown.
void LabTerminalScreen::_refreshTimeChip()
{
    const bool warning = _isTimeWarning();
    const QColor sign = warning ? kGradingRed : kLabTerminalGradingTeal;
    // Rendered for the screen's pixel ratio, which keeps the icon sharp on high-density displays.
    m_timeIcon->setPixmap(MaterialIcons::pixmap(QStringLiteral("timer"), sign, 18, devicePixelRatioF()));
    m_timeText->setText(_formatTimer(_remainingSeconds));
    setStyleProperty(m_timeChip, "tone", warning ? QStringLiteral("danger") : QString());
    setTextColour(m_timeText, warning ? kGradingRed : QColor(0x11, 0x18, 0x27));
}

void LabTerminalScreen::_startCountdown()
{
    // Makes repeated calls harmless: a second timer would count two seconds per second. Stopping
    // the timer leaves the pointer set, so this also does not restart a stopped countdown.
    if (_countdownTimer)
        return;
    _countdownTimer = timers().create(this);
    connect(_countdownTimer, &Timer::timeout, this, &LabTerminalScreen::_onCountdownTick);
    _countdownTimer->start(1s);
}

void LabTerminalScreen::_onCountdownTick()
{
    // The tick that brings the value from 1 to 0 still shows 00:00; the next one comes here and
    // hands in the work.
    if (_remainingSeconds < 1) {
        if (_countdownTimer)
            _countdownTimer->stop();
        // Grading may already be running because the user handed in, or the screen may be closing;
        // in both cases expiry does nothing more. spawn is used because a timer slot cannot await.
        if (!_isLocked && !m_tornDown)
            spawn(_triggerGrading(true), QStringLiteral("LabTerminalScreen._triggerGrading"));
        return;
    }
    --_remainingSeconds;
    // Counts ticks, not clock time, and is the figure the report gives as time spent.
    ++_secondsSpent;
    _refreshTimeChip();
}

// ---- grading ----

QCoro::Task<> LabTerminalScreen::_triggerGrading(bool timeRanOut)
{
    // Nothing ran without a lab server: there is nothing to grade.
    if (_isLocked || _notConfigured)
        co_return;
    // Set before the first suspension, so a second press or the timer running out during
    // collection returns at the test above.
    _setLocked(true);
    m_gradeButton->setEnabled(false);
    if (_countdownTimer)
        _countdownTimer->stop();

    // From here on the page may close during a wait. What the collection needs is copied into the
    // plan now, while the members are certain to exist.
    QPointer self(this);
    CollectionPlan plan;
    plan.vm = m_services.vmManager;
    plan.labId = _labId;
    plan.labTitle = _labTitle.value_or(QString());
    plan.devices = _devices;
    plan.steps = m_lab.verificationSteps;
    for (const QString &device : std::as_const(_devices))
        plan.consoleIds[device] = _consoleIdOf(device);
    // A check may target a node that is not in _devices, so its console id is looked up as well.
    for (const LabVerificationStep &step : std::as_const(m_lab.verificationSteps))
        plan.consoleIds[step.targetNode] = _consoleIdOf(step.targetNode);
    // Local copies, because grading below happens before the screen's existence is checked again.
    const PracticalLabQuestion lab = m_lab;
    const int secondsSpent = _secondsSpent;

    if (_labId) {
        // showSnackBar may return null, in which case the message has no bar to decorate.
        if (SnackBar *bar = m_context.showSnackBar(collectingText, SnackBar::Kind::Info, 4s)) {
            bar->setBackground(kBlueGrey);
            auto *spinner = new QProgressBar;
            spinner->setObjectName(QStringLiteral("labCollectingSpinner"));
            // An equal minimum and maximum puts the bar in its busy state, which fits a wait
            // without a known end.
            spinner->setRange(0, 0);
            spinner->setTextVisible(false);
            spinner->setFixedSize(18, 6);
            bar->addLeadingWidget(spinner);
        }
    }

    if (_labId) {
        // Each device twice (paging off, its configuration), then each check's command;
        // a fallback command shows under the check it stands in for.
        const int total = int(2 * plan.devices.size() + plan.steps.size());
        // Held by pointer, so copies of the callback go on with the same count.
        auto step = std::make_shared<int>(0);
        // Captures the QPointer and not this, since the collection can outlive the screen.
        // Fallback commands raise the count too, so it is limited to total: with 2 devices and 3
        // checks the total is 7, and an eighth call still shows 7.
        plan.progress = [self, step, total](const QString &command, const QString &node) {
            if (self)
                self->_showGradingProgress(std::min(++*step, total), total, command, node);
        };
        _showGradingProgress(0, total, {}, {});
    }

    // Moves the plan away, so nothing below may read it. Without a lab this returns the expected
    // keys with empty texts, and grading goes on with those.
    const LabOutputs outputs = co_await collectOutputs(std::move(plan));
    const LabGradingReport report = LabGradingService::gradeLab(outputs, secondsSpent, lab);
    // Scoring above needs just the local copies. Everything after this point touches members and
    // must stay behind the check.
    SIMTRIAL_GUARD(self);
    m_gradingRow->setVisible(false);
    _lastReport = report;
    _lastOutputs = outputs;
    Q_EMIT graded();
    co_await _showGradingReportDialog(report, timeRanOut, outputs);
}

// Built hidden. _showGradingProgress reveals it and _triggerGrading hides it again once the
// outputs are in.
QWidget *LabTerminalScreen::_buildGradingRow()
{
    m_gradingRow = new QWidget(this);
    m_gradingRow->setObjectName(QStringLiteral("labGradingRow"));
    auto *row = new QHBoxLayout(m_gradingRow);
    row->setContentsMargins(12, 4, 12, 4);
    row->setSpacing(8);
    m_gradingBar = new QProgressBar(m_gradingRow);
    m_gradingBar->setObjectName(QStringLiteral("labGradingProgress"));
    m_gradingBar->setTextVisible(false);
    m_gradingBar->setMaximumWidth(160);
    m_gradingText = plainLabel(QString(), m_gradingRow, QStringLiteral("labGradingStep"));
    m_gradingText->setWordWrap(true);
    row->addWidget(m_gradingBar);
    row->addWidget(m_gradingText, 1);
    m_gradingRow->setVisible(false);
    return m_gradingRow;
}

void LabTerminalScreen::_showGradingProgress(int done, int total, const QString &command, const QString &node)
{
    // A range of 0 to 0 would turn the bar into a busy indicator, so a lab with no devices and no
    // checks gets a maximum of 1.
    m_gradingBar->setRange(0, std::max(total, 1));
    m_gradingBar->setValue(done);
    // done is 0 just for the call made before the first command, when there is no command or node
    // to name yet.
    const QString text = done == 0
        ? collectingText
        : Localization::instance().trOr(QStringLiteral("lab_grading_progress"),
                                        QStringLiteral("Collecting %1 of %2: %3 on %4"), done, total, command, node);
    m_gradingText->setText(text);
    m_gradingBar->setAccessibleName(text);
    m_gradingRow->setVisible(true);
}

// ---- report ----

QString LabTerminalScreen::timeRanOutNotice(int minutes)
{
    return QStringLiteral("⏰ %1 分鐘考試時間已到，系統已自動交卷評分。").arg(minutes);
}

// 125 seconds give "2m 5s". Hours are not split off: 3725 seconds give "62m 5s".
QString LabTerminalScreen::shortDuration(qint64 seconds)
{
    return QStringLiteral("%1m %2s").arg(seconds / 60).arg(seconds % 60);
}

QString LabTerminalScreen::chineseDuration(qint64 seconds)
{
    return QStringLiteral("%1 分 %2 秒").arg(seconds / 60).arg(seconds % 60);
}

// Builds the plain text for the clipboard from its two arguments alone. The remediation part, with
// its divider, is added only if steps are pending; the closing rule and line break come in either
// case.
QString LabTerminalScreen::_scoreSheet(const PracticalLabQuestion &lab, const LabGradingReport &report)
{
    const QString rule(40, QLatin1Char('='));
    const QString thin(40, QLatin1Char('-'));
    QStringList lines = {rule,
                         QStringLiteral("  思科實作考題測驗成績單 (Cisco Cloud Lab)"),
                         rule,
                         QStringLiteral("考題名稱：") + lab.title,
                         QStringLiteral("所屬領域：") + lab.domain,
                         QStringLiteral("測驗結果：")
                             + (report.passed ? QStringLiteral("✅ 通過 (PASS)") : QStringLiteral("❌ 未通過 (FAIL)")),
                         QStringLiteral("總得分數：%1 / %2 分 (%3%)")
                             .arg(report.earnedPoints)
                             .arg(report.totalPoints)
                             .arg(report.scorePercentage()),
                         QStringLiteral("花費時間：") + chineseDuration(report.timeSpentSeconds),
                         thin,
                         QStringLiteral("評分項目檢驗結果：")};
    for (const LabRuleResult &result : report.ruleResults) {
        lines << QStringLiteral("• [") + result.rule.targetNode + QStringLiteral("] ") + result.rule.description
                     + QStringLiteral(" -> ") + (result.passed ? QStringLiteral("✅ 通過") : QStringLiteral("❌ 未通過"))
                     + QStringLiteral(" (%1/%2分)").arg(pointsEarned(result)).arg(result.rule.points);
    }
    const QStringList remediation = report.pendingRemediationSteps();
    if (!remediation.isEmpty()) {
        lines << thin << QStringLiteral("💡 補救指引：");
        for (const QString &step : remediation)
            lines << QStringLiteral("• ") + step;
    }
    lines << rule;
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Shows the result and offers the follow-up actions. Copying and the review leave the dialog in
// place; ending the lab closes it and then the page. Report and outputs are taken by value, since
// the dialog stays open across a suspension.
QCoro::Task<> LabTerminalScreen::_showGradingReportDialog(LabGradingReport report, bool timeRanOut, LabOutputs outputs)
{
    QDialog *dialog = _newDialog(QStringLiteral("labReportDialog"), QStringLiteral("實作題測驗成績"));
    setClosesOnlyThroughButtons(dialog);
    // Remembered so that the review sheet can hide this window and bring it back.
    m_reportDialog = dialog;
    // Follows the window's width between 320 and 560: a window 500 wide gives 460, one 1000 wide
    // gives 560.
    dialog->setMinimumWidth(std::min(560, std::max(320, window()->width() - 40)));
    auto *layout = new QVBoxLayout(dialog);

    auto *heading = new QHBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(report.passed ? MaterialIcons::label(QStringLiteral("check_circle"), kLabTerminalGradingGreen, 26, dialog)
                                     : MaterialIcons::label(QStringLiteral("warning"), kOrange, 26, dialog));
    QLabel *title = plainLabel(report.passed ? QStringLiteral("🎉 實作題測驗通過！") : QStringLiteral("⚠️ 測驗未完全通過"),
                               dialog, QStringLiteral("labReportTitle"));
    title->setProperty("role", QStringLiteral("title"));
    heading->addWidget(title, 1);
    layout->addLayout(heading);

    auto *scroll = new QScrollArea(dialog);
    scroll->setObjectName(QStringLiteral("labReportScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 4, 0);
    column->setSpacing(10);

    if (timeRanOut) {
        QLabel *notice = plainLabel(timeRanOutNotice(m_minutes), content, QStringLiteral("labReportTimeUp"));
        column->addWidget(notice);
    }
    // Tells a failed collection apart from wrong answers: without this notice a score of nothing
    // would look like the candidate's own work.
    if (!anyOutput(outputs)) {
        QLabel *notice = plainLabel(noOutputNotice, content, QStringLiteral("labReportNoOutput"));
        column->addWidget(notice);
    }

    auto *panel = new QFrame(content);
    panel->setObjectName(QStringLiteral("labScorePanel"));
    auto *scores = new QHBoxLayout(panel);
    scores->addWidget(scoreColumn(QStringLiteral("labReportScore"), QStringLiteral("%1%").arg(report.scorePercentage()),
                                  report.passed ? kLabTerminalGradingGreen : kOrange, QStringLiteral("最終得分"), panel));
    scores->addWidget(scoreColumn(QStringLiteral("labReportPoints"),
                                  QStringLiteral("%1 / %2").arg(report.earnedPoints).arg(report.totalPoints), kLabTerminalGradingSlate,
                                  QStringLiteral("得分 / 滿分"), panel));
    scores->addWidget(scoreColumn(QStringLiteral("labReportTime"), shortDuration(report.timeSpentSeconds), kLabTerminalGradingSlate,
                                  QStringLiteral("花費時間"), panel));
    column->addWidget(panel);

    QLabel *rulesHeading = plainLabel(QStringLiteral("📋 評分項目檢驗結果："), content);
    rulesHeading->setProperty("role", QStringLiteral("strong"));
    column->addWidget(rulesHeading);
    for (qsizetype i = 0; i < report.ruleResults.size(); ++i) {
        const LabRuleResult &result = report.ruleResults.at(i);
        auto *row = new QFrame(content);
        // The index keeps the names distinct, from labReportRule_0 on, even if two rules share
        // node and description.
        const QString name = QStringLiteral("labReportRule_%1").arg(i);
        row->setObjectName(name);
        row->setProperty("passed", result.passed);
        row->setProperty("role", QStringLiteral("rule_row"));
        if (result.passed)
            row->setProperty("tone", QStringLiteral("success"));
        auto *line = new QHBoxLayout(row);
        line->addWidget(verdictIcon(result.passed, result.passed ? QStringLiteral("check_circle") : QStringLiteral("cancel"),
                                    result.passed ? kLabTerminalGradingGreen : kGradingRed, 20, row),
                        0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(plainLabel(QStringLiteral("[") + result.rule.targetNode + QStringLiteral("] ")
                                        + result.rule.description,
                                    row, QStringLiteral("labReportRuleText")));
        QLabel *points = plainLabel(QStringLiteral("得分: %1 / %2 分").arg(pointsEarned(result)).arg(result.rule.points),
                                    row, QStringLiteral("labReportRulePoints"));
        points->setProperty("role", QStringLiteral("caption"));
        texts->addWidget(points);
        line->addLayout(texts, 1);
        column->addWidget(row);
    }

    const QStringList remediation = report.pendingRemediationSteps();
    if (!remediation.isEmpty()) {
        auto *help = new QFrame(content);
        help->setObjectName(QStringLiteral("labReportRemediation"));
        auto *helpColumn = new QVBoxLayout(help);
        QLabel *helpHeading = plainLabel(QStringLiteral("💡 具體補救指引（如何修正以通過）："), help);
        helpHeading->setObjectName(QStringLiteral("labReportRemediationHeading"));
        helpColumn->addWidget(helpHeading);
        for (const QString &step : remediation)
            helpColumn->addWidget(plainLabel(QStringLiteral("• ") + step, help, QStringLiteral("labReportRemediationLine")));
        column->addWidget(help);
    }
    column->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    auto *copy = new QPushButton(QStringLiteral("📋 複製完整成績單"), dialog);
    copy->setObjectName(QStringLiteral("labReportCopy"));
    auto *review = new QPushButton(QStringLiteral("🤖 AI 考官深度評析"), dialog);
    review->setObjectName(QStringLiteral("labReportAi"));
    auto *end = new QPushButton(QStringLiteral("結束並釋放雲端伺服器"), dialog);
    end->setObjectName(QStringLiteral("labReportEnd"));
    end->setDefault(true);
    for (QPushButton *button : {copy, review, end}) {
        button->setCursor(Qt::PointingHandCursor);
        // Push buttons in a dialog are auto-default, so a focused one would take over the Enter
        // key. Limiting this to end keeps the default button fixed.
        button->setAutoDefault(button == end);
    }
    actions->addWidget(copy, 1);
    actions->addWidget(review, 1);
    layout->addLayout(actions);
    // On a row of its own, so the three fit a narrow window.
    layout->addWidget(end);

    // Made once from the same report the dialog shows, then captured by value for the copy button.
    const QString sheet = _scoreSheet(m_lab, report);
    connect(copy, &QPushButton::clicked, this, [this, sheet] {
        QApplication::clipboard()->setText(sheet);
        if (SnackBar *bar = m_context.showSnackBar(sheetCopiedText, SnackBar::Kind::Info, 2s))
            bar->setBackground(kLabTerminalGradingTeal);
    });
    // Report and outputs are copied into the handler, so each press can start a review with its
    // own data. The coroutine is spawned because a click handler cannot await.
    connect(review, &QPushButton::clicked, this, [this, report, outputs] {
        spawn(_showAiEvaluationSheet(report, outputs), QStringLiteral("LabTerminalScreen._showAiEvaluationSheet"));
    });
    // The order matters: the dialog is closed while the screen still exists, and _endLab may
    // destroy the screen, so nothing may follow it.
    connect(end, &QPushButton::clicked, this, [this, dialog] {
        dialog->accept();
        _endLab();
    });
    // The height follows the content up to the window's height less 60, where that limit is at
    // least 400. A window 700 high allows 640; longer reports scroll.
    dialog->resize(dialog->minimumWidth(), std::min(dialog->sizeHint().height(), std::max(400, window()->height() - 60)));
    // Nothing follows this wait here or in _triggerGrading, so neither touches the screen after
    // the end button has popped it.
    co_await awaitDialog(dialog);
}

void LabTerminalScreen::_endLab()
{
    PageNavigator *navigator = m_context.navigator();
    // pop removes the page on top, so it is called only while that page is this one; a late or
    // repeated call does nothing.
    if (!navigator || navigator->currentPage() != this)
        return;
    // Taken before the pop, because m_context is a member and cannot be read once the page is
    // gone.
    AppContext &context = m_context;
    // The page goes here: nothing of this may be touched afterwards.
    navigator->pop();
    if (SnackBar *bar = context.showSnackBar(endedText, SnackBar::Kind::Info, 4s))
        bar->setBackground(kLabTerminalGradingTeal);
}

// ---- examiner's review ----

QCoro::Task<> LabTerminalScreen::_showAiEvaluationSheet(LabGradingReport report, LabOutputs outputs)
{
    // The sheet is laid over the whole window, not just this page.
    QWidget *host = window();
    // A weak pointer, since the report may be closed and deleted while the sheet is open. It can
    // also be null from the start.
    QPointer<QDialog> dialog = m_reportDialog;

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("labAiSheet"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new SheetGrip(content));
    auto *header = new QHBoxLayout;
    header->addWidget(MaterialIcons::label(QStringLiteral("psychology"), QColor(0x6d, 0x28, 0xd9), 24, content));
    QLabel *title = plainLabel(QStringLiteral("🤖 Cisco CCIE 考官 AI 深度評析"), content, QStringLiteral("labAiTitle"));
    title->setProperty("role", QStringLiteral("title"));
    header->addWidget(title, 1);
    auto *close = new QToolButton(content);
    close->setObjectName(QStringLiteral("labAiClose"));
    close->setIcon(MaterialIcons::icon(QStringLiteral("close"), kLabTerminalGradingSlate, 22));
    close->setToolTip(QStringLiteral("關閉"));
    close->setAccessibleName(QStringLiteral("關閉"));
    close->setAutoRaise(true);
    header->addWidget(close);
    layout->addLayout(header);

    // Holds the waiting page first; the outcome, either the review or an error, is added as a
    // second page and made current.
    auto *body = new QStackedWidget(content);
    body->setObjectName(QStringLiteral("labAiBody"));
    auto *waiting = new QWidget(body);
    auto *waitingColumn = new QVBoxLayout(waiting);
    waitingColumn->addStretch(1);
    auto *spinner = new QProgressBar(waiting);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(120, 6);
    waitingColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    QLabel *waitingText = plainLabel(aiWaitingText, waiting, QStringLiteral("labAiWaiting"));
    waitingText->setAlignment(Qt::AlignCenter);
    waitingColumn->addWidget(waitingText);
    waitingColumn->addStretch(2);
    body->addWidget(waiting);
    layout->addWidget(body, 1);

    auto *sheet = new BottomSheet(host, content);
    sheet->setHeightFraction(0.8);
    // Watches the content widget, which the sheet was given: once it is deleted, body is gone as
    // well and the answer has nowhere to go.
    QPointer<QWidget> alive(content);
    connect(close, &QToolButton::clicked, sheet, [sheet] { sheet->closeWith(); });
    // The report is a window of its own; it steps aside while the sheet is over the page.
    if (dialog) {
        dialog->hide();
        // Tied to the sheet's destruction and not to its close button, so the report comes back
        // however the sheet goes away. With the dialog as receiver, the connection ends if the
        // dialog is deleted first.
        connect(sheet, &QObject::destroyed, dialog, [dialog] {
            if (dialog)
                dialog->show();
        });
    }

    // A local copy of the function. It stays in this coroutine's frame during the wait, so the
    // captures of a lambda coroutine stay alive and the screen is not needed for them.
    std::function<QCoro::Task<QString>(LabOutputs, PracticalLabQuestion, LabGradingReport)> evaluate =
        m_services.evaluateWithAi;
    if (!evaluate)
        evaluate = defaultEvaluation;
    std::optional<QString> review;
    QString failure;
    // Both the call and the wait are inside the try, so an evaluator that throws at once and one
    // that fails later end in the same error page.
    try {
        auto request = evaluate(outputs, m_lab, report);
        review = co_await request;
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // The user may have closed the sheet before the answer came; the result is then dropped. After
    // this point the code uses the sheet's widgets and locals, not the screen's members.
    if (!alive)
        co_return;
    // review stays empty if a standard exception was caught, so failure holds its text. An empty
    // answer is a different case, handled below.
    if (!review) {
        QLabel *error = plainLabel(QStringLiteral("評估時發生異常: ") + failure, body, QStringLiteral("labAiError"));
        error->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        error->setProperty("tone", QStringLiteral("danger"));
        body->addWidget(error);
        body->setCurrentWidget(error);
        co_return;
    }
    // A plain text box shows the answer literally, so markup in it is not interpreted.
    auto *text = new QPlainTextEdit(body);
    text->setObjectName(QStringLiteral("labAiReview"));
    text->setReadOnly(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // An answer of nothing but whitespace gets a short notice, so the sheet does not look as if it
    // were still loading.
    text->setPlainText(review->trimmed().isEmpty() ? QStringLiteral("無評析結果") : *review);
    text->setFrameShape(QFrame::NoFrame);
    body->addWidget(text);
    body->setCurrentWidget(text);
}
