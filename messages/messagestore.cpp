/*
 * Reads a Messages SQLite database and turns its rows into conversations and messages.
 * Construction runs prepareStatements, which rejects a file whose core names are not plain tables
 * and rewrites the fixed SQL below so that columns the file lacks read as NULL; every later read
 * uses those rewritten members through the queue's read calls. fetchConversations lists chats with
 * their participants, merges one-to-one chats whose first participant has the same canonical
 * number, and adds one entry for messages joined to no chat. fetchMessages reads the messages of
 * given chat ids, and of that entry when orphansChatID is among them, with attachments read first
 * and tapback rows folded into the reactions of the message they name.
 */
#include "messagestore.h"

#include "appledate.h"
#include "messagekinds.h"
#include "messagetext.h"
#include "phonenumber.h"

#include <sqlite3.h>

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <vector>

namespace trovane {

namespace {

// One row per chat and handle; a join row whose handle_id names no handle is dropped by the inner
// join, and a chat with no rows gets an empty participant list.
const char* const participantsSQL = R"(SELECT chj.chat_id AS chat_id, h.id AS handle
FROM chat_handle_join chj
JOIN handle h ON h.ROWID = chj.handle_id)";

// The LEFT JOINs keep a chat without messages, with COUNT(m.ROWID) of 0 and NULL dates, which
// SQLite sorts last under DESC. A join row naming a missing message adds nothing to the count
// here, unlike the statement below, which counts join rows.
const char* const chatsSQL = R"(SELECT c.ROWID            AS id,
       c.guid             AS guid,
       c.chat_identifier  AS chat_identifier,
       c.display_name     AS display_name,
       c.style            AS style,
       COUNT(m.ROWID)     AS msg_count,
       MIN(m.date)        AS min_date,
       MAX(m.date)        AS max_date
FROM chat c
LEFT JOIN chat_message_join cmj ON cmj.chat_id = c.ROWID
LEFT JOIN message m ON m.ROWID = cmj.message_id
GROUP BY c.ROWID
ORDER BY max_date DESC, c.ROWID ASC)";

// The same list read from chat_message_join alone: the inner statement walks its index (chat_id,
// message_date, message_id), so no message row is read. It equals the statement above exactly when
// every join row names an existing message and its message_date equals that message's date, which
// joinDatesDifferSQL checks. Every chat is listed, one without join rows with a count of 0 and no
// dates, as above. Both statements break ties in the last date by the chat's row id, so their
// order never depends on the plan SQLite picks.
const char* const chatsFromJoinSQL = R"(SELECT c.ROWID                   AS id,
       c.guid                    AS guid,
       c.chat_identifier         AS chat_identifier,
       c.display_name            AS display_name,
       c.style                   AS style,
       COALESCE(SUM(s.n), 0)     AS msg_count,
       MIN(s.first_date)         AS min_date,
       MAX(s.last_date)          AS max_date
FROM chat c
LEFT JOIN (SELECT chat_id, COUNT(*) AS n, MIN(message_date) AS first_date, MAX(message_date) AS last_date
           FROM chat_message_join GROUP BY chat_id) s ON s.chat_id = c.ROWID
GROUP BY c.ROWID
ORDER BY max_date DESC, c.ROWID ASC)";

// 1 when some join row names no message or a date other than its message's.
const char* const joinDatesDifferSQL = R"(SELECT EXISTS (SELECT 1
FROM chat_message_join cmj
LEFT JOIN message m ON m.ROWID = cmj.message_id
WHERE m.ROWID IS NULL OR m.date IS NOT cmj.message_date))";

// Compared with chat.style in fetchConversations; any other value or NULL makes the chat
// one-to-one, and so a candidate for merging.
constexpr std::int64_t groupStyle = 43;

