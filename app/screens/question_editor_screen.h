#pragma once

#include "models/question.h"
#include "models/question_form.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <utility>

class AdminGuard;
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
// The form's values and rules live in QuestionForm; this class lays out the controls
// and binds them to it. Option, drag item and target rows are rebuilt from the form's
// texts, so adding or removing a row never loses what the other rows hold.
class QuestionEditorScreen : public QWidget {
    Q_OBJECT
public:
    using Mapping = QuestionForm::Mapping;

    static inline const QStringList &_languages = QuestionForm::languages;
    static inline const QString noKeyMessage = QStringLiteral("請先在設定中填入您個人的 Gemini API Key");

    QuestionEditorScreen(AppContext &context, std::optional<Question> question, QString examId, QWidget *parent = nullptr);
    ~QuestionEditorScreen() override;

    const std::optional<Question> &question() const { return m_question; }
    const QString &examId() const { return m_examId; }

    // The form's state.
    QuestionType questionType() const { return m_form.type; }
    int topic() const { return m_form.topic; }
    bool isApproved() const { return m_form.isApproved; }
    int correctIndex() const { return m_form.correctIndex; }
    const QList<int> &correctIndices() const { return m_form.correctIndices; }
    const QStringList &optionTexts() const { return m_form.optionTexts; }
    const QStringList &draggableTexts() const { return m_form.draggableTexts; }
    const QStringList &targetTexts() const { return m_form.targetTexts; }
    const QList<Mapping> &mappings() const { return m_form.mappings; }
    const QStringList &imageSources() const { return m_form.imageSources; }
    const std::optional<PracticalLabQuestion> &cmlLab() const { return m_form.cmlLab; }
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
    // The form with what the text fields hold now.
    QuestionForm currentForm() const;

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

protected:
    void changeEvent(QEvent *event) override;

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
    // Texts composed with arguments, set again on a language change.
    void _retranslate();
    QString _explanationLabel(const QString &code) const;
    static QString _textRowLabel(bool draggables, int row);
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
    void _showLabLogLater();
    void _spawnAction(QCoro::Task<> &&task, const QString &context);

    AppContext &m_context;
    AdminGuard *m_guard;
    std::optional<Question> m_question;
    QString m_examId;

    // The form's values (the text fields' are read into it by currentForm()).
    QuestionForm m_form;
    QPlainTextEdit *_titleController = nullptr;
    QPlainTextEdit *_explanationTextController = nullptr;
    QPlainTextEdit *_learnEnglishController = nullptr;
    QLineEdit *_videoUrlController = nullptr;
    QLineEdit *_questionNumberController = nullptr;
    bool _isGeneratingVideo = false;
    QHash<QString, bool> _generatingExplanations;
    QPlainTextEdit *_practicalSolutionController = nullptr;
    bool _isGeneratingLab = false;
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
