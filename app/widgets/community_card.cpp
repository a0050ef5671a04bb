/*
 * Presents an invitation to a chat group as a card and as a dialog, and opens the link behind it.
 * A rules card opens the dialog from its surface or its button, while an invitation card carries
 * the QR code and join button itself; both ways end in launchInvite, which turns a caught error
 * into a snack bar. The dialog just reports the user's choice as its result, and run() launches
 * the link after it has closed. The coroutines are started from clicks through spawn and watch the
 * widget they belong to with a QPointer, since it may go away while they wait.
 */
#include "widgets/community_card.h"
#include "core/ui/l10n.h"

#include "core/async.h"
#include "core/console.h"
#include "core/localization.h"
#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "core/ui/material_icons.h"
#include "core/ui/qr_widget.h"
#include "platform/plugin_registry.h"
#include "platform/url_launcher.h"
#include "core/ui/dialogs.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

const QColor kText(0x1f, 0x23, 0x28);
const QColor kMuted(0x57, 0x60, 0x6a);

// The key serves both as the translation lookup and as the object name, so a label can be found
// whatever language it shows. It starts without a parent and gets one from the layout it ends up
// in.
QLabel *keyLabel(const char *key, const char *builtIn, const QColor &color, bool bold = false, qreal scale = 1.0)
{
    QLabel *label = WidgetText::plain(l10n(key, builtIn), color, bold, scale);
    label->setObjectName(QString::fromLatin1(key));
    return label;
}

// Shared by the card and the dialog, so both buttons carry the same text and object name; what a
// click does is connected by the caller.
QPushButton *joinButton(QWidget *parent)
{
    auto *button = new QPushButton(literalText(l10n("join_line_community_btn", "Join the LINE community")), parent);
    button->setObjectName(QStringLiteral("join_line_community_btn"));
    return button;
}

// The QR code centred with its hint below.
QWidget *qrBlock(const QString &inviteUrl, int side, QWidget *parent)
{
    auto *block = new QWidget(parent);
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(Community::qrCode(inviteUrl, side, block), 0, Qt::AlignHCenter);
    QLabel *hint = keyLabel("line_community_qr_hint", "Scan the QR code with LINE to join", kMuted, false, 0.9);
    hint->setAlignment(Qt::AlignHCenter);
    layout->addWidget(hint);
    return block;
}

} // namespace

QColor Community::green() { return QColor(0x06, 0xc7, 0x55); }

QrWidget *Community::qrCode(const QString &inviteUrl, int side, QWidget *parent)
{
    auto *qr = new QrWidget(inviteUrl, parent);
    qr->setObjectName(QStringLiteral("line_community_qr"));
    qr->setEyeColor(green());
    // The fixed size keeps layouts from stretching or squeezing the code.
    qr->setFixedSize(side, side);
    return qr;
}

