#include "screens/dashboard_screen.h"

#include "core/async.h"
#include "core/localization.h"
#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "core/ui/material_icons.h"
#include "utils/exam_title_helper.h"
#include "screens/exam_screen.h"
#include "screens/dashboard/dashboard_dialogs.h"
#include "screens/dashboard/dashboard_drawer.h"
#include "screens/simtrial_setup_screen.h"
#include "services/update/update_service.h"
#include "widgets/community_card.h"
#include "build_settings.h"
#include "platform/app_version.h"
#include "services/auth_service.h"
#include "services/provided_user.h"
#include "widgets/card_frame.h"
#include "widgets/sign_out.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
DashboardServices servicesOf(const AppContext &context)
{
    const auto services = context.get<DashboardServices>();
    return services ? *services : DashboardServices{};
}
} // namespace

DashboardScreen::DashboardScreen(AppContext &context, QWidget *parent) : QWidget(parent), m_context(context)
{
    setObjectName(QStringLiteral("dashboard_screen"));
    const Localization &l10n = Localization::instance();

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("dashboard_top_bar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("#dashboard_top_bar { background: #ffffff; border-bottom: 1px solid #e1e4e8; }"));
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 8, 16, 8);
    const QColor ink(0x1f, 0x23, 0x28);
    auto *menu = new QToolButton(bar);
    menu->setObjectName(QStringLiteral("dashboard_menu"));
    menu->setIcon(MaterialIcons::icon(QStringLiteral("menu"), ink, 24));
    menu->setAutoRaise(true);
    menu->setToolTip(l10n.trOr(QStringLiteral("menu"), QStringLiteral("Menu")));
    barLayout->addWidget(menu);
    auto *title = new QToolButton(bar);
    title->setObjectName(QStringLiteral("app_title"));
    title->setText(l10n.trOr(QStringLiteral("app_title"), QStringLiteral("Brinmora")));
    title->setAutoRaise(true);
    title->setStyleSheet(QStringLiteral("QToolButton { font-weight: bold; font-size: 16px; border: none; }"));
    barLayout->addWidget(title);
    barLayout->addStretch(1);
    auto *update = new QToolButton(bar);
    update->setObjectName(QStringLiteral("check_for_updates"));
    update->setIcon(MaterialIcons::icon(QStringLiteral("system_update"), ink, 22));
    update->setAutoRaise(true);
    update->setToolTip(l10n.trOr(QStringLiteral("check_for_updates"), QStringLiteral("Check for updates")));
    barLayout->addWidget(update);
    auto *signOut = new QPushButton(MaterialIcons::icon(QStringLiteral("logout"), QColor(0x1f, 0x23, 0x28), 20),
                                    l10n.trOr(QStringLiteral("sign_out"), QStringLiteral("Sign out")), bar);
    signOut->setObjectName(QStringLiteral("sign_out"));
    barLayout->addWidget(signOut);

    auto *card = new CardFrame(this);
    card->setObjectName(QStringLiteral("dashboard_user_card"));
    card->setLook(Qt::white, QColor(0xe1, 0xe4, 0xe8), 1, 12);
    card->setMaximumWidth(480);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(20, 16, 20, 16);
    m_name = WidgetText::plain(QString(), QColor(0x1f, 0x23, 0x28), true, 1.3, card);
    m_name->setObjectName(QStringLiteral("dashboard_user_name"));
    m_role = WidgetText::plain(QString(), QColor(0x57, 0x60, 0x6a), false, 1.0, card);
    m_role->setObjectName(QStringLiteral("dashboard_role_label"));
    cardLayout->addWidget(m_name);
    cardLayout->addWidget(m_role);
    // Stands in for the exam list until it exists.
    auto *openSample = new QPushButton(
        l10n.trOr(QStringLiteral("open_sample_exam"), QStringLiteral("Open the sample exam")), card);
    openSample->setObjectName(QStringLiteral("open_sample_exam"));
    openSample->setDefault(true);
    cardLayout->addSpacing(12);
    cardLayout->addWidget(openSample, 0, Qt::AlignLeft);
    auto *timed = new QPushButton(l10n.trOr(QStringLiteral("simtrial_title"), QStringLiteral("Timed exam")), card);
    timed->setObjectName(QStringLiteral("open_timed_exam"));
    cardLayout->addWidget(timed, 0, Qt::AlignLeft);
    connect(timed, &QPushButton::clicked, this, [this] {
        if (PageNavigator *navigator = m_context.navigator())
            navigator->push(new SimtrialSetupScreen(m_context));
    });
    connect(openSample, &QPushButton::clicked, this, [this] {
        const QString examId = QStringLiteral("cisco-200-301");
        if (PageNavigator *navigator = m_context.navigator())
            navigator->push(new ExamScreen(m_context, examId, false, ExamTitleHelper::getExamTitle(examId),
                                           QColor(0xFFEF6C00)));
    });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bar);
    auto *body = new QHBoxLayout;
    body->setContentsMargins(24, 24, 24, 24);
    body->addStretch();
    body->addWidget(card, 100, Qt::AlignTop);
    body->addStretch();
    layout->addLayout(body);
    layout->addStretch();

    if (auto provided = context.get<ProvidedUser>()) {
        m_user = provided->subscribe(this, [this](const std::optional<AppUser> &user) {
            m_name->setText(user ? user->displayName : QString());
            m_role->setText(user ? user->roleLabel : QString());
        });
    }
    m_drawer = new DashboardDrawer(context, this);
    if (auto version = context.get<AppVersion>())
        m_drawer->setVersion(version->versionName, version->buildNumber);
    connect(menu, &QToolButton::clicked, m_drawer, &DashboardDrawer::openDrawer);
    connect(m_drawer, &DashboardDrawer::communityRequested, this, [this] {
        spawn(CommunityDialog::run(m_context, this, QString::fromUtf8(BuildSettings::communityInviteUrl)),
              QStringLiteral("Dashboard._showLineCommunityDialog"));
    });
    connect(title, &QToolButton::clicked, this, [this] {
        if (m_taps.tap())
            spawn(DashboardDialogs::showClearCacheDialog(this, servicesOf(m_context)),
                  QStringLiteral("Dashboard._showClearCacheDialog"));
    });
    connect(update, &QToolButton::clicked, this, [this] {
        spawn(UpdateService::instance().checkForUpdate(this, true), QStringLiteral("UpdateService.checkForUpdate"));
    });
    // After the first frame: the tester's advertising id, then an automatic update check.
    QTimer::singleShot(0, this, [this] {
        std::optional<AppUser> user;
        if (auto provided = m_context.get<ProvidedUser>(); provided && provided->value())
            user = *provided->value();
        spawn(m_adIds.registerIfNeeded(user, servicesOf(m_context)), QStringLiteral("Dashboard._registerAdIdIfNeeded"));
    });
    QTimer::singleShot(2000, this, [this] {
        spawn(UpdateService::instance().checkForUpdate(this, false), QStringLiteral("UpdateService.checkForUpdate"));
    });
    connect(signOut, &QPushButton::clicked, this, [this] { spawn(signOutShowingFailure(m_context, QPointer<QWidget>(this)), QStringLiteral("DashboardScreen.signOut")); });
}
