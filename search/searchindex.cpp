#include "searchindex.h"

#include "messages/appledate.h"
#include "messages/messagekinds.h"
#include "messages/messagestore.h"
#include "messages/messagetext.h"
#include "messages/unicodetext.h"
#include "platform/folderlock.h"
#include "search/searchtext.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace trovane {

namespace {

// ---- the index's statements -------------------------------------------------------------------

// Run first on every connection of the temporary file: it is disposable until moved into place.
const QStringList buildingPragmas = {
    QStringLiteral("PRAGMA journal_mode = OFF"),
    QStringLiteral("PRAGMA synchronous = OFF"),
    QStringLiteral("PRAGMA temp_store = MEMORY"),
};

const char* const createFtsSQL = R"(CREATE VIRTUAL TABLE messages_fts USING fts5(
    body,
    tokenize = 'trovane'
))";

const char* const createMetaSQL = R"(CREATE TABLE msg_meta(
    message_rowid   INTEGER PRIMARY KEY,
    chat_id         INTEGER,
    date            INTEGER,
    is_from_me      INTEGER,
    sender          TEXT,
    has_attachments INTEGER
))";

// The chats of a message beyond the one msg_meta names (a message joined to several chats), so that
// a search restricted to any of them finds it.
const char* const createOtherChatsSQL = R"(CREATE TABLE msg_other_chats(
    chat_id       INTEGER NOT NULL,
    message_rowid INTEGER NOT NULL,
    PRIMARY KEY (chat_id, message_rowid)
) WITHOUT ROWID)";

// What the build learnt about the whole source, with the source's size and first 100 bytes (its
// SQLite header, which changes with every write), so that the facts are never applied to another
// file. join_dates_mirror: MessageStore::joinDatesMirror held. orphan_*: MessageStore::countOrphans.
const char* const createSourceFactsSQL = R"(CREATE TABLE source_facts(
    source_bytes      INTEGER NOT NULL,
    source_header     BLOB NOT NULL,
    join_dates_mirror INTEGER NOT NULL,
    orphan_count      INTEGER NOT NULL,
    orphan_min_date   INTEGER,
    orphan_max_date   INTEGER
))";

const char* const insertOtherChatSQL =
    "INSERT OR IGNORE INTO msg_other_chats (chat_id, message_rowid) VALUES (?, ?)";

// Every commit of a batch writes the rows of that batch to the full-text index as one new segment,
// and segments are merged as they pile up. Merging 16 segments of a level at a time rather than the
// default 4 halves how often each entry is rewritten while the index is built (a large share of the
// build). The setting is kept in the table's own configuration and changes only how later writes
// merge; nothing writes to a finished index.
const char* const mergeSettingSQL = "INSERT INTO messages_fts(messages_fts, rank) VALUES('automerge', 16)";

// SQLite's ceiling for a memory-mapped file; a larger source is mapped up to it and read beyond.
const char* const mapSourceSQL = "PRAGMA mmap_size = 2147418112";

// Every message the transcript shows, so every one of them can be found: all rows but the tapbacks
// folded into the message they name.
const char* const countSQL = "SELECT COUNT(*) FROM message m WHERE NOT " TROVANE_TAPBACK_SQL;

const char* const rowsSQL = R"(SELECT m.ROWID                 AS id,
       m.text                  AS text,
       m.attributedBody        AS ab,
       m.date                  AS date,
       IFNULL(m.is_from_me, 0) AS fromme,
       h.id                    AS sender,
       IFNULL(m.cache_has_attachments, 0) AS hasatt,
       cmj.chat_id             AS chat_id,
       m.item_type             AS item_type,
       m.group_action_type     AS group_action,
       m.group_title           AS group_title,
       m.other_handle          AS other_handle,
       oh.id                   AS other_id,
       m.balloon_bundle_id     AS balloon,
       m.is_audio_message      AS is_audio,
       m.date_edited           AS date_edited,
       m.date_retracted        AS date_retracted,
       m.message_summary_info  AS summary_info
FROM message m
LEFT JOIN chat_message_join cmj ON cmj.message_id = m.ROWID
LEFT JOIN handle h ON h.ROWID = m.handle_id
LEFT JOIN handle oh ON oh.ROWID = m.other_handle
WHERE NOT )" TROVANE_TAPBACK_SQL R"(
ORDER BY m.ROWID)";

