#pragma once

#include "services/update/update_manifest.h"

#include <QCoro/QCoroTask>
#include <functional>

// How this platform installs a downloaded release.
class UpdateStrategy {
public:
    enum class Outcome {
        Restarting,         // the new version is being put in place; the app is quitting
        DownloadPageOpened, // nothing installed: the site's download page was opened instead
    };
    using Progress = std::function<void(double)>;

    virtual ~UpdateStrategy() = default;
    // Download failures are thrown; everything else that stops an install in place
    // opens the download page.
    virtual QCoro::Task<Outcome> executeUpdate(PlatformUpdateInfo info, Progress onProgress) = 0;
};
