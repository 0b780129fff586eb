#pragma once
// One entry of the conversation list: one chat, or several chats of the same person merged.

#include "platform/instant.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <limits>
#include <optional>

namespace trovane {

struct Conversation
{
    std::int64_t id = 0;                // the chat's ROWID; for a merged entry the smallest of its chats
    QList<std::int64_t> chatIDs;        // every chat shown under this entry, ascending
    QString guid;                       // empty when NULL
    QString chatIdentifier;             // empty when NULL; stands in for the other party when no participants
    std::optional<QString> displayName; // may be present but empty
    bool isGroup = false;               // style 43
    QStringList participants;           // handle ids in database order, without duplicates after merging
    std::int64_t messageCount = 0;      // message rows joined, tapbacks included
    std::optional<Instant> firstDate;
    std::optional<Instant> lastDate;

    bool operator==(const Conversation&) const = default;
};

// The chat id standing for "no chat": the entry that gathers messages joined to no chat has it as
// its id and only chat id. No real chat has it (SQLite gives row ids from 1 up).
inline constexpr std::int64_t orphansChatID = std::numeric_limits<std::int64_t>::min();
inline constexpr const char* orphansTitle = "Messages not in any conversation";

size_t qHash(const Conversation& conversation, size_t seed = 0) noexcept;

} // namespace trovane
