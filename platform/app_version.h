#pragma once

#include <QString>

// The app's version information: the version name (the project version) and the
// build number (the build setting SIMTRIAL_BUILD_NUMBER).
struct AppVersion {
    QString versionName;
    QString buildNumber;

    // "1.0.0+7".
    QString text() const { return versionName + QLatin1Char('+') + buildNumber; }
    static AppVersion ofBuild();
};
