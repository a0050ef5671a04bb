#pragma once

// One line of plain text cut with an ellipsis to the width the layout gives it.

#include <QLabel>
#include <QString>

// text() and the accessible name stay the whole text (up to maxKeptCharacters: no line
// shows more, and measuring megabytes would hold the window); only the drawing is cut.
// The whole text is also the tool tip, shown as text. The label asks for no more than
// minimumTextWidth pixels.
class ElidedLabel : public QLabel {
    Q_OBJECT
    // For a language change: the text to put back, not the cut one.
    Q_PROPERTY(QString fullText READ fullText WRITE setFullText)
public:
    explicit ElidedLabel(const QString &text = {}, QWidget *parent = nullptr, int minimumTextWidth = 40);

    static constexpr qsizetype maxKeptCharacters = 1000;

    void setFullText(const QString &text);
    QString fullText() const { return m_fullText; }
    // The text as drawn at the present width.
    QString shownText() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_minimumTextWidth;
    QString m_fullText;
};
