/*
 * Turns an iPhone or iPad backup folder into a new case: the Messages database and the attachments
 * it names are copied, or decrypted for an encrypted backup, into a fresh owner-only case folder.
 * readLayout checks that the folder is a finished backup of iOS 10.2 or later and reads the device
 * description. For an encrypted backup, unlock derives the class keys from the password.
 * prepareManifest then puts a readable Manifest.db into a private work folder, where the Files
 * rows are looked up, and Extraction.take copies or decrypts each payload while fingerprinting
 * what it read. importBackup runs these steps in order, refuses a backup whose Manifest.db or
 * Status.plist changed meanwhile, then writes the audit log's import line before import.json. Any
 * throw removes the whole case folder.
 */
#include "backupimport.h"

#include "auditlog.h"
#include "sourcefingerprint.h"

#include "messages/namematch.h"

#include "platform/digest.h"
#include "platform/sqlite.h"

#include <plist/plist.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUuid>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace trovane {

BackupError::BackupError(Kind kind, const QString& message)
    : std::runtime_error(message.toStdString())
    , m_kind(kind)
{
}

// Gives the 40-digit lowercase hex name the backup stores a file under: the SHA-1 of
// "domain-relativePath", for example of "HomeDomain-Library/SMS/sms.db".
QString backupFileID(const QString& domain, const QString& relativePath)
{
    // The stored bytes exactly: no normalisation, or the name of the file would differ.
    return QString::fromLatin1(
        QCryptographicHash::hash((domain + u'-' + relativePath).toUtf8(), QCryptographicHash::Sha1).toHex());
}

namespace {

using Kind = BackupError::Kind;

// ---- Property lists (libplist) -----------------------------------------------------------------

struct PlistFree
{
    // Lets Plist own a parsed tree. plist_free frees the node and all of its children, so nodes
    // obtained through item or dereference are borrowed and never freed on their own.
    void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// 256 MiB, applied both to reading a description file and to parsing any property list.
constexpr qint64 maxPlistBytes = 256 << 20;

// The time of the last change of an open file, in whole Unix seconds.
Instant modifiedAt(int fd)
{
    // Reads the time from the open descriptor, so it belongs to the file actually read even if
    // something else is put at the path later. Nanoseconds are dropped, and on failure a default
    // Instant is returned.
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return {};
    return Instant{double(st.st_mtim.tv_sec)};
}

Instant modifiedAt(const QString& path)
{
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return Instant{double(st.st_mtim.tv_sec)};
}

// With `fingerprint`, what a record says of the file as read: path, SHA-256 and size of the bytes
// returned, and the modification time of the file as opened.
std::optional<QByteArray> readWhole(const QString& path, qint64 limit, SourceFile* fingerprint = nullptr)
{
    // Returns nothing for a missing path, a folder, an unopenable file, or one larger than
    // `limit`. The fingerprint hashes the bytes returned and so describes exactly what was read.
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly) || file.size() > limit)
        return std::nullopt;
    const Instant modified = modifiedAt(file.handle());
    QByteArray bytes = file.readAll();
    if (fingerprint) {
        Sha256 hash;
        hash.update(bytes.constData(), std::size_t(bytes.size()));
        *fingerprint = SourceFile{QFileInfo(path).absoluteFilePath(), hash.finish(), bytes.size(), modified};
    }
    return bytes;
}

Plist parsePlist(const QByteArray& bytes)
{
    // Empty or oversized input gives a null Plist. Parse failures are not reported here; callers
    // test for null and for the node type they expect.
    if (bytes.isEmpty() || bytes.size() > maxPlistBytes)
        return nullptr;
    plist_t node = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &node);
    return Plist(node);
}

// Null in, or no dictionary, gives null out, so lookups can be chained, as in item(item(archive,
// "$top"), "root"), and tested once at the end.
plist_t item(plist_t dict, const char* key)
{
    if (!dict || plist_get_node_type(dict) != PLIST_DICT)
        return nullptr;
    return plist_dict_get_item(dict, key);
}

QString stringOf(plist_t node)
{
    // A missing key or a value of another type gives an empty string; callers treat empty as
    // absent, as the `either` fallbacks in readLayout do.
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return {};
    char* text = nullptr;
    plist_get_string_val(node, &text);
    const QString out = QString::fromUtf8(text);
    free(text);
    return out;
}

std::optional<QByteArray> dataOf(plist_t node)
{
    // The optional tells a missing or mistyped value apart from data that is present but empty.
    if (!node || plist_get_node_type(node) != PLIST_DATA)
        return std::nullopt;
    char* data = nullptr;
    uint64_t length = 0;
    plist_get_data_val(node, &data, &length);
    QByteArray out(data, qsizetype(length));
    free(data);
    return out;
}

std::optional<quint64> uintOf(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_UINT)
        return std::nullopt;
    uint64_t value = 0;
    plist_get_uint_val(node, &value);
    return value;
}

std::optional<bool> boolOf(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_BOOLEAN)
        return std::nullopt;
    uint8_t value = 0;
    plist_get_bool_val(node, &value);
    return value != 0;
}

std::optional<Instant> dateOf(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_DATE)
        return std::nullopt;
    int32_t seconds = 0;
    int32_t micro = 0;
    // The result is floored to whole seconds, matching how the rest of the case stores times.
    plist_get_date_val(node, &seconds, &micro);
    // Property-list dates count from 2001-01-01 UTC.
    return Instant{std::floor(double(seconds) + 978307200.0)};
}

// ---- The file blob of a Manifest.db row (a keyed archive of an MBFile) -------------------------

struct FileBlob
{
    // Absent when the record gives no size; checkSize then skips its comparison.
    std::optional<quint64> size;
    quint64 mode = 0;
    std::optional<QByteArray> encryptionKey; // 4-byte class + 40-byte wrapped key
};

// Follows a UID reference into $objects; anything else is returned as it is.
plist_t dereference(plist_t objects, plist_t node)
{
    // A UID past the end of $objects gives null instead of an out-of-range read; a value that is
    // not a UID is already the object itself and passes through.
    if (!node || plist_get_node_type(node) != PLIST_UID)
        return node;
    uint64_t uid = 0;
    plist_get_uid_val(node, &uid);
    if (uid >= plist_array_get_size(objects))
        return nullptr;
    return plist_array_get_item(objects, uint32_t(uid));
}

