#pragma once

#include <QString>
#include <QTemporaryDir>

// A tmpfs of a few KiB, for a disk that fills up; mounting one needs root, so a test
// skips its rows when mounted() is false. Mounted on a temporary folder of its own, or
// on `folder` (made when missing); unmounted when it goes.
class SmallDisk {
public:
    explicit SmallDisk(int kib, const QString &folder = {});
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const { return m_mounted; }
    QString path() const { return m_path; }
    // Takes every byte still free with a file "filler" at the top, as a disk that filled
    // up: from then on a write that needs a block fails with ENOSPC. Whether it did.
    bool fill();

private:
    QTemporaryDir m_dir;
    QString m_path;
    bool m_mounted = false;
};