// The strings and the owner are taken by value because the coroutine runs on after its caller has
// returned. The context is a reference and has to outlive the launch.
QCoro::Task<void> Community::launchInvite(AppContext &context, QString inviteUrl, QString failurePrefix, QPointer<QWidget> owner)
{
    QString failure;
    try {
        const std::shared_ptr<UrlLauncher> launcher = context.get<UrlLauncher>();
        // A missing launcher leaves by the same exception path as an error raised by the launch
        // itself.
        if (!launcher)
            throw MissingPluginException(QStringLiteral("launch"), QStringLiteral("url_launcher"));
        // An answer of false is written to the console and leaves failure empty, so no snack bar
        // follows.
        const bool opened = co_await launcher->launch(QUrl(inviteUrl));
        if (!opened)
            Console::print(QStringLiteral("[Community] The invitation link did not open"));
    } catch (const AppError &error) {
        failure = error.message();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // The owner is tested here, after the wait, because it may have been closed while the launcher
    // was working.
    if (!failure.isEmpty() && owner)
        context.showSnackBar(failurePrefix + failure, SnackBar::Kind::Error);
}

CommunityCard::CommunityCard(AppContext &context, Kind kind, QString inviteUrl, QWidget *parent)
    : CardFrame(parent), m_context(context), m_kind(kind), m_inviteUrl(std::move(inviteUrl))
{
    setObjectName(QStringLiteral("line_community_card"));
    QColor tint = Community::green();
    // Alpha 20 of 255 is about 8 percent, a faint tint of the border colour; the border takes a
    // fresh, opaque green.
    tint.setAlpha(20);
    setLook(tint, Community::green(), 1.5, 12);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(MaterialIcons::label(QStringLiteral("chat"), Community::green(), 22, this));
    QLabel *title = keyLabel("line_community_title", "LINE study community", kText, true);
    // The stretch lets the title take the free width, which pushes a rules button to the far edge.
    header->addWidget(title, 1);
    if (kind == Kind::rules) {
        auto *rules = new QPushButton(literalText(l10n("line_community_rules_btn", "Rules")), this);
        rules->setObjectName(QStringLiteral("line_community_rules_btn"));
        rules->setIcon(MaterialIcons::icon(QStringLiteral("chevron_right"), Community::green(), 18));
        rules->setLayoutDirection(Qt::RightToLeft); // chevron after the text
        rules->setFlat(true);
        rules->setCursor(Qt::PointingHandCursor);
        connect(rules, &QPushButton::clicked, this, &CommunityCard::openRules);
        header->addWidget(rules, 0, Qt::AlignVCenter);
    }
    layout->addLayout(header);
    layout->addWidget(keyLabel("line_community_anti_fraud_notice",
                               "Beware of fraud: administrators never ask for money or passwords in the group.", kMuted));

    if (kind == Kind::rules) {
        // A press on the rules button is consumed by the button and does not reach the card, so
        // one click opens one dialog although both lead to openRules.
        setOnClick([this] { openRules(); });
        return;
    }
    // An invitation card sets no click handler on itself, so it stays out of the Tab chain and the
    // join button is what reacts. Without a link it ends after the notice.
    if (m_inviteUrl.isEmpty())
        return;
    layout->addWidget(qrBlock(m_inviteUrl, 140, this));
    QPushButton *join = joinButton(this);
    // The connection has the card as its context and goes away with it. launchInvite copies the
    // link, so a launch already under way does not depend on m_inviteUrl.
    connect(join, &QPushButton::clicked, this, [this] {
        spawn(Community::launchInvite(m_context, m_inviteUrl, QStringLiteral("Could not launch LINE: "), QPointer<QWidget>(this)),
              QStringLiteral("CommunityCard.join"));
    });
    layout->addWidget(join);
}

// Also works with an empty link: the dialog then shows the notice and the steps without QR code
// and join button.
void CommunityCard::openRules()
{
    spawn(CommunityDialog::run(m_context, this, m_inviteUrl), QStringLiteral("CommunityDialog"));
}

// Builds the window and decides nothing about the link. Its result tells the choice: Accepted from
// the join button, Rejected from Close or Escape.
CommunityDialog::CommunityDialog(QString inviteUrl, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("line_community_dialog"));
    setWindowTitle(l10n("line_community_notice_title", "Community notice"));
    setMinimumWidth(320);

    auto *title = new QHBoxLayout;
    title->setSpacing(8);
    title->addWidget(MaterialIcons::label(QStringLiteral("chat"), Community::green(), 24, this));
    title->addWidget(keyLabel("line_community_notice_title", "Community notice", kText, true, 1.2), 1);

    // Created without a parent; the scroll area takes ownership in setWidget below.
    auto *content = new QWidget;
    auto *body = new QVBoxLayout(content);
    body->setContentsMargins(0, 0, 4, 0);
    body->setSpacing(12);

    auto *notice = new CardFrame(content);
    notice->setObjectName(QStringLiteral("line_community_notice"));
    notice->setLook(QColor(0xff, 0xf4, 0xe5), QColor(0xf5, 0x7c, 0x00), 1, 8);
    auto *noticeLayout = new QHBoxLayout(notice);
    noticeLayout->setContentsMargins(12, 10, 12, 10);
    noticeLayout->addWidget(MaterialIcons::label(QStringLiteral("shield"), QColor(0xe6, 0x51, 0x00), 22, notice), 0, Qt::AlignTop);
    noticeLayout->addWidget(keyLabel("line_community_anti_fraud_notice",
                                     "Beware of fraud: administrators never ask for money or passwords in the group.",
                                     QColor(0x8a, 0x3b, 0x00), true),
                            1);
    body->addWidget(notice);
    body->addWidget(keyLabel("line_community_step_1", "1. Open LINE on your phone.", kText));
    body->addWidget(keyLabel("line_community_step_2", "2. Scan the QR code below or tap Join.", kText));
    body->addWidget(keyLabel("line_community_step_3", "3. Introduce yourself and read the pinned rules.", kText));
    if (!inviteUrl.isEmpty()) {
        auto *qrCard = new CardFrame(content);
        // The white fill and the 12 pixel margins keep light space around the code, which scanners
        // need, whatever colour the window has.
        qrCard->setLook(Qt::white, QColor(0xd0, 0xd7, 0xde), 1, 12);
        auto *qrLayout = new QVBoxLayout(qrCard);
        qrLayout->setContentsMargins(12, 12, 12, 12);
        qrLayout->addWidget(qrBlock(inviteUrl, 170, qrCard));
        body->addWidget(qrCard, 0, Qt::AlignHCenter);
    }
    // Takes up spare height so that the notice and steps stay together at the top.
    body->addStretch();

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    content->setObjectName(QStringLiteral("community_content"));
    scroll->viewport()->setAutoFillBackground(false);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *close = buttons->addButton(l10n("close", "Close"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("close"));
    // The buttons are connected one by one; the button box's own accepted and rejected signals are
    // not used.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    if (!inviteUrl.isEmpty()) {
        QPushButton *join = joinButton(this);
        buttons->addButton(join, QDialogButtonBox::AcceptRole);
        connect(join, &QPushButton::clicked, this, &QDialog::accept);
    }

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(title);
    // The scroll area gets the spare height, so title and buttons stay in view while long content
    // scrolls between them.
    layout->addWidget(scroll, 1);
    layout->addWidget(buttons);
    resize(440, 600);
}

QCoro::Task<void> CommunityDialog::run(AppContext &context, QWidget *parent, QString inviteUrl)
{
    // Watches the parent rather than the dialog, since the dialog is gone by the time the link is
    // opened.
    QPointer<QWidget> owner(parent);
    auto *dialog = new CommunityDialog(inviteUrl, parent);
    // The dialog deletes itself when it closes. After the wait it must not be touched, which is
    // why the choice is taken from the awaited result.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Accepted only through the join button.
    const int result = co_await awaitDialog(dialog);
    // If the parent has gone in the meantime, the link is not opened, even after the user chose to
    // join.
    if (result == QDialog::Accepted && owner)
        co_await Community::launchInvite(context, inviteUrl, QStringLiteral("Could not launch LINE invitation: "), owner);
}
