#pragma once

#include <QCoro/QCoroTask>
#include <QUrl>

// Opens a link in the application the desktop chooses for it (browser, chat app).
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    // false when the desktop did not open it; throws FormatError for an address
    // that is no link.
    virtual QCoro::Task<bool> launch(QUrl url) = 0;
};

// QDesktopServices behind the interface.
class DesktopUrlLauncher : public UrlLauncher {
public:
    QCoro::Task<bool> launch(QUrl url) override;
};
