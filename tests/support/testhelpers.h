#pragma once
// Small helpers shared by the tests: databases from SQL text, the optional sample corpus, files.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace trovane::testsupport {

// Creates (or replaces) a database at `path` and runs `sql` on it. Throws sql::Error.
void writeDatabase(const QString& path, const QString& sql);

// The smallest database an import accepts as a Messages database: every table the reader needs,
// with almost no columns (the reader reads a missing column as empty). `message` has only
// (ROWID, text), so `INSERT INTO message VALUES (1, 'words')` fills it.
QString minimalSchemaSql();

// The real sample data beside the checkout (../shared/corpus), or absent when it is not there.
// Tests that need it QSKIP with the reason returned by corpusMissingReason().
std::optional<QString> corpusDir();
QString corpusMissingReason();

// The folder holding the built programs (build/bin).
QString binDir();

// Leaves `path` (a rollback-journal database with a table `table` holding a TEXT column `column`)
// as a writer killed mid-transaction does: every row's `column` changed to text starting
// "uncommitted", spilled into the database file itself, and a hot journal beside it. The writer is
// the sqlite3 shell, killed with SIGKILL. False (with nothing changed) when the shell is missing.
bool killWriterMidTransaction(const QString& path, const QString& table, const QString& column);

QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);

} // namespace trovane::testsupport
