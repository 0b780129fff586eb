#include "auditlog.h"

#include "isojson.h"

#include "platform/files.h"

#include <QFile>
#include <QJsonDocument>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace trovane {

namespace {

// Appends are serialised per process: two threads finishing work on one case must not interleave
// their lines, and a prepend must not lose an append made meanwhile.
std::mutex& logLock()
{
    static std::mutex lock;
    return lock;
}

// Writes every byte of `data` to `fd` and flushes it to disk; errno is kept on failure.
bool writeAndSync(int fd, const QByteArray& data)
{
    const char* at = data.constData();
    std::size_t left = static_cast<std::size_t>(data.size());
    while (left > 0) {
        const ssize_t n = ::write(fd, at, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    return ::fsync(fd) == 0;
}

AuditEntry decodeLine(const QByteArray& line)
{
    const QJsonDocument document = QJsonDocument::fromJson(line);
    const QJsonObject object = document.object();
    const auto at = iso::parseDate(object.value(QLatin1StringView("at")).toString());
    const QString event = object.value(QLatin1StringView("event")).toString();
    if (!document.isObject() || !at || event.isEmpty())
        return AuditEntry{Instant{}, QStringLiteral("damaged"),
                          QJsonObject{{QStringLiteral("line"), QString::fromUtf8(line)}}};
    return AuditEntry{*at, event, object};
}

} // namespace

AuditLog::AuditLog(const QString& caseFolder) : m_path(caseFolder + u'/' + fileName)
{
}

AuditEntry AuditLog::append(const QString& event, QJsonObject fields) const
{
    const Instant at{std::floor(Instant::now().unixSeconds)};
    fields.insert(QStringLiteral("at"), iso::dateText(at));
    fields.insert(QStringLiteral("event"), event);
    QByteArray line = QJsonDocument(fields).toJson(QJsonDocument::Compact) + '\n';

    const std::lock_guard guard(logLock());
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw FileError(errno, QStringLiteral("open the audit log"), m_path);
    // A last line cut short by a crash stays a line of its own: the new line must not be glued
    // onto it and lost with it.
    struct stat info
    {
    };
    char last = '\n';
    if (::fstat(fd, &info) == 0 && info.st_size > 0 && ::pread(fd, &last, 1, info.st_size - 1) == 1 &&
        last != '\n')
        line.prepend('\n');
    const bool written = writeAndSync(fd, line);
    const int code = errno;
    if (::close(fd) != 0 || !written)
        throw FileError(written ? errno : code, QStringLiteral("write the audit log"), m_path);
    return AuditEntry{at, event, fields};
}

QList<AuditEntry> AuditLog::entries() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<AuditEntry> entries;
    const QByteArray bytes = file.readAll();
    for (const QByteArray& line : bytes.split('\n')) {
        if (!line.trimmed().isEmpty())
            entries.append(decodeLine(line));
    }
    return entries;
}

void AuditLog::prependHistory(const AuditLog& earlier) const
{
    const std::lock_guard guard(logLock());
    QFile old(earlier.path());
    if (!old.open(QIODevice::ReadOnly))
        return;
    QByteArray bytes = old.readAll();
    if (!bytes.isEmpty() && !bytes.endsWith('\n'))
        bytes.append('\n'); // a torn last line stays a line of its own
    QFile own(m_path);
    if (own.open(QIODevice::ReadOnly))
        bytes.append(own.readAll());
    own.close();

    const QString temporary = m_path + QStringLiteral(".carrying");
    const QByteArray native = QFile::encodeName(temporary);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw FileError(errno, QStringLiteral("write the audit log"), temporary);
    const bool written = writeAndSync(fd, bytes);
    const int code = errno;
    if (::close(fd) != 0 || !written ||
        ::rename(native.constData(), QFile::encodeName(m_path).constData()) != 0) {
        const int failure = written ? errno : code;
        ::unlink(native.constData());
        throw FileError(failure, QStringLiteral("write the audit log"), m_path);
    }
}

} // namespace trovane
