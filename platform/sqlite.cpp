/*
 * Wraps the SQLite C API in owning C++ types. Connection opens a database from a path or from a
 * byte image held in memory. Statement prepares exactly one SQL statement on it, binds values and
 * steps through its results. Row reads the current row's columns and reports NULLs and type
 * mismatches as absent. Every failure becomes sql::Error, holding the primary result code and a
 * message passed through escapedForDisplay. untouchedReadOnly builds a URI and options for opening
 * a foreign database file read-only.
 */
#include "sqlite.h"

#include "files.h"

#include <sqlite3.h>

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <unistd.h>

namespace trovane::sql {

Error::Error(int code, const std::string& message) : std::runtime_error(message), m_code(code) {}

QString escapedForDisplay(std::string_view utf8, Escape escape)
{
    // Upper-cased, zero-padded hex: 0xE9 at width 4 gives "00E9".
    const auto hex = [](std::uint32_t value, int width) {
        return QStringLiteral("%1").arg(value, width, 16, QLatin1Char('0')).toUpper();
    };
    QString out;
    out.reserve(qsizetype(utf8.size()));
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        // The length and the smallest value of a well-formed sequence starting with this byte.
        const int length = byte < 0x80 ? 1 : byte >= 0xC2 && byte <= 0xDF ? 2 : byte >= 0xE0 && byte <= 0xEF ? 3
                                                                   : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                                                                  : 0;
        // Keeps the lead byte's payload bits: 5, 4 or 3 of them for the 2-, 3- and 4-byte forms.
        char32_t code = length == 1 ? byte : length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
        // A sequence cut off by the end of the input is malformed.
        bool wellFormed = length > 0 && i + std::size_t(length) <= utf8.size();
        for (int k = 1; wellFormed && k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + std::size_t(k)]);
            wellFormed = (next & 0xC0) == 0x80;
            code = code << 6 | (next & 0x3F);
        }
        // No overlong forms, no surrogates, nothing beyond U+10FFFF.
        wellFormed = wellFormed && !(length == 3 && code < 0x800) && !(length == 4 && code < 0x10000) &&
                     !(code >= 0xD800 && code <= 0xDFFF) && code <= 0x10FFFF;
        // For example, E0 80 80 decodes to 0 in three bytes, which is overlong, so E0 becomes \xE0
        // and each 80 is then escaped in turn.
        if (!wellFormed) {
            out += QStringLiteral("\\x") + hex(byte, 2);
            ++i;
            continue;
        }
        i += std::size_t(length);
        const QChar::Category category = QChar::category(code);
        // A space is the only blank kept as it is; tabs, newlines, other spaces and line or
        // paragraph separators are escaped, so the message stays on one line with its blanks
        // visible.
        const bool printable = code == u' ' || (QChar::isPrint(code) && !QChar::isSpace(code) &&
                                                 category != QChar::Separator_Line &&
                                                 category != QChar::Separator_Paragraph);
        // A literal backslash is doubled, so it cannot be mistaken for the start of an escape.
        if (code == u'\\')
            out += QStringLiteral("\\\\");
        else if (!printable || (escape == Escape::beyondAscii && code > 0x7F))
            out += QStringLiteral("\\u{") + hex(code, 4) + u'}';
        else
            out += QString::fromUcs4(&code, 1);
    }
    return out;
}

namespace {

// The text encoding the database file's header declares (bytes 56–59, big-endian: 1 UTF-8,
// 2 UTF-16le, 3 UTF-16be); 0 when the file cannot be read or is not a file.
std::uint32_t declaredEncoding(sqlite3* db)
{
    // An in-memory or temporary database has an empty file name and so no header to read.
    const char* name = db ? sqlite3_db_filename(db, "main") : nullptr;
    if (!name || !*name)
        return 0;
    try {
        // Opened through openRegularFile, so a pipe or device given as the database cannot block
        // here or stream forever.
        const int fd = openRegularFile(QString::fromUtf8(name));
        unsigned char header[60] = {};
        const ssize_t got = ::pread(fd, header, sizeof header, 0);
        ::close(fd);
        // A file shorter than 60 bytes has no encoding field.
        if (got != ssize_t(sizeof header))
            return 0;
        // Assembles the four big-endian bytes: 00 00 00 02 gives 2.
        return std::uint32_t(header[56]) << 24 | std::uint32_t(header[57]) << 16 | std::uint32_t(header[58]) << 8 |
               header[59];
    } catch (const FileError&) {
        // Any failure to open the file yields 0, an unknown encoding, which leaves the message
        // without the UTF-16 note.
        return 0;
    }
}

// SQLite's message for a failure on `db`, fit to be shown (see escapedForDisplay).
std::string messageOf(sqlite3* db, int code)
{
    // sqlite3_errmsg describes the most recent failure on this connection; without a connection
    // (open ran out of memory) the generic text of the code is all there is.
    const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    if (!message)
        return "unknown SQLite error";
    // Without a connection, declaredEncoding returns 0.
    const std::uint32_t encoding = declaredEncoding(db);
    const bool utf16 = encoding == 2 || encoding == 3;
    // When the header declares UTF-16, every character beyond ASCII is shown as its code point.
    std::string out = escapedForDisplay(message, utf16 ? Escape::beyondAscii : Escape::unprintable).toStdString();
    if (utf16)
        out += " (the file's header says its text is UTF-16, so names written in UTF-8 read as other "
               "characters, shown here as their code points: a Messages database is UTF-8, so its "
               "header is damaged)";
    return out;
}

[[noreturn]] void throwFrom(sqlite3* db, int code)
{
    // code & 0xff drops the extended part of a result code, keeping the primary code that Error
    // carries.
    throw Error(code & 0xff, messageOf(db, code));
}

} // namespace

