#pragma once

#include "core/ui/app_colors.h"

#include <QCoro/QCoroTask>
#include <QColor>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

class AdminGuard;
class AppContext;
class CardFrame;
class ElidedLabel;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

// What the administrator pages share: their look, and the check that the signed-in
// user is an administrator before a page reads or writes anything.
namespace AdminKit {
using AppColors::blue;
using AppColors::green;
using AppColors::grey;
using AppColors::orange;
using AppColors::red;
using AppColors::text;
inline const QColor purple{0x8e, 0x24, 0xaa};

// The page body shown instead of an administrator page to anybody else.
QLabel *notAllowed(QWidget *parent);
QString notAllowedText();
// Follows the guard on an administrator page: once the role is lost, the page's open
// dialogs close, `stop` ends its listeners and loads, and its body gives way to the
// not-allowed text (the title bar keeps its title and back control). Marks the page as one
// for administrators only.
void followRights(QWidget *page, AdminGuard *guard, QWidget *titleBar, std::function<void()> stop = {});

// A white bar with a bold title; actions go into `row` after the title. With titleKey,
// the title follows a language change.
QWidget *titleBar(QWidget *parent, const QString &objectName, const QString &title, QHBoxLayout *&row,
                  const QString &titleKey = {});
// A flat bar action with a Material icon and a text.
QPushButton *barAction(QWidget *parent, const QString &objectName, const QString &icon, const QString &text);
// Icon in a tinted square, title over subtitle, an optional trailing widget.
QWidget *sectionHeader(QWidget *parent, const QString &title, const QString &subtitle, const QString &icon,
                       const QColor &color, QWidget *trailing = nullptr);
// A white rounded card with a vertical layout (returned in `layout`).
CardFrame *card(QWidget *parent, QVBoxLayout *&layout);
// A label of outside text: plain, wrapped.
QLabel *plain(const QString &value, QWidget *parent, const QString &objectName = {}, const QColor &color = AdminKit::text,
              bool bold = false);
// One line of outside text, cut with an ellipsis where the page is narrow.
ElidedLabel *oneLine(const QString &value, QWidget *parent, const QString &objectName = {}, const QColor &color = AdminKit::text,
                     bool bold = false);
// A calendar dialog with a help text; the chosen day, or none when dismissed. The
// initial day is moved into [first, last].
// Object names: "date_picker_dialog", "date_picker_calendar", "date_picker_ok", "date_picker_cancel".
QCoro::Task<std::optional<QDate>> pickDate(QWidget *parent, QString helpText, QDate initial, QDate first, QDate last);
// 23:59:59 local time of the day.
QDateTime endOfDay(const QDate &day);
// The error text of a caught exception.
QString errorText(std::exception_ptr error);
// Removes and deletes every item of layout (widgets later, safely).
void clearLayout(QVBoxLayout *layout);
} // namespace AdminKit
