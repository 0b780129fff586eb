#pragma once
// What a case imported from an iPhone or iPad backup records about that backup, kept in the
// "backup" member of its import.json: the device, the backup's date, whether it was encrypted, the
// backup files the case was made from with their own SHA-256, and what could not be taken over.

#include "platform/instant.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace trovane {

struct BackupSourceFile
{
    QString relativePath; // as the backup's index names it, e.g. "Library/SMS/sms.db"
    QString storedPath;   // the file inside the backup folder, e.g. "3d/3d0d7e…"
    QString sha256;       // of the file as it lies in the backup (encrypted bytes when encrypted)
    qint64 size = 0;      // bytes of that file
    bool operator==(const BackupSourceFile&) const = default;
};

struct BackupSource
{
    QString deviceName;
    QString productType;   // e.g. "iPhone12,1"
    QString systemVersion; // e.g. "17.4.1"
    QString serialNumber;
    QString identifier;    // the device's unique identifier
    std::optional<Instant> backupDate;
    bool encrypted = false;
    QList<BackupSourceFile> files;
    int attachmentsCopied = 0;
    int attachmentsMissing = 0; // recorded in the messages but not in the backup
    QStringList warnings;

    bool operator==(const BackupSource&) const = default;

    // One line naming the device for people: "Dana’s iPhone — iPhone12,1, iOS 17.4.1, serial F2LX…"
    // (parts that are unknown are left out).
    QString deviceLine() const;
    // The device line and the backup's date in the zone `timeZoneId`, as a record's cover names
    // its source: "Dana’s iPhone — …; backup of Nov 30, 2026  6:05 PM".
    QString deviceAndDate(const QString& timeZoneId) const;
    // Whether `other` is a backup of the same device: the identifiers must agree when both are
    // known, and so must the serial numbers (letter case aside). Absent when neither is known on
    // both sides, so that nothing tells the two apart or together.
    std::optional<bool> sameDevice(const BackupSource& other) const;
    // The device line, with the identifier added when the line names the serial number instead:
    // enough to tell two devices apart in a message.
    QString deviceIdentity() const;

    QJsonObject toJson() const;
    // Absent when a member has the wrong type; unknown members are ignored.
    static std::optional<BackupSource> fromJson(const QJsonObject& object);
};

} // namespace trovane
