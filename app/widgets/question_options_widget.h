#pragma once

#include "core/json.h"
#include "models/question.h"
#include "services/answer_checker.h"

#include <QColor>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QLineEdit;
class QTabBar;
class QVBoxLayout;

// The answer input of one question: option cards, drag-and-drop chips and targets, or
// the command-line simulator, by the question's type. It never keeps an answer: every
// new answer value goes to the callback, and the caller hands it back through
// setInputs(), which rebuilds the input from it. What survives a rebuild is the
// command line (one QLineEdit for the widget's life), the tap selection of a drag
// item and the simulator's selected device; a new question id clears the first two.
//
// Object names: "option_<i>" (cards), "drag_chip_<id>", "drop_target_<id>",
// "correct_answer_line", "sim_device_tabs", "sim_command_line", "sim_send",
// "sim_clear_history", "sim_quick_command", "sim_history_line", "sim_match".
class QuestionOptionsWidget : public QWidget {
    Q_OBJECT
public:
    using AnswerCallback = std::function<void(const Json &)>;

    explicit QuestionOptionsWidget(QWidget *parent = nullptr);
    ~QuestionOptionsWidget() override;

    void setInputs(const Question &question, const Json &userAnswer, bool showAnswer);
    // An empty callback means none: option cards then ignore clicks.
    void setOnAnswerSelected(AnswerCallback callback);
    // Dark cards for dark surroundings (the image reference sheet).
    void setDarkTheme(bool dark);

    const Question &question() const { return m_question; }
    const Json &userAnswer() const { return m_userAnswer; }
    bool showAnswer() const { return m_showAnswer; }

    // Drag and drop. Dropping and tap-to-place both end in placeItem.
    void placeItem(const QString &targetId, const QString &optionId);
    void tapChip(const QString &optionId);
    void tapTarget(const QString &targetId);
    const std::optional<QString> &selectedDragItemId() const { return _selectedDragItemId; }
    // The MIME type of this input's drags; the data is the option id, and the
    // "owner" format names the input, so targets refuse other inputs' drags.
    static QString dragMimeType();

    // Simulation.
    QLineEdit *commandLine() const { return _commandController; }
    int selectedDeviceIndex() const { return m_selectedTab; }
    void selectDevice(int index);
    void enterCommand();
    void clearHistory();
    // The history shown now (device -> commands).
    const Json &history() const { return m_history; }

    // Rules shared with the views that show the same answers.
    struct Match {
        int matched = 0;
        int total = 0;
        int percent = 100;
    };
    static QStringList _extractDevices(const QString &solution);
    static AnswerChecker::ExpectedCommands _parseExpectedCommandsByDevice(const QString &solution);
    static QString _normalizeCommand(const QString &command);
    static QString _formatUserHistory(const Json &history);
    static Json historyFromAnswer(const Json &userAnswer, const QStringList &devices);
    static QStringList quickCommands(const QStringList &expected);
    static Match matchOf(const Json &history, const QString &solution);

    struct Palette {
        QColor card, text, subtleText, neutralBorder, neutralMarker;
        QColor blue, green, purple, red, orange;
        double faint, light, strong; // tint strengths over the card colour
        QColor tint(const QColor &color, double strength) const;
    };
    const Palette &colors() const { return m_palette; }

private:
    friend class DragChip;
    friend class DropTargetBox;

    void rebuild();
    QWidget *_buildSingleChoiceOptions();
    QWidget *_buildMultipleChoiceOptions();
    QWidget *buildChoiceOptions(bool multiple);
    QWidget *_buildDragAndDropOptions();
    QWidget *_buildSimulationOptions();
    QWidget *buildTerminal();
    QWidget *_buildComparisonResult(const Json &history, const QString &solution);
    QWidget *_buildSummaryRow(const QString &label, const QString &text, const QColor &color);
    void refreshTerminal();
    void onChoiceClicked(int index, bool multiple);
    void emitAnswer(const Json &value);
    void dropReceived(const QString &targetId, const QString &optionId);
    void dragStarted();
    void dragFinished();
    QString ownerToken() const;

    Question m_question;
    Json m_userAnswer;
    bool m_showAnswer = false;
    bool m_hasQuestion = false;
    quint64 m_generation = 0; // counts setInputs calls
    AnswerCallback m_onAnswerSelected;
    Palette m_palette;

    QVBoxLayout *m_layout;
    QPointer<QWidget> m_content;

    // Drag and drop.
    std::optional<QString> _selectedDragItemId;
    Json m_workingMap = Json::object();
    bool m_dragActive = false;
    std::optional<std::pair<QString, QString>> m_pendingDrop;

    // Simulation.
    QLineEdit *_commandController;
    QStringList m_devices;
    Json m_history = Json::object();
    int m_selectedTab = 0;
    QPointer<QTabBar> m_tabs;
    QPointer<QWidget> m_terminal;
};
