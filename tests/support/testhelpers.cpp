/*
 * Test helpers for building SQLite databases, for finding the sample corpus and the built programs
 * through environment overrides, for reading and writing files, and for leaving a database as a
 * writer killed mid-transaction would.
 */
#include "testhelpers.h"

#include <QProcess>

#include "platform/sqlite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace trovane::testsupport {

QString minimalSchemaSql()
{
    return QStringLiteral("CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT);"
                          "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY);"
                          "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT);"
                          "CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER);"
                          "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);"
                          "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY);"
                          "CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER);");
}

void writeDatabase(const QString& path, const QString& sql)
{
    // Removing the old file first lets the SQL's CREATE TABLE statements run on an empty database.
    QFile::remove(path);
    sql::Connection db(path, sql::OpenOptions{sql::Access::Create});
    db.execute(sql.toStdString());
}

std::optional<QString> corpusDir()
{
    // The environment variable takes precedence over the build default; an empty value or a path
    // that is not a directory yields nullopt.
    const QString dir =
        qEnvironmentVariable("TROVANE_CORPUS_DIR", QStringLiteral(TROVANE_DEFAULT_CORPUS_DIR));
    if (dir.isEmpty() || !QFileInfo(dir).isDir())
        return std::nullopt;
    return QDir(dir).absolutePath();
}

QString corpusMissingReason()
{
    return QStringLiteral("the sample corpus (../shared/corpus beside the checkout) is not here: %1")
        .arg(qEnvironmentVariable("TROVANE_CORPUS_DIR", QStringLiteral(TROVANE_DEFAULT_CORPUS_DIR)));
}

QString binDir()
{
    return qEnvironmentVariable("TROVANE_BIN_DIR", QStringLiteral(TROVANE_DEFAULT_BIN_DIR));
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // Missing parent folders are created first, and a short write throws just as a failed open
    // does.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

} // namespace trovane::testsupport

namespace trovane::testsupport {

bool killWriterMidTransaction(const QString& path, const QString& table, const QString& column)
{
    QProcess writer;
    writer.start(QStringLiteral("sqlite3"), {path});
    if (!writer.waitForStarted())
        return false;
    // A one-page cache makes the update spill its pages into the file before the commit.
    writer.write(QStringLiteral("PRAGMA cache_size=1;\nBEGIN;\nUPDATE %1 SET %2 = 'uncommitted ' || "
                                "printf('%.900c', 'y');\nSELECT 'spilled';\n")
                     .arg(table, column)
                     .toUtf8());
    // In SQLite's printf, '%.900c' repeats 'y' 900 times, so each row grows well past what a
    // one-page cache holds. The SELECT prints its marker only after the UPDATE has run, and no
    // COMMIT is ever sent.
    QByteArray said;
    // The loop ends once the marker arrives or 30 seconds pass with no output.
    while (!said.contains("spilled") && writer.waitForReadyRead(30000))
        said += writer.readAll();
    writer.kill();
    writer.waitForFinished();
    // True only when the update was seen to finish before the kill.
    return said.contains("spilled");
}

} // namespace trovane::testsupport
