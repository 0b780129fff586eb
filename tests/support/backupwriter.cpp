/*
 * Builds a backup folder on disk for tests. writeBackup writes a SQLite Manifest.db that indexes
 * each entry, puts payload files under two-character folders, and writes the Manifest.plist,
 * Status.plist and Info.plist property lists. With a password, payloads and the manifest database
 * go through encryptCbc with random or supplied keys. Each of those keys is wrapped under a class
 * key, which is itself wrapped under a key derived from the password and stored in the key bag.
 * fileRecord encodes each entry's metadata as a keyed archive kept in the Files table, and
 * messagesEntries turns a Messages database and an attachment folder into entries.
 */
#include "backupwriter.h"

#include "cases/backupcrypto.h"
#include "cases/backupimport.h"
#include "platform/sqlite.h"
#include "testhelpers.h"

#include <plist/plist.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <stdexcept>

namespace trovane::testsupport {

namespace {

namespace crypto = backupcrypto;

// Fills n / 4 32-bit words from the system generator; every caller here asks for 32 bytes, which
// is eight whole words.
QByteArray randomBytes(int n)
{
    QByteArray out(n, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(out.data()), n / 4);
    return out;
}

// Most significant byte first: be32(5) gives 00 00 00 05.
QByteArray be32(quint32 v)
{
    QByteArray out(4, '\0');
    out[0] = char(v >> 24);
    out[1] = char(v >> 16);
    out[2] = char(v >> 8);
    out[3] = char(v);
    return out;
}

// Little-endian form, built by reversing be32: le32(3) gives 03 00 00 00.
QByteArray le32(quint32 v)
{
    QByteArray out = be32(v);
    std::reverse(out.begin(), out.end());
    return out;
}

// One key bag record: a four-byte tag, then the value's length as a big-endian 32-bit number, then
// the value, so tlv("ITER", be32(n)) is 12 bytes. Exactly four bytes of the tag are read.
QByteArray tlv(const char* tag, const QByteArray& value)
{
    return QByteArray(tag, 4) + be32(quint32(value.size())) + value;
}

plist_t string(const QString& text)
{
    return plist_new_string(text.toUtf8().constData());
}

plist_t data(const QByteArray& bytes)
{
    return plist_new_data(bytes.constData(), uint64_t(bytes.size()));
}

plist_t date(const QDateTime& when)
{
    // libplist dates count seconds from the start of 2001, so the Unix seconds are shifted by that
    // offset, and sub-second parts are dropped.
    return plist_new_date(int32_t(when.toSecsSinceEpoch() - 978307200), 0);
}

// The bytes of `node` in one of libplist's two forms; frees `node`.
QByteArray serialized(plist_t node, void (*write)(plist_t, char**, uint32_t*), void (*release)(char*))
{
    // libplist allocates out; the QByteArray copies it before the form's own free function
    // releases it.
    char* out = nullptr;
    uint32_t length = 0;
    write(node, &out, &length);
    QByteArray bytes(out, qsizetype(length));
    release(out);
    plist_free(node);
    return bytes;
}

QByteArray binary(plist_t node)
{
    return serialized(node, &plist_to_bin, &plist_to_bin_free);
}

QByteArray xml(plist_t node)
{
    return serialized(node, &plist_to_xml, &plist_to_xml_free);
}

void set(plist_t dict, const char* key, plist_t value)
{
    // The dict takes ownership of value, so nodes built by the helpers above are freed together
    // with the enclosing tree.
    plist_dict_set_item(dict, key, value);
}

} // namespace

// Serializes the key bag as a flat run of TLV records. The header carries the salts and iteration
// counts from options. The records from the second UUID on describe a single class key, class 3,
// whose WPKY is wrappedClassKey.
QByteArray keybag(const BackupOptions& options, const QByteArray& wrappedClassKey)
{
    QByteArray bag;
    bag += tlv("VERS", be32(5));
    bag += tlv("TYPE", be32(1));
    bag += tlv("UUID", QByteArray::fromHex("11111111222233334444555555555555"));
    bag += tlv("HMCK", QByteArray::fromHex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"
                                           "a0a1a2a3a4a5a6a7"));
    bag += tlv("WRAP", be32(0));
    bag += tlv("SALT", options.salt);
    bag += tlv("ITER", be32(options.iter));
    bag += tlv("DPWT", be32(1));
    bag += tlv("DPIC", be32(options.dpic));
    bag += tlv("DPSL", options.dpsl);
    bag += tlv("UUID", QByteArray::fromHex("aaaaaaaabbbbccccddddeeeeeeeeeeee"));
    bag += tlv("CLAS", be32(3));
    bag += tlv("WRAP", be32(2));
    bag += tlv("KTYP", be32(0));
    bag += tlv("WPKY", wrappedClassKey);
    return bag;
}

