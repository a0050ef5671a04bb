#pragma once

#include <QFrame>
#include <QMetaType>
#include <QPointer>
#include <chrono>
#include <functional>

class QLabel;
class QPushButton;
class QTimer;

// A short message at the bottom of a host widget. One per host: a newer snack bar
// replaces the older one. Hides itself after its duration or when its action runs.
class SnackBar : public QFrame {
    Q_OBJECT
public:
    enum class Kind { Info, Error, Success };
    using Duration = std::chrono::milliseconds;
    static constexpr Duration kDefaultDuration{4000};

    struct Action {
        QString label;
        std::function<void()> onTriggered;
    };

    // Shows text (plain, never markup) over host and returns the bar, which host owns.
    static SnackBar *show(QWidget *host, const QString &text, Kind kind = Kind::Info,
                          Duration duration = kDefaultDuration, Action action = {});
    using QFrame::show;
    // The bar currently shown on host, or null.
    static SnackBar *current(QWidget *host);
    // The background each kind gets.
    static QColor backgroundFor(Kind kind);

    Kind kind() const { return m_kind; }
    QString text() const;
    QTimer *hideTimer() const { return m_timer; }
    void dismiss();
    // A colour of the caller's own instead of the kind's.
    void setBackground(const QColor &colour);
    // Puts widget (an icon, a small spinner) before the text.
    void addLeadingWidget(QWidget *widget);

Q_SIGNALS:
    void dismissed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    SnackBar(QWidget *host, const QString &text, Kind kind, Duration duration, Action action);
    void place();
    void runAction();

    QPointer<QWidget> m_host;
    Kind m_kind;
    QLabel *m_label;
    QPushButton *m_actionButton = nullptr;
    QTimer *m_timer;
    std::function<void()> m_action;
    bool m_dismissed = false;
};
Q_DECLARE_METATYPE(SnackBar::Kind)
