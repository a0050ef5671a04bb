#pragma once

#include <QColor>
#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

class QAbstractButton;

// The auxiliary keys under a device's terminal: row 1 holds the control keys,
// row 2 whole-command shortcuts. Each row scrolls sideways. Commands leave as
// `submitCommand`; the four editing keys as `editKey` with their control code
// (21 Ctrl+U, 23 Ctrl+W, 1 Ctrl+A, 5 Ctrl+E); "📋 複製" as `copyRequested`.
class LabAuxKeyboard : public QWidget {
    Q_OBJECT
public:
    static constexpr int TooltipMillis = 4000;

    explicit LabAuxKeyboard(QWidget *parent = nullptr);

    void setLocked(bool locked);
    bool isLocked() const { return m_locked; }
    QList<QAbstractButton *> keys() const { return m_keys; }

    // One key: a small bordered chip, its label in monospace (with an icon glyph
    // from the Material Icons font when given), its tooltip shown at once for 4 s.
    QAbstractButton *_buildMicroKeyButton(const QString &label, std::function<void()> action, const QColor &accent,
                                          const QString &tooltip, std::optional<QColor> background = {},
                                          std::optional<QColor> border = {}, QChar icon = {});

Q_SIGNALS:
    void submitCommand(const QString &command);
    void editKey(int code);
    void copyRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QList<QAbstractButton *> m_keys;
    bool m_locked = false;
};
