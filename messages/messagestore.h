#pragma once
// The read-only reader of a case's copy of the Messages database.
//
// The store keeps no cache: every call queries the file afresh through one serialised connection,
// so a listing and a message load on the same store queue behind each other. Calls come from
// background tasks; any thread may call. Failures throw sql::Error carrying SQLite's message.

#include "conversation.h"
#include "records.h"

#include "platform/sqlite.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <string>

namespace trovane {

// The messages of a file joined to no chat: how many, and their first and last raw dates.
struct OrphanCount
{
    std::int64_t count = 0;
    std::optional<std::int64_t> minDate;
    std::optional<std::int64_t> maxDate;
    bool operator==(const OrphanCount&) const = default;
};

class MessageStore
{
public:
    // Opens `path` read-only: the connection can never write the file, and no companion files are
    // created beside it. Throws sql::Error when the file is missing, unreadable or not a database.
    explicit MessageStore(const QString& path);
    // Reads an already open connection (an in-memory image, for fuzzing and tests); `label` stands
    // for the file's location. Throws sql::Error when it holds no readable schema.
    MessageStore(sql::Connection connection, const QString& label);

    const QString& databaseURL() const { return m_databaseURL; }

    // The conversation list, chats of one person merged, newest first; chats without messages
    // included (count 0, no dates, so last). When messages joined to no chat exist, one more entry
    // gathers them, listed last: id and only chat id orphansChatID, titled orphansTitle.
    // `joinDatesChecked`: the caller knows that joinDatesMirror() holds for this very file (the
    // search index records it when it reads the whole source); the counts and dates are then read
    // from chat_message_join's index alone, which gives exactly the same list without reading a
    // message row (on a large case a tenth of the time or less). Otherwise every message is read.
    // `knownOrphans`: the count and dates of the messages joined to no chat, as found by a full read
    // of this very file (the search index records them with the join dates); otherwise they are
    // counted here, which reads every message.
    QList<Conversation> fetchConversations(bool joinDatesChecked = false,
                                           const std::optional<OrphanCount>& knownOrphans = std::nullopt);

    // How many messages this file joins to no chat, and their first and last raw dates. Reads every
    // message.
    static OrphanCount countOrphans(sql::Connection& db);

    // True when every chat_message_join row names an existing message and its message_date equals
    // that message's date (as the Messages app keeps them), so fetchConversations(true) is exact.
    // False when it does not hold or cannot be read (a column missing). Reads every join row and
    // its message: as slow as the full listing.
    static bool joinDatesMirror(sql::Connection& db);
    // joinDatesMirror() of this store's file.
    bool joinDatesMirror();

    // Every message of the given chats (orphansChatID: the messages joined to no chat) in transcript order
    // (raw date ascending, then row id; NULL dates first), each once, with its attachments in database order
    // and the tapbacks standing on it folded into `reactions`. Tapback rows themselves are not listed. No
    // ids: no query.
    QList<Message> fetchMessages(const QList<std::int64_t>& chatIDs);

    // The two statements fetchConversations() runs (participants, then chats), for benchmarks that
    // run exactly the same text elsewhere.
    static const char* participantsStatement();
    static const char* chatsStatement();
    // The chats statement of fetchConversations(true), before missing columns are adjusted.
    static const char* chatsFromJoinStatement();

    // Merges one-to-one chats whose first participant (or chat identifier) is the same handle
    // after PhoneNumber::canonical; group chats never merge. Sorted by last date, newest first,
    // stable; a missing last date counts as the distant past.
    static QList<Conversation> merged(const QList<Conversation>& conversations);
    // One conversation from a group of two or more, in the order given.
    static Conversation combine(const QList<Conversation>& group);

    // `sql` with every column `alias.column` of `read` that the file's table lacks (`present`, from
    // Connection::columnsOf) read as NULL: damaged files and older systems (no date_edited or
    // date_retracted) still give what they hold. Every place of such a column in `sql` is
    // replaced; columns `sql` does not name change nothing. The row id is never replaced: every table has one
    // even when it does not declare it. A table that does not exist at all (`present` empty) is left to fail
    // with SQLite's own message.
    static std::string readingMissingAsNull(std::string sql,
                                            const char* alias,
                                            const QStringList& present,
                                            std::initializer_list<const char*> read);

private:
    // Reads the schema (so a foreign file fails at open) and adapts the statements to it.
    void prepareStatements();
    // The messages of one attachments and one messages statement, both bound to `arguments`.
    static QList<Message> readMessages(sql::Connection& db,
                                       const std::string& attachmentsSQL,
                                       const std::string& messagesSQL,
                                       const std::vector<sql::Value>& arguments);

    QString m_databaseURL;
    sql::Queue m_dbQueue;
    // The statements as this file can run them, adjusted once at open: a column the file's table
    // lacks (older systems have no date_edited or date_retracted; damaged files lack more) is read
    // as NULL. The message and attachment statements are heads, followed by the placeholders.
    std::string m_participantsSQL;
    std::string m_chatsSQL;
    std::string m_chatsFromJoinSQL;
    std::string m_messagesSQL;
    std::string m_messagesOrderSQL; // a line break and the ORDER BY clause
    std::string m_attachmentsSQL;
    std::string m_orphanMessagesSQL;
    std::string m_orphanAttachmentsSQL;
};

} // namespace trovane
