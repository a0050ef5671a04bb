#pragma once

#include "core/json.h"
#include "models/app_user.h"
#include "models/question.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class AppContext;
class ExamController;
class QAction;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

// Finds questions of the practice session's exam, by keyword and filters through the
// exam's own backend, or by meaning (an embedding matched on the hosted database, with
// a substring search of the local sync database when that fails), and moves the
// session to a tapped result. The criteria are kept in the preference store under
// "saved_search_*" and run again when the page reopens. The controller is not owned.
//
// Object names: "question_search_screen", "question_search_back", "clear_criteria",
// "search_text", "perform_search", "ai_semantic_search", "api_key_settings_btn",
// "filters_toggle", "filters_panel", "question_number_label", "question_type_label",
// "cisco_domain_label", "has_images_label", "search_results", "rtdb_search_hint",
// "search_loading", "search_error", "no_results_found", "search_results_list"; each result
// card "result_card" with chips "chip_topic", "chip_type", "chip_image", "chip_similarity".
class QuestionSearchScreen : public QWidget {
    Q_OBJECT
public:
    // Opens the API-key settings (the generator dialog without a question): the parent,
    // the administrator flag and the signed-in user. Until one is registered the key
    // button stays hidden.
    using KeySettingsOpener = std::function<QCoro::Task<>(QWidget *parent, bool isAdmin, std::optional<AppUser> user)>;
    static void setKeySettingsOpener(KeySettingsOpener opener);

    static inline const QString kSavedIsSemantic = QStringLiteral("saved_search_is_semantic");
    static inline const QString kSavedText = QStringLiteral("saved_search_text");
    static inline const QString kSavedNumber = QStringLiteral("saved_search_qnum");
    static inline const QString kSavedType = QStringLiteral("saved_search_qtype");
    static inline const QString kSavedTopic = QStringLiteral("saved_search_topic");
    static inline const QString kSavedHasImages = QStringLiteral("saved_search_has_images");

    QuestionSearchScreen(AppContext &context, ExamController *controller, QWidget *parent = nullptr);
    ~QuestionSearchScreen() override;

    // The fixed filter labels.
    static QString typeLabel(QuestionType type);
    static QString topicLabel(qint64 topic);

    // A semantic result as the cards read it, with the defaults for missing members.
    struct SemanticHit {
        QString id;
        qint64 questionNumber = 0;
        QString title;
        qint64 topic = 1;
        double similarity = 0.0;
        static SemanticHit from(const Json &row);
        // "87%", or empty when the similarity is not above 0.
        QString percentText() const;
    };

    bool isSemanticSearch() const { return _isSemanticSearch; }
    bool isLoading() const { return _isLoading; }
    bool showFilters() const { return _showFilters; }
    const std::optional<QuestionType> &selectedType() const { return _selectedType; }
    const std::optional<qint64> &selectedTopic() const { return _selectedTopic; }
    const std::optional<bool> &hasImagesFilter() const { return _hasImagesFilter; }
    const QList<Question> &structuredResults() const { return _structuredResults; }
    const QList<Json> &semanticResults() const { return _semanticResults; }
    const std::optional<QString> &searchError() const { return _searchError; }
    // Searches started so far (restore, submit, arrow button).
    int searchesStarted() const { return m_searchesStarted; }

    QCoro::Task<> _performSearch();
    void _clearFilters();
    void _setSemantic(bool on);
    // Moves the session to the question; false (with the snack bar) when it is not in
    // the session's keys.
    bool openStructured(const Question &question);
    bool openSemantic(const Json &row);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void build();
    QWidget *buildTitleBar();
    QWidget *buildSearchCard();
    QWidget *buildFilterPanel(QWidget *parent);
    void layoutFilterGrid();
    void _loadSavedSearchCriteria();
    void _saveSearchCriteria();
    QCoro::Task<> _performStructuredDatabaseSearch(QString query);
    QCoro::Task<> _performSemanticSearch(QString query);
    void _showApiKeySettingsDialog();
    bool openAt(int position);
    void render();
    // Texts it composed, in the present language.
    void retranslate();
    void renderResults();
    QWidget *structuredCard(const Question &question);
    QWidget *semanticCard(const Json &row);
    void syncFilterControls();

    AppContext &m_context;
    QPointer<ExamController> m_controller;

    std::optional<QuestionType> _selectedType;
    std::optional<qint64> _selectedTopic;
    std::optional<bool> _hasImagesFilter;
    bool _isSemanticSearch = false;
    bool _isLoading = false;
    bool _showFilters = false;
    QList<Question> _structuredResults;
    QList<Json> _semanticResults;
    std::optional<QString> _searchError;

    // Each mode's newest search: an older one that ends later leaves the state alone.
    quint64 m_structuredGeneration = 0;
    quint64 m_semanticGeneration = 0;
    int m_searchesStarted = 0;
    bool m_syncingControls = false;

    QLineEdit *_searchTextController = nullptr;
    QLineEdit *_numberFilterController = nullptr;
    QAction *m_leadingIcon = nullptr;
    QCheckBox *m_semanticSwitch = nullptr;
    QPushButton *m_keyButton = nullptr;
    QPushButton *m_filtersToggle = nullptr;
    QWidget *m_filtersPanel = nullptr;
    QGridLayout *m_filterGrid = nullptr;
    QList<QWidget *> m_filterFields;
    int m_gridColumns = 0;
    QComboBox *m_typeBox = nullptr;
    QComboBox *m_topicBox = nullptr;
    QComboBox *m_imagesBox = nullptr;
    QLabel *m_resultsHeader = nullptr;
    QLabel *m_rtdbHint = nullptr;
    QStackedWidget *m_resultArea = nullptr;
    QLabel *m_errorLabel = nullptr;
    QLabel *m_emptyLabel = nullptr;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_listLayout = nullptr;
};
