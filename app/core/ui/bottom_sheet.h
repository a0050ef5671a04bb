#pragma once

#include <QList>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <optional>
#include <QCoro/QCoroTask>

class QFrame;

// A panel at the bottom of a host widget over a dimmed scrim. While it is open the
// rest of the host is disabled, so the sheet is modal over the host only. Clicking
// the scrim or pressing Esc closes it with an empty result unless it is not dismissible.
// Object names: "bottom_sheet" (the scrim), "bottom_sheet_panel".
class BottomSheet : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of content and shows the sheet at once.
    BottomSheet(QWidget *host, QWidget *content, bool dismissible = true);

    // Shows content in a sheet and completes with the value it closed with.
    static QCoro::Task<QVariant> open(QWidget *host, QWidget *content, bool dismissible = true);
    // The sheet that holds widget, or null: how content finds the sheet to close.
    static BottomSheet *of(QWidget *widget);

    // Completes with the close result; empty when the sheet is deleted without closing.
    QCoro::Task<QVariant> result();
    void closeWith(const QVariant &result = {});
    bool isDismissible() const { return m_dismissible; }
    bool isClosed() const { return m_closed; }
    QFrame *panel() const { return m_panel; }
    // The panel's height as a share of the host's (clamped to 0.1..1); nullopt: its
    // content's own height, at most nine tenths.
    void setHeightFraction(std::optional<double> fraction);
    std::optional<double> heightFraction() const { return m_heightFraction; }

Q_SIGNALS:
    void closed(const QVariant &result);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void place();
    void restoreHost();

    QPointer<QWidget> m_host;
    QFrame *m_panel;
    bool m_dismissible;
    bool m_closed = false;
    std::optional<double> m_heightFraction;
    QVariant m_result;
    QList<QPointer<QWidget>> m_disabled;
    QList<QMetaObject::Connection> m_restore;
};
