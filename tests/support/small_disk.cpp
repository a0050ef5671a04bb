#include "support/small_disk.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

SmallDisk::SmallDisk(int kib, const QString &folder) : m_path(folder.isEmpty() ? m_dir.path() : folder)
{
    if (!m_dir.isValid() || !QDir().mkpath(m_path))
        return;
    m_mounted = ::mount("tmpfs", QFile::encodeName(m_path).constData(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                        QStringLiteral("size=%1k,mode=0700").arg(kib).toLatin1().constData())
                == 0;
}

SmallDisk::~SmallDisk()
{
    if (m_mounted)
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
}

bool SmallDisk::fill()
{
    if (!m_mounted)
        return false;
    const QByteArray filler = QFile::encodeName(QDir(m_path).filePath(QStringLiteral("filler")));
    const int handle = ::open(filler.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (handle < 0)
        return false;
    // Pages first, then single bytes up to the end of the last page.
    const QByteArray page(4096, 'f');
    bool full = false;
    for (qsizetype size : {page.size(), qsizetype(1)}) {
        for (;;) {
            const ssize_t count = ::write(handle, page.constData(), size_t(size));
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0) {
                full = count < 0 && errno == ENOSPC;
                break;
            }
        }
    }
    ::close(handle);
    return full;
}