// Followed by the placeholders, ")", a line break and the ORDER BY clause.
const char* const messagesSQL = R"(SELECT m.ROWID                   AS id,
       m.guid                    AS guid,
       m.text                    AS text,
       m.attributedBody          AS attributed_body,
       m.date                    AS date,
       m.date_read               AS date_read,
       m.date_edited             AS date_edited,
       m.date_retracted          AS date_retracted,
       m.is_from_me              AS is_from_me,
       m.item_type               AS item_type,
       m.cache_has_attachments   AS has_attachments,
       m.associated_message_type AS assoc_type,
       m.associated_message_guid AS assoc_guid,
       h.id                       AS sender,
       m.associated_message_emoji AS assoc_emoji,
       m.service                 AS service,
       m.date_delivered          AS date_delivered,
       m.group_action_type       AS group_action,
       m.group_title             AS group_title,
       m.other_handle            AS other_handle,
       oh.id                     AS other_id,
       m.thread_originator_guid  AS reply_to,
       m.balloon_bundle_id       AS balloon,
       m.is_audio_message        AS is_audio,
       m.message_summary_info    AS summary_info
FROM message m
JOIN chat_message_join cmj ON cmj.message_id = m.ROWID
LEFT JOIN handle h ON h.ROWID = m.handle_id
LEFT JOIN handle oh ON oh.ROWID = m.other_handle
WHERE cmj.chat_id IN ()";

// The rows of a message joined to no chat: the same columns, for the conversation that gathers
// them. Followed by the ORDER BY clause.
const char* const orphanJoin = "JOIN chat_message_join cmj ON cmj.message_id = m.ROWID";
// Replaces the chat list and everything after it, so the orphan statement has no placeholders and
// takes no arguments.
const char* const orphanFilter =
    "WHERE NOT EXISTS (SELECT 1 FROM chat_message_join j WHERE j.message_id = m.ROWID)";

// How many messages belong to no chat, and their first and last date.
const char* const orphanCountSQL = R"(SELECT COUNT(*) AS n, MIN(m.date) AS min_date, MAX(m.date) AS max_date
FROM message m
WHERE NOT EXISTS (SELECT 1 FROM chat_message_join j WHERE j.message_id = m.ROWID))";

// The attachments of messages: followed by which messages.
#define TROVANE_ATTACHMENTS_HEAD                                                                             \
    "SELECT maj.message_id   AS mid,\n"                                                                      \
    "       a.ROWID          AS id,\n"                                                                       \
    "       a.filename       AS filename,\n"                                                                 \
    "       a.mime_type      AS mime_type,\n"                                                                \
    "       a.uti            AS uti,\n"                                                                      \
    "       a.transfer_name  AS transfer_name,\n"                                                            \
    "       a.total_bytes    AS total_bytes\n"                                                               \
    "FROM message_attachment_join maj\n"                                                                     \
    "JOIN attachment a ON a.ROWID = maj.attachment_id\n"

// Followed by the placeholders and ")".
const char* const attachmentsSQL =
    TROVANE_ATTACHMENTS_HEAD "JOIN chat_message_join cmj ON cmj.message_id = maj.message_id\n"
                             "WHERE cmj.chat_id IN (";

// Attachments of messages joined to no chat.
const char* const orphanAttachmentsSQL = TROVANE_ATTACHMENTS_HEAD
    "WHERE NOT EXISTS (SELECT 1 FROM chat_message_join j WHERE j.message_id = maj.message_id)";
#undef TROVANE_ATTACHMENTS_HEAD

// The target of a tapback: the text after the last "/" (p:0/GUID), else after the last ":"
// (bp:GUID), else the whole value.
QString tapbackTarget(const QString& reference)
{
    // Examples: "p:0/ABC" gives "ABC", "bp:ABC" gives "ABC", and "ABC" stays "ABC". The result is
    // matched against message guids in readMessages.
    qsizetype cut = reference.lastIndexOf(u'/');
    if (cut < 0)
        cut = reference.lastIndexOf(u':');
    return cut < 0 ? reference : reference.mid(cut + 1);
}

} // namespace

