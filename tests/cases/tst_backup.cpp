// iPhone/iPad backups: the published test vector through our cryptography and our backup writer,
// then whole backups (unencrypted, encrypted, damaged, half-written) through the import. Every
// failure must be a clear error that leaves the library empty and the backup byte for byte as it
// was.

#include "backupwriter.h"
#include "fixturebuilder.h"
#include "testhelpers.h"

#include "cases/backupcrypto.h"
#include "cases/auditlog.h"
#include "cases/backupimport.h"
#include "messages/attachmentresolver.h"
#include "platform/sqlite.h"

#include <openssl/evp.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace trovane;
using namespace trovane::testsupport;
namespace crypto = trovane::backupcrypto;

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so a typo in a literal gives a
// shorter key instead of an error; the byte-length checks below would catch that.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// The note's fixed inputs.
BackupOptions vectorOptions()
{
    // Only the password and the three keys are set here; salts, iteration counts, device details
    // and the date come from BackupOptions' own initial values, which the vector tests and the
    // import checks read back.
    BackupOptions options;
    options.password = QByteArray("correct horse");
    options.classKey = hex("c0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf");
    options.manifestKey = hex("4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d000102030405060708090a0b0c0d0e0f");
    options.fileKey = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff00112233445566778899aabbccddeeff");
    return options;
}

// The database's path inside HomeDomain; backupFileID of this path gives the stored name
// "3d/3d0d…" that the damage rows below open directly.
const QString smsPath = QStringLiteral("Library/SMS/sms.db");
// Its first 24 characters are "Library/SMS/Attachments/" (8 + 4 + 12), which mid(24) strips to
// find the copy under the case's Attachments folder.
const QString notePath =
    QStringLiteral("Library/SMS/Attachments/7c/12/2F6B1E53-1A47-4C41-9E3B-0D9B8E5C7A10/note.txt");
const QString photoPath = QStringLiteral("Library/SMS/Attachments/ab/11/8D0C4A2E-0000-4000-8000-000000000001/IMG_1.JPG");
// 35 bytes, the total_bytes recorded for attachment A1; encrypted with padding it fills 48 bytes,
// three 16-byte blocks.
const QByteArray noteText("Hello from the backup test vector.\n");

// A small device database: two messages in the file, a third only in its write-ahead log when
// `withLog`; two attachments.
QList<BackupEntry> deviceEntries(bool withLog)
{
    // The scratch folder is deleted when the function returns, so every file is read into an
    // entry's content before then; entries carry bytes, not paths.
    QTemporaryDir scratch;
    const QString db = scratch.filePath(QStringLiteral("sms.db"));
    // A1's filename starts with "~/" and A2's with "/var/mobile/", so both spellings of a home
    // path are exercised; the successful import rows expect both to be copied.
    const QString rows = QStringLiteral(
        "INSERT INTO handle (ROWID, id, service) VALUES (1, '+15551230000', 'iMessage');"
        "INSERT INTO chat (ROWID, guid, style, chat_identifier, service_name)"
        "  VALUES (1, 'iMessage;-;+15551230000', 45, '+15551230000', 'iMessage');"
        "INSERT INTO chat_handle_join VALUES (1, 1);"
        "INSERT INTO message (ROWID, guid, text, handle_id, date, is_from_me, cache_has_attachments) VALUES"
        "  (1, 'M1', 'Did you get the note?', 1, 700000000000000000, 0, 0),"
        "  (2, 'M2', 'Here it is', 0, 700000060000000000, 1, 1);"
        "INSERT INTO chat_message_join VALUES (1, 1, 700000000000000000), (1, 2, 700000060000000000);"
        "INSERT INTO attachment (ROWID, guid, original_guid, filename, mime_type, transfer_name, total_bytes) VALUES"
        "  (1, 'A1', 'A1', '~/%1', 'text/plain', 'note.txt', 35),"
        "  (2, 'A2', 'A2', '/var/mobile/%2', 'image/jpeg', 'IMG_1.JPG', 10);"
        "INSERT INTO message_attachment_join VALUES (2, 1), (2, 2);");
    // arg fills %1 and %2 with the two attachment paths; neither contains a quote, so no escaping
    // is needed here.
    writeDatabase(db, schemaSql(Schema::Ios13) + rows.arg(notePath, photoPath));
    // These three entries have no content and come before the database, which therefore always
    // sits at index 3; the rows using e[3] and removeAt(3) depend on that order.
    QList<BackupEntry> entries{
        {QStringLiteral("HomeDomain"), QString(), {}, 2},
        {QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS"), {}, 2},
        {QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/Drafts"), {}, 4, 3, {}, false,
         QStringLiteral("/var/mobile/Library/SMS/Drafts-real")},
    };
    // WAL mode with automatic checkpoints off keeps message 3 in the -wal file only, so the main
    // file still holds two messages and the importer must read the log to reach three.
    if (withLog) {
        sql::Connection connection(db, sql::OpenOptions{sql::Access::ReadWrite});
        connection.execute("PRAGMA journal_mode=WAL");
        connection.execute("PRAGMA wal_autocheckpoint=0");
        connection.execute("INSERT INTO message (ROWID, guid, text, handle_id, date) VALUES (3, 'M3', 'Only in "
                           "the log', 1, 700000120000000000)");
        connection.execute("INSERT INTO chat_message_join VALUES (1, 3, 700000120000000000)");
        // The connection is still open while the three files are read, so the -wal and -shm files
        // exist and are not folded back into the main file by a close.
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            entries.append(BackupEntry{QStringLiteral("HomeDomain"), smsPath + suffix, readFile(db + suffix)});
    } else {
        // Without the log only the main file is listed, still at index 3.
        entries.append(BackupEntry{QStringLiteral("HomeDomain"), smsPath, readFile(db)});
    }
    entries.append(BackupEntry{QStringLiteral("MediaDomain"), notePath, noteText});
    // The explicit length keeps all 10 bytes, matching A2's total_bytes of 10; the photo is listed
    // last, so e.last() and removeLast() act on it.
    entries.append(BackupEntry{QStringLiteral("MediaDomain"), photoPath, QByteArray("\xff\xd8\xff\xe0 photo", 10)});
    return entries;
}

// A device database with one attachment recorded as `recorded` in one attachment folder, and the
// backup holding files named `stored` in that folder (each file's content is its name).
const QString namesFolder = QStringLiteral("Library/SMS/Attachments/3f/01/F00D/");

// Each stored file's content is its own name, so after the import the test can tell from a copy's
// bytes which backup file it came from.
QList<BackupEntry> namedEntries(const QString& recorded, const QStringList& stored)
{
    QTemporaryDir scratch;
    const QString db = scratch.filePath(QStringLiteral("sms.db"));
    QString rows = QStringLiteral(
        "INSERT INTO handle (ROWID, id, service) VALUES (1, '+15551230000', 'iMessage');"
        "INSERT INTO chat (ROWID, guid, style, chat_identifier, service_name)"
        "  VALUES (1, 'iMessage;-;+15551230000', 45, '+15551230000', 'iMessage');"
        "INSERT INTO chat_handle_join VALUES (1, 1);"
        "INSERT INTO message (ROWID, guid, text, handle_id, date, is_from_me, cache_has_attachments) VALUES"
        "  (1, 'M1', 'A picture', 1, 700000000000000000, 0, 1);"
        "INSERT INTO chat_message_join VALUES (1, 1, 700000000000000000);"
        "INSERT INTO attachment (ROWID, guid, original_guid, filename, mime_type, transfer_name, total_bytes) VALUES"
        "  (1, 'A1', 'A1', '~/%1', 'image/jpeg', 'x.jpg', 10);"
        "INSERT INTO message_attachment_join VALUES (1, 1);");
    // Single quotes are doubled so a recorded name containing one still forms a valid SQL string
    // literal.
    writeDatabase(db, schemaSql(Schema::Ios13) + rows.arg(QString(namesFolder + recorded).replace(u'\'', "''")));
    // Only the database and the stored files are listed; there are no folder entries, unlike
    // deviceEntries.
    QList<BackupEntry> entries{{QStringLiteral("HomeDomain"), smsPath, readFile(db)}};
    for (const QString& name : stored)
        entries.append(BackupEntry{QStringLiteral("MediaDomain"), namesFolder + name, name.toUtf8()});
    return entries;
}

// Keys are full paths and the walk includes hidden and system files in subfolders, so comparing
// two maps catches any added, removed or changed file.
QMap<QString, QByteArray> hashesUnder(const QString& folder)
{
    QMap<QString, QByteArray> out;
    // QDir::Files without symlink filtering still lists the link made by the "payload a link
    // leading out" row, and readFile hashes what it reads there.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(path, QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256));
    }
    return out;
}

