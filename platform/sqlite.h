#pragma once
// A thin RAII layer over the system SQLite: connections, prepared statements with positional "?"
// arguments, rows read by index or by column name with NULL-safe optional reads, write
// transactions, and a serialised connection (`Queue`) that lets one access run at a time.
//
// Errors: every failure throws `sql::Error`, whose what() is SQLite's own message for the failing
// call (sqlite3_errmsg), so that the text shown to a user is the database's description. The names
// it quotes come from the file, so the message is escaped (escapedForDisplay); when the file's
// header says its text is UTF-16 (a damaged Messages database: SQLite then reads its UTF-8 names as
// other characters), every character beyond ASCII is escaped and the message says why.
//
// Type strictness: the Messages database is untrusted input. An integer read of a TEXT or BLOB
// value gives "absent" (or the caller's default) rather than SQLite's silent 0; a REAL is truncated.
// A text read of an INTEGER or REAL value gives its decimal text, as SQLite converts it.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace trovane::sql {

class Error : public std::runtime_error
{
public:
    Error(int code, const std::string& message);
    // SQLite's primary result code (SQLITE_CANTOPEN, SQLITE_NOTADB, …) or SQLITE_MISUSE for our own
    // checks (an unknown column name).
    int code() const { return m_code; }
    QString description() const { return QString::fromUtf8(what()); }

private:
    int m_code;
};

// `utf8` as a user may be shown it, whatever bytes it holds: a byte that is not part of well-formed
// UTF-8 as \xNN, a character that does not print (controls, format characters such as direction
// overrides, line and paragraph separators, unassigned code points; white space other than the
// blank) as \u{XXXX} (at least four hex digits), a backslash doubled so that no name passes for an
// escape; with `beyondAscii`, every character above U+007F as \u{XXXX} too.
enum class Escape { unprintable, beyondAscii };
QString escapedForDisplay(std::string_view utf8, Escape escape = Escape::unprintable);

// NULL as an argument.
struct Null
{
};
using Value = std::variant<Null, std::int64_t, double, QString, QByteArray>;

enum class Access {
    ReadOnly,  // SQLITE_OPEN_READONLY: the connection can never write the file.
    ReadWrite, // the file must exist
    Create,    // read-write, creating the file when missing
};

struct OpenOptions
{
    Access access = Access::ReadOnly;
    // Open `path` as a "file:" URI (for mode=ro, immutable=1 and the like).
    bool uri = false;
    // Statements run on every new connection, in order, right after it opens.
    QStringList onConnect;
};

class Statement;

// One row of a stepping statement, valid until the statement steps again. Column accessors take a
// 0-based index; the by-name forms look the index up (use Statement::columnIndex on hot paths).
class Row
{
public:
    explicit Row(sqlite3_stmt* stmt) : m_stmt(stmt) {}

    bool isNull(int column) const;
    std::optional<std::int64_t> optInt64(int column) const;
    std::int64_t int64(int column, std::int64_t fallback = 0) const;
    std::optional<double> optDouble(int column) const;
    std::optional<QString> optText(int column) const;
    QString text(int column) const { return optText(column).value_or(QString()); }
    // The UTF-8 bytes optText decodes, without copying; absent for NULL. Valid until the next step.
    std::optional<std::string_view> optTextView(int column) const;
    // The bytes of a BLOB (or TEXT) value; absent for NULL. The view is valid until the next step.
    std::optional<std::string_view> optBlobView(int column) const;
    std::optional<QByteArray> optBlob(int column) const;

private:
    sqlite3_stmt* m_stmt;
};

class Statement
{
public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binds positional "?" arguments from index 1 on, after resetting the statement and clearing
    // earlier bindings, so a prepared statement can be run again with new arguments.
    Statement& bindAll(const std::vector<Value>& values);
    Statement& bind(int index, const Value& value);
    // Binds UTF-8 text without copying it: the bytes must stay in place and unchanged until the
    // argument is bound again or the statement is finalised.
    Statement& bindTextView(int index, std::string_view utf8);

    // Advances to the next row; false when done. Throws on failure.
    bool step();
    Row row() const { return Row(m_stmt); }
    // Steps to the end, for statements that return no rows.
    void run();
    void reset();