// ---- Row -------------------------------------------------------------------------------------

bool Row::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

std::optional<std::int64_t> Row::optInt64(int column) const
{
    // Only integer and float columns convert; text and blobs are absent, so a column holding the
    // text "12" does not read as 12.
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
        return sqlite3_column_int64(m_stmt, column);
    case SQLITE_FLOAT: {
        const double value = sqlite3_column_double(m_stmt, column);
        // Out-of-range or NaN values have no faithful integer; treat them as absent.
        if (!std::isfinite(value) || value >= 9.2233720368547758e18 || value < -9.2233720368547758e18)
            return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    default:
        return std::nullopt;
    }
}

std::int64_t Row::int64(int column, std::int64_t fallback) const
{
    return optInt64(column).value_or(fallback);
}

std::optional<double> Row::optDouble(int column) const
{
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
        // Integers widen to double; above 2^53 they may lose their lowest digits.
        return sqlite3_column_double(m_stmt, column);
    default:
        return std::nullopt;
    }
}

std::optional<QString> Row::optText(int column) const
{
    if (sqlite3_column_type(m_stmt, column) == SQLITE_NULL)
        return std::nullopt;
    // The text is fetched before its byte count, so the count describes the text as returned.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    // Invalid UTF-8 becomes U+FFFD here, while optTextView keeps the raw bytes.
    return QString::fromUtf8(bytes, size);
}

std::optional<std::string_view> Row::optTextView(int column) const
{
    if (sqlite3_column_type(m_stmt, column) == SQLITE_NULL)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    // The view points into SQLite's memory for the current row and lasts only until the statement
    // steps, resets or is finalised. A null pointer for empty text becomes a valid empty view.
    return std::string_view(bytes ? bytes : "", static_cast<std::size_t>(size));
}

std::optional<std::string_view> Row::optBlobView(int column) const
{
    if (sqlite3_column_type(m_stmt, column) == SQLITE_NULL)
        return std::nullopt;
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    // A zero-length blob can come back as a null pointer; it becomes an empty view, not an absent
    // value.
    return std::string_view(bytes ? bytes : "", static_cast<std::size_t>(size));
}

std::optional<QByteArray> Row::optBlob(int column) const
{
    const auto view = optBlobView(column);
    if (!view)
        return std::nullopt;
    // Copies the bytes, so the result outlives the row.
    return QByteArray(view->data(), static_cast<qsizetype>(view->size()));
}

// ---- Statement -------------------------------------------------------------------------------

Statement::Statement(sqlite3* db, std::string_view sql) : m_db(db)
{
    const char* tail = nullptr;
    // `tail` is set just past the first statement in `sql`.
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_stmt, &tail);
    if (rc != SQLITE_OK)
        throwFrom(db, rc);
    const std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
    // Empty or comment-only SQL prepares successfully but yields no statement; it is refused here.
    if (!m_stmt)
        throw Error(SQLITE_MISUSE, "no statement to prepare");
    // Only blanks and semicolons may follow, so "SELECT 1; SELECT 2" is refused rather than
    // running just its first statement.
    if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
        // Finalised here because the destructor does not run when a constructor throws.
        sqlite3_finalize(std::exchange(m_stmt, nullptr));
        throw Error(SQLITE_MISUSE, "more than one statement given to prepare");
    }
}

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