// For each column in `read` that `present` lacks (compared without case), every whole occurrence
// of alias.column becomes NULL padded to the same width. Each select list names its result with
// AS, so columnIndex still finds it. For example, with no date column, "m.date" becomes "NULL"
// plus two spaces.
std::string MessageStore::readingMissingAsNull(std::string sql,
                                               const char* alias,
                                               const QStringList& present,
                                               std::initializer_list<const char*> read)
{
    // An empty column list leaves the statement as written instead of turning every listed column
    // into NULL.
    if (present.isEmpty())
        return sql;
    const auto identifier = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (const char* column : read) {
        if (present.contains(QLatin1StringView(column), Qt::CaseInsensitive))
            continue;
        const std::string name = std::string(alias) + '.' + column;
        // The search goes on from one past the match; the replacement has the same length, so
        // later positions stay where they were.
        for (std::size_t at = sql.find(name); at != std::string::npos; at = sql.find(name, at + 1)) {
            const std::size_t end = at + name.size();
            // For example, "m.date" inside "m.date_read" is followed by '_' and is left alone when
            // only date is missing.
            if ((at > 0 && identifier(sql[at - 1])) || (end < sql.size() && identifier(sql[end])))
                continue; // part of a longer name
            // Same width, so that aligned columns stay aligned.
            sql.replace(at, name.size(), std::string("NULL") + std::string(name.size() - 4, ' '));
        }
    }
    return sql;
}

// sql::untouchedReadOnly gives the URI and open options that the queue is built from.
// prepareStatements then throws sql::Error when a core name is not a plain table, so construction
// fails.
MessageStore::MessageStore(const QString& path)
    : m_databaseURL(path)
    , m_dbQueue([&] {
        // Opening is lazy in SQLite; reading the schema now makes a missing or foreign file fail here.
        auto target = sql::untouchedReadOnly(path);
        return sql::Queue(target.uri, target.options);
    }())
{
    prepareStatements();
}

// For a connection that is already open; `label` is only kept as m_databaseURL.
MessageStore::MessageStore(sql::Connection connection, const QString& label)
    : m_databaseURL(label)
    , m_dbQueue(std::move(connection))
{
    prepareStatements();
}

// Must run before any fetch, because every fetch reads the members it fills. It rewrites each
// statement against the columns this file actually has.
void MessageStore::prepareStatements()
{
    m_dbQueue.read([this](sql::Connection& db) {
        // A view or a virtual table under one of these names would run whatever its definition says
        // (an endless recursive view hangs every read); the file's own schema is not trusted.
        sql::Statement objects =
            db.prepare("SELECT name FROM sqlite_master WHERE name IN ('chat', 'handle', "
                       "'message', 'attachment', 'chat_handle_join', 'chat_message_join', "
                       "'message_attachment_join') COLLATE NOCASE AND (type <> 'table' OR "
                       "sql LIKE 'CREATE VIRTUAL%')");
        // The first offending name found is reported; for example, a view named message fails here
        // before any statement runs against it.
        if (objects.step())
            throw sql::Error(SQLITE_CORRUPT, "the file is not a Messages database: " +
                                                 objects.row().text(0).toStdString() + " is not a table");
        // Column lists are read once from the file and used for every rewrite below.
        const QStringList messageColumns = db.columnsOf(QStringLiteral("message"));
        const QStringList chatColumns = db.columnsOf(QStringLiteral("chat"));
        // chatsSQL reads chat columns as c and message.date as m, so it is rewritten twice. The
        // join-table statement reads no message column and needs only the first pass.
        m_chatsSQL = readingMissingAsNull(chatsSQL, "c", chatColumns,
                                          {"guid", "chat_identifier", "display_name", "style"});
        m_chatsSQL = readingMissingAsNull(m_chatsSQL, "m", messageColumns, {"date"});
        m_chatsFromJoinSQL = readingMissingAsNull(chatsFromJoinSQL, "c", chatColumns,
                                                  {"guid", "chat_identifier", "display_name", "style"});
        // With no date column this becomes "ORDER BY NULL   ASC, m.ROWID ASC", so rows come in
        // row-id order alone.
        m_messagesOrderSQL =
            readingMissingAsNull("\nORDER BY m.date ASC, m.ROWID ASC", "m", messageColumns, {"date"});
        const QStringList handleColumns = db.columnsOf(QStringLiteral("handle"));
        // The message statement and its orphan form share one rewrite. The h and oh aliases both
        // read handle.id and are nulled separately.
        const auto adapt = [&](std::string sql) {
            sql = readingMissingAsNull(std::move(sql), "m", messageColumns,
                                       {"guid",
                                        "text",
                                        "attributedBody",
                                        "handle_id",
                                        "date",
                                        "date_read",
                                        "date_edited",
                                        "date_retracted",
                                        "is_from_me",
                                        "item_type",
                                        "cache_has_attachments",
                                        "associated_message_type",
                                        "associated_message_guid",
                                        "associated_message_emoji",
                                        "service",
                                        "date_delivered",
                                        "group_action_type",
                                        "group_title",
                                        "other_handle",
                                        "thread_originator_guid",
                                        "balloon_bundle_id",
                                        "is_audio_message",
                                        "message_summary_info"});
            sql = readingMissingAsNull(std::move(sql), "h", handleColumns, {"id"});
            return readingMissingAsNull(std::move(sql), "oh", handleColumns, {"id"});
        };
        m_messagesSQL = adapt(messagesSQL);
        // The same statement for messages joined to no chat: no join, and a filter instead of the
        // list of chats.
        std::string orphans = messagesSQL;
        // The erase takes one character more than the join, which removes the line break that
        // follows it in messagesSQL.
        const std::size_t join = orphans.find(orphanJoin);
        orphans.erase(join, std::strlen(orphanJoin) + 1);
        // The orphan statement now ends in the filter, without the "(" that the chat list would
        // follow, so fetchMessages appends only the ORDER BY.
        orphans.replace(orphans.find("WHERE cmj.chat_id IN ("), std::string::npos, orphanFilter);
        m_orphanMessagesSQL = adapt(orphans);
        m_participantsSQL = readingMissingAsNull(participantsSQL, "h", handleColumns, {"id"});
        const QStringList attachmentColumns = db.columnsOf(QStringLiteral("attachment"));
        const auto adaptAttachments = [&](const char* sql) {
            return readingMissingAsNull(sql, "a", attachmentColumns,
                                        {"filename", "mime_type", "uti", "transfer_name", "total_bytes"});
        };
        // The attachment statements get the same rewrite, so a file lacking, say, uti still lists
        // its attachments.
        m_attachmentsSQL = adaptAttachments(attachmentsSQL);
        m_orphanAttachmentsSQL = adaptAttachments(orphanAttachmentsSQL);
    });
}