const char* const insertMetaSQL = R"(INSERT INTO msg_meta
(message_rowid, chat_id, date, is_from_me, sender, has_attachments)
VALUES (?, ?, ?, ?, ?, ?))";

const char* const insertFtsSQL = "INSERT INTO messages_fts(rowid, body) VALUES (?, ?)";

// The hits' columns: the snippets are made afterwards, for the returned rows only (see search()).
const char* const headWithWords =
    "SELECT meta.message_rowid AS id, meta.chat_id AS chat_id, meta.date AS date,\n"
    "       meta.is_from_me AS fromme, meta.sender AS sender,\n"
    "       meta.has_attachments AS hasatt, '' AS snip\n"
    "FROM messages_fts\n"
    "JOIN msg_meta meta ON meta.message_rowid = messages_fts.rowid\n"
    "WHERE ";

// The snippets of the given rows: FTS5's own (markers U+0002 and U+0003, ellipsis U+2026, at most
// 12 tokens) for a body of up to longBody characters, whose cost grows with the square of its
// matches; a longer body comes back whole and gets a window snippet instead. The unary "+" keeps
// the row ids from being handed to the full-text table one at a time, which would repeat the
// whole query per row.
const char* const snippetHead =
    "SELECT messages_fts.rowid AS id,\n"
    "       CASE WHEN length(messages_fts.body) <= %1\n"
    "            THEN snippet(messages_fts, 0, '\x02', '\x03', '\u2026', 12) END AS snip,\n"
    "       CASE WHEN length(messages_fts.body) > %1 THEN messages_fts.body END AS body\n"
    "FROM messages_fts\n"
    "WHERE messages_fts MATCH ? AND +messages_fts.rowid IN (";

const char* const headWithoutWords =
    "SELECT meta.message_rowid AS id, meta.chat_id AS chat_id, meta.date AS date,\n"
    "       meta.is_from_me AS fromme, meta.sender AS sender,\n"
    "       meta.has_attachments AS hasatt, '' AS snip\n"
    "FROM msg_meta meta\n"
    "WHERE ";

// ---- building ---------------------------------------------------------------------------------

// A text of a batch: where its UTF-8 bytes lie in Batch::texts.
struct TextSlice
{
    std::size_t offset = 0;
    std::size_t size = 0;
};

// One message on its way into the index; held only in memory.
struct IndexedRow
{
    std::int64_t id = 0;
    std::int64_t chatID = 0;
    std::optional<std::int64_t> date; // raw, as stored in the source
    std::int64_t isFromMe = 0;
    std::optional<TextSlice> sender;
    std::int64_t hasAttachments = 0;
    std::optional<TextSlice> body; // absent: the message gets no messages_fts row
};

// The rows of one flush, their texts copied into one buffer: once the two have grown to a batch's
// size, collecting a row allocates nothing, and clearing keeps their capacity.
struct Batch
{
    std::vector<IndexedRow> rows;
    std::string texts;
    // (chat id, message id) of each further chat a message of the batch is joined to.
    std::vector<std::pair<std::int64_t, std::int64_t>> otherChats;

    // Copies `utf8` into the batch. Bytes that are not strictly valid UTF-8 are stored as decoding
    // gives them (each bad sequence U+FFFD), as the reader shows them.
    TextSlice keep(std::string_view utf8)
    {
        const std::size_t offset = texts.size();
        if (unicode::utf16Length(utf8)) {
            texts.append(utf8);
        } else {
            const QByteArray repaired = unicode::fromUtf8KeepingBom(utf8).toUtf8();
            texts.append(repaired.constData(), static_cast<std::size_t>(repaired.size()));
        }
        return TextSlice{offset, texts.size() - offset};
    }

    std::string_view view(TextSlice slice) const
    {
        return std::string_view(texts).substr(slice.offset, slice.size);
    }

    void clear()
    {
        rows.clear();
        texts.clear();
        otherChats.clear();
    }
};

