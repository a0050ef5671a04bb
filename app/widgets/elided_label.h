#pragma once

#include <QLabel>
#include <QString>

// One line of plain text, cut with an ellipsis to the width the layout gives it; the
// whole text is its tool tip and fullText().
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text = {}, QWidget *parent = nullptr);

    void setFullText(const QString &text);
    QString fullText() const { return m_full; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();

    QString m_full;
};