// count(*) always yields exactly one row, so a single step is enough before reading column 0.
qint64 messageCount(const QString& db)
{
    sql::Connection connection(db);
    auto count = connection.prepare("SELECT count(*) FROM message");
    count.step();
    return count.row().int64(0);
}

using Mutation = std::function<void(QList<BackupEntry>&, BackupOptions&)>;
using Harm = std::function<void(const QString& backup)>;

} // namespace

// All rows share one temporary folder; m_run gives each row its own numbered subfolder, so cases
// and backups from one row never appear in another's checks.
class TestBackup : public QObject
{
    Q_OBJECT

private:
    // Removed with its contents when the test object is destroyed, after all slots have run.
    QTemporaryDir m_dir;
    int m_run = 0;

    // The callables capture support and home by value, so the returned manager does not refer to
    // this function's locals; the first yields the support folder, the second the shared temporary
    // folder.
    ImportManager manager(const QString& support) const
    {
        const QString home = m_dir.path();
        return ImportManager({[support] { return support; }, [home] { return home; }});
    }

private slots:
    // The chain under test: the password goes through PBKDF2-SHA256 with dpsl and dpic, then
    // PBKDF2-SHA1 with salt and iter; the 32-byte result wraps the class key into a 40-byte wpky
    // (32 plus 8 of integrity data).
    void vectorKeyDerivationAndKeybag()
    {
        const BackupOptions options = vectorOptions();
        const SecretBytes step1 = crypto::pbkdf2Sha256(*options.password, options.dpsl, options.dpic, 32);
        QCOMPARE(step1.bytes().toHex(), QByteArray("35797a9e5f2df37041d6027f762221714797f13c82f8dd395e1c1b5527abc573"));
        const SecretBytes passcode = crypto::pbkdf2Sha1(step1.bytes(), options.salt, options.iter, 32);
        QCOMPARE(passcode.bytes().toHex(), QByteArray("814a6b33897eddf55ef4d9e5ec71d89252d70a95fccb891534a8f630bef1e5e4"));
        const QByteArray wpky = crypto::aesWrap(passcode.bytes(), options.classKey);
        QCOMPARE(wpky.toHex(), QByteArray("bb6002be9ea0b3530f36f849f4f4c3a6713b349404ef9a0d780f0a702bc8e0eb54a4b90643c5d7b7"));

        // The writer's keybag is checked at fixed offsets rather than parsed, so any change to its
        // layout or order shows here.
        const QByteArray bag = keybag(options, wpky);
        QCOMPARE(bag.size(), 308);
        QCOMPARE(bag.left(12).toHex(), QByteArray("564552530000000400000005"));
        // The last 48 bytes (308 − 260) are 8 fixed bytes followed by the 40-byte wrapped key, so
        // the wrapped key must be the bag's final record.
        QCOMPARE(bag.mid(260).toHex(), QByteArray("57504b5900000028") + wpky.toHex());
        QCOMPARE(bag.mid(200, 24).toHex(), QByteArray("5555494400000010aaaaaaaabbbbccccddddeeeeeeeeeeee"));

        // Unwrapping with the same derived key must return the original class key, closing the
        // loop with the wrap above.
        const auto classKey = crypto::aesUnwrap(passcode.bytes(), wpky);
        QVERIFY(classKey);
        QCOMPARE(classKey->bytes(), options.classKey);

        // The wrong password fails the unwrap's integrity check: the only password check there is.
        const SecretBytes wrong1 = crypto::pbkdf2Sha256("wrong horse", options.dpsl, options.dpic, 32);
        // Both intermediate keys for the wrong password are pinned too, so the refusal below comes
        // from the unwrap check and not from a derivation that silently failed.
        QCOMPARE(wrong1.bytes().toHex(), QByteArray("6b177e5cbaa57efba55684ba56921f06e22c2068a70d01b1f98a2321489d806f"));
        const SecretBytes wrongKey = crypto::pbkdf2Sha1(wrong1.bytes(), options.salt, options.iter, 32);
        QCOMPARE(wrongKey.bytes().toHex(), QByteArray("eb48ac6e14fbbc712fb408d4d022d6b9b079430f42dd1788e7353cf36ec374eb"));
        QVERIFY(!crypto::aesUnwrap(wrongKey.bytes(), wpky));
    }