// Writes the batch in one transaction with both statements prepared once, then empties it (keeping
// its capacity). A throw leaves the batch as it was.
void flush(sql::Connection& index, Batch& batch)
{
    if (batch.rows.empty() && batch.otherChats.empty())
        return;
    index.inTransaction([&](sql::Connection& db) {
        sql::Statement meta = db.prepare(insertMetaSQL);
        sql::Statement fts = db.prepare(insertFtsSQL);
        // The texts are bound without copying: `batch` stays unchanged until both statements are gone.
        for (const IndexedRow& row : batch.rows) {
            meta.reset();
            meta.bind(1, row.id);
            meta.bind(2, row.chatID);
            if (row.date)
                meta.bind(3, *row.date);
            else
                meta.bind(3, sql::Null{});
            meta.bind(4, row.isFromMe);
            if (row.sender)
                meta.bindTextView(5, batch.view(*row.sender));
            else
                meta.bind(5, sql::Null{});
            meta.bind(6, row.hasAttachments);
            meta.run();
            if (row.body) {
                fts.reset();
                fts.bind(1, row.id);
                fts.bindTextView(2, batch.view(*row.body));
                fts.run();
            }
        }
        if (!batch.otherChats.empty()) {
            sql::Statement other = db.prepare(insertOtherChatSQL);
            for (const auto& [chatID, messageID] : batch.otherChats) {
                other.reset();
                other.bind(1, chatID);
                other.bind(2, messageID);
                other.run();
            }
        }
    });
    batch.clear();
}

[[noreturn]] void throwFileError(const QString& what, int code)
{
    throw IndexFileError(
        QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(code))).toStdString());
}

// Forces the file's contents to the disk; throws IndexFileError when that cannot be done.
void syncToDisk(const QString& path)
{
    const QString what = QStringLiteral("The new search index %1 could not be written to the disk").arg(path);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throwFileError(what, errno);
    const int synced = ::fsync(fd);
    const int code = errno;
    ::close(fd);
    if (synced != 0)
        throwFileError(what, code);
}

// ---- dates ------------------------------------------------------------------------------------

// The start of the calendar day after `instant`'s day, in the current time zone; absent when that
// day cannot be formed (not a finite date, or beyond the calendar's range).
std::optional<Instant> startOfNextDay(Instant instant)
{
    const double msecs = std::floor(instant.unixSeconds * 1000.0);
    // Well inside the 64-bit range, and far beyond any real date (about ±285,000 years).
    constexpr double limit = 9.0e15;
    if (!std::isfinite(msecs) || msecs > limit || msecs < -limit)
        return std::nullopt;
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(msecs), Qt::LocalTime);
    if (!local.isValid())
        return std::nullopt;
    const QDate next = local.date().addDays(1);
    if (!next.isValid())
        return std::nullopt;
    // startOfDay gives the first moment of the day that exists, so a day whose midnight a clock
    // change skips still starts.
    const QDateTime start = next.startOfDay(Qt::LocalTime);
    if (!start.isValid())
        return std::nullopt;
    return Instant::fromDateTime(start);
}

// The first 100 bytes of the file: an SQLite file's header, with its change counter.
QByteArray sourceHeader(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(100) : QByteArray();
}

} // namespace

SearchIndex::SearchIndex(QString indexURL, QString sourceURL)
    : m_indexURL(std::move(indexURL))
    , m_sourceURL(std::move(sourceURL))
{
}

QStringList SearchIndex::tableStatements()
{
    return {QString::fromUtf8(createFtsSQL), QString::fromUtf8(createMetaSQL), QString::fromUtf8(createOtherChatsSQL),
            QString::fromUtf8(createSourceFactsSQL)};
}

bool SearchIndex::isBuilt() const
{
    const QFileInfo info(m_indexURL);
    return info.isFile() && info.size() > 0;
}

