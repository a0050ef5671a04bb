#pragma once

#include "models/question.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <utility>

class AppContext;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// The administrators' form for creating or editing one question of an exam. Pushed on
// the page navigator; saving pops it with QVariant::fromValue(the stored Question), the
// back control pops it with no result.
//
// Option, drag item and target rows are kept as texts and their rows rebuilt from them,
// so adding or removing a row never loses what the other rows hold.
class QuestionEditorScreen : public QWidget {
    Q_OBJECT
public:
    using Mapping = std::pair<QString, QString>; // (drag item text, target text)

    static inline const QStringList _languages = {QStringLiteral("en"), QStringLiteral("zh-TW"), QStringLiteral("ja"),
                                                  QStringLiteral("zh-CN")};
    static inline const QString noKeyMessage = QStringLiteral("請先在設定中填入您個人的 Gemini API Key");

    QuestionEditorScreen(AppContext &context, std::optional<Question> question, QString examId, QWidget *parent = nullptr);
    ~QuestionEditorScreen() override;

    const std::optional<Question> &question() const { return m_question; }
    const QString &examId() const { return m_examId; }

    // The form's state.
    QuestionType questionType() const { return _questionType; }
    int topic() const { return _topic; }
    bool isApproved() const { return _isApproved; }
    int correctIndex() const { return _correctIndex; }
    const QList<int> &correctIndices() const { return _correctIndices; }
    const QStringList &optionTexts() const { return _optionTexts; }
    const QStringList &draggableTexts() const { return _draggableTexts; }
    const QStringList &targetTexts() const { return _targetTexts; }
    const QList<Mapping> &mappings() const { return _mappings; }
    const QStringList &imageSources() const { return _imageSources; }
    const std::optional<PracticalLabQuestion> &cmlLab() const { return _cmlLab; }
    bool isGeneratingExplanation(const QString &code) const { return _generatingExplanations.value(code); }
    bool isGeneratingVideo() const { return _isGeneratingVideo; }
    bool isGeneratingLab() const { return _isGeneratingLab; }

    // State changes the controls make.
    void setQuestionType(QuestionType type);
    void _removeOption(int row);
    void _removeImage(int position);
    // Appends the file's bytes as a PNG data URL; false (and a snack bar) when unreadable.
    bool _addImageFile(const QString &path);

    QString _getLanguageLabel(const QString &code) const;
    // Rows' texts trimmed, empty ones left out, in row order.
    static QStringList currentTexts(const QStringList &rows);

    // Validates what is shown; failing fields show their message under themselves.
    bool validateForm();
    // The records built from the form (see saving, explanation and lab generation).
    Question _buildSavedRecord(qint64 id, std::optional<qint64> number) const;
    Question _buildExplanationRecord() const;
    Question _buildLabRecord() const;

    QCoro::Task<> _saveQuestion();
    QCoro::Task<> _generateAiExplanation(QString languageCode);
    QCoro::Task<> _generateAiVideo();
    QCoro::Task<> _generateHqVeoVideo();
    QCoro::Task<> _generateCmlLab();
    QCoro::Task<> _showCmlDebugLogDialog();
    QCoro::Task<> _pickImage();

private:
    void _fillForm();
    QWidget *_buildTitleBar();
    QWidget *_buildForm();
    QWidget *_buildImagesCard();
    QWidget *_buildChoiceSection();
    QWidget *_buildDragDropSection();
    QWidget *_buildSimulationSection();
    QWidget *_buildExplanationsCard();
    void _showSectionForType();
    void _rebuildImages();
    void _rebuildOptionRows();
    void _rebuildTextRows(bool draggables);
    void _rebuildMappings();
    void _rebuildLabCard();
    void _updateApprovalIcon();
    void _updateExplanationButtons();
    void _updateVideoButton();
    void _clearErrors();
    QCoro::Task<> _showTopologyYaml();
    QCoro::Task<QStringList> _gatherKeys();
    void _putDragDropLists(Question &record) const;
    Json _explanationTextsMap() const;
    void _showLabLogLater();
    void _spawnAction(QCoro::Task<> &&task, const QString &context);

    AppContext &m_context;
    std::optional<Question> m_question;
    QString m_examId;

    // The form, in the order it was specified.
    QPlainTextEdit *_titleController = nullptr;
    QString _explanation; // carried into the records; no control shows it
    QPlainTextEdit *_explanationTextController = nullptr;
    QPlainTextEdit *_learnEnglishController = nullptr;
    QLineEdit *_videoUrlController = nullptr;
    QLineEdit *_questionNumberController = nullptr;
    QuestionType _questionType = QuestionType::SINGLE_CHOICE;
    int _topic = 1;
    bool _isGeneratingVideo = false;
    QHash<QString, bool> _generatingExplanations;
    QStringList _optionTexts;
    int _correctIndex = 0;
    QList<int> _correctIndices;
    QStringList _draggableTexts;
    QStringList _targetTexts;
    QList<Mapping> _mappings;
    QPlainTextEdit *_practicalSolutionController = nullptr;
    std::optional<PracticalLabQuestion> _cmlLab;
    bool _isGeneratingLab = false;
    QStringList _imageSources;
    bool _isApproved = false;
    QHash<QString, QPlainTextEdit *> _explanationControllers;

    // Controls rebuilt or switched as the state changes.
    QComboBox *m_domain = nullptr;
    QComboBox *m_type = nullptr;
    QLabel *m_typeNote = nullptr;
    QCheckBox *m_approved = nullptr;
    QLabel *m_approvedIcon = nullptr;
    QLabel *m_titleError = nullptr;
    QWidget *m_imagesList = nullptr;
    QWidget *m_choiceSection = nullptr;
    QLabel *m_choiceTitle = nullptr;
    QWidget *m_optionRows = nullptr;
    QWidget *m_dragDropSection = nullptr;
    QWidget *m_draggableRows = nullptr;
    QWidget *m_targetRows = nullptr;
    QWidget *m_mappingRows = nullptr;
    QWidget *m_simulationSection = nullptr;
    QWidget *m_labCard = nullptr;
    QVBoxLayout *m_labCardLayout = nullptr;
    QHash<QString, QToolButton *> m_explanationButtons;
    QHash<QString, QProgressBar *> m_explanationSpinners;
    QToolButton *m_videoButton = nullptr;
    QProgressBar *m_videoSpinner = nullptr;
};