// An empty list returns nothing without touching the database. Each listed chat's messages come
// back in date order, then row id.
QList<Message> MessageStore::fetchMessages(const QList<std::int64_t>& chatIDs)
{
    if (chatIDs.isEmpty())
        return {};
    QList<std::int64_t> chats = chatIDs;
    // removeAll reports how many were removed, so a list holding orphansChatID, even more than
    // once, asks for the orphan read as well.
    const bool orphans = chats.removeAll(orphansChatID) > 0;
    // The same arguments are bound to both the attachment and the message statement, which carry
    // the same number of placeholders.
    std::vector<sql::Value> arguments(chats.begin(), chats.end());
    const std::string marks = sql::placeholders(chats.size());
    const std::string& order = m_messagesOrderSQL;

    return m_dbQueue.read([&](sql::Connection& db) {
        QList<Message> messages;
        // Skipped when only orphans were asked for, so no statement with an empty IN () list is
        // run.
        if (!chats.isEmpty())
            messages = readMessages(db, m_attachmentsSQL + marks + ")", m_messagesSQL + marks + ")" + order,
                                    arguments);
        if (orphans) {
            const bool both = !messages.isEmpty();
            // Each readMessages call folds its own tapbacks, so a tapback read in one call
            // attaches only to a message read in the same call.
            messages.append(readMessages(db, m_orphanAttachmentsSQL, m_orphanMessagesSQL + order, {}));
            // Each part is already ordered by its statement, so a sort is needed only when both
            // parts hold messages.
            if (both) {
                // The same order as the SQL: a missing date counts as distantPast and sorts first,
                // as NULL does in an ascending ORDER BY, and ties fall back to the row id.
                std::stable_sort(messages.begin(), messages.end(), [](const Message& a, const Message& b) {
                    const Instant da = a.date.value_or(Instant::distantPast());
                    const Instant db = b.date.value_or(Instant::distantPast());
                    return da < db || (da == db && a.id < b.id);
                });
            }
        }
        return messages;
    });
}

