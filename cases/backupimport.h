#pragma once
// Importing an iPhone or iPad backup folder (made by Finder, iTunes or idevicebackup2, iOS 10.2 or
// later; encrypted or not) into a new case.
//
// The backup is only read. Its index (Manifest.db, decrypted when the backup is encrypted) is
// written into a private work folder inside the new case folder and removed before the import
// ends; the Messages database (HomeDomain Library/SMS/sms.db with its -wal and -shm) becomes the
// case's chat.db exactly as a chosen database file would (log folded in, fingerprinted), and the
// attachments the messages name are taken from the backup's hashed files into the case's own
// Attachments folder. Nothing decrypted is ever written outside the case folder, and a failed
// import removes the case folder it made.

#include "backupcrypto.h"
#include "backupsource.h"
#include "importmanager.h"

#include <QString>

#include <functional>
#include <stdexcept>

namespace trovane {

class BackupError : public std::runtime_error
{
public:
    enum class Kind {
        notABackup,     // no Manifest.db / Manifest.plist
        oldLayout,      // Manifest.mbdb (iOS 9 and earlier)
        incomplete,     // Status.plist missing or not "finished", or the backup changed while read
        passwordNeeded, // encrypted, and no password given
        wrongPassword,
        damaged,        // a file of the backup that does not read as it must
        unsupported,    // a form this reader does not know (e.g. encrypted iOS 10.0/10.1)
        noMessages,     // the backup holds no Messages database
        otherDevice,    // a refresh found a backup of another device (or of one it cannot tell)
    };
    BackupError(Kind kind, const QString& message);
    Kind kind() const { return m_kind; }
    QString description() const { return QString::fromUtf8(what()); }

private:
    Kind m_kind;
};

// The backup's top-level description, read from its property lists without any key or password.
struct BackupSummary
{
    BackupSource device; // device, date and `encrypted`; no files yet
};

class BackupImporter
{
public:
    // `manager` gives the case library and the copy's stabilisation; both must outlive this.
    explicit BackupImporter(const ImportManager& manager, const FileSystem& files = FileSystem::local());

    // Reads Info.plist, Manifest.plist and Status.plist. Throws BackupError.
    BackupSummary inspect(const QString& folder) const;

    // Imports the backup in `folder` into a new case and returns its record. `password` (UTF-8) is
    // needed when the backup is encrypted and wiped when this returns; `progress` hears the key
    // derivation's fraction done (0…1), from the calling thread. With `sameDeviceAs` (a refresh:
    // the device a case recorded), the backup must be of that device (requireSameDevice), checked
    // before anything else is read. Throws BackupError, or the failures of ImportManager's steps.
    ImportRecord importBackup(const QString& folder, SecretBytes password,
                              const std::function<void(double)>& progress = {},
                              const std::optional<BackupSource>& sameDeviceAs = std::nullopt) const;

    // Throws BackupError otherDevice, naming both devices, unless the backup now in `folder` is of
    // the device `recorded` describes (BackupSource::sameDevice), or when that cannot be told; a
    // refresh never puts one device's messages in place of another's. Reads only the backup's
    // property lists and returns what inspect would (other failures as inspect).
    BackupSummary requireSameDevice(const QString& folder, const BackupSource& recorded) const;

private:
    const ImportManager& m_manager;
    const FileSystem& m_files;
};

// The backup's own file name for a domain and path: SHA-1 of "domain-relativePath", 40 hex digits.
QString backupFileID(const QString& domain, const QString& relativePath);

} // namespace trovane
