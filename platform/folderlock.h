#pragma once
// FolderLock: an advisory lock (flock) on a folder, held while the object lives and released with
// the process, so a killed holder holds nothing. Imports hold one alone on the case folder they
// fill; index builds share one on the case folder while they write, and whoever removes what a
// killed import or build left takes it alone, without waiting, and removes only when it got it.

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace trovane {

class FolderLock
{
public:
    enum Mode {
        aloneIfFree, // exclusive, not waiting: held() says whether it was free
        shared,      // shared with other holders of a shared lock; waits for an exclusive one
    };

    FolderLock(const QString& folder, Mode mode)
        : m_fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        m_held = m_fd >= 0 && ::flock(m_fd, mode == shared ? LOCK_SH : LOCK_EX | LOCK_NB) == 0;
    }
    ~FolderLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return m_held; }

private:
    int m_fd;
    bool m_held = false;
};

} // namespace trovane