    int columnCount() const;
    // The index of the result column with this name (or alias). Throws Error for an unknown name,
    // so a misspelt column fails loudly instead of reading NULL.
    int columnIndex(std::string_view name) const;

    // Every remaining row, converted by `fn(const Row&)`.
    template <class Fn> auto fetchAll(Fn&& fn) -> std::vector<decltype(fn(std::declval<const Row&>()))>
    {
        std::vector<decltype(fn(std::declval<const Row&>()))> out;
        while (step())
            out.push_back(fn(row()));
        return out;
    }

private:
    [[noreturn]] void fail(int code) const;
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
};

class Connection
{
public:
    // Opens `path` as the options say and runs their onConnect statements. Throws Error.
    Connection(const QString& path, const OpenOptions& options = {});
    // A private in-memory database holding a copy of `image` (the bytes of a database file), read
    // only, with "PRAGMA query_only = 1" and "PRAGMA trusted_schema = OFF" run. Nothing touches a file.
    // Throws Error.
    static Connection fromImage(const QByteArray& image);
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one or more statements that return nothing worth reading.
    void execute(std::string_view sql);
    // One statement; text holding a second statement is refused rather than silently cut short.
    Statement prepare(std::string_view sql) { return Statement(m_db, sql); }
    std::int64_t lastInsertRowId() const;
    // The names of a table's columns in declaration order; empty when the table does not exist.
    QStringList columnsOf(const QString& table);
    bool hasTable(const QString& table);

    // Runs `fn(*this)` inside BEGIN IMMEDIATE … COMMIT; a throw rolls back and propagates.
    template <class Fn> auto inTransaction(Fn&& fn) -> decltype(fn(*this))
    {
        execute("BEGIN IMMEDIATE");
        try {
            if constexpr (std::is_void_v<decltype(fn(*this))>) {
                fn(*this);
                execute("COMMIT");
            } else {
                auto result = fn(*this);
                execute("COMMIT");
                return result;
            }
        } catch (...) {
            rollbackQuietly();
            throw;
        }
    }

    sqlite3* handle() const { return m_db; }

private:
    Connection() = default;
    void rollbackQuietly() noexcept;
    sqlite3* m_db = nullptr;
};

// A connection that serves one access at a time, from any thread. `read` and `write` block until
// earlier accesses finish; `write` wraps its access in a transaction.
class Queue
{
public:
    Queue(const QString& path, const OpenOptions& options = {}) : m_connection(path, options) {}
    explicit Queue(Connection connection) : m_connection(std::move(connection)) {}

    template <class Fn> auto read(Fn&& fn) -> decltype(fn(std::declval<Connection&>()))
    {
        std::lock_guard lock(m_mutex);
        return fn(m_connection);
    }

    template <class Fn> auto write(Fn&& fn) -> decltype(fn(std::declval<Connection&>()))
    {
        std::lock_guard lock(m_mutex);
        return m_connection.inTransaction(std::forward<Fn>(fn));
    }

private:
    std::mutex m_mutex;
    Connection m_connection;
};

// How to open an existing database file so that SQLite can create, change or delete nothing beside
// it, whatever its header says: always immutable. Only a regular file is opened (a pipe or a device
// throws at once, without waiting). A non-empty write-ahead log or rollback journal beside it holds
// rows (committed, or the undoing of uncommitted ones) that reading the file alone would silently
// get wrong, so either throws Error naming the companion instead: such a file is read by importing
// it as a case, which folds the log in (or rolls the journal back) on a private copy. Every
// connection also runs "PRAGMA query_only = 1" and "PRAGMA trusted_schema = OFF". Errors name the file.
struct ReadOnlyTarget
{
    QString uri;
    OpenOptions options;
};
ReadOnlyTarget untouchedReadOnly(const QString& path);

// "?,?,?" for `count` arguments; the one way a list of ids becomes placeholders.
std::string placeholders(std::size_t count);

// Quotes `path` for use after "file:" in a URI filename (percent-escapes '?', '#', '%').
QString uriPath(const QString& path);

} // namespace trovane::sql