// Encodes an entry as an NSKeyedArchiver-style binary plist whose $objects are referenced by UID
// index: 0 is the "$null" marker, 1 the root record, 2 the relative path and 3 the MBFile class
// description. next holds the index that the next appended object will get.
QByteArray fileRecord(const BackupEntry& entry, const std::optional<QByteArray>& encryptionKey)
{
    plist_t objects = plist_new_array();
    plist_array_append_item(objects, string(QStringLiteral("$null")));
    plist_t root = plist_new_dict();
    plist_array_append_item(objects, root);
    plist_array_append_item(objects, string(entry.relativePath)); // 2
    uint64_t next = 3;
    const uint64_t fileClass = next++;
    plist_t mbfile = plist_new_dict();
    set(mbfile, "$classname", string(QStringLiteral("MBFile")));
    plist_t classes = plist_new_array();
    plist_array_append_item(classes, string(QStringLiteral("MBFile")));
    plist_array_append_item(classes, string(QStringLiteral("NSObject")));
    set(mbfile, "$classes", classes);
    plist_array_append_item(objects, mbfile);

    // flags picks the POSIX mode: 2 gives a directory (040755), 4 a symbolic link (0120755), and
    // anything else a regular file (0100644). Size and ProtectionClass are nonzero only for flags
    // 1, where recordedSize, if set, overrides the content length.
    const quint64 mode = entry.flags == 2 ? 040755 : entry.flags == 4 ? 0120755 : 0100644;
    set(root, "$class", plist_new_uid(fileClass));
    set(root, "RelativePath", plist_new_uid(2));
    set(root, "Size", plist_new_uint(uint64_t(entry.flags == 1 ? entry.recordedSize.value_or(entry.content.size()) : 0)));
    set(root, "Mode", plist_new_uint(mode));
    set(root, "Birth", plist_new_uint(1764525900));
    set(root, "LastModified", plist_new_uint(1764525900));
    set(root, "LastStatusChange", plist_new_uint(1764525900));
    set(root, "UserID", plist_new_uint(501));
    set(root, "GroupID", plist_new_uint(501));
    set(root, "InodeNumber", plist_new_uint(12345));
    set(root, "ProtectionClass", plist_new_uint(entry.flags == 1 ? entry.protectionClass : 0));
    set(root, "Flags", plist_new_uint(0));
    // The EncryptionKey UID is taken with next++ after dataClass, so it matches the key dict's
    // position once nsdata and then key are appended: 4 for the NSMutableData class, 5 for the
    // key. Appending in another order would break these references.
    if (encryptionKey) {
        const uint64_t dataClass = next++;
        plist_t nsdata = plist_new_dict();
        set(nsdata, "$classname", string(QStringLiteral("NSMutableData")));
        plist_t dataClasses = plist_new_array();
        plist_array_append_item(dataClasses, string(QStringLiteral("NSMutableData")));
        plist_array_append_item(dataClasses, string(QStringLiteral("NSData")));
        plist_array_append_item(dataClasses, string(QStringLiteral("NSObject")));
        set(nsdata, "$classes", dataClasses);
        plist_array_append_item(objects, nsdata);
        plist_t key = plist_new_dict();
        set(key, "NS.data", data(*encryptionKey));
        set(key, "$class", plist_new_uid(dataClass));
        set(root, "EncryptionKey", plist_new_uid(next++));
        plist_array_append_item(objects, key);
    }
    // A link's target string lands at the next free index: 4 without an encryption key, 6 with
    // one.
    if (entry.flags == 4) {
        set(root, "Target", plist_new_uid(next++));
        plist_array_append_item(objects, string(entry.linkTarget));
    }
    plist_t archive = plist_new_dict();
    set(archive, "$archiver", string(QStringLiteral("NSKeyedArchiver")));
    set(archive, "$version", plist_new_uint(100000));
    // $top.root points at object 1, the root record.
    plist_t top = plist_new_dict();
    set(top, "root", plist_new_uid(1));
    set(archive, "$top", top);
    set(archive, "$objects", objects);
    return binary(archive);
}

