#pragma once
// The persisted description of one import, stored as import.json in the case folder.

#include "backupsource.h"

#include "platform/instant.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace trovane {

// One file of the source as the import read it: the database, then its -wal and -shm when present.
// These are the source's own fingerprints, which anyone can recompute from the source files; the
// record's `sha256` is that of the case's stabilised copy (log folded in), a different file.
struct SourceFile
{
    QString path;        // absolute path of the file read
    QString sha256;      // 64 lower-case hex digits of the bytes read
    qint64 sizeBytes = 0; // bytes read
    Instant modifiedAt;  // the file's last modification as opened (whole seconds)

    bool operator==(const SourceFile&) const = default;
};

struct ImportRecord
{
    QUuid id;                                           // the case's identity and the name of its folder
    QString sourcePath;                                 // absolute path of the database file that was copied
    QString storedFilename = QStringLiteral("chat.db"); // the copy's name inside the case folder
    Instant importedAt;                     // when copying and fingerprinting finished (whole seconds)
    QString sha256;                         // 64 lower-case hex digits of the stabilised copy
    qint64 fileSize = 0;                    // bytes of the stabilised copy; 0 when unreadable
    std::optional<QString> attachmentsRoot; // the source's attachments folder, when one was found
    // The source's files as read, database first. Empty for cases imported before these were
    // recorded (their import.json has no "sourceFiles" key).
    QList<SourceFile> sourceFiles;
    // Present for a case made from an iPhone or iPad backup ("backup" in import.json); sourcePath
    // is then the backup folder.
    std::optional<BackupSource> backup;

    bool operator==(const ImportRecord&) const = default;

    // The folder name: the canonical 36-character form with upper-case hex digits.
    QString idText() const;

    // The import.json bytes, written with the shared `iso` encoding. No "attachmentsRoot" key at
    // all when there is none; "sourceFiles" is a list of {"modifiedAt", "path", "sha256", "size"},
    // left out when empty.
    QByteArray encoded() const;
    // Reads import.json bytes. Every key but "attachmentsRoot" and "sourceFiles" is required, "importedAt" must be a
    // date text and "id" a UUID; anything else makes the record unreadable (absent).
    static std::optional<ImportRecord> decode(const QByteArray& bytes);
};

size_t qHash(const ImportRecord& record, size_t seed = 0) noexcept;

// The "sourceFiles" list of import.json (also written into the audit log); decoding gives absent
// for anything but a list of complete entries.
QJsonArray encodeSourceFiles(const QList<SourceFile>& files);

// The members of a case's "import" audit line (auditlog.h) for `record`, a backup's description
// included when it was made from one.
QJsonObject importAuditFields(const ImportRecord& record);
std::optional<QList<SourceFile>> decodeSourceFiles(const QJsonValue& value);

} // namespace trovane
