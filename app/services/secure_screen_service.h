#pragma once

#include "core/json.h"
#include "core/watch.h"
#include "models/app_user.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

// Screen-capture protection state, the obscured-screen flag, the role the watermark
// is drawn for and the per-role watermark opacities. Linux offers no capture
// blocking, so protection is the recorded state (detection mode): the window itself
// is not changed. A class of static members; tests call reset() between cases.
class SecureScreenService {
public:
    SecureScreenService() = delete;

    // Security channel name and the messages the host may send on it.
    static QString channelName() { return QStringLiteral("com.yorv.simtrial/security"); }

    // Observable state; listeners hear each change at once.
    static Watch<bool> &isScreenObscured();
    static Watch<UserRole> &currentUserRole();
    // Role name -> (platform name -> opacity), as Json objects of reals.
    static Watch<Json> &watermarkOpacities();
    static Json builtInOpacities();

    // Makes the channel handler ready; the host of this platform sends nothing.
    static void initialize();
    // One message from the host: "overlayDetected" / "overlayCleared"; others, and
    // any before initialize(), do nothing.
    static void handleChannelMessage(const QString &method);

    static QCoro::Task<void> preventScreenshots();
    static QCoro::Task<void> allowScreenshots();
    static bool isProtected();

    // Sets the role's row from values that read as decimal numbers; others are skipped.
    static void updateRoleWatermarkOpacities(UserRole role, const std::optional<Json> &values);
    // The "desktop" opacity of currentUserRole(); 0.2 when missing.
    static double getWatermarkOpacity();

    static void _logActivity(const QString &message);

    // Back to the start state (protection off, not obscured, guest, built-in table).
    static void reset();
};