// Both statements must take `arguments`: the chat ids for listed chats, none for orphans.
QList<Message> MessageStore::readMessages(sql::Connection& db,
                                          const std::string& attachmentsSQL,
                                          const std::string& messagesSQL,
                                          const std::vector<sql::Value>& arguments)
{
    // Attachments first, so each message can take its list as it is built.
    QHash<std::int64_t, QList<Attachment>> attachmentsByMessage;
    {
        sql::Statement statement = db.prepare(attachmentsSQL);
        statement.bindAll(arguments);
        const int mid = statement.columnIndex("mid");
        const int id = statement.columnIndex("id");
        const int filename = statement.columnIndex("filename");
        const int mimeType = statement.columnIndex("mime_type");
        const int uti = statement.columnIndex("uti");
        const int transferName = statement.columnIndex("transfer_name");
        const int totalBytes = statement.columnIndex("total_bytes");
        while (statement.step()) {
            const sql::Row row = statement.row();
            // operator[] makes the list on first use, so a message's attachments gather under its
            // id in row order.
            QList<Attachment>& list = attachmentsByMessage[row.int64(mid)];
            const std::int64_t attachmentID = row.int64(id);
            // A message in two of the merged chats returns its attachment rows twice; a court
            // record shows each file once.
            if (std::any_of(list.cbegin(), list.cend(),
                            [&](const Attachment& a) { return a.id == attachmentID; }))
                continue;
            list.append(Attachment{attachmentID, row.optText(filename), row.optText(mimeType),
                                   row.optText(uti), row.optText(transferName), row.int64(totalBytes)});
        }
    }

    // Rows arrive in the statement's order, date then row id, which is the order that decides
    // tapback outcomes below.
    sql::Statement statement = db.prepare(messagesSQL);
    statement.bindAll(arguments);
    const int id = statement.columnIndex("id");
    const int guid = statement.columnIndex("guid");
    const int text = statement.columnIndex("text");
    const int body = statement.columnIndex("attributed_body");
    const int date = statement.columnIndex("date");
    const int dateRead = statement.columnIndex("date_read");
    const int dateEdited = statement.columnIndex("date_edited");
    const int dateRetracted = statement.columnIndex("date_retracted");
    const int isFromMe = statement.columnIndex("is_from_me");
    const int itemType = statement.columnIndex("item_type");
    const int hasAttachments = statement.columnIndex("has_attachments");
    const int assocType = statement.columnIndex("assoc_type");
    const int assocGuid = statement.columnIndex("assoc_guid");
    const int assocEmoji = statement.columnIndex("assoc_emoji");
    const int sender = statement.columnIndex("sender");
    const int service = statement.columnIndex("service");
    const int dateDelivered = statement.columnIndex("date_delivered");
    const int groupAction = statement.columnIndex("group_action");
    const int groupTitle = statement.columnIndex("group_title");
    const int otherHandle = statement.columnIndex("other_handle");
    const int otherID = statement.columnIndex("other_id");
    const int replyTo = statement.columnIndex("reply_to");
    const int balloon = statement.columnIndex("balloon");
    const int isAudio = statement.columnIndex("is_audio");
    const int summaryInfo = statement.columnIndex("summary_info");

    // One pass over the rows in date order does both jobs: tapbacks update the reactions of
    // their target (a reactor's latest action wins), other rows become messages. Reactions are
    // attached at the end, so a tapback that arrives before its target still counts.
    struct StandingReaction
    {
        std::int64_t date = 0; // raw date of the reactor's latest tapback; NULL counts as 0
        Reaction reaction;
    };
    // Per target, keyed by reactor; a std::map so nothing depends on a hash map's order.
    QHash<QString, std::map<QString, StandingReaction>> reactionsByTarget;
    QList<Message> messages;
    QSet<std::int64_t> seen;
    while (statement.step()) {
        const sql::Row row = statement.row();
        const auto type = row.optInt64(assocType);
        const auto reference = row.optText(assocGuid);
        // A row with a NULL type, or with no associated guid, fails this test and is read as an
        // ordinary message.
        if (type && kinds::isTapback(*type, reference.has_value())) {
            const bool removing = kinds::removesReaction(*type);
            const auto emoji = removing ? std::nullopt : kinds::reactionEmoji(*type, row.optText(assocEmoji));
            const bool fromMe = row.int64(isFromMe) == 1;
            const auto reactor = row.optText(sender);
            // Every tapback with no sender shares "__unknown__", so the latest of them replaces
            // the others on the same target.
            const QString key =
                fromMe ? QStringLiteral("__me__") : reactor.value_or(QStringLiteral("__unknown__"));
            const QString target = tapbackTarget(*reference);
            // A removal drops that reactor's standing reaction whatever its emoji; one that comes
            // before any set changes nothing, and a later set restores a reaction.
            if (removing) {
                const auto found = reactionsByTarget.find(target);
                if (found != reactionsByTarget.end())
                    found->erase(key);
            } else {
                // Assignment keeps one reaction per reactor per target. For example, Bob gives ❤️
                // and then 👍: only 👍 stands, with 👍's date.
                reactionsByTarget[target][key] =
                    StandingReaction{row.optInt64(date).value_or(0), Reaction{*emoji, fromMe, reactor}};
            }
            continue;
        }

        const std::int64_t messageID = row.int64(id);
        // A message joined to two of the requested chats comes once per join row; the first row is
        // kept.
        if (seen.contains(messageID))
            continue;
        seen.insert(messageID);

        Message m;
        m.id = messageID;
        m.guid = row.text(guid);
        m.text = MessageText::resolve(row.optText(text), row.optBlobView(body));
        m.date = AppleDate::date(row.optInt64(date));
        m.dateRead = AppleDate::date(row.optInt64(dateRead));
        m.dateEdited = AppleDate::date(row.optInt64(dateEdited));
        m.dateRetracted = AppleDate::date(row.optInt64(dateRetracted));
        m.isFromMe = row.int64(isFromMe) == 1;
        m.sender = row.optText(sender);
        m.hasAttachments = row.int64(hasAttachments) == 1;
        const auto item = row.optInt64(itemType);
        // A NULL item_type counts as 0, an ordinary message; any other value makes it a system
        // message.
        m.isSystemMessage = item && *item != 0;
        m.itemType = item.value_or(0);
        m.attachments = attachmentsByMessage.value(messageID);
        m.service = row.optText(service);
        m.dateDelivered = AppleDate::date(row.optInt64(dateDelivered));
        m.groupActionType = row.optInt64(groupAction).value_or(0);
        m.groupTitle = row.optText(groupTitle);
        m.otherHandle = row.optText(otherID);
        // Marks a row whose other_handle names a handle the LEFT JOIN found no row for. For
        // example, other_handle 7 with no handle 7 gives no otherHandle and otherHandleUnknown
        // true.
        m.otherHandleUnknown = !m.otherHandle && row.optInt64(otherHandle).value_or(0) != 0;
        m.replyToGuid = row.optText(replyTo);
        // An empty thread_originator_guid is treated as no reply at all.
        if (m.replyToGuid && m.replyToGuid->isEmpty())
            m.replyToGuid.reset();
        m.balloonBundleID = row.optText(balloon);
        // Only a value of exactly 1 counts; NULL and any other value read as false.
        m.isAudioMessage = row.optInt64(isAudio).value_or(0) == 1;
        // Only an edited or unsent message has a history worth reading; the column holds a small
        // property list on most rows.
        if (m.dateEdited || m.dateRetracted) {
            if (const auto info = row.optBlobView(summaryInfo)) {
                const auto history = kinds::readEditHistory(
                    {reinterpret_cast<const std::uint8_t*>(info->data()), info->size()}, m.text);
                m.editHistory = history.versions;
                m.editHistoryUnreadable = history.unreadable;
            }
        }
        messages.append(std::move(m));
    }

    // A tapback whose target guid matches no message read in this call is dropped here.
    for (Message& m : messages) {
        const auto found = reactionsByTarget.constFind(m.guid);
        if (found == reactionsByTarget.cend())
            continue;
        // The order they were given in: by the standing tapback's date, then by reactor key
        // (the map's order, kept by the stable sort), so every load and every export of one
        // conversation lists them alike.
        std::vector<const StandingReaction*> standing;
        for (const auto& [key, entry] : *found)
            standing.push_back(&entry);
        // The map yields reactors in key order, and the stable sort keeps that order among equal
        // dates. For example, Alice at 3, Bob at 5 and the account holder at 5 list Alice first,
        // then Bob and "__me__" in key order.
        std::stable_sort(standing.begin(), standing.end(),
                         [](const StandingReaction* a, const StandingReaction* b) { return a->date < b->date; });
        for (const StandingReaction* entry : standing)
            m.reactions.append(entry->reaction);
    }
    return messages;
}