// The moved-from object keeps null handles; sqlite3_finalize on null does nothing, so its
// destructor has nothing to release.
Statement::Statement(Statement&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr))
    , m_stmt(std::exchange(other.m_stmt, nullptr))
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        sqlite3_finalize(m_stmt);
        m_db = std::exchange(other.m_db, nullptr);
        m_stmt = std::exchange(other.m_stmt, nullptr);
    }
    return *this;
}

void Statement::fail(int code) const
{
    throwFrom(m_db, code);
}

Statement& Statement::bindAll(const std::vector<Value>& values)
{
    // Resetting first lets a statement that has already been stepped be rebound; clearing makes
    // any parameter beyond `values` NULL. Values bind to parameters 1, 2, … in order.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    for (std::size_t i = 0; i < values.size(); ++i)
        bind(static_cast<int>(i) + 1, values[i]);
    return *this;
}

Statement& Statement::bind(int index, const Value& value)
{
    int rc = SQLITE_OK;
    if (std::holds_alternative<Null>(value)) {
        rc = sqlite3_bind_null(m_stmt, index);
    } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
        rc = sqlite3_bind_int64(m_stmt, index, *i);
    } else if (const auto* d = std::get_if<double>(&value)) {
        rc = sqlite3_bind_double(m_stmt, index, *d);
    } else if (const auto* s = std::get_if<QString>(&value)) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, since `utf8` is destroyed at the end of
        // this block.
        const QByteArray utf8 = s->toUtf8();
        rc = sqlite3_bind_text64(m_stmt, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                                 SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (const auto* b = std::get_if<QByteArray>(&value)) {
        rc = sqlite3_bind_blob64(m_stmt, index, b->constData(), static_cast<sqlite3_uint64>(b->size()),
                                 SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK)
        fail(rc);
    return *this;
}

Statement& Statement::bindTextView(int index, std::string_view utf8)
{
    // With SQLITE_STATIC, SQLite keeps only the pointer, so `utf8`'s bytes must outlive their use
    // by the statement.
    const int rc = sqlite3_bind_text64(m_stmt, index, utf8.data(), static_cast<sqlite3_uint64>(utf8.size()),
                                       SQLITE_STATIC, SQLITE_UTF8);
    if (rc != SQLITE_OK)
        fail(rc);
    return *this;
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Any other result throws; fail does not return.
    fail(rc);
}

void Statement::run()
{
    // Steps to the end, discarding any rows; it is meant for statements whose rows are not needed.
    while (step()) {
    }
}

void Statement::reset()
{
    // Rewinds for another run; bindings are kept and the result is ignored.
    sqlite3_reset(m_stmt);
}

int Statement::columnCount() const
{
    return sqlite3_column_count(m_stmt);
}

int Statement::columnIndex(std::string_view name) const
{
    const int count = sqlite3_column_count(m_stmt);
    // A linear, case-sensitive search by exact name; when names repeat, the first match wins.
    for (int i = 0; i < count; ++i) {
        const char* column = sqlite3_column_name(m_stmt, i);
        if (column && name == column)
            return i;
    }
    throw Error(SQLITE_MISUSE, "no such column: " + std::string(name));
}

// ---- Connection ------------------------------------------------------------------------------

Connection::Connection(const QString& path, const OpenOptions& options)
{
    int flags = SQLITE_OPEN_NOMUTEX; // access is serialised by Queue or confined to one thread
    switch (options.access) {
    case Access::ReadOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    case Access::ReadWrite:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    case Access::Create:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    }
    if (options.uri)
        flags |= SQLITE_OPEN_URI;

    const QByteArray utf8 = path.toUtf8();
    if (options.access == Access::Create && !options.uri && path != u":memory:" && !path.isEmpty()) {
        // A database this program creates holds messages or their words: readable by its owner
        // alone, whatever the umask (SQLite would create it 0644). An empty file is a new database to
        // SQLite, and its journals take the database file's mode.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    const int rc = sqlite3_open_v2(utf8.constData(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // The message is taken before closing, because the connection that holds it is gone after
        // the close.
        const Error error(rc & 0xff, messageOf(m_db, rc));
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw error;
    }
    // Extended result codes are turned off, so results from this connection carry primary codes
    // only.
    sqlite3_extended_result_codes(m_db, 0);
    try {
        for (const QString& sql : options.onConnect)
            execute(sql.toStdString());
    } catch (...) {
        // Closes the connection after a failed setup statement, so a half-configured connection
        // never escapes, and then rethrows.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw;
    }
}

Connection Connection::fromImage(const QByteArray& image)
{
    Connection connection;
    const int rc =
        sqlite3_open_v2(":memory:", &connection.m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK)
        throwFrom(connection.m_db, rc);
    sqlite3_extended_result_codes(connection.m_db, 0);
    // SQLite owns the copy and frees it with the connection.
    const auto size = static_cast<sqlite3_uint64>(image.size());
    // At least one byte is allocated, because sqlite3_malloc64(0) returns null, which would read
    // as running out of memory.
    auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(size ? size : 1));
    if (!copy)
        throw Error(SQLITE_NOMEM, "out of memory");
    std::memcpy(copy, image.constData(), size);
    // Size and buffer size are equal, and the image is read-only, so the database can never grow
    // past the copy.
    const int loaded = sqlite3_deserialize(connection.m_db, "main", copy, static_cast<sqlite3_int64>(size),
                                           static_cast<sqlite3_int64>(size),
                                           SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY);
    if (loaded != SQLITE_OK)
        throwFrom(connection.m_db, loaded);
    // query_only refuses writes made through SQL; turning trusted_schema off keeps the image's
    // views and triggers from calling functions with side effects.
    connection.execute("PRAGMA query_only = 1; PRAGMA trusted_schema = OFF");
    return connection;
}

