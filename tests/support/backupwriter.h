#pragma once
// Lays out iPhone/iPad backup folders for tests, benchmarks and the demo, without a device:
// Info.plist (XML), Manifest.plist and Status.plist (binary), Manifest.db with its keyed-archive
// file records, and the payloads under <xx>/<fileID>, encrypted or not.
//
// Encrypted backups follow the published scheme: a key bag whose class keys are wrapped with the
// key derived from the password (PBKDF2-HMAC-SHA256, then PBKDF2-HMAC-SHA1), per-file keys wrapped
// with a class key, AES-256-CBC with a zero IV. Tests use small iteration counts.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace trovane::testsupport {

struct BackupEntry
{
    QString domain = QStringLiteral("HomeDomain");
    QString relativePath;
    QByteArray content;
    int flags = 1;               // 1 file, 2 folder, 4 link
    quint32 protectionClass = 3; // for files of encrypted backups
    std::optional<qint64> recordedSize; // the record's Size; the true length when absent
    bool withPayload = true;            // false: listed, but no file in the folder
    QString linkTarget;                 // flags 4
};

struct BackupOptions
{
    std::optional<QByteArray> password; // encrypted when present (UTF-8 bytes)
    quint32 dpic = 1000;                // the SHA-256 stage's iterations
    quint32 iter = 100;                 // the SHA-1 stage's iterations
    QByteArray dpsl = QByteArray::fromHex("d0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3");
    QByteArray salt = QByteArray::fromHex("5a5b5c5d5e5f606162636465666768696a6b6c6d");
    // Fixed keys make the bytes reproducible (the published test vector); random when empty.
    QByteArray classKey;
    QByteArray manifestKey;
    QByteArray fileKey; // one key for every file when set
    quint32 manifestKeyClass = 3;
    QString snapshotState = QStringLiteral("finished");
    bool manifestInWal = false; // unencrypted only: Manifest.db left in WAL mode, its rows in -wal
    QString deviceName = QStringLiteral("Dana’s iPhone");
    QString productType = QStringLiteral("iPhone12,1");
    QString productVersion = QStringLiteral("17.4.1");
    QString serialNumber = QStringLiteral("F2LXK0TEST01");
    QString udid = QStringLiteral("00008030-001A2B3C4D5E6F70");
    QDateTime date = QDateTime(QDate(2026, 11, 30), QTime(18, 5, 0), Qt::UTC);
};

// Writes a backup into `folder` (created; must not hold one already).
void writeBackup(const QString& folder, const QList<BackupEntry>& entries, const BackupOptions& options);

// The entries of a device's Messages: `smsDb` (and its -wal/-shm when beside it) as
// HomeDomain Library/SMS/sms.db, its attachment paths rewritten from the Mac's
// ~/Library/Messages/Attachments/ to the device's ~/Library/SMS/Attachments/, and every file under
// `attachments` (may be empty) as MediaDomain Library/SMS/Attachments/<same relative path>.
QList<BackupEntry> messagesEntries(const QString& smsDb, const QString& attachments);

// The pieces, for checking against published values.
QByteArray keybag(const BackupOptions& options, const QByteArray& wrappedClassKey);
// The keyed archive of an MBFile record.
QByteArray fileRecord(const BackupEntry& entry, const std::optional<QByteArray>& encryptionKey);

} // namespace trovane::testsupport
