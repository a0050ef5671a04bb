#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;
class BusySpinner;

// The command field under the auxiliary keyboard: the device prompt, the field
// with its Control-key table, and the send button. Whole commands leave as
// `submitCommand`; routing them (and clearing the field) is the screen's.
class LabCommandRow : public QWidget {
    Q_OBJECT
public:
    static inline const QString Hint = QStringLiteral("輸入指令 (支援鍵盤 Tab / 上下歷史 / 方向鍵)...");
    static inline const QString LockedHint = QStringLiteral("考試已結束，終端已鎖定");
    static inline const QString SendTooltip = QStringLiteral("發送至真機 (Enter)");

    explicit LabCommandRow(QWidget *parent = nullptr);

    // The device's last prompt; empty: the device name and ">".
    void setPrompt(const QString &prompt, const QString &device);
    void setLocked(bool locked);
    void setPending(bool pending);
    bool isLocked() const { return m_locked; }
    bool isPending() const { return m_pending; }

    QLineEdit *field() const { return m_field; }
    QString promptText() const;
    void clearField();
    // The auxiliary editing keys: 21 (Ctrl+U), 23 (Ctrl+W), 1 (Ctrl+A), 5 (Ctrl+E).
    void applyEditKey(int code);

    void _moveCursorToStart();
    void _moveCursorToEnd();
    void _deleteLastWord();

Q_SIGNALS:
    void submitCommand(const QString &command);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void submitField();
    void placeSpinner();

    QLabel *m_prompt = nullptr;
    QLineEdit *m_field = nullptr;
    QToolButton *m_send = nullptr;
    BusySpinner *m_spinner = nullptr;
    bool m_locked = false;
    bool m_pending = false;
};
