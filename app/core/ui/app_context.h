#pragma once

#include "core/errors.h"
#include "core/ui/snack_bar.h"

#include <QPointer>
#include <QString>
#include <memory>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

class PageNavigator;
class QWidget;

// What the root hands to every screen: the page stack, where snack bars go, and the
// shared services (signed-in user, accounts, database, sync ...) keyed by their type.
// Tests build their own context and set fakes in place of the real services.
class AppContext {
public:
    AppContext() = default;
    AppContext(PageNavigator *navigator, QWidget *snackBarHost);
    AppContext(const AppContext &) = delete;
    AppContext &operator=(const AppContext &) = delete;

    // Out of line: QPointer needs the complete navigator type, which this header
    // leaves to the screens that use it.
    PageNavigator *navigator() const;
    void setNavigator(PageNavigator *navigator);
    QWidget *snackBarHost() const { return m_snackBarHost; }
    void setSnackBarHost(QWidget *host) { m_snackBarHost = host; }

    // Shows a snack bar on the host; null when there is no host.
    SnackBar *showSnackBar(const QString &text, SnackBar::Kind kind = SnackBar::Kind::Info,
                           SnackBar::Duration duration = SnackBar::kDefaultDuration,
                           SnackBar::Action action = {}) const
    {
        return SnackBar::show(m_snackBarHost, text, kind, duration, std::move(action));
    }

    // Registers (or replaces) the service of type T. T is always named, never deduced,
    // so a fake registered as set<AuthService>(fake) is what get<AuthService>() finds.
    template <typename T>
    void set(std::type_identity_t<std::shared_ptr<T>> service)
    {
        if (service)
            m_services[std::type_index(typeid(T))] = std::move(service);
        else
            remove<T>();
    }
    template <typename T>
    void remove()
    {
        m_services.erase(std::type_index(typeid(T)));
    }
    // The service of type T, or null when none is registered.
    template <typename T>
    std::shared_ptr<T> get() const
    {
        const auto it = m_services.find(std::type_index(typeid(T)));
        return it == m_services.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }
    template <typename T>
    bool has() const
    {
        return m_services.count(std::type_index(typeid(T))) != 0;
    }
    // The service of type T; a missing one is a wiring fault and throws StateError.
    template <typename T>
    T &require() const
    {
        if (auto service = get<T>())
            return *service;
        throw StateError(QStringLiteral("No %1 in the app context").arg(QString::fromLatin1(typeid(T).name())));
    }

private:
    QPointer<PageNavigator> m_navigator;
    QPointer<QWidget> m_snackBarHost;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_services;
};