// Decodes a keyed archive in which $top.root is a UID into $objects that leads to the file's
// dictionary, and each member may be a further UID. A missing EncryptionKey is normal for an
// unencrypted backup and leaves the optional empty. One that is present but holds no data makes
// the whole blob undecodable.
std::optional<FileBlob> parseFileBlob(const QByteArray& bytes)
{
    if (bytes.size() > (1 << 20))
        return std::nullopt;
    const Plist archive = parsePlist(bytes);
    plist_t objects = item(archive.get(), "$objects");
    if (!objects || plist_get_node_type(objects) != PLIST_ARRAY)
        return std::nullopt;
    plist_t root = dereference(objects, item(item(archive.get(), "$top"), "root"));
    if (!root || plist_get_node_type(root) != PLIST_DICT)
        return std::nullopt;
    FileBlob blob;
    blob.size = uintOf(dereference(objects, item(root, "Size")));
    blob.mode = uintOf(dereference(objects, item(root, "Mode"))).value_or(0);
    if (plist_t key = dereference(objects, item(root, "EncryptionKey"))) {
        // Inline data, or an NSData / NSMutableData object holding it.
        blob.encryptionKey = dataOf(key);
        if (!blob.encryptionKey)
            blob.encryptionKey = dataOf(dereference(objects, item(key, "NS.data")));
        if (!blob.encryptionKey)
            return std::nullopt;
    }
    return blob;
}

// ---- The key bag -------------------------------------------------------------------------------

struct KeybagClass
{
    quint32 protectionClass = 0;
    quint32 wrap = 0;
    quint32 keyType = 0;
    QByteArray wrappedKey;
};

struct Keybag
{
    // Used by the PBKDF2-SHA1 stage that produces the key unwrapping the class keys.
    QByteArray salt;
    quint32 iterations = 0;
    // When present, a PBKDF2-SHA256 stage runs first with these, and its output takes the
    // password's place in the SHA-1 stage.
    std::optional<QByteArray> dpsl;
    quint32 dpic = 0;
    std::vector<KeybagClass> classes;
};

// Callers always pass at least 4 bytes: an item header, or a value checked by `number`.
quint32 bigEndian32(const QByteArray& value)
{
    const auto* b = reinterpret_cast<const unsigned char*>(value.constData());
    return quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | quint32(b[3]);
}

// The protection class leads a wrapped key in little-endian order: bytes 03 00 00 00 name class 3.
quint32 littleEndian32(const QByteArray& value)
{
    const auto* b = reinterpret_cast<const unsigned char*>(value.constData());
    return quint32(b[3]) << 24 | quint32(b[2]) << 16 | quint32(b[1]) << 8 | quint32(b[0]);
}

// Returns instead of throwing, so call sites read `throw damagedKeybag(...)` and the compiler sees
// that the path ends.
BackupError damagedKeybag(const QString& why)
{
    return BackupError(Kind::damaged, QStringLiteral("The backup's key bag (in Manifest.plist) is damaged: ") + why +
                                          u'.');
}

// Reads a sequence of items, each a 4-byte tag, a 4-byte big-endian length and then the value. The
// first UUID belongs to the bag itself, and each later UUID starts a new class that the CLAS,
// WRAP, KTYP and WPKY tags that follow fill in. Bag-level tags count only before the second UUID;
// after it they fall into the class branch and are ignored, as are unknown tags.
Keybag parseKeybag(const QByteArray& bytes)
{
    Keybag bag;
    int uuids = 0;
    KeybagClass* current = nullptr;
    qsizetype at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 8)
            throw damagedKeybag(QStringLiteral("it ends inside an item"));
        const QByteArray tag = bytes.mid(at, 4);
        const quint32 length = bigEndian32(bytes.mid(at + 4, 4));
        at += 8;
        // The length is compared as unsigned with what remains, so a length past the end throws
        // instead of letting mid() return a silently shortened value.
        if (length > quint32(bytes.size() - at))
            throw damagedKeybag(QStringLiteral("the item %1 runs past its end").arg(QString::fromLatin1(tag.toHex())));
        const QByteArray value = bytes.mid(at, length);
        at += length;
        const auto number = [&]() -> quint32 {
            if (value.size() != 4)
                throw damagedKeybag(QStringLiteral("a number is not 4 bytes long"));
            return bigEndian32(value);
        };
        if (tag == "UUID") {
            if (++uuids > 1) {
                bag.classes.emplace_back();
                current = &bag.classes.back();
            }
        } else if (current) {
            if (tag == "CLAS")
                current->protectionClass = number();
            else if (tag == "WRAP")
                current->wrap = number();
            else if (tag == "KTYP")
                current->keyType = number();
            else if (tag == "WPKY")
                current->wrappedKey = value;
        } else if (tag == "SALT") {
            bag.salt = value;
        } else if (tag == "ITER") {
            bag.iterations = number();
        } else if (tag == "DPSL") {
            bag.dpsl = value;
        } else if (tag == "DPIC") {
            bag.dpic = number();
        }
    }
    return bag;
}

// ---- Reading the backup folder -----------------------------------------------------------------

struct Layout
{
    // Paths of payloads are built on this uncanonical form; `canonical` is used only for the
    // containment test.
    QString folder;    // as given, without a trailing slash
    QString canonical; // with links resolved, for the inside-the-backup test
    BackupSource source;
    // Kept parsed because unlock reads BackupKeyBag and prepareManifest reads ManifestKey from it
    // later.
    Plist manifestPlist;
    QByteArray manifestPlistBytes;
    QByteArray statusBytes;
    // The backup's own description files as read whole: Manifest.plist, Info.plist, Status.plist.
    QList<SourceFile> described;
};

