// A source in every state SQLite can leave beside it (a log, a log without its index, a hot
// journal, an empty file with a log) is never changed by reading it: the folder's names, sizes,
// modification times and bytes are the same after the reader and the import as before. The reader
// refuses what it cannot read faithfully on its own, naming the companion; the import reads it
// through a private copy and records only committed rows.

#include "cases/importmanager.h"
#include "messages/messagestore.h"
#include "platform/sqlite.h"
#include "testhelpers.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace trovane;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

const char* const schema =
    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT, date INTEGER);"
    "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY); CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT);"
    "CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER);"
    "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);"
    "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY);"
    "CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER);"
    "INSERT INTO chat VALUES (1);";

struct Entry
{
    qint64 size;
    QDateTime modified;
    QByteArray bytes;
    bool operator==(const Entry&) const = default;
};

QMap<QString, Entry> folderState(const QString& folder)
{
    QMap<QString, Entry> state;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        state.insert(info.fileName(), Entry{info.size(), info.lastModified(), readFile(info.filePath())});
    return state;
}

void addMessages(sql::Connection& db, int from, int count)
{
    for (int i = from; i < from + count; ++i)
        db.execute(QStringLiteral("INSERT INTO message VALUES (%1, 'message %1', %1);"
                                  "INSERT INTO chat_message_join VALUES (1, %1);")
                       .arg(i)
                       .toStdString());
}

} // namespace

// The fixture's one chat: the hot journal's filler messages belong to no chat and are listed under
// the entry that gathers such messages, which is not what these checks count.
static QList<Conversation> withoutOrphans(QList<Conversation> conversations)
{
    conversations.removeIf([](const Conversation& c) { return c.id == orphansChatID; });
    return conversations;
}

