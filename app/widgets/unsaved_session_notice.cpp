/*
 * Builds a warning row of icon, text and retry button, and ties its visibility to two flags. Each
 * flag is written by its own subscription callback, which then calls refresh() to work out
 * visibility from both. A click on the button only calls askAgain() on the store; the notice
 * itself changes when the store's closed reason does. The wording is handled apart from this, in
 * retranslate(), at construction and on each locale change.
 */
#include "widgets/unsaved_session_notice.h"

#include "core/localization.h"
#include "core/secure_store.h"
#include "core/ui/app_colors.h"
#include "core/ui/material_icons.h"
#include "core/ui/widget_kit.h"
#include "services/auth_service.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

UnsavedSessionNotice::UnsavedSessionNotice(SecureStore &store, AuthService *accounts, QWidget *parent)
    : QFrame(parent), m_store(store)
{
    setObjectName(QStringLiteral("sign_in_not_remembered"));
    setAttribute(Qt::WA_StyledBackground);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);
    auto *icon = new QLabel(this);
    icon->setPixmap(MaterialIcons::icon(QStringLiteral("warning_amber"), AppColors::orange, 20).pixmap(20, 20));
    icon->setAlignment(Qt::AlignTop);
    row->addWidget(icon);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("sign_in_not_remembered_text"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    setTextColour(m_text, AppColors::text);
    // Beside the text when there is room, under it on a narrow window.
    m_body = new QBoxLayout(QBoxLayout::LeftToRight);
    m_body->setSpacing(10);
    m_body->addWidget(m_text, 1);
    // The keyring is asked again only when the user says so: it may show its prompt.
    m_tryAgain = new QPushButton(this);
    m_tryAgain->setObjectName(QStringLiteral("keyring_try_again"));
    m_tryAgain->setProperty("role", QStringLiteral("outlined"));
    m_tryAgain->setCursor(Qt::PointingHandCursor);
    connect(m_tryAgain, &QPushButton::clicked, this, [this] { m_store.askAgain(); });
    m_body->addWidget(m_tryAgain, 0, Qt::AlignVCenter | Qt::AlignLeft);
    row->addLayout(m_body, 1);

    // Subscribed after the widgets are built, because refresh() uses m_tryAgain. Only the presence
    // of a reason counts here; its text is not shown.
    m_storeSubscription = store.closedReason().subscribe(this, [this](const std::optional<QString> &closed) {
        m_storeClosed = closed.has_value();
        refresh();
    });
    if (accounts) {
        m_sessionSubscription = accounts->sessionUnsaved().subscribe(this, [this](const bool &unsaved) {
            m_sessionUnsaved = unsaved;
            refresh();
        });
    }
    connect(&Localization::instance(), &LocalizationSignals::localeChanged, this, &UnsavedSessionNotice::retranslate);
    retranslate();
    // Sets the starting visibility from the flags, so with both false the notice begins hidden.
    refresh();
}

void UnsavedSessionNotice::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    // At 639 pixels wide the button drops below the text; at 640 it stays beside it.
    m_body->setDirection(width() < kNarrowWidth ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
}

void UnsavedSessionNotice::refresh()
{
    setVisible(m_storeClosed || m_sessionUnsaved);
    // The button follows the store alone: with the store open but the session unsaved, the text
    // shows without it.
    m_tryAgain->setVisible(m_storeClosed);
}

void UnsavedSessionNotice::retranslate()
{
    m_text->setText(Localization::instance().trOr(
        QStringLiteral("sign_in_not_remembered"),
        QStringLiteral("Your sign-in will not be remembered: this computer's keyring did not open. Until it does, "
                       "your session, wrong questions and API keys last only until the app closes.")));
    setAccessibleName(m_text->text());
    m_tryAgain->setText(Localization::instance().trOr(QStringLiteral("keyring_try_again"), QStringLiteral("Try the keyring again")));
    m_tryAgain->setAccessibleName(m_tryAgain->text());
}
