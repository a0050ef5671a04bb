#pragma once

#include "models/question.h"

#include <QColor>
#include <QList>
#include <QString>
#include <utility>

class CardFrame;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QToolButton;
class QWidget;

// The small pieces the question editor's two files lay out with.
namespace QuestionEditorParts {

inline const QColor kEditorText(0x1f, 0x23, 0x28);
inline const QColor kEditorGrey(0x6e, 0x77, 0x81);
inline const QColor kEditorBorder(0xd0, 0xd7, 0xde);
inline const QColor kEditorBlue(0x1a, 0x73, 0xe8);
inline const QColor kEditorGreen(0x2e, 0x7d, 0x32);
inline const QColor kEditorRed(0xd3, 0x2f, 0x2f);
inline const QString kAiExplanationTooltip = QStringLiteral("AI自動產生解析");
inline const QString kLabTitleEmpty = QStringLiteral("Cisco CML 2.10 專屬實作實驗室 (尚未生成)");
inline const QString kLabLogTooltip = QStringLiteral("查看 CML 生成 Debug Log");

CardFrame *card(QWidget *parent, const QString &name);
// trKey: the translation key the text came from, so that it follows a language change.
QLabel *heading(const QString &text, QWidget *parent = nullptr, const QString &trKey = {});
// A field's label above it and its error message under it.
QLabel *fieldLabel(const QString &text, QWidget *parent = nullptr, const QString &trKey = {});
QLabel *errorLabel(const QString &name, QWidget *parent = nullptr);
void showError(QLabel *label, const QString &text);
// A multi-line field that grows with its text up to maxLines.
QPlainTextEdit *multiLine(const QString &name, const QString &text, int maxLines, QWidget *parent = nullptr);
QProgressBar *spinner(const QString &name, QWidget *parent = nullptr);
void clearLayout(QWidget *host);
const QList<std::pair<int, QString>> &domains();
QString typeLabel(QuestionType type);

} // namespace QuestionEditorParts
