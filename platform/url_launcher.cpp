/*
 * Asks the desktop to open a link; one without a scheme, like "example.com/a", fails when awaited.
 */
#include "platform/url_launcher.h"

#include "core/errors.h"

#include <QDesktopServices>

QCoro::Task<bool> DesktopUrlLauncher::launch(QUrl url)
{
    if (!url.isValid() || url.scheme().isEmpty())
        throw FormatError(QStringLiteral("Not a link: %1").arg(url.toString()));
    co_return QDesktopServices::openUrl(url);
}
