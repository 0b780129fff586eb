#pragma once
// The file operations of an import, behind an interface so that tests can stand in for the file
// system where real permissions cannot be arranged (tests run as root, who may read anything).
//
// Failures throw FileError carrying the errno the system reported, so callers can tell "reading is
// not permitted" (EACCES, EPERM) from every other failure.

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

namespace trovane {

class FileError : public std::runtime_error
{
public:
    // `action` is what was attempted ("copy", "create the folder", …).
    FileError(int code, const QString& action, const QString& path);
    // A failure with a reason of our own instead of the system's text for `code`.
    FileError(int code, const QString& action, const QString& path, const QString& reason);
    int code() const { return m_code; } // errno
    const QString& path() const { return m_path; }
    // The cause in words: the system's text for the errno, or the reason given.
    const QString& reason() const { return m_reason; }
    bool isPermissionDenied() const;
    QString description() const { return QString::fromUtf8(what()); }

private:
    int m_code;
    QString m_path;
    QString m_reason;
};

// Reads a file front to back in chunks of the caller's size.
class FileReader
{
public:
    virtual ~FileReader() = default;
    // Up to `capacity` bytes into `buffer`; 0 at the end. Throws FileError.
    virtual std::size_t read(char* buffer, std::size_t capacity) = 0;
};

// ---- Only regular files are read.
// A named pipe would keep a reader waiting for a writer that never comes, a device such as /dev/zero
// never ends, a folder or socket is not a file: every file the program reads that came from outside
// (a source database and its companions, a case's copy, a picture) is opened through these.

// What a path is when it is not a regular file, in words for a message ("a named pipe", "a device",
// "a folder", "a socket"); empty for a regular file or a path that cannot be examined. Follows links.
QString nonRegularKind(const QString& path);

// Opens `path` for reading when it is a regular file (following links). The open itself is
// non-blocking, so a named pipe cannot hold the caller, and the check is made on the opened
// descriptor (fstat), so what was checked is what is read. Returns a blocking, close-on-exec
// descriptor the caller closes. Throws FileError: the open's errno, or EINVAL with "it is a named
// pipe, not a regular file" (and the like) for anything else.
int openRegularFile(const QString& path);

// Throws as openRegularFile does when `path` is not a regular file now; reads nothing. For files
// another library opens by name afterwards (SQLite).
void requireRegularFile(const QString& path);

// Writes `bytes` as a new file `path` (0600) that appears whole or not at all: written beside it as
// "<name>.part", forced to the disk, renamed into place, and the folder forced to the disk. An
// existing `path` is replaced. Throws FileError("write", path) naming the cause (a full disk).
void writeFileDurably(const QString& path, const QByteArray& bytes);

// Forces a written file's (or folder's) contents to the disk. Throws FileError("write", path).
void syncToDisk(const QString& path);

// Sees what a copy reads from its source: the file as opened, then every byte in order, before it
// is written. A copy with an observer reads through the program (no kernel copy), so that each byte
// is read once and seen once.
class CopyObserver
{
public:
    virtual ~CopyObserver() = default;
    // The source's last modification, in Unix seconds, as the open file reports it.
    virtual void opened(double modifiedUnixSeconds) = 0;
    virtual void read(const char* data, std::size_t size) = 0;
};

class FileSystem
{
public:
    virtual ~FileSystem() = default;

    // The real file system.
    static const FileSystem& local();

    // Whether anything (file or folder) exists at `path`.
    virtual bool exists(const QString& path) const;
    virtual bool isDirectory(const QString& path) const;
    // Whether this process may open `path` for reading.
    virtual bool isReadable(const QString& path) const;
    // Creates `path` and its missing parents, private to this user (0700). Throws FileError.
    virtual void createFolders(const QString& path) const;
    // Copies the bytes of `from` into a new file `to` (which must not exist, created 0600) with the
    // fastest means the system offers: copy_file_range (a reflink where the file system shares
    // blocks), else a buffered copy; with an `observer`, always the buffered copy, shown every byte
    // it reads. Then forces it to the disk. The source is only read, and only when it is a regular
    // file. Throws FileError: action "read" or "open" with the source's path for the source's
    // failures, "write" with the target's path for the target's (a full disk); a partial target is
    // removed.
    virtual void copyFile(const QString& from, const QString& to, CopyObserver* observer = nullptr) const;
    // Removes a file; false when it could not (usually: there was none).
    virtual bool removeFile(const QString& path) const;
    virtual std::optional<std::int64_t> fileSize(const QString& path) const;
    // Throws FileError when the file cannot be opened or is not a regular file.
    virtual std::unique_ptr<FileReader> openForReading(const QString& path) const;
};

} // namespace trovane
