#pragma once

#include "core/json.h"
#include "models/question.h"
#include "repositories/exam_repository.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class WrongQuestionsService;
struct LoadFields;

// The data of the wrong-question review: the exams that hold wrong questions, the
// exam under review and its questions fetched from the exam's backend, and where the
// review stands. The review screen owns one, reads and changes its fields, and redraws
// on changed(), which follows every change the loading makes.
//
// Questions are fetched whatever the user's role; one that cannot be fetched is
// skipped (and stays in the store). Picking another exam while one loads drops the
// older load's result.
class WrongQuestionsReviewState : public QObject {
    Q_OBJECT
public:
    // The repository of an exam, as RepositoryFactory::getRepository chooses it.
    using RepositoryProvider = std::function<std::shared_ptr<ExamRepository>(const QString &examId, bool usePowerSync)>;

    // Null service: the single wrong-question store; empty provider: the shared factory.
    explicit WrongQuestionsReviewState(WrongQuestionsService *service = nullptr, RepositoryProvider repositories = {},
                                       QObject *parent = nullptr);

    WrongQuestionsService *_service;
    QStringList _availableExams;
    std::optional<QString> _selectedExamId;
    QList<Question> _questions; // newest wrong attempt first
    int _reviewIndex = 0;
    bool _isLoading = true;
    std::optional<QString> _errorMessage;
    int _eliminatedCount = 0;
    int _initialWrongTotal = 0;
    Json _reviewAnswer; // null: not answered yet
    bool _showExplanation = false;
    QString _explanationLanguage = QStringLiteral("en");

    // The exams with wrong questions; selects the first and loads it. Start and retry.
    QCoro::Task<> _loadAvailableExams();
    // The exam's stored questions, most recently failed first.
    QCoro::Task<> _loadWrongQuestionsForExam(QString examId);
    void _updateLanguageSetting(const Question &question);

Q_SIGNALS:
    void changed();

private:
    // This state's fields for a load counted in `loads`.
    LoadFields loadFields(quint64 *loads);

    RepositoryProvider m_repositories;
    quint64 m_examLoads = 0;
};
