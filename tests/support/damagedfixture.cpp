// Damaged Messages databases: the inputs a forensic reader must survive without crashing, hanging
// or changing the source. Every one is generated from scratch, deterministically.

#include "fixturebuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace trovane::testsupport {

namespace {

struct Kind
{
    Damage damage;
    const char* name;
};

constexpr Kind kinds[] = {
    {Damage::GarbagePages, "garbage-pages"},
    {Damage::Truncated, "truncated"},
    {Damage::WalFile, "wal-file"},
    {Damage::MissingColumns, "missing-columns"},
    {Damage::ExtraColumns, "extra-columns"},
    {Damage::NullMessages, "null-messages"},
    {Damage::DanglingJoins, "dangling-joins"},
};

sql::Connection openReadWrite(const QString& path)
{
    return sql::Connection(path, sql::OpenOptions{sql::Access::ReadWrite});
}

void removeWithCompanions(const QString& path)
{
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1StringView(suffix));
}

// Overwrites every third page from page 3 on with pseudo-random bytes; pages 1 and 2 (the header and
// the start of the schema) stay, so the file still opens as a database.
void overwritePages(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        throw std::runtime_error("cannot open " + path.toStdString());
    const QByteArray header = file.read(100);
    if (header.size() < 100)
        throw std::runtime_error("not a database: " + path.toStdString());
    int pageSize = (static_cast<unsigned char>(header[16]) << 8) | static_cast<unsigned char>(header[17]);
    if (pageSize == 1)
        pageSize = 65536;
    const qint64 pages = file.size() / pageSize;
    std::uint64_t state = 0xbadbadULL;
    QByteArray garbage(pageSize, Qt::Uninitialized);
    for (qint64 page = 3; page <= pages; page += 3) {
        for (char& byte : garbage) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            byte = static_cast<char>(state >> 56);
        }
        file.seek((page - 1) * pageSize);
        if (file.write(garbage) != garbage.size())
            throw std::runtime_error("cannot write " + path.toStdString());
    }
}

// The bytes of a write-ahead log holding real pages of the standard fixture.
void writeWalBytes(const QString& dbPath)
{
    const QString scratch = dbPath + QStringLiteral(".scratch");
    writeStandardFixture(scratch, QString());
    {
        sql::Connection db = openReadWrite(scratch);
        db.execute("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0");
        db.execute("UPDATE message SET text = text || ' (edited)' WHERE text IS NOT NULL");
        // The log is read while the connection is open: closing it folds the log in and deletes it.
        QFile log(scratch + QStringLiteral("-wal"));
        if (!log.open(QIODevice::ReadOnly) || log.size() == 0)
            throw std::runtime_error("the scratch database wrote no log");
        QFile out(dbPath);
        const QByteArray bytes = log.readAll();
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
            throw std::runtime_error("cannot write " + dbPath.toStdString());
    }
    removeWithCompanions(scratch);
}

// A small database whose tables lack most of the columns the reader reads.
void writeMissingColumns(const QString& dbPath)
{
    sql::Connection db(dbPath, sql::OpenOptions{sql::Access::Create});
    db.execute(R"(
        CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT);
        CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, guid TEXT, chat_identifier TEXT);
        CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER);
        CREATE TABLE message (ROWID INTEGER PRIMARY KEY, guid TEXT, text TEXT, handle_id INTEGER,
                              date INTEGER, is_from_me INTEGER);
        CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);
        CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER);
        CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY, filename TEXT);
        INSERT INTO handle VALUES (1, '+15551234567'), (2, 'ann@example.com');
        INSERT INTO chat VALUES (1, 'iMessage;-;+15551234567', '+15551234567'),
                                (2, 'iMessage;-;ann@example.com', 'ann@example.com');
        INSERT INTO chat_handle_join VALUES (1, 1), (2, 2);
        INSERT INTO message VALUES (1, 'M1', 'Hello', 1, 700000000000000000, 0),
                                   (2, 'M2', 'Hi back', 0, 700000001000000000, 1),
                                   (3, 'M3', 'Picture', 1, 700000002000000000, 0),
                                   (4, 'M4', 'Lunch?', 2, 700000003000000000, 0),
                                   (5, 'M5', 'Sure', 0, 700000004000000000, 1);
        INSERT INTO chat_message_join VALUES (1, 1), (1, 2), (1, 3), (2, 4), (2, 5);
        INSERT INTO attachment VALUES (1, '~/Library/Messages/Attachments/ab/12/T1/IMG_1.HEIC');
        INSERT INTO message_attachment_join VALUES (3, 1);
    )");
}

// The standard fixture with columns no known schema has, some named like the reader's aliases.
void addExtraColumns(const QString& dbPath)
{
    sql::Connection db = openReadWrite(dbPath);
    db.execute(R"(
        ALTER TABLE message ADD COLUMN sender TEXT DEFAULT 'not the sender';
        ALTER TABLE message ADD COLUMN future_blob BLOB DEFAULT x'00ff';
        ALTER TABLE chat ADD COLUMN msg_count INTEGER DEFAULT 99;
        ALTER TABLE handle ADD COLUMN handle TEXT DEFAULT 'not the handle';
        ALTER TABLE attachment ADD COLUMN mid INTEGER DEFAULT -1;
        ALTER TABLE chat_message_join ADD COLUMN extra TEXT DEFAULT 'x';
        ALTER TABLE chat_handle_join ADD COLUMN extra TEXT DEFAULT 'x';
        ALTER TABLE message_attachment_join ADD COLUMN extra TEXT DEFAULT 'x';
    )");
}

