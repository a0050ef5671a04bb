#pragma once

#include "controllers/simtrial_controller.h"

#include <QColor>
#include <QMap>
#include <QSet>
#include <QWidget>
#include <memory>
#include <optional>

class AppContext;
class QVBoxLayout;

// The result of a submitted timed exam: verdict and score, the six domains, and every
// question with the answer given, the solution and the explanation. It reads the
// controller it shares with the exam page each time it is built and never subscribes.
// No way back but "Return to Dashboard", which leaves for the first page.
// Object names: "simtrial_report_title", "simtrial_verdict", "simtrial_score",
// "simtrial_correct_count", "simtrial_accuracy", "domain_<i>" (with "domain_share" and
// "domain_bar" inside), "review_tile_<i>" (with "review_header", "review_status",
// "review_body", "review_type"), "return_to_dashboard".
class SimtrialReportScreen : public QWidget {
    Q_OBJECT
public:
    SimtrialReportScreen(AppContext &context, std::shared_ptr<SimtrialController> controller,
                         std::optional<QColor> color, QWidget *parent = nullptr);

    const std::shared_ptr<SimtrialController> &controller() const { return m_controller; }
    QColor accent() const;
    // question id -> explanation language chosen in this report.
    const QMap<qint64, QString> &selectedLanguages() const { return _selectedLanguages; }

    // The language a question's explanation opens in.
    static QString tileLanguage(const Question &question, const std::optional<QString> &selected);

    void setExpanded(int index, bool expanded);
    void _onLanguageChanged(qint64 questionId, const QString &language);
    void _onQuestionUpdated(const Question &updated);
    void returnToDashboard();

private:
    void build();
    QWidget *_buildScoreHeader();
    QWidget *_buildDomainPerformances();
    QWidget *_buildReviewList();
    QWidget *_buildStatItem(const QString &caption, const QString &value, const QString &icon, const QString &name);
    QWidget *buildReviewBody(int index, const Question &question, const Json &answer);

    AppContext &m_context;
    std::shared_ptr<SimtrialController> m_controller;
    std::optional<QColor> m_color;
    QMap<qint64, QString> _selectedLanguages;
    QSet<int> m_expanded;
    QVBoxLayout *m_column;
    QWidget *m_sections = nullptr;
};
