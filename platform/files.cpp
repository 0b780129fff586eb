/*
 * Implements the local file system over POSIX calls. Paths become native bytes through Qt's
 * file-name encoding, and each failure becomes a FileError carrying errno, the action attempted
 * and the path. openRegularFile is the gate for reading, used by openForReading,
 * requireRegularFile and copyFile. copyFile chooses between a kernel copy and a buffered one, and
 * both it and writeFileDurably remove their partial output when they fail. Descriptor closes
 * whatever descriptor it still owns at the end of a scope; code that hands a descriptor on sets
 * its fd to -1 first, so it is not closed twice.
 */
#include "files.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace trovane {

namespace {

QByteArray native(const QString& path)
{
    // Every system call here takes the path in this encoding; createFolders turns prefixes back
    // with QFile::decodeName for its messages.
    return QFile::encodeName(path);
}

// Closes a descriptor when it goes out of scope.
struct Descriptor
{
    // -1 means owning nothing, so the destructor closes only a real descriptor.
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

class LocalReader : public FileReader
{
public:
    LocalReader(int fd, QString path) : m_fd(fd), m_path(std::move(path)) {}
    ~LocalReader() override { ::close(m_fd); } // a failure to close a file only read is harmless

    std::size_t read(char* buffer, std::size_t capacity) override
    {
        for (;;) {
            // A short read is returned as it is; callers loop until 0. On EINTR nothing was read,
            // so the same call is retried.
            const ssize_t n = ::read(m_fd, buffer, capacity);
            if (n >= 0)
                return static_cast<std::size_t>(n);
            if (errno != EINTR)
                throw FileError(errno, QStringLiteral("read"), m_path);
        }
    }

private:
    int m_fd;
    QString m_path;
};

// Writes all of `size` bytes; false with errno set on failure.
bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        // write may accept only part of the data; the pointer and the remaining size advance by
        // what it took. A 10-byte write that takes 6 is retried with the last 4.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Which side of a copy an errno belongs to: these only ever come from writing.
bool isWriteFailure(int code)
{
    // After a kernel copy, where one call both reads and writes, these codes make copyFile blame
    // the target instead of the source.
    return code == ENOSPC || code == EDQUOT || code == EFBIG || code == EROFS;
}

// Copies with the kernel's help. Returns 0 when done, else the errno: `unsupported` when the kernel
// cannot do it for these files (the caller then falls back).
int kernelCopy(int in, int out, bool& unsupported)
{
    unsupported = false;
    // `first` is true only on the first call; every later pass, including one after EINTR, sees it
    // false.
    for (bool first = true;; first = false) {
        // Asks for up to 1 GiB per call, using and advancing the descriptors' own offsets; the
        // call returns the bytes moved, and 0 once the source is exhausted.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n > 0)
            continue;
        if (n == 0)
            return 0;
        if (errno == EINTR)
            continue;
        // Not available for this pair of files: only meaningful before anything was written.
        unsupported = first && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP ||
                                errno == EBADF);
        return errno;
    }
}

// Returns 0 when done, else the errno; `writing` says which side failed. An `observer` is shown
// every byte read, before it is written.
int bufferedCopy(int in, int out, bool& writing, CopyObserver* observer)
{
    std::vector<char> buffer(1 << 20);
    for (;;) {
        // Reset on each pass, so a read failure is never taken for the write failure of the
        // previous chunk.
        writing = false;
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // The observer sees each chunk before it is written, so what it records covers exactly
        // what was read, even if the write then fails.
        if (observer)
            observer->read(buffer.data(), static_cast<std::size_t>(n));
        writing = true;
        if (!writeAll(out, buffer.data(), static_cast<std::size_t>(n)))
            return errno;
    }
}

QString kindOf(mode_t mode)
{
    // An empty kind means a regular file; callers treat an empty kind as nothing to report.
    if (S_ISREG(mode))
        return {};
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a file");
}

FileError notRegular(const QString& path, const QString& kind)
{
    // EINVAL fills in for the errno, and the reason is this function's own, so the message reads
    // "Couldn’t read “p”: it is a named pipe, not a regular file".
    return FileError(EINVAL, QStringLiteral("read"), path, QStringLiteral("it is %1, not a regular file").arg(kind));
}

} // namespace