Connection::~Connection()
{
    sqlite3_close_v2(m_db);
}

Connection::Connection(Connection&& other) noexcept : m_db(std::exchange(other.m_db, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept
{
    if (this != &other) {
        sqlite3_close_v2(m_db);
        m_db = std::exchange(other.m_db, nullptr);
    }
    return *this;
}

void Connection::execute(std::string_view sql)
{
    // sqlite3_exec needs a terminated string; statements here are short.
    const std::string text(sql);
    const int rc = sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throwFrom(m_db, rc);
}

QStringList Connection::columnsOf(const QString& table)
{
    // The table name is bound as a parameter, so it needs no quoting; an unknown table gives an
    // empty list.
    Statement info = prepare("SELECT name FROM pragma_table_info(?)");
    info.bind(1, table);
    QStringList names;
    while (info.step())
        names.append(info.row().text(0));
    return names;
}

bool Connection::hasTable(const QString& table)
{
    // Only tables in the main schema's sqlite_master count; views do not.
    Statement query = prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    query.bind(1, table);
    return query.step();
}

std::int64_t Connection::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

void Connection::rollbackQuietly() noexcept
{
    // The result is ignored, so this can run while unwinding or when no transaction is open.
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// ---- helpers ---------------------------------------------------------------------------------

std::string placeholders(std::size_t count)
{
    std::string out;
    // placeholders(3) gives "?,?,?"; zero gives an empty string.
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            out += ',';
        out += '?';
    }
    return out;
}

ReadOnlyTarget untouchedReadOnly(const QString& path)
{
    try {
        requireRegularFile(path);
    } catch (const FileError& e) {
        // The FileError becomes an sql::Error with SQLITE_CANTOPEN, so callers of this module
        // catch a single error type.
        throw Error(SQLITE_CANTOPEN, e.what());
    }
    const struct
    {
        const char* suffix;
        const char* holds;
    } companions[] = {
        {"-wal", "an unmerged write-ahead log"},
        {"-journal", "the rollback journal of an unfinished transaction"},
    };
    for (const auto& companion : companions) {
        const QFileInfo beside(path + QLatin1StringView(companion.suffix));
        // An empty regular log or journal is allowed; a non-empty one, or a non-file by that name,
        // stops the open, because immutable mode would not read it.
        if (beside.exists() && (beside.size() > 0 || !beside.isFile()))
            throw Error(SQLITE_CANTOPEN, QStringLiteral("“%1” has %2 beside it (%3); import it as a case first")
                                             .arg(path, QLatin1StringView(companion.holds), beside.fileName())
                                             .toStdString());
    }
    return ReadOnlyTarget{
        // Immutable: no locks, no -shm, no reading or deleting of a log; nothing beside the file is
        // looked at or touched.
        QStringLiteral("file:") + uriPath(path) + QStringLiteral("?immutable=1"),
        // The file's schema is untrusted: its views and triggers may not call functions with side
        // effects.
        OpenOptions{Access::ReadOnly,
                    true,
                    {QStringLiteral("PRAGMA query_only = 1"), QStringLiteral("PRAGMA trusted_schema = OFF")}},
    };
}

QString uriPath(const QString& path)
{
    QString out;
    out.reserve(path.size());
    // Escapes the three characters that would end or alter a URI path: "?" starts the query, "#"
    // the fragment, "%" an escape; "a?b" becomes "a%3fb".
    for (const QChar c : path) {
        if (c == u'?')
            out += QStringLiteral("%3f");
        else if (c == u'#')
            out += QStringLiteral("%23");
        else if (c == u'%')
            out += QStringLiteral("%25");
        else
            out += c;
    }
    return out;
}

} // namespace trovane::sql