QString display(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QString snapshotState(const QByteArray& statusBytes)
{
    const Plist status = parsePlist(statusBytes);
    return stringOf(item(status.get(), "SnapshotState"));
}

// Checks in a fixed order, so each kind of bad folder gets its own error: no folder, the pre-iOS
// 10 layout, no index files, an unreadable Info.plist or Manifest.plist, an unfinished snapshot,
// and a missing IsEncrypted. Device fields come from Info.plist first, then from Manifest.plist's
// Lockdown dictionary; the name, for example, tries "Device Name", then "Display Name", then
// "DeviceName".
Layout readLayout(const QString& given)
{
    Layout layout;
    layout.folder = QDir::cleanPath(given);
    const QFileInfo info(layout.folder);
    if (!info.isDir())
        throw BackupError(Kind::notABackup, QStringLiteral("No folder found at %1.").arg(display(layout.folder)));
    layout.canonical = info.canonicalFilePath();
    const QDir dir(layout.folder);

    if (dir.exists(QStringLiteral("Manifest.mbdb")) && !dir.exists(QStringLiteral("Manifest.db")))
        throw BackupError(Kind::oldLayout,
                          QStringLiteral("The backup in %1 was made by iOS 9 or earlier (it has a Manifest.mbdb). "
                                         "Trovane reads backups made by iOS 10.2 or later: make a new backup of "
                                         "the device and import that.")
                              .arg(display(layout.folder)));
    if (!dir.exists(QStringLiteral("Manifest.db")) || !dir.exists(QStringLiteral("Manifest.plist")))
        throw BackupError(Kind::notABackup,
                          QStringLiteral("%1 is not an iPhone or iPad backup: it has no Manifest.db and "
                                         "Manifest.plist. Choose the folder that holds them (its name is "
                                         "the device's identifier).")
                              .arg(display(layout.folder)));

    SourceFile infoRead, manifestRead, statusRead;
    const auto infoBytes = readWhole(dir.filePath(QStringLiteral("Info.plist")), maxPlistBytes, &infoRead);
    const Plist infoPlist = infoBytes ? parsePlist(*infoBytes) : nullptr;
    if (!infoPlist || plist_get_node_type(infoPlist.get()) != PLIST_DICT)
        throw BackupError(Kind::damaged, QStringLiteral("The backup's Info.plist is missing or is not a property "
                                                        "list, so the device cannot be named."));
    const auto manifestBytes = readWhole(dir.filePath(QStringLiteral("Manifest.plist")), maxPlistBytes, &manifestRead);
    layout.manifestPlist = manifestBytes ? parsePlist(*manifestBytes) : nullptr;
    if (!layout.manifestPlist || plist_get_node_type(layout.manifestPlist.get()) != PLIST_DICT)
        throw BackupError(Kind::damaged, QStringLiteral("The backup's Manifest.plist is not a property list."));
    // manifestBytes must be present here, since a null parse would have thrown above.
    layout.manifestPlistBytes = *manifestBytes;

    // A backup still being written (or one whose writing stopped) would be read half old, half new.
    layout.statusBytes =
        readWhole(dir.filePath(QStringLiteral("Status.plist")), maxPlistBytes, &statusRead).value_or(QByteArray());
    const QString state = snapshotState(layout.statusBytes);
    if (state != u"finished")
        throw BackupError(Kind::incomplete,
                          (state.isEmpty()
                               ? QStringLiteral("The backup in %1 is not complete (its Status.plist is missing or "
                                                "unreadable).")
                                     .arg(display(layout.folder))
                               : QStringLiteral("The backup in %1 is not complete (its Status.plist says “%2”).")
                                     .arg(display(layout.folder), state)) +
                              QStringLiteral(" It may still be being written: wait until the backup has finished, "
                                             "or make it again."));

    plist_t infoDict = infoPlist.get();
    plist_t lockdown = item(layout.manifestPlist.get(), "Lockdown");
    // Empty counts as absent, so the first non-empty value wins.
    const auto either = [](const QString& a, const QString& b) { return a.isEmpty() ? b : a; };
    BackupSource& source = layout.source;
    source.deviceName = either(either(stringOf(item(infoDict, "Device Name")), stringOf(item(infoDict, "Display Name"))),
                               stringOf(item(lockdown, "DeviceName")));
    source.productType = either(stringOf(item(infoDict, "Product Type")), stringOf(item(lockdown, "ProductType")));
    source.systemVersion =
        either(stringOf(item(infoDict, "Product Version")), stringOf(item(lockdown, "ProductVersion")));
    source.serialNumber = either(stringOf(item(infoDict, "Serial Number")), stringOf(item(lockdown, "SerialNumber")));
    source.identifier = either(either(stringOf(item(infoDict, "Unique Identifier")),
                                      stringOf(item(infoDict, "Target Identifier"))),
                               stringOf(item(lockdown, "UniqueDeviceID")));
    source.backupDate = dateOf(item(infoDict, "Last Backup Date"));
    if (!source.backupDate)
        source.backupDate = dateOf(item(layout.manifestPlist.get(), "Date"));
    const auto encrypted = boolOf(item(layout.manifestPlist.get(), "IsEncrypted"));
    if (!encrypted)
        throw BackupError(Kind::damaged, QStringLiteral("The backup's Manifest.plist does not say whether the "
                                                        "backup is encrypted (IsEncrypted is missing)."));
    source.encrypted = *encrypted;
    // The order, Manifest.plist, Info.plist and then Status.plist, is the order these files are
    // recorded in after the index.
    layout.described = {manifestRead, infoRead, statusRead};
    return layout;
}

// ---- Files inside the backup -------------------------------------------------------------------

bool isFileID(const QString& id)
{
    // Exactly 40 lowercase hex digits; uppercase letters, '/' and '.' are all refused, so an id
    // can never lead out of its subfolder when a path is built from it.
    if (id.size() != 40)
        return false;
    return std::all_of(id.begin(), id.end(), [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

// The payload of a row, checked to be a regular file inside the backup. Absent when there is none.
std::optional<QString> payloadPath(const Layout& layout, const QString& fileID)
{
    // A malformed id is damage and throws, while a payload that is simply absent, neither a file
    // nor a link, returns nothing. A link must resolve inside the backup: a dangling link has an
    // empty canonical path and throws too. The path returned is the uncanonical one under the
    // backup folder, for example "ab/ab12…" for an id starting "ab".
    if (!isFileID(fileID))
        throw BackupError(Kind::damaged,
                          QStringLiteral("The backup's Manifest.db names a file “%1”, which is not a file name "
                                         "of a backup.")
                              .arg(fileID));
    const QString stored = fileID.left(2) + u'/' + fileID;
    const QString path = layout.folder + u'/' + stored;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || !canonical.startsWith(layout.canonical + u'/'))
        throw BackupError(Kind::damaged,
                          QStringLiteral("The backup's file %1 leads outside the backup folder (a link); such a "
                                         "backup is not read.")
                              .arg(stored));
    struct stat st{};
    if (::stat(QFile::encodeName(canonical).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        throw BackupError(Kind::damaged, QStringLiteral("The backup's file %1 is not a regular file.").arg(stored));
    return path;
}

// Writes a new file (never one that exists, never through a link), readable by its owner only.
class NewFile
{
public:
    // O_EXCL fails if anything exists at the path, and O_NOFOLLOW fails if the path is a link. The
    // mode 0600 can only be narrowed by the umask.
    explicit NewFile(const QString& path)
        : m_path(path)
    {
        m_fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd < 0)
            throw FileError(errno, QStringLiteral("create"), path);
    }
    ~NewFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Loops until everything is written, because write may take fewer bytes than asked; a call
    // interrupted by a signal is retried.
    void write(const char* data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t n = ::write(m_fd, data, size);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw FileError(errno, QStringLiteral("write"), m_path);
            }
            data += n;
            size -= std::size_t(n);
        }
    }
    // The descriptor is marked closed before closing, so the destructor never closes it a second
    // time, even when close fails.
    void close()
    {
        const int fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0)
            throw FileError(errno, QStringLiteral("write"), m_path);
    }

private:
    QString m_path;
    int m_fd = -1;
};

// A reader that hashes what passes through it, so an encrypted file is read once for both.
class HashingReader final : public FileReader
{
public:
    // Hashes the bytes as read from the backup, the cipher text for an encrypted file, so the
    // fingerprint is of the file as stored and not of the decrypted copy.
    explicit HashingReader(std::unique_ptr<FileReader> inner)
        : m_inner(std::move(inner))
    {
    }
    std::size_t read(char* buffer, std::size_t capacity) override
    {
        const std::size_t n = m_inner->read(buffer, capacity);
        m_hash.update(buffer, n);
        return n;
    }
    // Ends the hash: call once, after the last read.
    QString hex() { return m_hash.finish(); }
    // The number of bytes that have passed through the reader so far.
    qint64 bytes() const { return m_hash.byteCount(); }

private:
    std::unique_ptr<FileReader> m_inner;
    Sha256 m_hash;
};

struct ManifestRow
{
    QString fileID;
    QString domain;
    QString relativePath;
    // Only rows whose flags are 1 are taken for the database and its companions or chosen as
    // attachments.
    qint64 flags = 0;
    // Empty when the row has no blob; such a row then fails to decode in take.
    QByteArray blob;
};

// What taking one file out of the backup found.
struct Taken
{
    // Its sha256 and size are those of the stored payload, which for an encrypted backup is the
    // cipher text.
    BackupSourceFile source;
    SourceFile read; // with a fingerprint: the payload as read, for the record's source files
    // The size of what was written to the target, the decrypted size when the backup is encrypted;
    // checkSize compares it with the record.
    qint64 plainBytes = 0;
};

class Extraction
{
public:
    // Owns the class keys from here on; the layout, file system and manager are referenced and
    // must outlive the extraction.
    Extraction(const Layout& layout, const FileSystem& files, const ImportManager& manager,
               std::map<quint32, SecretBytes> classKeys)
        : m_layout(layout)
        , m_files(files)
        , m_manager(manager)
        , m_classKeys(std::move(classKeys))
    {
    }

    bool encrypted() const { return m_layout.source.encrypted; }

    // Copies or decrypts the payload of `row` to `target`. Absent when the backup lacks the
    // payload; throws BackupError for a damaged one. With `fingerprint`, the payload's own SHA-256.
    std::optional<Taken> take(const ManifestRow& row, const QString& target, bool fingerprint,
                              QStringList& warnings) const
    {
        // Resolves and checks the payload path first, so a missing payload returns nothing before
        // the record is decoded.
        const auto path = payloadPath(m_layout, row.fileID);
        if (!path)
            return std::nullopt;
        const auto blob = parseFileBlob(row.blob);
        if (!blob)
            throw BackupError(Kind::damaged,
                              QStringLiteral("The backup's record of %1 is damaged (its file description does "
                                             "not decode).")
                                  .arg(row.relativePath));
        Taken taken;
        taken.source.relativePath = row.relativePath;
        taken.source.storedPath = row.fileID.left(2) + u'/' + row.fileID;
        if (encrypted()) {
            // Length 44 is the 4-byte class and the 40-byte wrapped key; any other length cannot
            // be unwrapped.
            if (!blob->encryptionKey || blob->encryptionKey->size() != 44)
                throw BackupError(Kind::damaged,
                                  QStringLiteral("The backup's record of %1 has no usable encryption key.")
                                      .arg(row.relativePath));
            const quint32 cls = littleEndian32(blob->encryptionKey->left(4));
            const auto classKey = m_classKeys.find(cls);
            // Classes that unlock skipped have no key in the map and end up here as unsupported,
            // not as damaged.
            if (classKey == m_classKeys.end())
                throw BackupError(Kind::unsupported,
                                  QStringLiteral("%1 is protected with class %2, whose key this backup does not "
                                                 "give with a password.")
                                      .arg(row.relativePath)
                                      .arg(cls));
            const auto fileKey = backupcrypto::aesUnwrap(classKey->second.bytes(), blob->encryptionKey->mid(4));
            if (!fileKey)
                throw BackupError(Kind::damaged, QStringLiteral("The backup's key of %1 does not unwrap: the "
                                                                "record is damaged.")
                                                     .arg(row.relativePath));
            const Instant modified = modifiedAt(*path);
            HashingReader reader(m_files.openForReading(*path));
            // The target is created before decryption. If anything then throws, the partly written
            // file is removed with the case folder by importBackup.
            NewFile out(target);
            const auto plain = backupcrypto::decryptCbcStream(
                fileKey->bytes(), reader, [&](const char* data, std::size_t size) { out.write(data, size); });
            // Closed before the result is checked, so a failed final write is reported and the
            // descriptor is released on both paths.
            out.close();
            if (!plain)
                throw BackupError(Kind::damaged, QStringLiteral("The backup's file %1 (%2) is truncated or "
                                                                "damaged: it does not decrypt.")
                                                     .arg(taken.source.storedPath, row.relativePath));
            taken.plainBytes = *plain;
            taken.source.sha256 = reader.hex();
            taken.source.size = reader.bytes();
            taken.read = SourceFile{QFileInfo(*path).absoluteFilePath(), taken.source.sha256, taken.source.size,
                                    modified};
        } else {
            // The fingerprint is filled only when asked for; otherwise `taken.read` and the sha256
            // stay default.
            SourceFingerprint read(QFileInfo(*path).absoluteFilePath());
            m_files.copyFile(*path, target, fingerprint ? &read : nullptr);
            // The plain size is measured from the copy; if it cannot be read it counts as 0, which
            // fails checkSize against any positive recorded size.
            taken.plainBytes = m_files.fileSize(target).value_or(0);
            taken.source.size = taken.plainBytes;
            if (fingerprint) {
                taken.read = read.finish();
                taken.source.sha256 = taken.read.sha256;
            }
        }
        checkSize(*blob, taken, row.relativePath, warnings);
        return taken;
    }

private:
    // The recorded size is advisory (real backups record some databases shorter than they are),
    // but content shorter than recorded means bytes were lost.
    static void checkSize(const FileBlob& blob, const Taken& taken, const QString& name, QStringList& warnings)
    {
        // With a record of 1000 bytes, 900 bytes read throws as truncated, and 1100 bytes read
        // adds a warning and keeps the file.
        if (!blob.size || qint64(*blob.size) == taken.plainBytes)
            return;
        if (qint64(*blob.size) > taken.plainBytes)
            throw BackupError(Kind::damaged,
                              QStringLiteral("The backup's file %1 (%2) holds %3 bytes, fewer than the %4 its "
                                             "record gives: it is truncated.")
                                  .arg(taken.source.storedPath, name)
                                  .arg(taken.plainBytes)
                                  .arg(qint64(*blob.size)));
        warnings << QStringLiteral("%1 holds %2 bytes, more than the %3 its record gives; all were taken.")
                        .arg(name)
                        .arg(taken.plainBytes)
                        .arg(qint64(*blob.size));
    }

    const Layout& m_layout;
    const FileSystem& m_files;
    const ImportManager& m_manager;
    std::map<quint32, SecretBytes> m_classKeys;
};

// Derives the key that opens the class keys, then unwraps every class it can. When DPSL is
// present, PBKDF2-SHA256 runs over DPSL and DPIC, and its 32 bytes become the password of the
// PBKDF2-SHA1 stage over SALT and ITER; otherwise the SHA-1 stage alone runs on the password.
// Progress is reported only through the SHA-256 stage, or jumps to 1.0.
std::map<quint32, SecretBytes> unlock(const Layout& layout, const SecretBytes& password,
                                      const std::function<void(double)>& progress)
{
    const auto bagBytes = dataOf(item(layout.manifestPlist.get(), "BackupKeyBag"));
    if (!bagBytes)
        throw damagedKeybag(QStringLiteral("it is missing"));
    const Keybag bag = parseKeybag(*bagBytes);
    // Real backups use 10,000,000 and 10,000; a count far beyond would only hold the import up.
    if (bag.salt.isEmpty() || bag.iterations == 0 || bag.iterations > 10'000'000)
        throw damagedKeybag(QStringLiteral("its salt or iteration count is missing or out of range"));
    // Bounds the first stage's count as well, with 100,000,000 as its ceiling.
    if (bag.dpsl && (bag.dpsl->isEmpty() || bag.dpic == 0 || bag.dpic > 100'000'000))
        throw damagedKeybag(QStringLiteral("its second salt or iteration count is missing or out of range"));

    SecretBytes passcodeKey;
    if (bag.dpsl) {
        const SecretBytes first = backupcrypto::pbkdf2Sha256(password.bytes(), *bag.dpsl, bag.dpic, 32, progress);
        passcodeKey = backupcrypto::pbkdf2Sha1(first.bytes(), bag.salt, bag.iterations, 32);
    } else {
        passcodeKey = backupcrypto::pbkdf2Sha1(password.bytes(), bag.salt, bag.iterations, 32);
        if (progress)
            progress(1.0);
    }

    std::map<quint32, SecretBytes> keys;
    bool unlockedOne = false;
    for (const KeybagClass& entry : bag.classes) {
        // Bit 1: wrapped with the password's key. Bit 0 as well: also with the device's own key,
        // which never leaves the device, so such classes cannot be opened here.
        if (!(entry.wrap & 2) || entry.wrap != 2 || entry.keyType != 0)
            continue;
        // A 40-byte wrapped key unwraps to a 32-byte AES-256 key.
        if (entry.wrappedKey.size() != 40)
            throw damagedKeybag(QStringLiteral("the key of class %1 is not 40 bytes").arg(entry.protectionClass));
        auto key = backupcrypto::aesUnwrap(passcodeKey.bytes(), entry.wrappedKey);
        if (!key) {
            // The only check of a password is whether the first key it opens unwraps intact.
            if (!unlockedOne)
                throw BackupError(Kind::wrongPassword,
                                  QStringLiteral("The password is not the one this backup was encrypted with."));
            throw damagedKeybag(QStringLiteral("the key of class %1 does not unwrap with the password that "
                                               "opened the others")
                                    .arg(entry.protectionClass));
        }
        unlockedOne = true;
        // Keyed by protection class, the number that take and prepareManifest read from the first
        // 4 bytes of a wrapped key.
        keys.emplace(entry.protectionClass, std::move(*key));
    }
    if (!unlockedOne)
        throw damagedKeybag(QStringLiteral("it holds no key that a password opens"));
    return keys;
}

// The 16-byte SQLite header, trailing zero byte included; the explicit length keeps that zero.
const QByteArray sqliteMagic("SQLite format 3\0", 16);

// False for an unreadable or shorter file as well as for other content.
bool startsWithSqliteMagic(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(16) == sqliteMagic;
}

// Manifest.db into the private work folder: decrypted, or copied with its companions. Returns the
// files as read, fingerprinted in the same pass.
QList<SourceFile> prepareManifest(const Layout& layout, const FileSystem& files,
                                  const std::map<quint32, SecretBytes>& keys, const QString& target)
{
    // An unencrypted Manifest.db is copied together with any -wal and -shm beside it, each
    // fingerprinted. An encrypted one is decrypted alone with the key that ManifestKey wraps.
    // Either way the result must start with the SQLite header.
    const QString source = layout.folder + QStringLiteral("/Manifest.db");
    if (!QFileInfo(source).isFile())
        throw BackupError(Kind::damaged, QStringLiteral("The backup's Manifest.db is not a regular file."));
    QList<SourceFile> read;
    if (!layout.source.encrypted) {
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            // Only the companions are optional; the main file, with the empty suffix, is always
            // copied.
            if (!suffix.isEmpty() && !QFileInfo(source + suffix).isFile())
                continue;
            SourceFingerprint fingerprint(QFileInfo(source + suffix).absoluteFilePath());
            files.copyFile(source + suffix, target + suffix, &fingerprint);
            read.append(fingerprint.finish());
        }
        if (!startsWithSqliteMagic(target))
            throw BackupError(Kind::damaged, QStringLiteral("The backup's Manifest.db is not a database: it is "
                                                            "damaged, or the backup is still being written."));
        return read;
    }
    const auto manifestKey = dataOf(item(layout.manifestPlist.get(), "ManifestKey"));
    if (!manifestKey) {
        // A readable SQLite header without a ManifestKey means the database was never encrypted
        // separately, which the message puts down to an older scheme; otherwise the backup is
        // damaged.
        if (startsWithSqliteMagic(source))
            throw BackupError(Kind::unsupported,
                              QStringLiteral("This encrypted backup was made by iOS 10.0 or 10.1, whose encryption "
                                             "Trovane does not read. Make a new backup of the device and import "
                                             "that."));
        throw BackupError(Kind::damaged, QStringLiteral("The backup's Manifest.plist has no ManifestKey, so its "
                                                        "Manifest.db cannot be decrypted."));
    }
    if (manifestKey->size() != 44)
        throw BackupError(Kind::damaged, QStringLiteral("The backup's ManifestKey is not 44 bytes long."));
    // ManifestKey has the same form as a file's key: a 4-byte little-endian class, then 40 wrapped
    // bytes.
    const auto classKey = keys.find(littleEndian32(manifestKey->left(4)));
    if (classKey == keys.end())
        throw BackupError(Kind::damaged, QStringLiteral("The backup's ManifestKey names a protection class the "
                                                        "key bag does not open."));
    const auto dbKey = backupcrypto::aesUnwrap(classKey->second.bytes(), manifestKey->mid(4));
    if (!dbKey)
        throw BackupError(Kind::damaged, QStringLiteral("The backup's ManifestKey does not unwrap: Manifest.plist "
                                                        "is damaged or belongs to another backup."));
    const Instant modified = modifiedAt(source);
    HashingReader reader(files.openForReading(source));
    NewFile out(target);
    const auto plain = backupcrypto::decryptCbcStream(
        dbKey->bytes(), reader, [&](const char* data, std::size_t size) { out.write(data, size); });
    out.close();
    if (!plain || !startsWithSqliteMagic(target))
        throw BackupError(Kind::damaged, QStringLiteral("The backup's Manifest.db does not decrypt to a database: "
                                                        "it is damaged, or the backup is still being written."));
    // The fingerprint is of the encrypted file as stored, taken in the same pass as the
    // decryption.
    read.append(SourceFile{QFileInfo(source).absoluteFilePath(), reader.hex(), reader.bytes(), modified});
    return read;
}

