// Damaged Messages databases through the import, the reader and the index build: each gives a
// clear error or reads what can be read, none crashes or hangs (CTest's TIMEOUT guards this
// program), and the source is never changed.

#include "cases/importmanager.h"
#include "messages/messagestore.h"
#include "search/searchindex.h"

#include "fixturebuilder.h"
#include "testhelpers.h"

#include "platform/sqlite.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace trovane;
using namespace trovane::testsupport;

namespace {

QByteArray hashOf(const QString& path)
{
    return QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256);
}

std::int64_t countRows(const QString& db, const char* sql)
{
    // The index's own connection, which knows its tokenizer; any other file reads the same way.
    sql::Connection connection = SearchIndex::openIndex(db);
    sql::Statement statement = connection.prepare(sql);
    return statement.step() ? statement.row().int64(0) : -1;
}

// What one pass through the three stages gave: an error text per stage, empty when it succeeded.
struct Passage
{
    QString importError, readError, indexError;
    QString readFrom; // the case's copy when the import succeeded, else the source itself
    QString index;
    QList<Conversation> conversations;
    QList<QList<Message>> messages; // per conversation, in list order
};

QString errorText(const std::exception& e)
{
    const QString text = QString::fromUtf8(e.what());
    return text.isEmpty() ? QStringLiteral("(an error without a message)") : text;
}

} // namespace

class TestDamaged : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_runs = 0;

    // Imports `source` into a library of its own, reads every conversation of the copy (or of the
    // source when the import refused it) and, unless told not to, builds an index from the same file.
    Passage pass(const QString& source, bool buildIndex = true)
    {
        const QString folder = m_dir.filePath(QStringLiteral("run%1").arg(++m_runs));
        const QString support = folder + QStringLiteral("/support");
        const QString home = folder + QStringLiteral("/home");
        const ImportManager manager({[support] { return support; }, [home] { return home; }});

        Passage out;
        out.readFrom = source;
        try {
            const ImportRecord record = manager.importDatabase(source);
            out.readFrom = manager.caseFolder(record) + u'/' + record.storedFilename;
        } catch (const std::exception& e) {
            out.importError = errorText(e);
        }
        try {
            MessageStore store(out.readFrom);
            out.conversations = store.fetchConversations();
            for (const Conversation& c : out.conversations)
                out.messages.append(store.fetchMessages(c.chatIDs));
        } catch (const std::exception& e) {
            out.readError = errorText(e);
        }
        out.index = folder + QStringLiteral("/index.db");
        if (!buildIndex)
            return out;
        try {
            SearchIndex(out.index, out.readFrom).build();
        } catch (const std::exception& e) {
            out.indexError = errorText(e);
        }
        return out;
    }

    QString write(Damage damage)
    {
        const QString path =
            m_dir.filePath(QStringLiteral("sources/") + damageName(damage) + QStringLiteral(".db"));
        writeDamagedFixture(path, damage);
        return path;
    }