// The standard fixture whose message table is replaced by 2,000,000 rows whose every column is
// NULL. The rows are written with one column and the other columns added afterwards, so each row
// takes a few bytes and the file stays small. The standard fixture's join rows now point at NULL
// rows; one more chat is joined to every hundredth of them.
void replaceMessagesWithNulls(const QString& dbPath)
{
    sql::Connection db = openReadWrite(dbPath);
    db.execute("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF");
    QStringList columns = db.columnsOf(QStringLiteral("message"));
    columns.removeAll(QStringLiteral("ROWID"));
    columns.removeAll(QStringLiteral("guid"));
    db.inTransaction([&](sql::Connection& c) {
        c.execute("DROP TABLE message; CREATE TABLE message (guid)");
        c.execute(
            QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < %1) "
                           "INSERT INTO message (guid) SELECT NULL FROM n")
                .arg(nullMessageRows)
                .toStdString());
        for (const QString& column : columns)
            c.execute(QStringLiteral("ALTER TABLE message ADD COLUMN \"%1\"").arg(column).toStdString());
        c.execute("INSERT INTO chat (guid, style, chat_identifier) VALUES ('iMessage;-;nulls', 45, 'nulls')");
        c.execute(QStringLiteral("INSERT INTO chat_message_join (chat_id, message_id) "
                                 "SELECT (SELECT ROWID FROM chat WHERE guid = 'iMessage;-;nulls'), rowid "
                                 "FROM message WHERE rowid % %1 = 0")
                      .arg(nullMessageRows / nullChatMessages)
                      .toStdString());
    });
}

// The standard fixture with join rows naming messages, handles and attachments that do not exist,
// a chat with nothing but such rows, and a message whose sender does not exist.
void addDanglingJoins(const QString& dbPath)
{
    sql::Connection db = openReadWrite(dbPath);
    db.execute(R"(
        INSERT INTO chat (guid, style, chat_identifier) VALUES ('iMessage;-;nowhere', 45, 'nowhere');
        INSERT INTO chat_message_join (chat_id, message_id)
            SELECT c.ROWID, 9000000 + n.value FROM chat c,
                   (SELECT 1 AS value UNION SELECT 2 UNION SELECT 3) n
            WHERE c.guid = 'iMessage;-;nowhere';
        INSERT INTO chat_handle_join (chat_id, handle_id)
            SELECT ROWID, 9000001 FROM chat WHERE guid = 'iMessage;-;nowhere';
        INSERT INTO chat_message_join (chat_id, message_id) SELECT MIN(ROWID), 9000010 FROM chat;
        INSERT INTO chat_handle_join (chat_id, handle_id) SELECT MIN(ROWID), 9000002 FROM chat;
        INSERT INTO message_attachment_join (message_id, attachment_id) SELECT MIN(ROWID), 9000020 FROM message;
        INSERT INTO message_attachment_join (message_id, attachment_id) SELECT 9000040, MIN(ROWID) FROM attachment;
        UPDATE message SET handle_id = 9000030
            WHERE ROWID = (SELECT MIN(ROWID) FROM message WHERE is_from_me = 0 AND handle_id > 0);
    )");
}

} // namespace

const QList<Damage>& allDamages()
{
    static const QList<Damage> all = [] {
        QList<Damage> list;
        for (const Kind& kind : kinds)
            list.append(kind.damage);
        return list;
    }();
    return all;
}

QString damageName(Damage damage)
{
    for (const Kind& kind : kinds) {
        if (kind.damage == damage)
            return QString::fromLatin1(kind.name);
    }
    return {};
}

std::optional<Damage> damageNamed(const QString& name)
{
    for (const Kind& kind : kinds) {
        if (name == QLatin1StringView(kind.name))
            return kind.damage;
    }
    return std::nullopt;
}

void writeDamagedFixture(const QString& dbPath, Damage damage)
{
    removeWithCompanions(dbPath);
    if (!QDir().mkpath(QFileInfo(dbPath).absolutePath()))
        throw std::runtime_error("cannot create the folder of " + dbPath.toStdString());
    switch (damage) {
    case Damage::GarbagePages:
        writeScaleFixture(dbPath, 4000, 7);
        overwritePages(dbPath);
        break;
    case Damage::Truncated: {
        writeScaleFixture(dbPath, 4000, 7);
        QFile file(dbPath);
        if (!file.resize(file.size() / 2))
            throw std::runtime_error("cannot truncate " + dbPath.toStdString());
        break;
    }
    case Damage::WalFile:
        writeWalBytes(dbPath);
        break;
    case Damage::MissingColumns:
        writeMissingColumns(dbPath);
        break;
    case Damage::ExtraColumns:
        writeStandardFixture(dbPath, QString());
        addExtraColumns(dbPath);
        break;
    case Damage::NullMessages:
        writeStandardFixture(dbPath, QString());
        replaceMessagesWithNulls(dbPath);
        break;
    case Damage::DanglingJoins:
        writeStandardFixture(dbPath, QString());
        addDanglingJoins(dbPath);
        break;
    }
}

} // namespace trovane::testsupport