class TestSourceStates : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_run = 0;

    // A fresh folder holding chat.db in the named state; `committed` is the number of messages a
    // faithful reading finds (-1: none, the file is empty).
    QString makeSource(const QString& state, int& committed)
    {
        const QString folder = m_dir.filePath(QString::number(++m_run));
        QDir().mkpath(folder);
        const QString db = folder + "/chat.db";
        committed = 10;
        if (state == u"rollback file") {
            testsupport::writeDatabase(db, schema);
            sql::Connection c(db, sql::OpenOptions{sql::Access::ReadWrite});
            addMessages(c, 1, 10);
        } else if (state == u"log-mode file with its log and index" || state == u"log-mode file without its index" ||
                   state == u"rollback file with a committed log beside it") {
            // A live writer's files, copied while it runs: the newest rows only in the log.
            const QString live = m_dir.filePath(QString::number(++m_run) + "-live.db");
            testsupport::writeDatabase(live, schema);
            sql::Connection writer(live, sql::OpenOptions{sql::Access::ReadWrite});
            writer.execute("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
            addMessages(writer, 1, 4);
            writer.execute("PRAGMA wal_checkpoint(TRUNCATE);");
            addMessages(writer, 5, 6);
            QFile::copy(live, db);
            QFile::copy(live + "-wal", db + "-wal");
            if (state == u"log-mode file with its log and index")
                QFile::copy(live + "-shm", db + "-shm");
            if (state == u"rollback file with a committed log beside it") {
                // Header bytes 18 and 19 say rollback journal; the log beside it is still committed.
                QFile file(db);
                if (!file.open(QIODevice::ReadWrite))
                    return {};
                file.seek(18);
                file.write(QByteArray("\x01\x01", 2));
            }
        } else if (state == u"empty file with a log") {
            const QString live = m_dir.filePath(QString::number(++m_run) + "-live.db");
            testsupport::writeDatabase(live, schema);
            sql::Connection writer(live, sql::OpenOptions{sql::Access::ReadWrite});
            writer.execute("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
            addMessages(writer, 1, 10);
            writeFile(db, QByteArray());
            QFile::copy(live + "-wal", db + "-wal");
            committed = -1;
        } else if (state == u"hot journal beside it") {
            testsupport::writeDatabase(db, schema);
            {
                sql::Connection c(db, sql::OpenOptions{sql::Access::ReadWrite});
                addMessages(c, 1, 10);
                c.execute("INSERT INTO message SELECT ROWID + 100, printf('%.3000c', 'z'), 0 FROM message;");
            }
            committed = 10;
            if (!testsupport::killWriterMidTransaction(db, QStringLiteral("message"), QStringLiteral("text")))
                return {};
        }
        return db;
    }

private slots:
    void readingChangesNothingBesideTheSource_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("readerRefusal"); // empty: the reader opens it
        QTest::addColumn<QString>("importRefusal"); // empty: the import succeeds
        QTest::addRow("rollback file") << "rollback file" << "" << "";
        QTest::addRow("log-mode file with its log and index")
            << "log-mode file with its log and index" << "has an unmerged write-ahead log beside it (chat.db-wal)" << "";
        QTest::addRow("log-mode file without its index")
            << "log-mode file without its index" << "has an unmerged write-ahead log beside it (chat.db-wal)" << "";
        QTest::addRow("rollback file with a committed log beside it")
            << "rollback file with a committed log beside it"
            << "has an unmerged write-ahead log beside it (chat.db-wal)" << "";
        QTest::addRow("empty file with a log") << "empty file with a log"
                                               << "has an unmerged write-ahead log beside it (chat.db-wal)"
                                               << "Failed to import the database: the file is empty";
        QTest::addRow("hot journal beside it")
            << "hot journal beside it"
            << "has the rollback journal of an unfinished transaction beside it (chat.db-journal)" << "";
    }

    void readingChangesNothingBesideTheSource()
    {
        QFETCH(QString, state);
        QFETCH(QString, readerRefusal);
        QFETCH(QString, importRefusal);
        int committed = 0;
        const QString source = makeSource(state, committed);
        if (source.isEmpty())
            QSKIP("the sqlite3 shell is not installed, or the fixture could not be written");
        const QString folder = QFileInfo(source).absolutePath();
        const auto before = folderState(folder);

        try {
            MessageStore store(source);
            const QList<Conversation> conversations = withoutOrphans(store.fetchConversations());
            QCOMPARE(conversations.size(), 1);
            QCOMPARE(store.fetchMessages(conversations.first().chatIDs).size(), committed);
            QVERIFY2(readerRefusal.isEmpty(), "the reader opened a file it cannot read faithfully alone");
        } catch (const sql::Error& e) {
            QVERIFY2(!readerRefusal.isEmpty(), e.what());
            QCOMPARE(e.description(), QStringLiteral("“%1” %2; import it as a case first").arg(source, readerRefusal));
        }
        QCOMPARE(folderState(folder), before);

        const QString library = m_dir.filePath(QString::number(++m_run) + "-library");
        ImportManager manager({[library] { return library; }, [library] { return library; }});
        try {
            const ImportRecord record = manager.importDatabase(source);
            QVERIFY2(importRefusal.isEmpty(), "imported");
            MessageStore copy(manager.caseFolder(record) + "/chat.db");
            const QList<Conversation> conversations = withoutOrphans(copy.fetchConversations());
            QCOMPARE(conversations.size(), 1);
            const QList<Message> messages = copy.fetchMessages(conversations.first().chatIDs);
            QCOMPARE(messages.size(), committed);
            for (const Message& message : messages)
                QVERIFY(message.text && message.text->startsWith(u"message "));
        } catch (const std::exception& e) {
            QVERIFY2(!importRefusal.isEmpty(), e.what());
            QVERIFY2(QString::fromUtf8(e.what()).startsWith(importRefusal), e.what());
        }
        QCOMPARE(folderState(folder), before);
    }
};

QTEST_GUILESS_MAIN(TestSourceStates)
#include "tst_sourcestates.moc"
