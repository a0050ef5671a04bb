#pragma once

#include "core/console.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

// Where the links in an explanation lead: which site a link is on, a video's embed page,
// and a dictionary phrase sent to the translator.
namespace ExplanationLinks {

// The host of a configured site address; empty when none is configured.
inline QString siteHost(const QString &address)
{
    if (address.trimmed().isEmpty())
        return {};
    const QUrl url(address.trimmed());
    return url.host().toLower();
}

// A link is on a site when its host is the site's host or one of its subdomains.
inline bool onSite(const QUrl &url, const QString &host)
{
    if (host.isEmpty() || !url.isValid())
        return false;
    const QString linkHost = url.host().toLower();
    return linkHost == host || linkHost.endsWith(QLatin1Char('.') + host);
}

inline bool isWebLink(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// A query value with '+' read as a blank, as browsers encode forms.
inline QString queryValue(const QUrl &url, const QString &name)
{
    const QUrlQuery query(url.query(QUrl::FullyEncoded));
    for (const auto &item : query.queryItems(QUrl::FullyEncoded)) {
        if (QUrl::fromPercentEncoding(item.first.toUtf8()) == name) {
            QString raw = item.second;
            raw.replace(QLatin1Char('+'), QLatin1Char(' '));
            return QUrl::fromPercentEncoding(raw.toUtf8());
        }
    }
    return {};
}

inline QStringList pathSegments(const QUrl &url)
{
    return url.path(QUrl::FullyEncoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// The embed page of a video-service address, or the address itself when no video id
// can be read from it.
inline QString embedAddress(const QString &address, const QString &shortHost, const QString &mainAddress)
{
    const QUrl url(address);
    if (!url.isValid())
        return address;
    const QStringList segments = pathSegments(url);
    QString id;
    if (onSite(url, shortHost))
        id = segments.value(0);
    else if (address.contains(QLatin1String("embed")))
        id = segments.isEmpty() ? QString() : segments.last();
    else
        id = queryValue(url, QStringLiteral("v"));
    if (id.isEmpty())
        return address;
    QUrl base(mainAddress.trimmed());
    if (base.scheme().isEmpty())
        base.setScheme(QStringLiteral("https"));
    return base.scheme() + QStringLiteral("://") + base.authority() + QStringLiteral("/embed/") + id
           + QStringLiteral("?controls=1&rel=0&modestbranding=1&showinfo=0");
}

// Where a tapped address goes: a dictionary page of a phrase ("take-off", "look up")
// opens the translator on that phrase, when one is configured; any other address stays.
inline QString linkTarget(const QString &address, const QString &dictionaryUrl, const QString &translateUrl)
{
    const QString translateAddress = translateUrl.trimmed();
    const QUrl tapped(address);
    if (!onSite(tapped, siteHost(dictionaryUrl)) || siteHost(translateAddress).isEmpty())
        return address;
    const QString last = pathSegments(tapped).value(pathSegments(tapped).size() - 1).trimmed();
    if (!last.contains(QLatin1Char('-')) && !last.contains(QLatin1Char(' ')) && !last.contains(QLatin1String("%20")))
        return address;
    const QString decoded = QUrl::fromPercentEncoding(last.toUtf8());
    if (decoded.contains(QChar::ReplacementCharacter)) {
        Console::print(QStringLiteral("Failed to parse Cambridge Dictionary link redirect: invalid encoding"));
        return address;
    }
    QString phrase = decoded;
    phrase.replace(QLatin1Char('-'), QLatin1Char(' '));
    phrase = phrase.simplified();
    QString base = translateAddress;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/?sl=en&tl=zh-TW&text=") + QString::fromUtf8(QUrl::toPercentEncoding(phrase))
           + QStringLiteral("&op=translate");
}

} // namespace ExplanationLinks
