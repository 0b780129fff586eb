#pragma once
// AuditLog: the append-only history of one case, `audit.jsonl` in its folder. One JSON object per
// line (compact, keys sorted), each with "at" (ISO 8601 in UTC, whole seconds, as `iso` writes
// dates) and "event", the other members depending on the event:
//
//   "import"  — "sourcePath", "sourceFiles" (as import.json), "sha256" and "fileSize" of the copy,
//               "toolVersion"; for a case made from a backup also "backup" (as import.json), and
//               "sourceFiles" then names the backup's files that were read
//   "refresh" — "replacedCase" (the old case's id) and "replacedSha256"; the old case's lines come
//               first in the new case's log, then the new case's own "import" line, then this one
//   "superseded" — in the old case's log after a refresh: "byCase" (the new case's id) and
//               "bySha256"; the old case itself stays as it was
//   "verify"  — "result" ("match", "mismatch" or "unreadable"), "expected", "actual" (absent when
//               unreadable), "error" (only when unreadable)
//   "export"  — written by the exporters: format, scope, options, destination and the finished
//               file's SHA-256
//
// A line is never changed or removed once written: each append is one write to a file opened for
// appending, flushed to disk before append() returns. Any thread may append; appends of one
// process to one case are serialised so their lines never interleave.

#include "platform/instant.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace trovane {

struct AuditEntry
{
    Instant at;
    QString event;      // "damaged" for a line that is not a JSON object with "at" and "event"
    QJsonObject fields; // the whole line as read; for a damaged line {"line": its text}

    bool operator==(const AuditEntry&) const = default;
};

class AuditLog
{
public:
    static constexpr QLatin1StringView fileName{"audit.jsonl"};

    explicit AuditLog(const QString& caseFolder);
    const QString& path() const { return m_path; }

    // Appends `fields` with "at" (now) and "event" set, creating the file (owner-only) when missing.
    // Returns the entry written. Throws FileError when it cannot be written and flushed.
    AuditEntry append(const QString& event, QJsonObject fields = {}) const;
    // Every line in file order; empty when there is no log. A line that does not decode (a write
    // cut short by a crash) is kept as a "damaged" entry rather than dropped.
    QList<AuditEntry> entries() const;
    // Puts the whole history of `earlier` before this log's own lines (a refresh carries the old
    // case's history into the new case). Written to a temporary file, flushed and renamed over, so
    // the log is never half-carried. Nothing happens when `earlier` has no log. Throws FileError.
    void prependHistory(const AuditLog& earlier) const;

private:
    QString m_path;
};

} // namespace trovane