QString attachmentsPrefix()
{
    return QStringLiteral("Library/SMS/Attachments/");
}

// The backup's relative path of an attachment recorded on the device, or absent when it is not
// under the Messages attachments folder.
std::optional<QString> attachmentRelativePath(const QString& recorded)
{
    // Strips at most one device prefix: "~/Library/SMS/Attachments/ab/IMG.jpg" becomes
    // "Library/SMS/Attachments/ab/IMG.jpg". A path outside the attachments folder gives nothing.
    QString path = recorded;
    for (const QString& prefix : {QStringLiteral("~/"), QStringLiteral("/private/var/mobile/"),
                                 QStringLiteral("/var/mobile/")}) {
        if (path.startsWith(prefix)) {
            path = path.mid(prefix.size());
            break;
        }
    }
    if (!path.startsWith(attachmentsPrefix()))
        return std::nullopt;
    const QStringList parts = path.mid(attachmentsPrefix().size()).split(u'/');
    // Empty, "." and ".." components and zero characters are refused, so the path cannot leave
    // Attachments when it is joined onto the case folder; a trailing '/' leaves an empty component
    // and is refused too.
    for (const QString& part : parts)
        if (part.isEmpty() || part == u"." || part == u".." || part.contains(QChar(0)))
            return std::nullopt;
    return path;
}

