#include "widgets/unsaved_session_notice.h"

#include "core/localization.h"
#include "core/secure_store.h"
#include "core/ui/app_colors.h"
#include "core/ui/material_icons.h"
#include "core/ui/widget_kit.h"
#include "services/auth_service.h"

#include <QHBoxLayout>
#include <QLabel>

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
    row->addWidget(m_text, 1);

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
    refresh();
}

void UnsavedSessionNotice::refresh()
{
    setVisible(m_storeClosed || m_sessionUnsaved);
}

void UnsavedSessionNotice::retranslate()
{
    m_text->setText(Localization::instance().trOr(
        QStringLiteral("sign_in_not_remembered"),
        QStringLiteral("Your sign-in will not be remembered: this computer's keyring did not open. Until it does, "
                       "your session, wrong questions and API keys last only until the app closes. The app keeps trying.")));
    setAccessibleName(m_text->text());
}