// Writes a complete backup into folder, creating the folder if needed, and throws
// std::runtime_error only when it cannot be created. Options with empty keys get fresh random
// 32-byte keys.
void writeBackup(const QString& folder, const QList<BackupEntry>& entries, const BackupOptions& options)
{
    if (!QDir().mkpath(folder))
        throw std::runtime_error("cannot create the backup folder");
    const bool encrypted = options.password.has_value();
    const QByteArray classKey = options.classKey.isEmpty() ? randomBytes(32) : options.classKey;
    const QByteArray dbKey = options.manifestKey.isEmpty() ? randomBytes(32) : options.manifestKey;

    QByteArray wrappedClassKey;
    if (encrypted) {
        // Two-stage derivation: PBKDF2-SHA256 over the password with dpsl and dpic, then
        // PBKDF2-SHA1 over that result with salt and iter. The 32-byte output wraps the class key,
        // and keybag is fed the same options, so the bag records the parameters used here.
        const SecretBytes first = crypto::pbkdf2Sha256(*options.password, options.dpsl, options.dpic, 32);
        const SecretBytes passcode = crypto::pbkdf2Sha1(first.bytes(), options.salt, options.iter, 32);
        wrappedClassKey = crypto::aesWrap(passcode.bytes(), classKey);
    } else {
        // Unencrypted backups carry a key bag too; its class key is wrapped with a key nobody knows.
        wrappedClassKey = crypto::aesWrap(randomBytes(32), randomBytes(32));
    }

    // The database is built in a scratch folder and then moved into place, either copied along
    // with its log files or rewritten, possibly encrypted, as one file.
    QTemporaryDir scratch;
    const QString index = scratch.filePath(QStringLiteral("Manifest.db"));
    {
        sql::Connection db(index, sql::OpenOptions{sql::Access::Create});
        db.execute("PRAGMA journal_mode=WAL");
        // With automatic checkpoints off, committed rows stay in the WAL until a checkpoint or
        // close, and the manifestInWal case relies on that.
        db.execute("PRAGMA wal_autocheckpoint=0");
        db.execute("CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, "
                   "file BLOB)");
        db.execute("CREATE INDEX FilesDomainIdx ON Files(domain)");
        db.execute("CREATE INDEX FilesRelativePathIdx ON Files(relativePath)");
        db.execute("CREATE INDEX FilesFlagsIdx ON Files(flags)");
        db.execute("CREATE TABLE Properties (key TEXT PRIMARY KEY, value BLOB)");
        // Folds the schema into the main file before any rows are inserted.
        if (!options.manifestInWal)
            db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
        auto insert = db.prepare("INSERT INTO Files VALUES (?, ?, ?, ?, ?)");
        db.execute("BEGIN");
        for (const BackupEntry& entry : entries) {
            // Payload files go under a folder named by the ID's first two characters, so ID abcdef
            // is stored as ab/abcdef.
            const QString id = backupFileID(entry.domain, entry.relativePath);
            std::optional<QByteArray> wrapped;
            // Only regular files with withPayload get a file on disk. When encrypted, each gets a
            // per-file key unless options.fileKey fixes one, and its record's key is the
            // protection class as le32 followed by the file key wrapped under the class key.
            if (entry.flags == 1 && entry.withPayload) {
                QDir().mkpath(folder + u'/' + id.left(2));
                QByteArray payload = entry.content;
                if (encrypted) {
                    const QByteArray fileKey = options.fileKey.isEmpty() ? randomBytes(32) : options.fileKey;
                    payload = crypto::encryptCbc(fileKey, entry.content);
                    wrapped = le32(entry.protectionClass) + crypto::aesWrap(classKey, fileKey);
                }
                writeFile(folder + u'/' + id.left(2) + u'/' + id, payload);
            } else if (entry.flags == 1 && encrypted) {
                wrapped = le32(entry.protectionClass) + crypto::aesWrap(classKey, randomBytes(32));
            }
            // Non-regular entries and unencrypted backups pass an empty wrapped, so fileRecord
            // leaves out EncryptionKey.
            insert.bindAll({id, entry.domain, entry.relativePath, qint64(entry.flags), fileRecord(entry, wrapped)});
            insert.run();
        }
        db.execute("COMMIT");
        if (options.manifestInWal) {
            // Copied while the connection is open: the rows are only in the log.
            for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
                QFile::copy(index + suffix, folder + QStringLiteral("/Manifest.db") + suffix);
        }
    }
    // Runs after the block, so the connection is closed before the file is read.
    if (!options.manifestInWal) {
        const QByteArray plain = readFile(index);
        writeFile(folder + QStringLiteral("/Manifest.db"), encrypted ? crypto::encryptCbc(dbKey, plain) : plain);
    }

    plist_t manifest = plist_new_dict();
    set(manifest, "BackupKeyBag", data(keybag(options, wrappedClassKey)));
    set(manifest, "IsEncrypted", plist_new_bool(encrypted));
    // ManifestKey follows the per-file key layout: the le32 protection class, then dbKey wrapped
    // under the class key.
    if (encrypted)
        set(manifest, "ManifestKey", data(le32(options.manifestKeyClass) + crypto::aesWrap(classKey, dbKey)));
    set(manifest, "Version", string(QStringLiteral("10.0")));
    set(manifest, "Date", date(options.date));
    set(manifest, "WasPasscodeSet", plist_new_bool(1));
    plist_t lockdown = plist_new_dict();
    set(lockdown, "DeviceName", string(options.deviceName));
    set(lockdown, "ProductType", string(options.productType));
    set(lockdown, "ProductVersion", string(options.productVersion));
    set(lockdown, "SerialNumber", string(options.serialNumber));
    set(lockdown, "UniqueDeviceID", string(options.udid));
    set(manifest, "Lockdown", lockdown);
    // Manifest.plist and Status.plist are binary plists; Info.plist below is written as XML.
    writeFile(folder + QStringLiteral("/Manifest.plist"), binary(manifest));

    plist_t status = plist_new_dict();
    set(status, "SnapshotState", string(options.snapshotState));
    set(status, "BackupState", string(QStringLiteral("new")));
    set(status, "IsFullBackup", plist_new_bool(1));
    set(status, "Date", date(options.date));
    set(status, "Version", string(QStringLiteral("3.3")));
    writeFile(folder + QStringLiteral("/Status.plist"), binary(status));

    // Unique Identifier is the upper-cased udid, while Target Identifier keeps it as given.
    plist_t info = plist_new_dict();
    set(info, "Device Name", string(options.deviceName));
    set(info, "Display Name", string(options.deviceName));
    set(info, "Product Type", string(options.productType));
    set(info, "Product Version", string(options.productVersion));
    set(info, "Build Version", string(QStringLiteral("21E236")));
    set(info, "Serial Number", string(options.serialNumber));
    set(info, "Unique Identifier", string(options.udid.toUpper()));
    set(info, "Target Identifier", string(options.udid));
    set(info, "Target Type", string(QStringLiteral("Device")));
    set(info, "Last Backup Date", date(options.date));
    writeFile(folder + QStringLiteral("/Info.plist"), xml(info));
}