FileError::FileError(int code, const QString& action, const QString& path)
    : FileError(code, action, path, QString::fromLocal8Bit(std::strerror(code)))
{
}

FileError::FileError(int code, const QString& action, const QString& path, const QString& reason)
    : std::runtime_error(QStringLiteral("Couldn’t %1 “%2”: %3").arg(action, path, reason).toStdString())
    , m_code(code)
    , m_path(path)
    , m_reason(reason)
{
}

QString nonRegularKind(const QString& path)
{
    struct stat info
    {
    };
    // A stat failure gives an empty kind, which makes openRegularFile report the open's own errno
    // instead.
    if (::stat(native(path).constData(), &info) != 0)
        return {};
    return kindOf(info.st_mode);
}

int openRegularFile(const QString& path)
{
    const QByteArray name = native(path);
    // Non-blocking: opening a named pipe for reading otherwise waits for a writer.
    Descriptor file{::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0) {
        // Saved before nonRegularKind runs, because its stat may overwrite errno.
        const int code = errno;
        // A socket cannot be opened at all (ENXIO): say what it is rather than the system's riddle.
        if (const QString kind = nonRegularKind(path); !kind.isEmpty())
            throw notRegular(path, kind);
        throw FileError(code, QStringLiteral("open"), path);
    }
    struct stat info
    {
    };
    // The check is made on the descriptor, not the name, so a path swapped after the open cannot
    // change what is read.
    if (::fstat(file.fd, &info) != 0)
        throw FileError(errno, QStringLiteral("open"), path);
    if (!S_ISREG(info.st_mode))
        throw notRegular(path, kindOf(info.st_mode));
    const int flags = ::fcntl(file.fd, F_GETFL);
    // Clears O_NONBLOCK once the file is known to be regular, so later reads block normally.
    if (flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw FileError(errno, QStringLiteral("open"), path);
    const int fd = file.fd;
    // Takes the descriptor out of the guard so that it stays open for the caller.
    file.fd = -1;
    return fd;
}

void requireRegularFile(const QString& path)
{
    ::close(openRegularFile(path));
}

void syncToDisk(const QString& path)
{
    Descriptor file{::open(native(path).constData(), O_RDONLY | O_CLOEXEC)};
    // Opened read-only, which also works for folders; they cannot be opened for writing, but can
    // be synced.
    if (file.fd < 0 || ::fsync(file.fd) != 0)
        throw FileError(errno, QStringLiteral("write"), path);
}

void writeFileDurably(const QString& path, const QByteArray& bytes)
{
    // The temporary file sits beside the target, so the rename stays on one file system and
    // replaces `path` in a single step.
    const QString part = path + QStringLiteral(".part");
    const QByteArray partName = native(part);
    ::unlink(partName.constData());
    Descriptor out{::open(partName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
    if (out.fd < 0)
        throw FileError(errno, QStringLiteral("write"), path);
    const bool written = writeAll(out.fd, bytes.constData(), std::size_t(bytes.size())) && ::fsync(out.fd) == 0;
    // Captured at once, because the close and unlink below can overwrite errno if the write or
    // fsync failed.
    const int code = errno;
    const int fd = out.fd;
    out.fd = -1;
    // Short-circuiting makes close run only after a good write, and rename only after a good
    // close.
    if (!written || ::close(fd) != 0 || ::rename(partName.constData(), native(path).constData()) != 0) {
        // When the write succeeded, the failure came from close or rename, whose errno is still
        // current; otherwise the saved code is used.
        const int failure = written ? errno : code;
        if (!written)
            ::close(fd);
        ::unlink(partName.constData());
        throw FileError(failure, QStringLiteral("write"), path);
    }
    // The folder is synced too, so that the new name itself is on disk. A slash at position 0, or
    // no slash at all, selects "/".
    const qsizetype slash = path.lastIndexOf(u'/');
    syncToDisk(slash <= 0 ? QStringLiteral("/") : path.left(slash));
}

bool FileError::isPermissionDenied() const
{
    return m_code == EACCES || m_code == EPERM;
}

const FileSystem& FileSystem::local()
{
    // A function-local static, created on first use and shared by every caller.
    static const FileSystem instance;
    return instance;
}

bool FileSystem::exists(const QString& path) const
{
    struct stat info
    {
    };
    // stat follows links, so a dangling link does not count as existing.
    return ::stat(native(path).constData(), &info) == 0;
}

bool FileSystem::isDirectory(const QString& path) const
{
    struct stat info
    {
    };
    return ::stat(native(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool FileSystem::isReadable(const QString& path) const
{
    // access checks against the real user and group IDs, not the effective ones.
    return ::access(native(path).constData(), R_OK) == 0;
}

void FileSystem::createFolders(const QString& path) const
{
    const QByteArray target = native(path);
    // Walk down from the root, creating what is missing; an existing non-folder fails with ENOTDIR.
    for (qsizetype at = 1; at <= target.size(); ++at) {
        if (at < target.size() && target[at] != '/')
            continue;
        const QByteArray prefix = target.left(at);
        // EEXIST alone is not enough, since the entry may be a file; stat, which follows links,
        // confirms that it is a folder.
        if (::mkdir(prefix.constData(), 0700) == 0 || errno == EEXIST) {
            struct stat info
            {
            };
            if (::stat(prefix.constData(), &info) == 0 && S_ISDIR(info.st_mode))
                continue;
            throw FileError(ENOTDIR, QStringLiteral("create the folder"), QFile::decodeName(prefix));
        }
        throw FileError(errno, QStringLiteral("create the folder"), QFile::decodeName(prefix));
    }
}

void FileSystem::copyFile(const QString& from, const QString& to, CopyObserver* observer) const
{
    Descriptor in{openRegularFile(from)};
    // O_EXCL refuses an existing target, so nothing is overwritten, and a race with another
    // creator ends in failure.
    Descriptor out{::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
    if (out.fd < 0)
        throw FileError(errno, QStringLiteral("create"), to);

    bool writing = false;
    int failure = 0;
    if (observer) {
        struct stat info
        {
        };
        // The modification time is taken from the open descriptor, which is the same file whose
        // bytes the observer will see.
        if (::fstat(in.fd, &info) != 0) {
            const int code = errno;
            ::unlink(native(to).constData());
            throw FileError(code, QStringLiteral("open"), from);
        }
        // Seconds and nanoseconds are combined into one value: 5 s and 500000000 ns give 5.5.
        observer->opened(static_cast<double>(info.st_mtim.tv_sec) +
                         static_cast<double>(info.st_mtim.tv_nsec) / 1e9);
        failure = bufferedCopy(in.fd, out.fd, writing, observer);
    } else {
        bool unsupported = false;
        failure = kernelCopy(in.fd, out.fd, unsupported);
        // copy_file_range reports read and write errors alike, so the errno alone decides which
        // side is blamed.
        writing = isWriteFailure(failure);
        // The buffered copy reads and writes from the descriptors' current offsets.
        if (failure && unsupported)
            failure = bufferedCopy(in.fd, out.fd, writing, nullptr);
    }
    // The target is forced to disk before it is closed; an fsync failure is blamed on the target.
    if (!failure && ::fsync(out.fd) != 0) {
        failure = errno;
        writing = true;
    }
    const int fd = out.fd;
    out.fd = -1;
    // A close error after a good copy counts as a write failure; after an earlier failure the
    // close result is ignored, so the first errno is kept.
    if (!failure && ::close(fd) != 0) {
        failure = errno;
        writing = true;
    } else if (failure) {
        ::close(fd);
    }
    if (failure) {
        ::unlink(native(to).constData());
        if (writing)
            throw FileError(failure, QStringLiteral("write"), to);
        throw FileError(failure, QStringLiteral("read"), from);
    }
}

bool FileSystem::removeFile(const QString& path) const
{
    return ::unlink(native(path).constData()) == 0;
}

std::optional<std::int64_t> FileSystem::fileSize(const QString& path) const
{
    struct stat info
    {
    };
    if (::stat(native(path).constData(), &info) != 0)
        return std::nullopt;
    return static_cast<std::int64_t>(info.st_size);
}

std::unique_ptr<FileReader> FileSystem::openForReading(const QString& path) const
{
    // From here the reader owns the descriptor and closes it when destroyed.
    return std::make_unique<LocalReader>(openRegularFile(path), path);
}

} // namespace trovane
