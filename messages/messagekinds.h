#pragma once
// The one rule for each kind of message beyond plain words, shared by the transcript on screen, the
// PDF and the search index, so that all three say the same thing: group events as sentences, app
// messages by kind, replies, reactions with who gave them, delivery details, earlier versions of
// edited messages, and U+FFFC kept out of what is shown. Pure functions; any thread.

#include "records.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace trovane::kinds {

// How the caller names a person: `fromMe` is the account holder; otherwise `handle` is a handle id,
// absent when the row names none. The transcript passes contact names, the index the handles.
using NameOf = std::function<QString(const std::optional<QString>& handle, bool fromMe)>;

// The words of a message as shown: `text` without the U+FFFC placeholders of inline attachments
// (each attachment has its own line or view). Every other character stays.
QString shownText(const std::optional<QString>& text);

// The sentence a group event stands for ("Alice added Bob", "Bob left the conversation", "Alice
// named the conversation “Trip”", "Alice changed the group photo"); absent for a kind this rule
// does not know.
std::optional<QString> eventSentence(const Message& message, const NameOf& nameOf);
// The line a system message shows: its sentence, else its words, else "(system message)".
QString systemLine(const Message& message, const NameOf& nameOf);

// A change of the group's members, by the same reading as eventSentence: who joined or left
// (`member`, a handle id; absent when the row names nobody, `memberIsMe` for the account holder)
// and, unless they left on their own, who added or removed them (`by`, a handle id, absent when the
// row names nobody; `byMe` for the account holder).
struct MembershipChange
{
    bool joined = false;
    std::optional<QString> member;
    bool memberIsMe = false;
    bool onTheirOwn = false;
    std::optional<QString> by;
    bool byMe = false;
};
// Absent for every message that is not a join, removal or leaving.
std::optional<MembershipChange> membershipChange(const Message& message);

// The kind of an app message ("Link", "Payment", "Location", "Audio message", "Handwritten
// message", "Poll", "Digital Touch", "App message (ID)" …); absent for an ordinary message.
std::optional<QString> appKind(const Message& message);

// "❤️ Alice, Me · 👍 Bob": each emoji once, in the order first given, with the people who gave it
// in the reactions' order. Empty for no reactions.
QString reactionSummary(const QList<Reaction>& reactions, const NameOf& nameOf);

// What a reply answers: "Reply to Alice: first line of the original" (the first line, at most 80
// characters and then "…"), or "Reply to " + `missing` when the original is not at hand.
QString replyLine(const Message* original, const NameOf& nameOf, const QString& missing);
inline const char* const notInExport = "a message not in this export";

// "iMessage · Delivered Mar 7, 2024  3:05 PM · Read Mar 7, 2024  3:06 PM": the parts the row holds;
// empty when it holds none. Times are in `timeZoneId` (an IANA id; empty is the user's zone), so an
// export stating its zone prints every time of the record in it.
QString deliveryLine(const Message& message, const QString& timeZoneId = {});

// "[This message was unsent]" with " at " and the time of the unsend when the row has it.
QString unsentLine(const Message& message, const QString& timeZoneId = {});

// "Earlier version (Mar 7, 2024  3:05 PM): " — the words follow; "(no date)" when the version has
// none.
QString earlierVersionLabel(const EditVersion& version, const QString& timeZoneId = {});
// The words of an earlier version as printed: its text, "[empty]", or "[could not be read]".
QString earlierVersionText(const EditVersion& version);

// The edit history kept in a `message_summary_info` property list: every earlier wording with its
// time, oldest first per part. A part's last entry is the wording that stands and is left out
// when `currentText` holds it. `unreadable` when the bytes are not a readable property list or
// its history entries are malformed (entries that can be read are still returned).
struct EditHistory
{
    QList<EditVersion> versions;
    bool unreadable = false;
};
EditHistory readEditHistory(std::span<const std::uint8_t> summaryInfo,
                            const std::optional<QString>& currentText);

// The text the search index holds for a message: what the transcript shows in words (system
// sentences, the app kind, the body, and every earlier version marked as such), people named by
// `nameOf`. Absent when there is nothing to find.
std::optional<QString> searchableText(const Message& message, const NameOf& nameOf);

// The reactions of associated_message_type `type`: the reaction a type 2000–2007 sets (emoji from
// the row's associated_message_emoji for 2006), absent for any other type. 3000–3007 remove.
std::optional<QString> reactionEmoji(std::int64_t type, const std::optional<QString>& customEmoji);
inline bool removesReaction(std::int64_t type)
{
    return type >= 3000 && type <= 3007;
}

// A tapback sets (2000–2007) or takes back (3000–3007) a reaction on the message its
// associated_message_guid names, and is folded into that message. Only such a row is folded: a row
// of any other association type, or a tapback naming no message, is shown as a message of its own,
// so nothing the reader does not recognise disappears. TROVANE_TAPBACK_SQL is the same rule in SQL.
inline bool isTapback(std::int64_t type, bool namesTarget)
{
    return namesTarget && ((type >= 2000 && type <= 2007) || removesReaction(type));
}
// True for a row folded into another message; over a statement's alias `m`.
#define TROVANE_TAPBACK_SQL                                                                                  \
    "(m.associated_message_guid IS NOT NULL AND (IFNULL(m.associated_message_type, 0) BETWEEN 2000 AND 2007 " \
    "OR IFNULL(m.associated_message_type, 0) BETWEEN 3000 AND 3007))"

} // namespace trovane::kinds