// Builds entries for a Messages backup: the HomeDomain folders Library and Library/SMS, the
// database at Library/SMS/sms.db, and each attachment file under MediaDomain with its path
// relative to attachments. An empty attachments skips the attachments.
QList<BackupEntry> messagesEntries(const QString& smsDb, const QString& attachments)
{
    QList<BackupEntry> entries;
    for (const QString& folder : {QStringLiteral("Library"), QStringLiteral("Library/SMS")})
        entries.append(BackupEntry{QStringLiteral("HomeDomain"), folder, {}, 2});

    // The device records its own folder; the fixtures were written with the Mac's.
    QTemporaryDir scratch;
    const QString copy = scratch.filePath(QStringLiteral("sms.db"));
    // Copies the log files too, where present, so rows not yet checkpointed reach the copy while
    // the source stays untouched.
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        if (QFile::exists(smsDb + suffix))
            QFile::copy(smsDb + suffix, copy + suffix);
    {
        sql::Connection db(copy, sql::OpenOptions{sql::Access::ReadWrite});
        if (db.hasTable(QStringLiteral("attachment")))
            db.execute("UPDATE attachment SET filename = replace(filename, '~/Library/Messages/Attachments/', "
                       "'~/Library/SMS/Attachments/')");
        // Checkpointing and leaving WAL mode put every row into the single file that readFile
        // picks up.
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
        db.execute("PRAGMA journal_mode=DELETE");
    }
    // Read before scratch is removed at the end of the function.
    entries.append(BackupEntry{QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"), readFile(copy)});

    if (!attachments.isEmpty()) {
        // Absolute: the iterator gives paths as the folder was named, and a relative folder's
        // relative paths would not be relative to it.
        const QDir base(QFileInfo(attachments).absoluteFilePath());
        QDirIterator it(base.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        QStringList files;
        while (it.hasNext())
            files << base.relativeFilePath(it.next());
        // Sorted so that entry order does not depend on the directory listing order.
        files.sort();
        for (const QString& relative : files)
            entries.append(BackupEntry{QStringLiteral("MediaDomain"),
                                       QStringLiteral("Library/SMS/Attachments/") + relative,
                                       readFile(base.filePath(relative))});
    }
    return entries;
}

} // namespace trovane::testsupport
