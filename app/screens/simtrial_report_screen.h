#pragma once

#include "controllers/simtrial_controller.h"

#include <QColor>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <memory>
#include <optional>

class AppContext;
class CardFrame;
class QVBoxLayout;

// The result of a submitted timed exam: verdict and score, the six domains, and every
// question with the answer given, the solution and the explanation view. It reads the
// controller it shares with the exam page and never subscribes. Opening a tile or
// choosing a language changes that tile only; an updated question also redraws the
// score and the domains.
// No way back but "Return to Dashboard", which leaves for the first page.
// Object names: "simtrial_report_title", "simtrial_verdict", "simtrial_score",
// "simtrial_correct_count", "simtrial_accuracy", "domain_<i>" (with "domain_share" and
// "domain_bar" inside), "review_tile_<i>" (with "review_header", "review_status",
// "review_status_icon", "review_chevron", "review_body" with "review_type",
// "review_question_text" and "explanation_view"), "return_to_dashboard".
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
    // The score header and the domains, rebuilt when a question changes.
    void buildSummary();
    QWidget *_buildScoreHeader();
    QWidget *_buildDomainPerformances();
    QWidget *_buildReviewList();
    QWidget *_buildStatItem(const QString &caption, const QString &value, const QString &icon, const QString &name);
    // One tile's status, chevron and body, from the controller's question at index.
    void refreshTile(int index);
    QWidget *buildReviewBody(const Question &question, const Json &answer);
    QString languageOf(const Question &question) const;

    AppContext &m_context;
    std::shared_ptr<SimtrialController> m_controller;
    std::optional<QColor> m_color;
    QMap<qint64, QString> _selectedLanguages;
    QSet<int> m_expanded;
    QVBoxLayout *m_column;
    QPointer<QWidget> m_summary;
    QList<QPointer<CardFrame>> m_tiles;
};