// Returns the constants as written, not the rewritten members, so they name every column and carry
// no knowledge of this file.
const char* MessageStore::participantsStatement()
{
    return participantsSQL;
}

const char* MessageStore::chatsStatement()
{
    return chatsSQL;
}

// True only when the check runs and yields 0. An empty result, NULL or any sql::Error gives false,
// which keeps callers on chatsSQL.
bool MessageStore::joinDatesMirror(sql::Connection& db)
{
    try {
        sql::Statement differ = db.prepare(joinDatesDifferSQL);
        return differ.step() && differ.row().optInt64(0) == 0;
    } catch (const sql::Error&) {
        return false; // a column or table missing: the dates cannot be read from the join table
    }
}

bool MessageStore::joinDatesMirror()
{
    // The same check run on this store's own connection.
    return m_dbQueue.read([](sql::Connection& db) { return joinDatesMirror(db); });
}

const char* MessageStore::chatsFromJoinStatement()
{
    return chatsFromJoinSQL;
}

// Works on any connection and rewrites only the date column, so a file without message.date still
// counts its orphans, with NULL dates.
OrphanCount MessageStore::countOrphans(sql::Connection& db)
{
    sql::Statement statement =
        db.prepare(readingMissingAsNull(orphanCountSQL, "m", db.columnsOf(QStringLiteral("message")), {"date"}));
    OrphanCount orphans;
    if (statement.step()) {
        const sql::Row row = statement.row();
        orphans.count = row.int64(statement.columnIndex("n"));
        orphans.minDate = row.optInt64(statement.columnIndex("min_date"));
        orphans.maxDate = row.optInt64(statement.columnIndex("max_date"));
    }
    return orphans;
}