private slots:
    // Every kind: which stages fail, and with what. Empty: the stage succeeds.
    void endsCleanly_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("importError");
        QTest::addColumn<QString>("readError");
        QTest::addColumn<QString>("indexError");
        const QString malformed = QStringLiteral("database disk image is malformed");
        const QString notADatabase = QStringLiteral("file is not a database");
        // Stabilising the copy reads its schema, so the import already refuses these; the reader and
        // the index build, given the source itself, refuse it too.
        QTest::addRow("garbage pages") << "garbage-pages" << malformed << malformed << malformed;
        QTest::addRow("truncated") << "truncated" << malformed << malformed << malformed;
        QTest::addRow("a log named as a database")
            << "wal-file" << notADatabase << notADatabase << notADatabase;
        // The reader and the index build read the missing columns as NULL.
        QTest::addRow("missing columns") << "missing-columns"
                                         << ""
                                         << ""
                                         << "";
        QTest::addRow("extra columns") << "extra-columns"
                                       << ""
                                       << ""
                                       << "";
        QTest::addRow("2,000,000 rows of NULLs") << "null-messages"
                                                 << ""
                                                 << ""
                                                 << "";
        QTest::addRow("join rows pointing nowhere") << "dangling-joins"
                                                    << ""
                                                    << ""
                                                    << "";
    }

    void endsCleanly()
    {
        QFETCH(QString, kind);
        QFETCH(QString, importError);
        QFETCH(QString, readError);
        QFETCH(QString, indexError);
        const auto damage = damageNamed(kind);
        QVERIFY(damage);
        const QString source = write(*damage);
        const QByteArray before = hashOf(source);

        const Passage passage = pass(source);
        QVERIFY2(passage.importError.isEmpty() == importError.isEmpty(), qPrintable(passage.importError));
        QVERIFY2(passage.importError.contains(importError), qPrintable(passage.importError));
        QVERIFY2(passage.readError.isEmpty() == readError.isEmpty(), qPrintable(passage.readError));
        QVERIFY2(passage.readError.contains(readError), qPrintable(passage.readError));
        QVERIFY2(passage.indexError.isEmpty() == indexError.isEmpty(), qPrintable(passage.indexError));
        QVERIFY2(passage.indexError.contains(indexError), qPrintable(passage.indexError));
        // A failed build leaves no index behind in its place.
        QCOMPARE(QFileInfo::exists(passage.index), indexError.isEmpty());

        QCOMPARE(hashOf(source), before);
        for (const char* companion : {"-wal", "-shm", "-journal"})
            QVERIFY(!QFileInfo::exists(source + QLatin1StringView(companion)));
    }

    // Columns the reader does not know and join rows that lead nowhere change nothing it shows: the
    // same conversations and messages as the undamaged fixture, but for the one sender that no
    // longer exists.
    void readsAsTheUndamagedFixture_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("sendersLost");
        QTest::addRow("extra columns") << "extra-columns" << 0;
        QTest::addRow("join rows pointing nowhere") << "dangling-joins" << 1;
    }

    void readsAsTheUndamagedFixture()
    {
        QFETCH(QString, kind);
        QFETCH(int, sendersLost);
        const QString plainPath = m_dir.filePath(QStringLiteral("sources/plain-%1.db").arg(kind));
        writeStandardFixture(plainPath, QString());
        const Passage plain = pass(plainPath);
        const Passage damaged = pass(write(*damageNamed(kind)));
        QVERIFY(damaged.readError.isEmpty());

        // Join rows that point nowhere may leave a chat without messages, or messages in no chat:
        // both are listed (a chat with no messages, the entry of messages in no chat) and hold
        // nothing the undamaged file shows elsewhere.
        QList<Conversation> listed = damaged.conversations;
        QList<QList<Message>> read = damaged.messages;
        for (qsizetype c = listed.size() - 1; c >= 0; --c) {
            if ((listed[c].messageCount == 0 || listed[c].id == orphansChatID) && !plain.conversations.contains(listed[c])) {
                listed.removeAt(c);
                read.removeAt(c);
            }
        }
        QCOMPARE(listed, plain.conversations);
        QCOMPARE(read.size(), plain.messages.size());
        int lost = 0;
        for (qsizetype c = 0; c < plain.messages.size(); ++c) {
            QCOMPARE(read[c].size(), plain.messages[c].size());
            for (qsizetype m = 0; m < plain.messages[c].size(); ++m) {
                Message expected = plain.messages[c][m];
                const Message& got = read[c][m];
                if (expected.sender && !got.sender) {
                    ++lost;
                    expected.sender.reset();
                }
                QCOMPARE(got, expected);
            }
        }
        QCOMPARE(lost, sendersLost);
        const char* meta = "SELECT COUNT(*) FROM msg_meta";
        QCOMPARE(countRows(damaged.index, meta), countRows(plain.index, meta));
    }

    // Columns a file lacks read as NULL, in every statement of the reader and of the index build.
    void missingColumnsReadAsNull()
    {
        const Passage passage = pass(write(Damage::MissingColumns));
        QVERIFY(passage.readError.isEmpty());
        QVERIFY2(passage.indexError.isEmpty(), qPrintable(passage.indexError));
        QCOMPARE(countRows(passage.index, "SELECT COUNT(*) FROM msg_meta"), std::int64_t(5));
        QCOMPARE(
            countRows(passage.index, "SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'lunch'"),
            std::int64_t(1));
        QCOMPARE(countRows(passage.index, "SELECT COUNT(*) FROM msg_meta WHERE sender = '+15551234567'"),
                 std::int64_t(2));
        QCOMPARE(passage.conversations.size(), 2);
        QStringList texts;
        for (qsizetype c = 0; c < passage.conversations.size(); ++c) {
            const Conversation& conversation = passage.conversations[c];
            QCOMPARE(conversation.displayName, std::nullopt);
            QVERIFY(!conversation.isGroup);
            QVERIFY(conversation.lastDate);
            for (const Message& m : passage.messages[c]) {
                texts.append(m.text.value_or(QString()));
                QVERIFY(!m.isSystemMessage);
                QCOMPARE(m.dateRead, std::nullopt);
                for (const Attachment& a : m.attachments) {
                    QCOMPARE(a.filename,
                             QStringLiteral("~/Library/Messages/Attachments/ab/12/T1/IMG_1.HEIC"));
                    QCOMPARE(a.mimeType, std::nullopt);
                    QCOMPARE(a.totalBytes, std::int64_t(0));
                }
            }
        }
        texts.sort();
        QCOMPARE(texts, (QStringList{"Hello", "Hi back", "Lunch?", "Picture", "Sure"}));
    }

    // The file's schema is not trusted: a view or a virtual table under a name the reader reads is
    // refused when the store opens (an endless recursive view would otherwise hang every read), and
    // the import refuses a file whose message table is not a table.
    void schemaObjectsInPlaceOfTables_data()
    {
        QTest::addColumn<QString>("schema");
        QTest::addColumn<QString>("refused");
        const QString tables =
            QStringLiteral("CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, guid TEXT);"
                           "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT);"
                           "CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER);"
                           "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);");
        QTest::addRow("endless view as message")
            << tables +
                   "CREATE VIEW message AS WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) "
                   "SELECT x AS ROWID, NULL AS date FROM r;"
            << "message is not a table";
        QTest::addRow("virtual table as chat_message_join")
            << QStringLiteral("CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, guid TEXT);"
                              "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, date INTEGER);"
                              "CREATE VIRTUAL TABLE chat_message_join USING fts5(chat_id, message_id);")
            << "chat_message_join is not a table";
    }

    void schemaObjectsInPlaceOfTables()
    {
        QFETCH(QString, schema);
        QFETCH(QString, refused);
        const QString source = m_dir.filePath(QStringLiteral("sources/%1.db").arg(QTest::currentDataTag()));
        QDir().mkpath(QFileInfo(source).absolutePath());
        writeDatabase(source, schema);
        // The application opens the store before it builds an index, so the build never meets such
        // a file; it would not end over the endless view.
        const Passage passage = pass(source, false);
        QVERIFY2(passage.readError.contains(refused), qPrintable(passage.readError));
        if (refused.startsWith(u"message"))
            QVERIFY2(passage.importError.contains(u"no message table"), qPrintable(passage.importError));
    }

    // Names from a damaged file reach the user only escaped. A header whose text encoding (bytes
    // 56–59) says UTF-16 makes SQLite read the file's UTF-8 names as CJK characters: every stage's
    // error shows them as code points and says the header is damaged. A name holding a line break,
    // a direction override, a control character and a byte that is not UTF-8 is shown escaped.
    void garbledNamesAreEscaped_data()
    {
        QTest::addColumn<int>("encoding"); // written into bytes 56–59; 0: left as written
        QTest::addColumn<QString>("shown");
        // "_SqliteDatabaseProperties", the fixture's first table, read as UTF-16 starts "_S".
        QTest::addRow("header says UTF-16le") << 2 << "\\u{535F}\\u{6C71}";
        QTest::addRow("header says UTF-16be") << 3 << "\\u{5F53}\\u{716C}";
        QTest::addRow("hostile characters in a schema name") << 0 << "(bad\\u{000A}\\u{202E}\\xFF\\u{0001}\\\\)";
    }

    void garbledNamesAreEscaped()
    {
        QFETCH(int, encoding);
        QFETCH(QString, shown);
        const QString source = m_dir.filePath(QStringLiteral("sources/garbled-%1.db").arg(encoding));
        QDir().mkpath(QFileInfo(source).absolutePath());
        QFile::remove(source);
        writeStandardFixture(source, QString());
        if (encoding == 0) {
            // A schema row SQLite cannot parse, named with the hostile characters.
            sql::Connection db(source, sql::OpenOptions{sql::Access::ReadWrite});
            db.execute("PRAGMA writable_schema = ON; INSERT INTO sqlite_master VALUES ('table', "
                       "CAST(X'6261640AE280AEFF015C' AS TEXT), 'x', 0, 'CREATE TABLE oops(')");
        } else {
            QFile file(source);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.seek(56));
            const char bytes[] = {0, 0, 0, char(encoding)};
            QCOMPARE(file.write(bytes, 4), 4);
        }

        const Passage passage = pass(source);
        for (const QString& error : {passage.importError, passage.readError, passage.indexError}) {
            QVERIFY2(error.contains(shown), qPrintable(error));
            if (encoding != 0)
                QVERIFY2(error.contains(QStringLiteral("its header is damaged")), qPrintable(error));
            // Nothing but printable ASCII and the quotation marks of our own words.
            for (const QChar c : error)
                QVERIFY2((c >= u' ' && c <= u'~') || QStringLiteral("“”‘’").contains(c),
                         qPrintable(QStringLiteral("U+%1 in %2").arg(c.unicode(), 4, 16, QLatin1Char('0')).arg(error)));
        }
    }

    // Rows whose every column is NULL, the row id aside, are listed as empty messages, each once.
    void nullMessagesAreEmptyMessages()
    {
        const Passage passage = pass(write(Damage::NullMessages));
        QVERIFY(passage.readError.isEmpty());
        const auto nulls = std::find_if(passage.conversations.cbegin(), passage.conversations.cend(),
                                        [](const Conversation& c) { return c.chatIdentifier == u"nulls"; });
        QVERIFY(nulls != passage.conversations.cend());
        QCOMPARE(qint64(nulls->messageCount), nullChatMessages);
        QCOMPARE(nulls->lastDate, std::nullopt);
        const QList<Message>& messages = passage.messages[nulls - passage.conversations.cbegin()];
        QCOMPARE(qint64(messages.size()), nullChatMessages);
        QSet<std::int64_t> ids;
        for (const Message& m : messages) {
            ids.insert(m.id);
            QCOMPARE(m.text, std::nullopt);
            QCOMPARE(m.date, std::nullopt);
            QVERIFY(!m.isFromMe);
            QVERIFY(!m.isSystemMessage);
        }
        QCOMPARE(qint64(ids.size()), nullChatMessages);
        QCOMPARE(*ids.cbegin() % (nullMessageRows / nullChatMessages), 0);

        // Every row is indexed (those in no chat under the entry that gathers them), none with words.
        QCOMPARE(countRows(passage.index, "SELECT COUNT(*) FROM msg_meta"),
                 countRows(passage.readFrom,
                           "SELECT COUNT(*) FROM message WHERE IFNULL(associated_message_type, 0) < 2000"));
        QCOMPARE(countRows(passage.index, "SELECT COUNT(*) FROM messages_fts"), 0);
    }
};

QTEST_GUILESS_MAIN(TestDamaged)
#include "tst_damaged.moc"