    // The manifest and file keys are wrapped by the class key, not by the passcode key, which adds
    // one level to the key chain.
    void vectorManifestAndFile()
    {
        const BackupOptions options = vectorOptions();
        // 32 bytes of key wrap to 40 bytes, 80 hex characters.
        QCOMPARE(crypto::aesWrap(options.classKey, options.manifestKey).toHex(),
                 QByteArray("592c9a813ee5c36aeedb25965f6018ba10ea7ac04c145ab7e3e7bd8be82ca270a1c745ec9aed9f8f"));
        // The first block of the encrypted index: AES(db key, the SQLite header text).
        QCOMPARE(crypto::encryptCbc(options.manifestKey, QByteArray("SQLite format 3\0", 16)).left(16).toHex(),
                 QByteArray("7b8c8379dffed5802596cc1b4f511c14"));

        // Same shape as the manifest key: 32 bytes in, 40 out.
        QCOMPARE(crypto::aesWrap(options.classKey, options.fileKey).toHex(),
                 QByteArray("f362cb81d4f855fd76cb47dcb978e60346afd3127dae77783be5c54a2f10cb838401e5741c654a5a"));
        // 96 hex characters, 48 bytes: the 35-byte note padded to three blocks.
        const QByteArray cipher = hex("65d99ab5dfcf08471b752c2afdcb25fef7539a015246ceff48b710bad4abd8bc088744f05cc5"
                                      "0486a17c181359cf240a");
        // Encryption must be deterministic for this comparison to hold, so the IV is fixed rather
        // than random.
        QCOMPARE(crypto::encryptCbc(options.fileKey, noteText), cipher);
        QCOMPARE(crypto::decryptCbc(options.fileKey, cipher), std::optional<QByteArray>(noteText));
        QVERIFY(!crypto::decryptCbc(options.fileKey, cipher.left(32)));   // padding gone: damaged
        // 47 is not a multiple of 16, so the input is refused before any padding is examined.
        QVERIFY(!crypto::decryptCbc(options.fileKey, cipher.left(47)));   // not whole blocks
        // Empty input holds no padding block at all and is refused rather than returning empty
        // text.
        QVERIFY(!crypto::decryptCbc(options.fileKey, QByteArray()));

        // The ID is 40 hex characters; its first two name the subfolder the file is stored in, as
        // the stored lambda in import() rebuilds.
        QCOMPARE(backupFileID(QStringLiteral("HomeDomain"), smsPath),
                 QStringLiteral("3d0d7e5fb2ce288813306e4d4636395e047a3d28"));
        QCOMPARE(backupFileID(QStringLiteral("MediaDomain"), notePath),
                 QStringLiteral("076b2ca2a661f25014cb6cfbf411bd6325714a77"));
    }