struct FileStamp
{
    // -1 marks a failed stat, so two failed stats compare equal.
    qint64 size = -1;
    qint64 modified = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const QString& path)
{
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    // Nanoseconds since the epoch: 12 seconds and 5 nanoseconds give 12000000005.
    return FileStamp{qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// A refresh reads the backup folder a case was made from; the folder may since hold a backup of
// another device (a backup folder is named by the device, but can be moved, renamed or replaced).
void checkSameDevice(const BackupSource& now, const BackupSource& recorded, const QString& folder)
{
    // An undecided answer (nullopt) is refused like a different device, with its own explanation.
    const std::optional<bool> same = recorded.sameDevice(now);
    if (same == true)
        return;
    if (same == false)
        throw BackupError(Kind::otherDevice,
                          QStringLiteral("The backup in %1 is of another device: %2. This case was made from a "
                                         "backup of %3. A refresh never puts one device’s messages in place of "
                                         "another’s: nothing was imported, and this case is unchanged. To keep "
                                         "both, import that backup as a case of its own with “Import an iPhone "
                                         "backup…”.")
                              .arg(display(folder), now.deviceIdentity(), recorded.deviceIdentity()));
    throw BackupError(Kind::otherDevice,
                      QStringLiteral("The backup in %1 (%2) cannot be shown to be of the device this case was made "
                                     "from (%3): the two records do not both name the device’s identifier or serial "
                                     "number. Nothing was imported, and this case is unchanged. To keep both, import "
                                     "that backup as a case of its own with “Import an iPhone backup…”.")
                          .arg(display(folder), now.deviceIdentity(), recorded.deviceIdentity()));
}

} // namespace

// Reads only the description files, so a refresh can be refused before any password is asked for.
BackupSummary BackupImporter::requireSameDevice(const QString& folder, const BackupSource& recorded) const
{
    Layout layout = readLayout(folder);
    checkSameDevice(layout.source, recorded, layout.folder);
    return BackupSummary{std::move(layout.source)};
}

BackupImporter::BackupImporter(const ImportManager& manager, const FileSystem& files)
    : m_manager(manager)
    , m_files(files)
{
}

// Goes through the same layout checks as an import, so an unfinished or unreadable backup is
// reported here already.
BackupSummary BackupImporter::inspect(const QString& folder) const
{
    return BackupSummary{readLayout(folder).source};
}

// Runs the whole import into a new case folder and returns its record. The password is taken by
// value so it can be wiped here, right after key derivation, instead of being held through the
// long extraction.
ImportRecord BackupImporter::importBackup(const QString& folder, SecretBytes password,
                                          const std::function<void(double)>& progress,
                                          const std::optional<BackupSource>& sameDeviceAs) const
{
    Layout layout = readLayout(folder);
    if (sameDeviceAs)
        checkSameDevice(layout.source, *sameDeviceAs, layout.folder);
    if (layout.source.encrypted && password.isEmpty())
        throw BackupError(Kind::passwordNeeded,
                          QStringLiteral("This backup is encrypted: enter the password that was chosen when "
                                         "encrypted backups were turned on."));
    // Taken before anything is read from the backup and compared after everything has been, to
    // detect a backup written to in between.
    const FileStamp manifestBefore = stampOf(layout.folder + QStringLiteral("/Manifest.db"));

    std::map<quint32, SecretBytes> keys;
    if (layout.source.encrypted)
        keys = unlock(layout, password, progress);
    // Wiped before any file is read; only the class keys remain.
    password.clear();

    ImportRecord record;
    record.id = QUuid::createUuid();
    const QString root = m_manager.casesRoot();
    if (root.isEmpty())
        throw ImportError::copyFailed(QStringLiteral("the application data folder cannot be found or created"));
    const QString caseFolder = root + u'/' + record.idText();
    const QString work = caseFolder + QStringLiteral("/.backup-index");
    const QString copy = caseFolder + u'/' + record.storedFilename;

    try {
        m_files.createFolders(root);
        // The case folder and the work folder inside it are the owner's alone: the decrypted index
        // and database live there and nowhere else.
        if (::mkdir(QFile::encodeName(caseFolder).constData(), 0700) != 0)
            throw FileError(errno, QStringLiteral("create the folder"), caseFolder);
        if (::mkdir(QFile::encodeName(work).constData(), 0700) != 0)
            throw FileError(errno, QStringLiteral("create the folder"), work);

        BackupSource& source = layout.source;
        const QString manifestCopy = work + QStringLiteral("/Manifest.db");
        // Every file the case is made from, fingerprinted from the bytes read: the Messages
        // database's files first, then the backup's index and description files. Attachments are
        // not among them (the export's annex fingerprints each file it shows).
        QList<SourceFile> databaseRead;
        // Its rows are recorded under their file names for both the relative and the stored path,
        // since these files sit at the top of the backup.
        QList<SourceFile> indexRead = prepareManifest(layout, m_files, keys, manifestCopy);
        indexRead += layout.described;
        for (const SourceFile& file : std::as_const(indexRead)) {
            const QString name = QFileInfo(file.path).fileName();
            source.files.append(BackupSourceFile{name, name, file.sha256, file.sizeBytes});
        }

        // The keys move into the extraction; `keys` is empty from here on.
        const Extraction extraction(layout, m_files, m_manager, std::move(keys));
        {
            std::unique_ptr<sql::Connection> manifest;
            try {
                // Opening the database and one query over Files turn a decrypted file that is not
                // a usable index into a "damaged" error.
                manifest = std::make_unique<sql::Connection>(manifestCopy);
                manifest->execute("SELECT count(*) FROM Files");
            } catch (const sql::Error& e) {
                throw BackupError(Kind::damaged,
                                  QStringLiteral("The backup's Manifest.db cannot be read: %1").arg(e.what()));
            }
            // Columns in the order both SELECTs give them; a row without a blob gets empty bytes,
            // which take reports as damaged.
            const auto rowOf = [](const sql::Row& r) {
                return ManifestRow{r.text(0), r.text(1), r.text(2), r.int64(3), r.optBlob(4).value_or(QByteArray())};
            };
            auto lookup = manifest->prepare("SELECT fileID, domain, relativePath, flags, file FROM Files "
                                            "WHERE domain = ? AND relativePath = ?");
            // Takes the first matching row in HomeDomain, or nothing.
            const auto find = [&](const QString& path) -> std::optional<ManifestRow> {
                lookup.bindAll({QStringLiteral("HomeDomain"), path});
                if (!lookup.step())
                    return std::nullopt;
                return rowOf(lookup.row());
            };

            const auto database = find(QStringLiteral("Library/SMS/sms.db"));
            // A row that exists but is not flagged 1 counts the same as no row.
            if (!database || database->flags != 1)
                throw BackupError(Kind::noMessages,
                                  QStringLiteral("The backup holds no Messages database (Library/SMS/sms.db): "
                                                 "Messages may be kept in iCloud only, or the backup is partial."));
            const auto taken = extraction.take(*database, copy, true, source.warnings);
            if (!taken)
                throw BackupError(Kind::damaged,
                                  QStringLiteral("The backup lists the Messages database, but its file %1 is "
                                                 "missing from the backup folder.")
                                      .arg(database->fileID.left(2) + u'/' + database->fileID));
            source.files.append(taken->source);
            databaseRead.append(taken->read);
            // The companions are optional: a missing row is skipped, and a listed but absent
            // payload only adds a warning.
            for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
                const auto companion = find(QStringLiteral("Library/SMS/sms.db") + suffix);
                if (!companion || companion->flags != 1)
                    continue;
                if (const auto part = extraction.take(*companion, copy + suffix, true, source.warnings)) {
                    source.files.append(part->source);
                    databaseRead.append(part->read);
                } else {
                    source.warnings << QStringLiteral("Library/SMS/sms.db%1 is listed but missing from the backup; "
                                                      "the database was read without it.")
                                           .arg(suffix);
                }
            }

            // Runs before the copied database is opened below to read the attachment names.
            m_manager.stabilize(copy);

            // The attachments the messages name, in one pass over the index's attachment rows.
            QHash<QString, ManifestRow> media;
            // Files by their path apart from letter case and Unicode form: the database and the
            // index may spell a name differently (see namematch.h).
            QHash<QString, QStringList> alike;
            // Since '0' is the character after '/', this range holds exactly the relative paths
            // that start with the attachments prefix.
            auto range = manifest->prepare("SELECT fileID, domain, relativePath, flags, file FROM Files "
                                           "WHERE domain = 'MediaDomain' AND relativePath >= ? AND relativePath < ?");
            range.bindAll({attachmentsPrefix(), QStringLiteral("Library/SMS/Attachments0")});
            while (range.step()) {
                ManifestRow row = rowOf(range.row());
                // Every row goes into `media` for exact lookups, but only rows flagged 1 become
                // candidates in `alike`.
                if (row.flags == 1)
                    alike[caselessKey(row.relativePath)].append(row.relativePath);
                media.insert(row.relativePath, std::move(row));
            }
            QStringList recorded;
            {
                sql::Connection messages(copy);
                if (messages.hasTable(QStringLiteral("attachment"))) {
                    // Each recorded name is handled once and in a fixed order, so counts and
                    // warnings come out the same on every run.
                    auto names = messages.prepare("SELECT DISTINCT filename FROM attachment WHERE filename IS NOT "
                                                  "NULL ORDER BY filename");
                    while (names.step())
                        recorded << names.row().text(0);
                }
            }
            const QString attachments = caseFolder + QStringLiteral("/Attachments");
            for (const QString& name : recorded) {
                const auto relative = attachmentRelativePath(name);
                if (!relative)
                    continue;
                // The file named exactly; else every file whose name differs only in letter case or
                // form, each under its own name, so that the case's lookup chooses among them as it
                // does in a copied folder, and says which it used, or that it could not choose.
                QStringList paths;
                // The exact name counts only if its row is flagged 1. Otherwise every name alike
                // is a candidate, provided it passes the same path checks as a recorded name.
                if (const auto row = media.constFind(*relative); row != media.cend() && row->flags == 1)
                    paths << *relative;
                else
                    for (const QString& path : alike.value(caselessKey(*relative)))
                        if (attachmentRelativePath(path) == path)
                            paths << path;
                // Sorted so the candidates are copied and listed in a fixed order.
                std::sort(paths.begin(), paths.end());
                if (paths.isEmpty()) {
                    ++source.attachmentsMissing;
                    continue;
                }
                if (paths != QStringList{*relative})
                    source.warnings << QStringLiteral("The messages record the attachment %1; the backup holds %2 "
                                                      "under a name that differs in letter case or Unicode form.")
                                           .arg(*relative, paths.join(QStringLiteral(" and ")));
                bool copied = false;
                for (const QString& path : paths) {
                    // Drops the prefix: "Library/SMS/Attachments/ab/IMG.jpg" goes to
                    // <case>/Attachments/ab/IMG.jpg.
                    const QString target = attachments + u'/' + path.mid(attachmentsPrefix().size());
                    m_files.createFolders(target.left(target.lastIndexOf(u'/')));
                    // A file or link already at the target, for instance from an earlier name that
                    // led to the same file, is not written again and counts as copied.
                    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
                        copied = true;
                        continue;
                    }
                    // `path` always has a row in `media`, since the candidates come from it. A
                    // recorded name counts once, however many candidates were written for it.
                    copied = extraction.take(media.value(path), target, false, source.warnings).has_value() || copied;
                }
                if (copied)
                    ++source.attachmentsCopied;
                else
                    ++source.attachmentsMissing;
            }
            // Set only when at least one attachment folder was created.
            if (QFileInfo(attachments).isDir())
                record.attachmentsRoot = attachments;
        }
        // Removes the decrypted index as soon as it is no longer needed, before the remaining
        // checks.
        QDir(work).removeRecursively();

        // A backup written to while it was read is not one snapshot.
        if (stampOf(layout.folder + QStringLiteral("/Manifest.db")) != manifestBefore ||
            snapshotState(readWhole(layout.folder + QStringLiteral("/Status.plist"), maxPlistBytes)
                              .value_or(QByteArray())) != u"finished")
            throw BackupError(Kind::incomplete, QStringLiteral("The backup in %1 changed while it was read: it is "
                                                               "being written. Wait until it has finished.")
                                                    .arg(display(layout.folder)));

        // The copy is on the disk before the case is offered, as for any import.
        syncToDisk(copy);
        // The hash of the case's copy, the decrypted database, and not of the backup's stored file
        // recorded in `backup.files`.
        record.sha256 = m_manager.sha256(copy);
        record.fileSize = m_files.fileSize(copy).value_or(0);
        record.sourcePath = layout.folder;
        record.importedAt = Instant{std::floor(Instant::now().unixSeconds)};
        record.backup = source;
        // The Messages database's files first, then Manifest.db, Manifest.plist, Info.plist and
        // Status.plist.
        record.sourceFiles = databaseRead + indexRead;

        // The history starts before the record is offered: a case that has import.json has its log.
        AuditLog(caseFolder).append(QStringLiteral("import"), importAuditFields(record));

        // Private (0600) whatever the umask, and on the disk before the case is offered.
        writeFileDurably(caseFolder + QStringLiteral("/import.json"), record.encoded());
    } catch (...) {
        // Nothing half-made stays in the library, and no decrypted byte stays on disk.
        QDir(caseFolder).removeRecursively();
        // Rethrows the original error unchanged once the case folder is gone.
        throw;
    }
    return record;
}

} // namespace trovane
