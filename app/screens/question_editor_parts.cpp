/*
 * Makes the small styled widgets and fixed lists that the question editor's form is assembled
 * from. The factories take a parent and, where the caller must find a widget again, an object
 * name. Error labels and spinners start hidden: showError reveals a label once it has text, and
 * the screen toggles the spinners itself. clearLayout empties a row host so that its rows can be
 * built anew.
 */
#include "screens/question_editor_parts.h"

#include "core/localization.h"
#include "core/ui/material_icons.h"
#include "widgets/card_frame.h"

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace QuestionEditorParts {
CardFrame *card(QWidget *parent, const QString &name)
{
    auto *frame = new CardFrame(parent);
    frame->setObjectName(name);
    frame->setLook(Qt::white, kEditorBorder, 1, 10);
    // Callers cast frame->layout() to QVBoxLayout without a check, so the layout installed here
    // must stay of that type.
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);
    return frame;
}

QLabel *heading(const QString &text, QWidget *parent, const QString &trKey)
{
    auto *label = WidgetText::plain(text, kEditorText, true, 1.05, parent);
    if (!trKey.isEmpty())
        label->setProperty("trKey", trKey);
    return label;
}

// A field's label above it and its error message under it.
QLabel *fieldLabel(const QString &text, QWidget *parent, const QString &trKey)
{
    QLabel *label = WidgetText::plain(text, kEditorGrey, false, 0.95, parent);
    if (!trKey.isEmpty())
        label->setProperty("trKey", trKey);
    return label;
}

QLabel *errorLabel(const QString &name, QWidget *parent)
{
    auto *label = WidgetText::plain(QString(), kEditorRed, false, 0.9, parent);
    label->setObjectName(name);
    label->hide();
    return label;
}

void showError(QLabel *label, const QString &text)
{
    // A lookup by object name may have found no label.
    if (!label)
        return;
    label->setText(text);
    // Empty text hides the label, so clearing a message is the same call with an empty string.
    label->setVisible(!text.isEmpty());
}

// A multi-line field that grows with its text up to maxLines. The plain-text layout
// counts the document's size in wrapped lines, so a narrow window grows it too.
QPlainTextEdit *multiLine(const QString &name, const QString &text, int maxLines, QWidget *parent)
{
    auto *edit = new QPlainTextEdit(parent);
    edit->setObjectName(name);
    edit->setTabChangesFocus(true);
    edit->setPlainText(text);
    // The height in lines is held between 2 and maxLines: with maxLines 5, one line gives 2 and
    // nine give 5. std::clamp needs maxLines to be at least 2.
    const auto fit = [edit, maxLines](const QSizeF &size) {
        const int lines = std::clamp(int(std::ceil(size.height())), 2, maxLines);
        const int chrome = int(edit->document()->documentMargin() * 2) + edit->frameWidth() * 2 + 12;
        edit->setFixedHeight(lines * edit->fontMetrics().lineSpacing() + chrome);
    };
    // The text was set before this connection, so fit is called once by hand for the first height.
    QObject::connect(edit->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, edit, fit);
    fit(edit->document()->documentLayout()->documentSize());
    return edit;
}

QProgressBar *spinner(const QString &name, QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(name);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(28);
    bar->hide();
    return bar;
}

void clearLayout(QWidget *host)
{
    // Only direct children are retired; the layout object stays for the next fill.
    for (QWidget *child : host->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        WidgetText::retire(child);
}

// The screen selects a topic by index topic - 1, so the numbers must run from 1 without gaps, in
// this order.
const QList<std::pair<int, QString>> &domains()
{
    static const QList<std::pair<int, QString>> list = {
        {1, QStringLiteral("Domain 1: Network Fundamentals (網路基礎)")},
        {2, QStringLiteral("Domain 2: Network Access (網路存取)")},
        {3, QStringLiteral("Domain 3: IP Connectivity (IP 連線)")},
        {4, QStringLiteral("Domain 4: IP Services (IP 服務)")},
        {5, QStringLiteral("Domain 5: Security Fundamentals (安全性基礎)")},
        {6, QStringLiteral("Domain 6: Automation & Programmability (自動化與可程式化)")},
    };
    return list;
}

QString typeLabel(QuestionType type)
{
    switch (type) {
    case QuestionType::SINGLE_CHOICE:
        return QStringLiteral("Single Choice (單選題)");
    case QuestionType::MULTIPLE_CHOICE:
        return QStringLiteral("Multiple Choice (多選題)");
    case QuestionType::DRAG_AND_DROP:
        return QStringLiteral("Drag and Drop (拖曳配對題)");
    case QuestionType::SIMULATION:
        return QStringLiteral("Simulation (實作模擬題 - 支援 CML LAB)");
    }
    return {};
}

} // namespace QuestionEditorParts
