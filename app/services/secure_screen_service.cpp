#include "services/secure_screen_service.h"

#include "core/console.h"

#include <QDateTime>
#include <cmath>

namespace {
bool g_protected = false;
bool g_initialized = false;

constexpr double kFallbackOpacity = 0.2;
const char *const kPlatform = "desktop";

// The desktop row only decides; the others are kept for the per-role defaults screen.
Json row(double android, double ios, double web, double desktop)
{
    Json r = Json::object();
    r["android"] = android;
    r["ios"] = ios;
    r["web"] = web;
    r["desktop"] = desktop;
    return r;
}

std::optional<double> readOpacity(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    bool ok = false;
    const double number = textOf(value).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return number;
}
} // namespace

Json SecureScreenService::builtInOpacities()
{
    Json table = Json::object();
    table["admin"] = row(0.05, 0.05, 0.05, 0.05);
    table["viewer"] = row(0.08, 0.08, 0.05, 0.05);
    table["pending"] = row(0.2, 0.2, 0.12, 0.15);
    table["internalTester"] = row(0.08, 0.08, 0.05, 0.05);
    table["publicTester"] = row(0.2, 0.2, 0.12, 0.15);
    table["guest"] = row(0.25, 0.25, 0.15, 0.2);
    return table;
}

Watch<bool> &SecureScreenService::isScreenObscured()
{
    static Watch<bool> watch(false);
    return watch;
}

Watch<UserRole> &SecureScreenService::currentUserRole()
{
    static Watch<UserRole> watch(UserRole::guest);
    return watch;
}

Watch<Json> &SecureScreenService::watermarkOpacities()
{
    static Watch<Json> watch(builtInOpacities());
    return watch;
}

void SecureScreenService::initialize() { g_initialized = true; }

void SecureScreenService::handleChannelMessage(const QString &method)
{
    if (!g_initialized)
        return;
    if (method == QLatin1String("overlayDetected")) {
        Console::print(QStringLiteral("🔒 Security Alert: Obscured screen overlay detected"));
        isScreenObscured().set(true);
    } else if (method == QLatin1String("overlayCleared")) {
        Console::print(QStringLiteral("🔒 Security Alert: Obscured screen overlay cleared"));
        isScreenObscured().set(false);
    }
}

QCoro::Task<void> SecureScreenService::preventScreenshots()
{
    if (g_protected)
        co_return;
    try {
        _logActivity(QStringLiteral("Desktop protection enabled (detection mode)"));
        g_protected = true;
        Console::print(QStringLiteral("✅ Screenshot protection enabled for Linux"));
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("❌ Error enabling protection: ") + QString::fromUtf8(e.what()));
        _logActivity(QStringLiteral("Protection error: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> SecureScreenService::allowScreenshots()
{
    if (!g_protected)
        co_return;
    g_protected = false;
    Console::print(QStringLiteral("✅ Screenshot protection disabled for Linux"));
}

bool SecureScreenService::isProtected() { return g_protected; }

void SecureScreenService::updateRoleWatermarkOpacities(UserRole role, const std::optional<Json> &values)
{
    if (!values || !values->is_object())
        return;
    Json table = watermarkOpacities().value().value_or(builtInOpacities());
    const std::string roleName = toStd(userRoleName(role));
    Json roleRow = table.contains(roleName) && table[roleName].is_object() ? table[roleName] : Json::object();
    for (const auto &[key, value] : values->items()) {
        if (const auto number = readOpacity(value))
            roleRow[key] = *number;
    }
    table[roleName] = roleRow;
    watermarkOpacities().set(table);
    Console::print(QStringLiteral("🔒 Dynamic watermark opacities updated for role %1: %2")
                       .arg(userRoleName(role), textOf(roleRow)));
}

double SecureScreenService::getWatermarkOpacity()
{
    const std::optional<Json> &table = watermarkOpacities().value();
    const std::string roleName = toStd(userRoleName(currentUserRole().value().value_or(UserRole::guest)));
    if (!table || !table->contains(roleName))
        return kFallbackOpacity;
    const Json &roleRow = (*table)[roleName];
    if (!roleRow.is_object() || !roleRow.contains(kPlatform) || !roleRow[kPlatform].is_number())
        return kFallbackOpacity;
    return roleRow[kPlatform].get<double>();
}

void SecureScreenService::_logActivity(const QString &message)
{
    Console::print(QStringLiteral("🔒 Security Log: [%1] [Linux] %2")
                       .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs), message));
}

void SecureScreenService::reset()
{
    g_protected = false;
    g_initialized = false;
    isScreenObscured().set(false);
    currentUserRole().set(UserRole::guest);
    watermarkOpacities().set(builtInOpacities());
}
