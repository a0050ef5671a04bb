/*
 * Shows the refusal page: a title bar, and below it a scrolling centred column with the reason, an
 * explanation, the community card and a sign-out button. The whole page is built once in the
 * constructor and does not change afterwards. Its only actions are the two sign-out buttons, which
 * share one handler and start the same coroutine.
 */
#include "screens/unauthorized_screen.h"
#include "core/ui/app_colors.h"
#include "core/ui/l10n.h"

#include "build_settings.h"
#include "core/async.h"
#include "core/localization.h"
#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "core/ui/material_icons.h"
#include "services/auth_service.h"
#include "widgets/card_frame.h"
#include "widgets/sign_out.h"
#include "widgets/community_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
const QColor kDeniedText(0x1f, 0x23, 0x28);
const QColor kDeniedMuted(0x57, 0x60, 0x6a);

// The label is made without a parent; it gets one when the caller adds it to a layout.
QLabel *deniedCentred(const QString &content, const QColor &color, bool bold = false, qreal scale = 1.0)
{
    QLabel *label = WidgetText::plain(content, color, bold, scale);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}
} // namespace

// Fills in the invitation address from the build settings, trimmed of surrounding blanks, and
// leaves all building to the other constructor.
UnauthorizedScreen::UnauthorizedScreen(AppContext &context, std::optional<QString> message, QWidget *parent)
    : UnauthorizedScreen(context, std::move(message), QString::fromUtf8(BuildSettings::communityInviteUrl).trimmed(), parent)
{
}

// Only an absent message is replaced by the general text; an empty string that was passed stays
// empty. The address goes to the community card unchanged.
UnauthorizedScreen::UnauthorizedScreen(AppContext &context, std::optional<QString> message, QString communityInviteUrl,
                                       QWidget *parent)
    : QWidget(parent), m_context(context),
      m_message(message.value_or(QStringLiteral("Your account is not authorized to use this application.")))
{
    setObjectName(QStringLiteral("unauthorized_screen"));

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("unauthorized_top_bar"));
    // A plain QWidget paints no style sheet background unless this attribute is set.
    bar->setAttribute(Qt::WA_StyledBackground);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(16, 6, 8, 6);
    QLabel *title = WidgetText::plain(l10n("access_denied", "Access denied"), kDeniedText, true, 1.15, bar);
    title->setObjectName(QStringLiteral("access_denied"));
    title->setWordWrap(false);
    barLayout->addWidget(title, 1);
    // The button carries an icon and no text, so the tooltip and the accessible name below are its
    // only wording.
    auto *barSignOut = new QPushButton(MaterialIcons::icon(QStringLiteral("logout"), kDeniedText, 22), QString(), bar);
    barSignOut->setObjectName(QStringLiteral("sign_out_action"));
    barSignOut->setToolTip(QStringLiteral("Sign Out"));
    barSignOut->setAccessibleName(QStringLiteral("Sign Out"));
    barSignOut->setFlat(true);
    barLayout->addWidget(barSignOut);

    // Created without a parent, because `centredScroll` takes it further down, once the column is
    // filled. The maximum width keeps the lines short on wide windows.
    auto *content = new QWidget;
    content->setMaximumWidth(480);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(MaterialIcons::label(QStringLiteral("block"), AppColors::red, 80, content), 0, Qt::AlignHCenter);
    QLabel *heading = deniedCentred(QStringLiteral("Access Denied"), kDeniedText, true, 1.6);
    heading->setObjectName(QStringLiteral("access_denied_heading"));
    column->addWidget(heading);
    QLabel *reason = deniedCentred(m_message, kDeniedMuted, false, 1.05);
    reason->setObjectName(QStringLiteral("unauthorized_message"));
    column->addWidget(reason);
    column->addWidget(deniedCentred(QStringLiteral("Please contact the administrator to request access."), kDeniedMuted));

    auto *info = new CardFrame(content);
    info->setObjectName(QStringLiteral("unauthorized_info"));
    info->setLook(QColor(0xe8, 0xf0, 0xfe), QColor(0x1a, 0x73, 0xe8, 90), 1, 10);
    auto *infoLayout = new QVBoxLayout(info);
    infoLayout->setContentsMargins(14, 12, 14, 12);
    auto *infoHeader = new QHBoxLayout;
    infoHeader->addWidget(MaterialIcons::label(QStringLiteral("info"), QColor(0x1a, 0x73, 0xe8), 20, info));
    // The stretch goes to the text, so the icon keeps its size and the heading takes the rest of
    // the line.
    infoHeader->addWidget(WidgetText::plain(QStringLiteral("Why am I seeing this?"), AppColors::darkBlue, true), 1);
    infoLayout->addLayout(infoHeader);
    infoLayout->addWidget(WidgetText::plain(
        QStringLiteral("This application requires administrator approval. Your account has been authenticated, but "
                       "you have not been granted access permissions yet."),
        AppColors::darkBlue));
    column->addWidget(info);

    column->addWidget(new CommunityCard(m_context, CommunityCard::Kind::invitation, communityInviteUrl, content));

    auto *signOut = new QPushButton(MaterialIcons::icon(QStringLiteral("logout"), Qt::white, 20), literalText(l10n("sign_out", "Sign out")),
                                    content);
    signOut->setObjectName(QStringLiteral("sign_out"));
    signOut->setProperty("destructive", true);
    signOut->setMinimumHeight(44);
    column->addWidget(signOut);
    // Takes up spare height at the bottom, so the entries stay together at the top when the window
    // is tall.
    column->addStretch();

    QScrollArea *scroll = WidgetText::centredScroll(content, 24, this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    // The bar has no stretch and the scroll area has all of it, so the bar stays in place while
    // the column scrolls.
    layout->addWidget(scroll, 1);

    // The coroutine gets a QPointer, because signing out can remove this screen while the call is
    // still running.
    const auto onSignOut = [this] { spawn(signOutShowingFailure(m_context, QPointer<QWidget>(this)), QStringLiteral("UnauthorizedScreen.signOut")); };
    // With `this` as context both connections end with the screen, so the captured pointer cannot
    // be used after it.
    connect(barSignOut, &QPushButton::clicked, this, onSignOut);
    connect(signOut, &QPushButton::clicked, this, onSignOut);
}