std::optional<SearchIndex::SourceFacts> SearchIndex::sourceFacts() const
{
    try {
        sql::Connection db(m_indexURL, sql::OpenOptions{sql::Access::ReadOnly});
        sql::Statement version = db.prepare("PRAGMA user_version");
        if (!version.step() || version.row().int64(0) != formatVersion)
            return std::nullopt;
        sql::Statement facts = db.prepare("SELECT source_bytes, source_header, join_dates_mirror, orphan_count, "
                                          "orphan_min_date, orphan_max_date FROM source_facts");
        if (!facts.step())
            return std::nullopt;
        const sql::Row row = facts.row();
        if (row.int64(0) != QFileInfo(m_sourceURL).size() || row.optBlob(1) != sourceHeader(m_sourceURL))
            return std::nullopt;
        return SourceFacts{row.int64(2) == 1, OrphanCount{row.int64(3), row.optInt64(4), row.optInt64(5)}};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool SearchIndex::joinDatesMirror() const
{
    const auto facts = sourceFacts();
    return facts && facts->joinDatesMirror;
}

std::optional<QString> SearchIndex::problem(bool thorough) const
{
    try {
        sql::Connection db = openIndex(m_indexURL);
        {
            sql::Statement version = db.prepare("PRAGMA user_version");
            if (!version.step() || version.row().int64(0) != formatVersion)
                return QStringLiteral("the index has another format");
        }
        {
            // Our tables exactly; FTS5's shadow tables are named after messages_fts.
            QStringList expected = tableStatements();
            std::sort(expected.begin(), expected.end());
            QStringList found;
            sql::Statement tables = db.prepare(
                "SELECT sql FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'messages_fts_%' ORDER BY sql");
            while (tables.step())
                found.append(tables.row().text(0));
            if (found != expected)
                return QStringLiteral("the index's tables are not the expected ones");
            // Reading the full-text table's configuration finds a damaged one.
            db.execute("SELECT rowid FROM messages_fts LIMIT 1");
        }
        if (thorough) {
            sql::Statement check = db.prepare("PRAGMA quick_check");
            const QString first = check.step() ? check.row().text(0) : QString();
            if (first != u"ok")
                return QStringLiteral("the index is damaged: ") + first;
        }
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return std::nullopt;
}

namespace {

void removeBuilding(const QString& building)
{
    // Failures are ignored: opening fails later if one is really in the way.
    QFile::remove(building);
    QFile::remove(building + QStringLiteral("-wal"));
    QFile::remove(building + QStringLiteral("-shm"));
}

} // namespace

bool SearchIndex::removeAbandonedBuild() const
{
    const QString building = buildingURL();
    if (!QFileInfo::exists(building) && !QFileInfo::exists(building + QStringLiteral("-wal")))
        return false;
    const FolderLock alone(QFileInfo(building).absolutePath(), FolderLock::aloneIfFree);
    if (!alone.held())
        return false; // a build is writing it
    removeBuilding(building);
    return true;
}

void SearchIndex::build(const std::function<void(double)>& progress) const
{
    const QString building = buildingURL();
    const FolderLock writing(QFileInfo(building).absolutePath(), FolderLock::shared);
    // Left-overs of an interrupted build.
    removeBuilding(building);
    try {
        buildInto(building, progress);
    } catch (...) {
        // A failed build (a full disk most often) leaves nothing behind.
        removeBuilding(building);
        throw;
    }
}

void SearchIndex::buildInto(const QString& building, const std::function<void(double)>& progress) const
{

    {
        sql::Connection index(building, sql::OpenOptions{sql::Access::Create, false, buildingPragmas});
        searchtext::registerTokenizer(index.handle());
        index.inTransaction([](sql::Connection& db) {
            db.execute(createFtsSQL);
            db.execute(createMetaSQL);
            db.execute(createOtherChatsSQL);
            db.execute(createSourceFactsSQL);
            db.execute(mergeSettingSQL);
            db.execute("PRAGMA user_version = " + std::to_string(formatVersion));
        });

        const sql::ReadOnlyTarget target = sql::untouchedReadOnly(m_sourceURL);
        sql::Connection source(target.uri, target.options);
        // Every page of the source is read once, in order: mapped, SQLite reads it in place
        // instead of copying it through a system call per page.
        source.execute(mapSourceSQL);

        // Columns the file lacks are read as NULL, as the reader reads them.
        const QStringList messageColumns = source.columnsOf(QStringLiteral("message"));
        const QStringList handleColumns = source.columnsOf(QStringLiteral("handle"));
        const auto readingMissing = [&](const char* sql) {
            return MessageStore::readingMissingAsNull(
                MessageStore::readingMissingAsNull(
                    MessageStore::readingMissingAsNull(
                        sql, "m", messageColumns,
                        {"text", "attributedBody", "handle_id", "date", "is_from_me", "cache_has_attachments",
                         "associated_message_type", "associated_message_guid", "item_type",
                         "group_action_type", "group_title", "other_handle", "balloon_bundle_id",
                         "is_audio_message", "date_edited", "date_retracted", "message_summary_info"}),
                    "h", handleColumns, {"id"}),
                "oh", handleColumns, {"id"});
        };
        std::int64_t total = 0;
        {
            sql::Statement count = source.prepare(readingMissing(countSQL));
            if (count.step())
                total = count.row().int64(0);
        }

        Batch batch;
        batch.rows.reserve(batchSize);
        std::int64_t done = 0;

        sql::Statement rows = source.prepare(readingMissing(rowsSQL));
        const int idColumn = rows.columnIndex("id");
        const int textColumn = rows.columnIndex("text");
        const int abColumn = rows.columnIndex("ab");
        const int dateColumn = rows.columnIndex("date");
        const int fromMeColumn = rows.columnIndex("fromme");
        const int senderColumn = rows.columnIndex("sender");
        const int hasAttColumn = rows.columnIndex("hasatt");
        const int chatColumn = rows.columnIndex("chat_id");
        const int itemTypeColumn = rows.columnIndex("item_type");
        const int groupActionColumn = rows.columnIndex("group_action");
        const int groupTitleColumn = rows.columnIndex("group_title");
        const int otherHandleColumn = rows.columnIndex("other_handle");
        const int otherIDColumn = rows.columnIndex("other_id");
        const int balloonColumn = rows.columnIndex("balloon");
        const int audioColumn = rows.columnIndex("is_audio");
        const int editedColumn = rows.columnIndex("date_edited");
        const int retractedColumn = rows.columnIndex("date_retracted");
        const int summaryColumn = rows.columnIndex("summary_info");
        // The index names people by handle: it is built once, and names change afterwards.
        const kinds::NameOf handles = [](const std::optional<QString>& handle, bool fromMe) {
            return fromMe ? QStringLiteral("Me") : handle.value_or(QStringLiteral("Unknown"));
        };
        // Rows come in ROWID order, so the rows of a message joined to several chats are adjacent:
        // comparing with the previous id finds every repeat without keeping a set of all ids.
        std::optional<std::int64_t> previousID;
        while (rows.step()) {
            const sql::Row row = rows.row();
            const std::int64_t id = row.int64(idColumn);
            if (previousID == id) {
                // The first row of a message decides its chat; the others are remembered beside it.
                batch.otherChats.emplace_back(row.int64(chatColumn), id);
                continue;
            }
            previousID = id;

            // The body straight from the source's bytes: a plain text, or a view into the archive.
            std::optional<TextSlice> body;
            const std::int64_t itemType = row.optInt64(itemTypeColumn).value_or(0);
            const auto balloon = row.optText(balloonColumn);
            const bool audio = row.optInt64(audioColumn).value_or(0) == 1;
            const bool edited = row.optInt64(editedColumn).value_or(0) != 0;
            const bool retracted = row.optInt64(retractedColumn).value_or(0) != 0;
            if (itemType != 0 || (balloon && !balloon->isEmpty()) || audio || edited || retracted) {
                // What the transcript shows for the kinds beyond plain words, by the same rule.
                Message m;
                m.text = MessageText::resolve(row.optText(textColumn), row.optBlobView(abColumn));
                m.isFromMe = row.int64(fromMeColumn) == 1;
                m.sender = row.optText(senderColumn);
                m.isSystemMessage = itemType != 0;
                m.itemType = itemType;
                m.groupActionType = row.optInt64(groupActionColumn).value_or(0);
                m.groupTitle = row.optText(groupTitleColumn);
                m.otherHandle = row.optText(otherIDColumn);
                m.otherHandleUnknown = !m.otherHandle && row.optInt64(otherHandleColumn).value_or(0) != 0;
                m.balloonBundleID = balloon;
                m.isAudioMessage = audio;
                if (edited || retracted) {
                    if (const auto info = row.optBlobView(summaryColumn))
                        m.editHistory =
                            kinds::readEditHistory(
                                {reinterpret_cast<const std::uint8_t*>(info->data()), info->size()}, m.text)
                                .versions;
                }
                // An unsent message's words are not shown; its earlier versions are.
                if (retracted)
                    m.text.reset();
                if (const auto text = kinds::searchableText(m, handles)) {
                    const QByteArray utf8 = text->toUtf8();
                    body =
                        batch.keep(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
                }
            } else if (const auto utf8 =
                           MessageText::resolveUtf8(row.optTextView(textColumn), row.optBlobView(abColumn));
                       utf8 && !utf8->empty()) {
                body = batch.keep(*utf8);
            }
            std::optional<TextSlice> sender;
            if (const auto handle = row.optTextView(senderColumn))
                sender = batch.keep(unicode::withoutInitialBom(*handle));
            // A message joined to no chat is found under the entry that gathers such messages.
            batch.rows.push_back(IndexedRow{id, row.optInt64(chatColumn).value_or(orphansChatID),
                                            row.optInt64(dateColumn), row.int64(fromMeColumn), sender,
                                            row.int64(hasAttColumn), body});
            ++done;
            if (batch.rows.size() == static_cast<std::size_t>(batchSize)) {
                flush(index, batch);
                if (total > 0 && progress)
                    progress(static_cast<double>(done) / static_cast<double>(total));
            }
        }
        flush(index, batch);

        const bool mirror = MessageStore::joinDatesMirror(source);
        const OrphanCount orphans = MessageStore::countOrphans(source);
        index.inTransaction([&](sql::Connection& db) {
            sql::Statement facts = db.prepare("INSERT INTO source_facts VALUES (?, ?, ?, ?, ?, ?)");
            facts.bindAll({static_cast<std::int64_t>(QFileInfo(m_sourceURL).size()), sourceHeader(m_sourceURL),
                           static_cast<std::int64_t>(mirror ? 1 : 0), orphans.count,
                           orphans.minDate ? sql::Value(*orphans.minDate) : sql::Value(),
                           orphans.maxDate ? sql::Value(*orphans.maxDate) : sql::Value()});
            facts.run();
        });
    } // both connections close here, before the file moves

    // Journal and syncs are off while building, so nothing has yet forced the file to the disk: the
    // rename below could reach the disk before the pages do, and a power loss would publish a torn
    // index. Forcing the file first means index.db is only ever the old index or the whole new one.
    syncToDisk(building);

    if (progress)
        progress(1.0);

    // rename(2) replaces the old index in one step: a crash at any moment leaves either the old
    // complete index or the new one, never neither.
    if (::rename(QFile::encodeName(building).constData(), QFile::encodeName(m_indexURL).constData()) != 0)
        throwFileError(
            QStringLiteral("The new search index %1 could not be moved to %2").arg(building, m_indexURL),
            errno);
}

std::optional<QString> SearchIndex::ftsQuery(QStringView from)
{
    const QStringList terms = searchtext::terms(from, maxTerms).terms;
    if (terms.isEmpty())
        return std::nullopt;
    // Each term is quoted, so FTS5 reads nothing in it as syntax (operators, column filters,
    // quotes), and its tokens are those the index holds; a term of several tokens (a run of Chinese
    // or Japanese) must match them in a row.
    QStringList quoted;
    for (const QString& term : terms)
        quoted.append(u'"' + QString(term).replace(u'"', QStringLiteral("\"\"")) + QStringLiteral("\"*"));
    return quoted.join(u' ');
}

SearchStatement SearchIndex::statement(const MessageFilter& filter, int limit)
{
    std::vector<std::string> conditions;
    std::vector<sql::Value> arguments;

    const std::optional<QString> query = ftsQuery(filter.query);
    if (query) {
        conditions.emplace_back("messages_fts MATCH ?");
        arguments.emplace_back(*query);
    }
    if (filter.chatIDs && !filter.chatIDs->isEmpty()) {
        // The chat a message is indexed under, or any other chat it is joined to.
        const std::string marks = sql::placeholders(filter.chatIDs->size());
        conditions.push_back("(meta.chat_id IN (" + marks +
                             ") OR meta.message_rowid IN (SELECT message_rowid FROM msg_other_chats WHERE "
                             "chat_id IN (" + marks + ")))");
        for (int pass = 0; pass < 2; ++pass) {
            for (const std::int64_t chatID : *filter.chatIDs)
                arguments.emplace_back(chatID);
        }
    }
    // Raw dates of up to 1e11 are whole seconds (older systems), larger ones nanoseconds; the
    // bounds are nanoseconds, so seconds are scaled before comparing or such messages would all
    // fall outside every range.
    const std::string dateNanos =
        "(CASE WHEN meta.date <= 100000000000 THEN meta.date * 1000000000 ELSE meta.date END)";
    if (filter.startDate) {
        conditions.push_back(dateNanos + " >= ?");
        arguments.emplace_back(AppleDate::rawNanos(*filter.startDate));
    }
    if (filter.endDate) {
        conditions.push_back(dateNanos + " < ?");
        arguments.emplace_back(
            AppleDate::rawNanos(startOfNextDay(*filter.endDate).value_or(*filter.endDate)));
    }
    switch (filter.sender) {
    case SenderScope::me:
        conditions.emplace_back("meta.is_from_me = 1");
        break;
    case SenderScope::them:
        conditions.emplace_back("meta.is_from_me = 0");
        break;
    case SenderScope::all:
        break;
    }
    if (filter.attachmentsOnly)
        conditions.emplace_back("meta.has_attachments = 1");

    std::string where;
    for (const std::string& condition : conditions) {
        if (!where.empty())
            where += " AND ";
        where += condition;
    }
    if (where.empty())
        where = "1=1";

    SearchStatement out;
    out.sql =
        std::string(query ? headWithWords : headWithoutWords) + where + "\nORDER BY meta.date DESC\nLIMIT ?";
    arguments.emplace_back(static_cast<std::int64_t>(limit));
    out.arguments = std::move(arguments);
    return out;
}

sql::Connection SearchIndex::openIndex(const QString& path)
{
    sql::Connection db(path, sql::OpenOptions{sql::Access::ReadOnly});
    searchtext::registerTokenizer(db.handle());
    return db;
}

QList<SearchHit> SearchIndex::search(const MessageFilter& filter, int limit) const
{
    const SearchStatement search = statement(filter, limit);
    sql::Connection db = openIndex(m_indexURL);
    // One read transaction for the hits and their snippets.
    db.execute("BEGIN");
    QList<SearchHit> hits;
    {
        sql::Statement rows = db.prepare(search.sql);
        rows.bindAll(search.arguments);
        const int id = rows.columnIndex("id");
        const int chatID = rows.columnIndex("chat_id");
        const int date = rows.columnIndex("date");
        const int fromMe = rows.columnIndex("fromme");
        const int sender = rows.columnIndex("sender");
        const int hasAtt = rows.columnIndex("hasatt");
        while (rows.step()) {
            const sql::Row row = rows.row();
            hits.append(SearchHit{row.int64(id), row.int64(chatID), AppleDate::date(row.optInt64(date)),
                                  row.int64(fromMe) == 1, row.optText(sender), row.int64(hasAtt) == 1,
                                  QString()});
        }
    }
    const std::optional<QString> query = ftsQuery(filter.query);
    if (query && !hits.isEmpty()) {
        const std::string sql = QString::fromUtf8(snippetHead).arg(longBody).toStdString() +
                                sql::placeholders(hits.size()) + ")";
        sql::Statement rows = db.prepare(sql);
        std::vector<sql::Value> arguments{*query};
        QHash<std::int64_t, qsizetype> at;
        for (qsizetype i = 0; i < hits.size(); ++i) {
            arguments.emplace_back(hits[i].id);
            at.insert(hits[i].id, i);
        }
        rows.bindAll(arguments);
        const QStringList terms = searchtext::terms(filter.query, maxTerms).terms;
        while (rows.step()) {
            const sql::Row row = rows.row();
            const auto found = at.constFind(row.int64(0));
            if (found == at.cend())
                continue;
            if (const auto body = row.optTextView(2))
                hits[*found].snippet = searchtext::windowSnippet(*body, terms, snippetTokens);
            else
                hits[*found].snippet = row.text(1);
        }
    }
    db.execute("COMMIT");
    return hits;
}

} // namespace trovane