    // Known wrap results and OpenSSL's PBKDF2 serve as independent references for the two
    // primitives.
    void keyWrapAndDerivationAgreeWithReferences()
    {
        // RFC 3394 section 4.6.
        const QByteArray kek = hex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
        // 32-byte key; wrapped it becomes 40 bytes.
        const QByteArray key = hex("00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F");
        const QByteArray wrapped = hex("28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21");
        QCOMPARE(crypto::aesWrap(kek, key), wrapped);
        QCOMPARE(crypto::aesUnwrap(kek, wrapped)->bytes(), key);
        // 39 bytes is not a whole number of 8-byte units, so the unwrap must refuse it.
        QVERIFY(!crypto::aesUnwrap(kek, wrapped.left(39)));

        // Our derivation (which reports progress) against OpenSSL's, across block boundaries and
        // for passwords with zero bytes, 10,000 characters and non-ASCII letters.
        for (const QByteArray& password : {QByteArray("p"), QByteArray("\0a\0", 3), QByteArray(10000, 'x'),
                                           QStringLiteral("pässwörd ключ").toUtf8()}) {
            // SHA-256 yields 32 bytes per block, so 20 stops inside the first block, 32 fills it
            // exactly, 33 needs one byte of a second and 64 fills two.
            for (int length : {20, 32, 33, 64}) {
                QByteArray expected(length, '\0');
                PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                                  reinterpret_cast<const unsigned char*>("salt"), 4, 3000, EVP_sha256(), length,
                                  reinterpret_cast<unsigned char*>(expected.data()));
                // Progress must never go backwards and must end at exactly 1.0.
                double last = 0;
                const SecretBytes ours = crypto::pbkdf2Sha256(password, "salt", 3000, length, [&](double f) {
                    // A QVERIFY failure here returns only from the lambda; the failure is still
                    // recorded for the test function.
                    QVERIFY(f >= last);
                    last = f;
                });
                QCOMPARE(ours.bytes(), expected);
                QCOMPARE(last, 1.0);
            }
        }
    }

    // Each row describes one import: how the entries and options are altered before writing, how
    // the written folder is damaged after, the password given, and the expected error or counts.
    void import_data()
    {
        // Runs before writeBackup, so it changes what the writer produces.
        QTest::addColumn<Mutation>("mutate");
        // Runs after writeBackup, so it models damage to a finished backup.
        QTest::addColumn<Harm>("damage");
        QTest::addColumn<QByteArray>("password");
        // The test compares it against int(e.kind()) when a BackupError is thrown.
        QTest::addColumn<int>("errorKind"); // -1: succeeds
        QTest::addColumn<QString>("errorText");
        QTest::addColumn<int>("messages");
        QTest::addColumn<int>("attachmentsCopied");
        QTest::addColumn<int>("attachmentsMissing");

        // Keeps the vector's password, so the backup is written encrypted.
        const Mutation none = [](QList<BackupEntry>&, BackupOptions&) {};
        // Clearing the password makes the writer produce an unencrypted backup.
        const Mutation plain = [](QList<BackupEntry>&, BackupOptions& o) { o.password.reset(); };
        const Harm intact = [](const QString&) {};
        // Turns an error kind into the int stored in the errorKind column.
        const auto fail = [](BackupError::Kind k) { return int(k); };
        using K = BackupError::Kind;
        const QByteArray good("correct horse");

        QTest::addRow("unencrypted") << plain << intact << QByteArray() << -1 << QString() << 2 << 2 << 0;
        // A password given for an unencrypted backup must not cause an error.
        QTest::addRow("unencrypted, the password ignored") << plain << intact << good << -1 << QString() << 2 << 2 << 0;
        QTest::addRow("encrypted") << none << intact << good << -1 << QString() << 2 << 2 << 0;
        QTest::addRow("encrypted, non-ASCII password")
            << Mutation([](QList<BackupEntry>&, BackupOptions& o) { o.password = QStringLiteral("Fjörður ключ 🔑").toUtf8(); })
            << intact << QStringLiteral("Fjörður ключ 🔑").toUtf8() << -1 << QString() << 2 << 2 << 0;
        // Replaces the entries wholesale with the log version, so three messages are expected.
        QTest::addRow("messages in the database's log")
            << Mutation([](QList<BackupEntry>& e, BackupOptions&) { e = deviceEntries(true); }) << intact << good
            << -1 << QString() << 3 << 2 << 0;
        QTest::addRow("Manifest.db in WAL mode")
            << Mutation([](QList<BackupEntry>&, BackupOptions& o) {
                   o.password.reset();
                   o.manifestInWal = true;
               })
            << intact << QByteArray() << -1 << QString() << 2 << 2 << 0;
        // The photo stays listed in the index but its file is not written: one attachment copied,
        // one missing, and the import still succeeds.
        QTest::addRow("an attachment missing from the backup")
            << Mutation([](QList<BackupEntry>& e, BackupOptions&) { e.last().withPayload = false; }) << intact << good
            << -1 << QString() << 2 << 1 << 1;
        // The photo is dropped from the index altogether; the counts match the row above.
        QTest::addRow("an attachment not listed at all")
            << Mutation([](QList<BackupEntry>& e, BackupOptions&) { e.removeLast(); }) << intact << good << -1
            << QString() << 2 << 1 << 1;
        // A stored file larger than its recorded size is accepted; only a shorter one is treated
        // as damage.
        QTest::addRow("a file longer than its record says")
            << Mutation([](QList<BackupEntry>& e, BackupOptions&) { e[3].recordedSize = e[3].content.size() - 100; })
            << intact << good << -1 << QString() << 2 << 2 << 0;

        QTest::addRow("wrong password") << none << intact << QByteArray("wrong horse") << fail(K::wrongPassword)
                                        << QStringLiteral("The password is not the one") << 0 << 0 << 0;
        // A very long password must reach the unwrap check and be rejected as wrong, not fail in
        // some other way.
        QTest::addRow("a 10,000-character password") << none << intact << QByteArray(10000, 'z')
                                                     << fail(K::wrongPassword) << QStringLiteral("not the one") << 0
                                                     << 0 << 0;
        QTest::addRow("no password") << none << intact << QByteArray() << fail(K::passwordNeeded)
                                     << QStringLiteral("This backup is encrypted") << 0 << 0 << 0;
        // Index 3 is the database; without it the backup holds nothing to import.
        QTest::addRow("no sms.db")
            << Mutation([](QList<BackupEntry>& e, BackupOptions&) { e.removeAt(3); }) << intact << good
            << fail(K::noMessages) << QStringLiteral("holds no Messages database") << 0 << 0 << 0;
        QTest::addRow("sms.db listed, its file gone")
            << Mutation([](QList<BackupEntry>& e, BackupOptions&) { e[3].withPayload = false; }) << intact << good
            << fail(K::damaged) << QStringLiteral("is missing from the backup folder") << 0 << 0 << 0;
        // One byte more recorded than stored marks the file as truncated.
        QTest::addRow("a file shorter than its record says")
            << Mutation([](QList<BackupEntry>& e, BackupOptions&) { e[3].recordedSize = e[3].content.size() + 1; })
            << intact << good << fail(K::damaged) << QStringLiteral("it is truncated") << 0 << 0 << 0;
        // Removing the last 16-byte block keeps whole blocks but loses the padding, so the stored
        // database no longer decrypts.
        QTest::addRow("an encrypted file cut short")
            << none << Harm([](const QString& b) {
                   const QString f = b + QStringLiteral("/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28");
                   writeFile(f, readFile(f).chopped(16));
               })
            << good << fail(K::damaged) << QStringLiteral("truncated or damaged") << 0 << 0 << 0;
        // The writer records this state in Status.plist; an unfinished backup is refused as
        // incomplete.
        QTest::addRow("still being written")
            << Mutation([](QList<BackupEntry>&, BackupOptions& o) { o.snapshotState = QStringLiteral("uploading"); })
            << intact << good << fail(K::incomplete) << QStringLiteral("Status.plist says “uploading”") << 0 << 0 << 0;
        QTest::addRow("no Status.plist")
            << none << Harm([](const QString& b) { QFile::remove(b + QStringLiteral("/Status.plist")); }) << good
            << fail(K::incomplete) << QStringLiteral("is not complete") << 0 << 0 << 0;
        // The index database is replaced by a file of the older kind, which gets its own error
        // kind rather than a generic damage message.
        QTest::addRow("iOS 9 layout")
            << none << Harm([](const QString& b) {
                   QFile::remove(b + QStringLiteral("/Manifest.db"));
                   writeFile(b + QStringLiteral("/Manifest.mbdb"), QByteArray("mbdb\x05\x00", 6));
               })
            << good << fail(K::oldLayout) << QStringLiteral("iOS 9 or earlier") << 0 << 0 << 0;
        // Without Manifest.plist the folder is not treated as a backup at all.
        QTest::addRow("not a backup")
            << none << Harm([](const QString& b) { QFile::remove(b + QStringLiteral("/Manifest.plist")); }) << good
            << fail(K::notABackup) << QStringLiteral("is not an iPhone or iPad backup") << 0 << 0 << 0;
        // 5000 bytes that cannot be a database; unencrypted, so it is opened as it lies.
        QTest::addRow("garbage Manifest.db, unencrypted")
            << plain << Harm([](const QString& b) { writeFile(b + QStringLiteral("/Manifest.db"), QByteArray(5000, 'g')); })
            << QByteArray() << fail(K::damaged) << QStringLiteral("Manifest.db is not a database") << 0 << 0 << 0;
        // 4096 bytes is a whole number of 16-byte blocks, so the failure must come from the
        // decrypted content rather than the block length.
        QTest::addRow("garbage Manifest.db, encrypted")
            << none << Harm([](const QString& b) { writeFile(b + QStringLiteral("/Manifest.db"), QByteArray(4096, 'g')); })
            << good << fail(K::damaged) << QStringLiteral("does not decrypt to a database") << 0 << 0 << 0;
        QTest::addRow("no Info.plist")
            << none << Harm([](const QString& b) { QFile::remove(b + QStringLiteral("/Info.plist")); }) << good
            << fail(K::damaged) << QStringLiteral("Info.plist is missing or is not a property list") << 0 << 0 << 0;
        QTest::addRow("Info.plist not a property list")
            << none << Harm([](const QString& b) { writeFile(b + QStringLiteral("/Info.plist"), "<?xml nonsense"); })
            << good << fail(K::damaged) << QStringLiteral("Info.plist is missing or is not a property list") << 0
            << 0 << 0;
        QTest::addRow("Manifest.plist not a property list")
            << none << Harm([](const QString& b) { writeFile(b + QStringLiteral("/Manifest.plist"), "bplist00junk"); })
            << good << fail(K::damaged) << QStringLiteral("Manifest.plist is not a property list") << 0 << 0 << 0;
        // The stored database is replaced by a symbolic link to a file outside the backup folder;
        // the import must refuse it as damage rather than read through it.
        QTest::addRow("payload a link leading out")
            << plain << Harm([](const QString& b) {
                   const QString f = b + QStringLiteral("/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28");
                   QFile::remove(f);
                   QFile::link(QStringLiteral("/etc/passwd"), f);
               })
            << QByteArray() << fail(K::damaged) << QStringLiteral("leads outside the backup folder") << 0 << 0 << 0;
    }

    // The same checks run for every row: an error of the expected kind and wording, or a complete
    // case whose files, record and audit log agree with one another.
    void import()
    {
        QFETCH(Mutation, mutate);
        QFETCH(Harm, damage);
        QFETCH(QByteArray, password);
        QFETCH(int, errorKind);
        QFETCH(QString, errorText);
        QFETCH(int, messages);
        QFETCH(int, attachmentsCopied);
        QFETCH(int, attachmentsMissing);

        // The pre-increment gives the first row folder "1", the next "2", and so on.
        const QString run = m_dir.filePath(QString::number(++m_run));
        // The folder name equals the device identifier used as "same" in the refresh rows.
        const QString backup = run + QStringLiteral("/backup/00008030-001A2B3C4D5E6F70");
        const QString support = run + QStringLiteral("/support");
        QList<BackupEntry> entries = deviceEntries(false);
        BackupOptions options = vectorOptions();
        // The vector's fixed file key is cleared here, so the import rows do not supply that key
        // to the writer.
        options.fileKey.clear();
        mutate(entries, options);
        writeBackup(backup, entries, options);
        damage(backup);
        // Hashed after the damage, so this is the backup exactly as the importer finds it.
        const auto before = hashesUnder(run + QStringLiteral("/backup"));

        const ImportManager library = manager(support);
        const BackupImporter importer(library);
        double progress = 0;
        std::optional<ImportRecord> record;
        try {
            // Only BackupError is caught; any other exception escapes and fails the row.
            record = importer.importBackup(backup, SecretBytes(password), [&](double f) { progress = f; });
        } catch (const BackupError& e) {
            // On a success row errorKind is −1, which never equals a kind, so an unexpected error
            // fails here.
            QVERIFY2(errorKind == int(e.kind()), e.what());
            QVERIFY2(e.description().contains(errorText), e.what());
        }
        // Holds for every row, successful or not: the import must never write to the backup.
        QCOMPARE(hashesUnder(run + QStringLiteral("/backup")), before);
        // Hidden folders are listed too, so a half-written case left behind under a hidden name
        // still counts.
        const QStringList cases = QDir(library.casesRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        // A failure leaves neither a record nor any case folder.
        if (errorKind >= 0) {
            QVERIFY(!record);
            QVERIFY2(cases.isEmpty(), qPrintable(cases.join(u',')));
            return;
        }
        // A success leaves exactly one case folder, named by the record's ID.
        QVERIFY(record);
        QCOMPARE(cases, QStringList{record->idText()});
        const QString folder = library.caseFolder(*record);
        // The case folder holds exactly these four entries and nothing more.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{QStringLiteral("Attachments"), QStringLiteral("audit.jsonl"), QStringLiteral("chat.db"),
                              QStringLiteral("import.json")}));
        // The case folder must not be readable by the group or by others.
        QCOMPARE(QFileInfo(folder).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());

        QCOMPARE(messageCount(folder + QStringLiteral("/chat.db")), messages);
        // The record's hash is of the copied chat.db as stored in the case.
        QCOMPARE(record->sha256, QString::fromLatin1(QCryptographicHash::hash(readFile(folder + QStringLiteral("/chat.db")),
                                                                              QCryptographicHash::Sha256).toHex()));
        QCOMPARE(record->sourcePath, backup);
        QCOMPARE(record->attachmentsRoot, folder + QStringLiteral("/Attachments"));
        QVERIFY(record->backup);
        const BackupSource& source = *record->backup;
        QCOMPARE(source.encrypted, options.password.has_value());
        // The callback's last value is 1.0 after an encrypted import and stays at 0 for an
        // unencrypted one.
        QCOMPARE(progress, options.password ? 1.0 : 0.0);
        QCOMPARE(source.deviceName, QStringLiteral("Dana’s iPhone"));
        QCOMPARE(source.productType, QStringLiteral("iPhone12,1"));
        QCOMPARE(source.systemVersion, QStringLiteral("17.4.1"));
        QCOMPARE(source.serialNumber, QStringLiteral("F2LXK0TEST01"));
        // The backup date is kept in whole seconds, so the comparison goes through
        // toSecsSinceEpoch.
        QCOMPARE(source.backupDate, Instant{double(options.date.toSecsSinceEpoch())});
        QCOMPARE(source.attachmentsCopied, attachmentsCopied);
        QCOMPARE(source.attachmentsMissing, attachmentsMissing);
        // The fingerprints of the backup's own files are of the files as they lie in the backup.
        for (const BackupSourceFile& file : source.files)
            QCOMPARE(file.sha256.toLatin1(), before.value(backup + u'/' + file.storedPath).toHex());
        // The database must be among the files recorded for the backup.
        QVERIFY(std::any_of(source.files.begin(), source.files.end(),
                            [](const BackupSourceFile& f) { return f.relativePath == smsPath; }));
        // notePath.mid(24) leaves "7c/12/…/note.txt", the note's place under the case's
        // Attachments folder.
        QCOMPARE(readFile(folder + QStringLiteral("/Attachments/") + notePath.mid(24)), noteText);
        // The record written to import.json must decode to the same record that was returned.
        QCOMPARE(ImportRecord::decode(readFile(folder + QStringLiteral("/import.json"))), record);

        // The record's source files: each a file of the backup that was read, fingerprinted from its
        // bytes as they lie there (encrypted when encrypted), the Messages database first.
        QStringList read;
        // Every file must be one that was hashed before the import, with the same hash, size and
        // modification time.
        for (const SourceFile& file : record->sourceFiles) {
            QVERIFY2(before.contains(file.path), qPrintable(file.path));
            QCOMPARE(file.sha256.toLatin1(), before.value(file.path).toHex());
            QCOMPARE(file.sizeBytes, QFileInfo(file.path).size());
            // Modification times are compared in whole seconds.
            QCOMPARE(file.modifiedAt, Instant{double(QFileInfo(file.path).lastModified().toSecsSinceEpoch())});
            // Strips the backup folder and its separator, leaving the stored path such as
            // "3d/3d0d…".
            read << file.path.mid(backup.size() + 1);
        }
        // Rebuilds a stored path from a HomeDomain path: the ID's first two characters, a slash,
        // then the whole ID.
        const auto stored = [](const QString& path) {
            const QString id = backupFileID(QStringLiteral("HomeDomain"), path);
            return id.left(2) + u'/' + id;
        };
        // The expected reading order: the database and its log files, the index and its log files,
        // then the three property lists; QCOMPARE on the lists checks the order as well.
        QStringList expected{stored(smsPath)};
        // Only the log row has three messages, so only then are -wal and -shm read.
        if (messages == 3)
            expected << stored(smsPath + "-wal") << stored(smsPath + "-shm");
        expected << QStringLiteral("Manifest.db");
        if (options.manifestInWal)
            expected << QStringLiteral("Manifest.db-wal") << QStringLiteral("Manifest.db-shm");
        expected << QStringLiteral("Manifest.plist") << QStringLiteral("Info.plist") << QStringLiteral("Status.plist");
        QCOMPARE(read, expected);

        // The case's history starts with its import, naming the same files.
        const QList<AuditEntry> history = AuditLog(folder).entries();
        // A fresh case's log holds only the import entry.
        QCOMPARE(history.size(), 1);
        QCOMPARE(history[0].event, QStringLiteral("import"));
        QCOMPARE(decodeSourceFiles(history[0].fields.value("sourceFiles")), record->sourceFiles);
        QCOMPARE(history[0].fields.value("sha256").toString(), record->sha256);
        QCOMPARE(history[0].fields.value("sourcePath").toString(), backup);
        // The log entry carries the same backup description as the record.
        QCOMPARE(BackupSource::fromJson(history[0].fields.value("backup").toObject()), record->backup);
    }

    // The database and the backup's index may spell an attachment's name differently (letter case,
    // Unicode form). Whatever resembles the name is copied under its own name, so that the case's
    // lookup chooses as it does in a copied folder, or says why it cannot; the import record says
    // that the names differ.
    void attachmentNamesSpelledDifferently_data()
    {
        // "é" as one code point; cafeD holds the same name in decomposed form, "e" followed by a
        // combining accent, which compares unequal as a string.
        const QString cafe = QStringLiteral("Caf\u00e9.jpg");
        const QString cafeD = cafe.normalized(QString::NormalizationForm_D);
        QTest::addColumn<QString>("recorded");
        QTest::addColumn<QStringList>("stored");   // names in the backup's folder
        QTest::addColumn<QStringList>("copied");   // names in the case's folder afterwards
        QTest::addColumn<QString>("used");         // the file the case's lookup reads; empty: none
        QTest::addColumn<bool>("differs");         // the import record warns that the names differ
        // Only the decomposed file exists, so it is copied and read, and the record warns.
        QTest::addRow("recorded composed, stored decomposed")
            << cafe << QStringList{cafeD} << QStringList{cafeD} << cafeD << true;
        QTest::addRow("another letter case")
            << "IMG_7.JPG" << QStringList{"img_7.jpg"} << QStringList{"img_7.jpg"} << "img_7.jpg" << true;
        // The exact name is found, so only it is copied and no warning is given.
        QTest::addRow("the exact name beside a namesake")
            << "img_7.jpg" << QStringList{"IMG_7.JPG", "img_7.jpg"} << QStringList{"img_7.jpg"} << "img_7.jpg"
            << false;
        // Neither stored name matches exactly, so both are copied under their own names and the
        // lookup picks neither.
        QTest::addRow("two namesakes: both kept, none read")
            << "Img_7.jpg" << QStringList{"IMG_7.JPG", "img_7.jpg"} << QStringList{"IMG_7.JPG", "img_7.jpg"} << ""
            << true;
        // Nothing resembling the name: nothing is copied, the attachment counts as missing and no
        // warning is given.
        QTest::addRow("nothing alike") << "IMG_7.JPG" << QStringList{"IMG_8.JPG"} << QStringList{} << "" << false;
    }

    // Each row writes an encrypted backup with one attachment, imports it, then runs the case's
    // attachment lookup as the viewer would.
    void attachmentNamesSpelledDifferently()
    {
        QFETCH(QString, recorded);
        QFETCH(QStringList, stored);
        QFETCH(QStringList, copied);
        QFETCH(QString, used);
        QFETCH(bool, differs);
        const QString run = m_dir.filePath(QString::number(++m_run));
        const QString backup = run + QStringLiteral("/backup/00008030-001A2B3C4D5E6F70");
        BackupOptions options = vectorOptions();
        options.fileKey.clear();
        writeBackup(backup, namedEntries(recorded, stored), options);
        const ImportManager library = manager(run + QStringLiteral("/support"));
        const ImportRecord record =
            BackupImporter(library).importBackup(backup, SecretBytes(QByteArray("correct horse")), {});

        // namesFolder.mid(24) leaves "3f/01/F00D/", the attachment folder under the case's
        // Attachments.
        const QString folder = library.caseFolder(record) + QStringLiteral("/Attachments/") + namesFolder.mid(24);
        // Sorted by name so the comparison with copied does not depend on directory order.
        QStringList present = QDir(folder).entryList(QDir::Files, QDir::Name);
        QCOMPARE(present, copied);
        for (const QString& name : copied)
            QCOMPARE(readFile(folder + name), name.toUtf8()); // each decrypted from its own file
        // One recorded attachment is counted exactly once, whether as copied or as missing.
        QCOMPARE(record.backup->attachmentsCopied + record.backup->attachmentsMissing, 1);
        // Copying any resembling file counts as copied, even when the lookup then reads none of
        // them.
        QCOMPARE(record.backup->attachmentsMissing, copied.isEmpty() ? 1 : 0);
        const bool warned = std::any_of(record.backup->warnings.begin(), record.backup->warnings.end(),
                                        [](const QString& w) { return w.contains("differs in letter case"); });
        QCOMPARE(warned, differs);

        Attachment attachment;
        // The same "~/" form the database records, so the lookup starts from what the import saw.
        attachment.filename = QStringLiteral("~/") + namesFolder + recorded;
        const AttachmentLookup found = AttachmentResolver::lookup(attachment, record.attachmentsRoot);
        // A file is found only when a used name is expected; it is then the copy of that name in
        // the case folder.
        QCOMPARE(found.url, used.isEmpty() ? std::nullopt : std::optional<QString>(folder + used));
        // A note appears exactly when the file read is spelled differently from the recorded name.
        QCOMPARE(found.note.isEmpty(), used.isEmpty() || used == recorded);
        // A problem is reported exactly when two or more resembling copies make the choice
        // ambiguous.
        QCOMPARE(found.problem.isEmpty(), copied.size() < 2);
    }

    // A case made from a backup refreshes from the same backup folder, asking for the password
    // again when it is encrypted: the new case holds what the backup holds now, and the old case
    // stays whole. A refused refresh makes nothing and changes nothing. The folder may since hold
    // another device's backup (folders are moved, renamed, replaced): that is refused, naming both
    // devices, before any password is used. A device is known by its identifier and serial number.
    void refreshReadsTheSameBackup_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<QByteArray>("password"); // given at the refresh
        QTest::addColumn<QStringList>("device");  // udid, serial and name of the backup found then
        QTest::addColumn<int>("errorKind");       // -1: the refresh succeeds
        QTest::addColumn<QString>("named");       // in the refusal, besides the case's own device
        const QByteArray right("correct horse");
        // The identifier matches the backup folder's name, and the serial matches the one the
        // first import records.
        const QStringList same{"00008030-001A2B3C4D5E6F70", "F2LXK0TEST01", "Dana’s iPhone"};
        const QStringList other{"00008101-000A1B2C3D4E5F60", "DNPZ0OTHER02", "Sam’s iPhone"};
        // Every refusal of another device expects this kind, whatever the password.
        const int otherDevice = int(BackupError::Kind::otherDevice);
        QTest::addRow("unencrypted") << false << QByteArray() << same << -1 << QString();
        QTest::addRow("encrypted, password given") << true << right << same << -1 << QString();
        QTest::addRow("encrypted, no password") << true << QByteArray() << same
                                                << int(BackupError::Kind::passwordNeeded) << QString();
        QTest::addRow("encrypted, wrong password") << true << QByteArray("wrong horse") << same
                                                   << int(BackupError::Kind::wrongPassword) << QString();
        // A changed device name alone does not make it another device.
        QTest::addRow("same device, renamed") << false << QByteArray()
                                              << QStringList{same[0], same[1], "Dana’s old iPhone"} << -1 << QString();
        QTest::addRow("another device") << false << QByteArray() << other << otherDevice
                                        << "Sam’s iPhone — iPhone12,1, iOS 17.4.1, serial DNPZ0OTHER02";
        // Another identifier and serial but the case's own device name: still refused, and refused
        // without a password.
        QTest::addRow("another device, encrypted, no password yet")
            << true << QByteArray() << QStringList{other[0], other[1], same[2]} << otherDevice << "serial DNPZ0OTHER02";
        // The right password does not get another device's backup accepted.
        QTest::addRow("another device, encrypted, its password")
            << true << right << other << otherDevice << "serial DNPZ0OTHER02";
        // A matching serial is not enough when the identifier differs.
        QTest::addRow("same serial, another identifier") << false << QByteArray()
                                                         << QStringList{other[0], same[1], same[2]} << otherDevice
                                                         << "identifier 00008101-000A1B2C3D4E5F60";
        // Empty identifier and serial cannot match the case's device, so the refusal names the
        // device without a serial.
        QTest::addRow("nothing identifies it") << false << QByteArray() << QStringList{"", "", same[2]}
                                               << otherDevice << "Dana’s iPhone — iPhone12,1, iOS 17.4.1";
    }

    // A first import of the original backup, then a new backup written into the same folder, then
    // a refresh of the first case checked for its result and its effect on both cases.
    void refreshReadsTheSameBackup()
    {
        QFETCH(bool, encrypted);
        QFETCH(QByteArray, password);
        QFETCH(QStringList, device);
        QFETCH(int, errorKind);
        QFETCH(QString, named);
        const QString run = m_dir.filePath(QString::number(++m_run));
        const QString backup = run + QStringLiteral("/backup/00008030-001A2B3C4D5E6F70");
        BackupOptions options = vectorOptions();
        if (!encrypted)
            options.password.reset();
        writeBackup(backup, deviceEntries(false), options);
        const ImportManager library = manager(run + QStringLiteral("/support"));
        // The first import always uses the right password, or none when the backup is unencrypted.
        const ImportRecord first = BackupImporter(library).importBackup(backup, SecretBytes(options.password.value_or(QByteArray())));
        const QString firstFolder = library.caseFolder(first);
        // Kept byte for byte so that any later rewrite of the first case's record is noticed.
        const QByteArray firstRecord = readFile(firstFolder + QStringLiteral("/import.json"));
        const QList<AuditEntry> firstLog = AuditLog(firstFolder).entries();

        // The device (or another) backed up again into the same folder, a message more.
        QVERIFY(QDir(backup).removeRecursively());
        // The identity given to the writer for the second backup.
        options.udid = device[0];
        options.serialNumber = device[1];
        options.deviceName = device[2];
        // The log version adds a third message, which tells the refreshed case from the old one.
        writeBackup(backup, deviceEntries(true), options);

        std::optional<ImportRecord> second;
        try {
            second = library.reimport(first, SecretBytes(password));
            // Reached only when no exception was thrown, so a refresh that should fail fails here.
            QVERIFY2(errorKind < 0, "refreshed");
        } catch (const BackupError& e) {
            QVERIFY2(errorKind == int(e.kind()), e.what());
            // Besides the other device, the message must name the case's own device and say that
            // nothing was imported.
            if (e.kind() == BackupError::Kind::otherDevice) {
                QVERIFY2(e.description().contains(named) && e.description().contains(first.backup->deviceLine()) &&
                             e.description().contains(QStringLiteral("Nothing was imported"), Qt::CaseInsensitive),
                         e.what());
                // The window asks before any password is typed: the same check, the same words.
                try {
                    // The standalone check must refuse with the very same description.
                    BackupImporter(library).requireSameDevice(backup, *first.backup);
                    // Reached only when the check did not throw, which must not happen for another
                    // device.
                    QFAIL("the device check passed");
                } catch (const BackupError& check) {
                    QCOMPARE(check.description(), e.description());
                }
            }
        }
        // The first case's record is untouched whether the refresh succeeds or is refused.
        QCOMPARE(readFile(firstFolder + QStringLiteral("/import.json")), firstRecord);
        // The first case's database still matches its record.
        QVERIFY(library.verify(CaseLocation{first, firstFolder + QStringLiteral("/chat.db")}).matches());
        // A refused refresh adds no case, and only appends one entry to the old case's log.
        if (!second) {
            QCOMPARE(QDir(library.casesRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
            QCOMPARE(AuditLog(firstFolder).entries().mid(0, firstLog.size()), firstLog);
            QCOMPARE(AuditLog(firstFolder).entries().size(), firstLog.size() + 1); // the check just made
            return;
        }
        // After a successful refresh the device check passes too; a throw here fails the test.
        BackupImporter(library).requireSameDevice(backup, *first.backup);
        const QString secondFolder = library.caseFolder(*second);
        QVERIFY(second->backup);
        QCOMPARE(second->backup->encrypted, encrypted);
        QCOMPARE(second->backup->deviceName, device[2]);
        QCOMPARE(second->sourcePath, first.sourcePath);
        // The new case holds the backup as it is now: three messages, while the old case still has
        // two.
        QCOMPARE(messageCount(secondFolder + QStringLiteral("/chat.db")), 3);
        QCOMPARE(messageCount(firstFolder + QStringLiteral("/chat.db")), 2);
        QStringList events;
        for (const AuditEntry& e : AuditLog(secondFolder).entries())
            events << e.event;
        // The new case's log carries the first case's import entry, then its own import, then the
        // refresh.
        QCOMPARE(events, (QStringList{"import", "import", "refresh"}));
        QCOMPARE(AuditLog(secondFolder).entries().first(), firstLog.first());
        const QList<AuditEntry> kept = AuditLog(firstFolder).entries();
        QCOMPARE(kept.mid(0, firstLog.size()), firstLog);
        // The old case gains one entry after its earlier ones, naming the case that replaced it.
        QCOMPARE(kept[firstLog.size()].event, QStringLiteral("superseded"));
        QCOMPARE(kept[firstLog.size()].fields["byCase"].toString(), second->idText());
    }

    // inspect is given no password and still reads the device details, even though the backup is
    // encrypted.
    void inspectNamesTheDeviceWithoutAPassword()
    {
        const QString backup = m_dir.filePath(QStringLiteral("inspect"));
        writeBackup(backup, deviceEntries(false), vectorOptions());
        const ImportManager library = manager(m_dir.filePath(QStringLiteral("inspect-support")));
        const BackupSummary summary = BackupImporter(library).inspect(backup);
        QVERIFY(summary.device.encrypted);
        // The device line joins name, model, system version and serial in this form, which the
        // refusal messages above reuse.
        QCOMPARE(summary.device.deviceLine(),
                 QStringLiteral("Dana’s iPhone — iPhone12,1, iOS 17.4.1, serial F2LXK0TEST01"));
    }

    // The writer takes the attachments folder as named: a relative name reads the same files.
    void messagesEntriesFromARelativeFolder()
    {
        // The same attachments folder named three ways (relative, with "./" and a trailing slash,
        // absolute) must give the same MediaDomain entries.
        const QString base = m_dir.filePath(QStringLiteral("relative"));
        writeFile(base + QStringLiteral("/att/ab/12/T1/IMG_1.JPG"), "picture");
        // A hidden file in a folder with no further subfolders; it must be kept.
        writeFile(base + QStringLiteral("/att/cd/.hidden"), "kept");
        writeDatabase(base + QStringLiteral("/sms.db"), schemaSql(Schema::Ios13));
        // The working directory is process-wide, so it is restored before the absolute call and
        // before later tests.
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(base));
        const QList<BackupEntry> relative = messagesEntries(QStringLiteral("sms.db"), QStringLiteral("att"));
        const QList<BackupEntry> dotted = messagesEntries(QStringLiteral("./sms.db"), QStringLiteral("./att/"));
        QVERIFY(QDir::setCurrent(before));
        const QList<BackupEntry> absolute = messagesEntries(base + QStringLiteral("/sms.db"), base + QStringLiteral("/att"));
        // Reduces the entries to "path=content" strings for MediaDomain only, ignoring the
        // database entries.
        const auto media = [](const QList<BackupEntry>& entries) {
            QStringList out;
            for (const BackupEntry& e : entries)
                if (e.domain == u"MediaDomain")
                    out << e.relativePath + u'=' + QString::fromUtf8(e.content);
            return out;
        };
        // Paths are relative to the device's attachments folder whatever form the local folder
        // name took.
        QCOMPARE(media(absolute), (QStringList{QStringLiteral("Library/SMS/Attachments/ab/12/T1/IMG_1.JPG=picture"),
                                               QStringLiteral("Library/SMS/Attachments/cd/.hidden=kept")}));
        QCOMPARE(media(relative), media(absolute));
        QCOMPARE(media(dotted), media(absolute));
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestBackup)
#include "tst_backup.moc"
