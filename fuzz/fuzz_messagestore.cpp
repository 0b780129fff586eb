// libFuzzer target: the reader over a database image of fuzzed bytes, loaded into memory through
// SQLite's deserialisation. Whatever the bytes, opening, listing and loading end with rows or with
// sql::Error; ASan and UBSan catch the rest.

#include "messages/messagestore.h"

#include <QByteArray>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        trovane::MessageStore store(trovane::sql::Connection::fromImage(
                                        QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))),
                                    QStringLiteral("fuzz"));
        const auto conversations = store.fetchConversations();
        for (const auto& conversation : conversations)
            store.fetchMessages(conversation.chatIDs);
        // The ids of no conversation: a chat that join rows name but the chat table lacks.
        store.fetchMessages({0, 1, 2, -1});
    } catch (const trovane::sql::Error&) {
        // A clear error is a good outcome for damaged bytes.
    }
    return 0;
}