// `joinDatesChecked` should be true only when joinDatesMirror held, since only then do both chat
// statements give the same counts and dates. `knownOrphans` spares the extra count query.
QList<Conversation> MessageStore::fetchConversations(bool joinDatesChecked,
                                                     const std::optional<OrphanCount>& knownOrphans)
{
    QList<Conversation> conversations = m_dbQueue.read([this, joinDatesChecked](sql::Connection& db) {
        QHash<std::int64_t, QStringList> participants;
        {
            sql::Statement statement = db.prepare(m_participantsSQL);
            const int chatColumn = statement.columnIndex("chat_id");
            const int handleColumn = statement.columnIndex("handle");
            while (statement.step()) {
                const sql::Row row = statement.row();
                const auto chatID = row.optInt64(chatColumn);
                if (!chatID)
                    continue; // a join row without a chat belongs to nothing that is listed
                participants[*chatID].append(row.text(handleColumn));
            }
        }

        // Either statement yields the same column names, so the reading below serves both.
        sql::Statement statement = db.prepare(joinDatesChecked ? m_chatsFromJoinSQL : m_chatsSQL);
        const int id = statement.columnIndex("id");
        const int guid = statement.columnIndex("guid");
        const int chatIdentifier = statement.columnIndex("chat_identifier");
        const int displayName = statement.columnIndex("display_name");
        const int style = statement.columnIndex("style");
        const int count = statement.columnIndex("msg_count");
        const int minDate = statement.columnIndex("min_date");
        const int maxDate = statement.columnIndex("max_date");

        QList<Conversation> list;
        while (statement.step()) {
            const sql::Row row = statement.row();
            Conversation c;
            c.id = row.int64(id);
            // Each chat starts as its own conversation; merged may combine several of them into
            // one.
            c.chatIDs = {c.id};
            c.guid = row.text(guid);
            c.chatIdentifier = row.text(chatIdentifier);
            c.displayName = row.optText(displayName);
            // A NULL style compares unequal to groupStyle, so such a chat is read as one-to-one.
            c.isGroup = row.optInt64(style) == groupStyle;
            c.participants = participants.value(c.id);
            c.messageCount = row.int64(count);
            c.firstDate = AppleDate::date(row.optInt64(minDate));
            c.lastDate = AppleDate::date(row.optInt64(maxDate));
            list.append(std::move(c));
        }
        return list;
    });
    // Merging happens before the orphan entry is added, so that entry is never merged and stays
    // last despite the date sort inside merged.
    QList<Conversation> result = merged(conversations);
    // Messages joined to no chat are gathered under one more entry, listed last.
    const OrphanCount found =
        knownOrphans ? *knownOrphans : m_dbQueue.read([](sql::Connection& db) { return countOrphans(db); });
    // The entry appears only when at least one message is joined to no chat; it has no guid and no
    // participants.
    if (found.count > 0) {
        Conversation orphans;
        orphans.id = orphansChatID;
        orphans.chatIDs = {orphansChatID};
        orphans.displayName = QString::fromUtf8(orphansTitle);
        orphans.isGroup = true;
        orphans.messageCount = found.count;
        orphans.firstDate = AppleDate::date(found.minDate);
        orphans.lastDate = AppleDate::date(found.maxDate);
        result.append(std::move(orphans));
    }
    return result;
}

// A group chat keys on its own id and never merges. A one-to-one chat keys on the canonical form
// of its first participant, or of its chat identifier when it has none, so two chats whose numbers
// canonicalise to the same string become one.
QList<Conversation> MessageStore::merged(const QList<Conversation>& conversations)
{
    QStringList keys; // in the order each was first met
    QHash<QString, QList<Conversation>> groups;
    for (const Conversation& c : conversations) {
        const QString key =
            c.isGroup ? QStringLiteral("group:") + QString::number(c.id)
                      : QStringLiteral("1:1:") + PhoneNumber::canonical(c.participants.isEmpty()
                                                                            ? c.chatIdentifier
                                                                            : c.participants.first());
        auto it = groups.find(key);
        if (it == groups.end()) {
            keys.append(key);
            it = groups.insert(key, {});
        }
        it->append(c);
    }

    QList<Conversation> result;
    result.reserve(keys.size());
    for (const QString& key : keys) {
        const QList<Conversation>& group = groups[key];
        // A key met once keeps its conversation untouched; only two or more are combined.
        result.append(group.size() == 1 ? group.first() : combine(group));
    }
    // The latest conversation comes first, and one without a last date goes to the end. The stable
    // sort keeps first-met order among ties, which follows the SQL order.
    std::stable_sort(result.begin(), result.end(), [](const Conversation& a, const Conversation& b) {
        return a.lastDate.value_or(Instant::distantPast()) > b.lastDate.value_or(Instant::distantPast());
    });
    return result;
}

// The chat with the smallest id supplies the id, guid and identifier. The result is always marked
// one-to-one.
Conversation MessageStore::combine(const QList<Conversation>& group)
{
    Q_ASSERT(!group.isEmpty());
    const Conversation& base = *std::min_element(
        group.begin(), group.end(), [](const Conversation& a, const Conversation& b) { return a.id < b.id; });

    Conversation result;
    result.id = base.id;
    result.guid = base.guid;
    result.chatIdentifier = base.chatIdentifier;
    result.isGroup = false;
    for (const Conversation& member : group) {
        result.chatIDs.append(member.id);
        // The first non-empty display name in group order wins; an empty name is passed over.
        if (!result.displayName && member.displayName && !member.displayName->isEmpty())
            result.displayName = member.displayName;
        // Participants are unioned in the order first seen.
        for (const QString& handle : member.participants) {
            if (!result.participants.contains(handle))
                result.participants.append(handle);
        }
        // Counts are summed per chat, so a message joined to two of these chats is counted twice
        // here, while fetchMessages returns it once.
        result.messageCount += member.messageCount;
        if (member.firstDate && (!result.firstDate || *member.firstDate < *result.firstDate))
            result.firstDate = member.firstDate;
        if (member.lastDate && (!result.lastDate || *member.lastDate > *result.lastDate))
            result.lastDate = member.lastDate;
    }
    // chatIDs are kept ascending, whatever order the group had.
    std::sort(result.chatIDs.begin(), result.chatIDs.end());
    return result;
}

} // namespace trovane
