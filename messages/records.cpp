/*
 * Classifies attachments as images, gives them a display name, and defines qHash for the message
 * records. Each hash folds the record's fields in turn into a running seed. Optional fields go
 * through hashOptional, and nested lists go through qHashRange, which uses the element overloads
 * defined here. Records with equal fields therefore hash alike, and a field left out of a hash
 * does not affect it.
 */
#include "records.h"

#include "conversation.h"

#include <QHashFunctions>

namespace trovane {

namespace {

// An absent optional hashes distinctly from every present value.
template <class T> size_t hashOptional(const std::optional<T>& value, size_t seed)
{
    // The leading bool keeps an absent value apart from any present one, including an empty
    // string.
    return value ? qHashMulti(seed, true, *value) : ::qHash(false, seed);
}

} // namespace

bool Attachment::isImage() const
{
    // A MIME type, when present, decides alone: "application/pdf" gives false even when the UTI
    // names an image.
    if (mimeType)
        return mimeType->startsWith(QLatin1StringView("image/"));
    if (uti) {
        // A case-sensitive substring test: "public.jpeg" matches on "jpeg".
        for (const char* word : {"image", "heic", "jpeg", "png"}) {
            if (uti->contains(QLatin1StringView(word)))
                return true;
        }
    }
    return false;
}

QString Attachment::displayName() const
{
    // An empty transfer name falls back to the file name, just like an absent one.
    if (transferName && !transferName->isEmpty())
        return *transferName;
    if (filename) {
        // The last path component, as a file URL would give it (a trailing slash is not a name).
        QStringView path(*filename);
        // Example: "~/Library/a/b.jpg/" is chopped to "~/Library/a/b.jpg" and gives "b.jpg". A
        // lone "/" is kept and gives an empty name; a name without a slash is returned whole.
        while (path.endsWith(u'/') && path.size() > 1)
            path.chop(1);
        const qsizetype slash = path.lastIndexOf(u'/');
        return (slash < 0 ? path : path.mid(slash + 1)).toString();
    }
    return QStringLiteral("Attachment");
}

size_t qHash(const Attachment& a, size_t seed) noexcept
{
    seed = qHashMulti(seed, a.id, a.totalBytes);
    seed = hashOptional(a.filename, seed);
    seed = hashOptional(a.mimeType, seed);
    seed = hashOptional(a.uti, seed);
    return hashOptional(a.transferName, seed);
}

size_t qHash(const Reaction& r, size_t seed) noexcept
{
    return hashOptional(r.sender, qHashMulti(seed, r.emoji, r.fromMe));
}

size_t qHash(const EditVersion& v, size_t seed) noexcept
{
    return hashOptional(v.date, hashOptional(v.text, qHashMulti(seed, v.part)));
}

size_t qHash(const Message& m, size_t seed) noexcept
{
    // Reactions, edit history and attachments are folded in through their own qHash overloads, so
    // their order within each list changes the hash.
    seed = qHashMulti(seed, m.id, m.guid, m.isFromMe, m.hasAttachments, m.isSystemMessage);
    seed = hashOptional(m.text, seed);
    seed = hashOptional(m.date, seed);
    seed = hashOptional(m.dateRead, seed);
    seed = hashOptional(m.sender, seed);
    seed = hashOptional(m.dateEdited, seed);
    seed = hashOptional(m.dateRetracted, seed);
    seed = qHashRange(m.reactions.begin(), m.reactions.end(), seed);
    seed = qHashMulti(seed, m.itemType, m.groupActionType, m.otherHandleUnknown, m.isAudioMessage,
                      m.editHistoryUnreadable);
    seed = hashOptional(m.service, seed);
    seed = hashOptional(m.dateDelivered, seed);
    seed = hashOptional(m.groupTitle, seed);
    seed = hashOptional(m.otherHandle, seed);
    seed = hashOptional(m.replyToGuid, seed);
    seed = hashOptional(m.balloonBundleID, seed);
    seed = qHashRange(m.editHistory.begin(), m.editHistory.end(), seed);
    return qHashRange(m.attachments.begin(), m.attachments.end(), seed);
}

size_t qHash(const DayGroup& g, size_t seed) noexcept
{
    // The day is folded in first and then each message in order, so the same messages under
    // another day hash differently.
    return qHashRange(g.messages.begin(), g.messages.end(), trovane::qHash(g.day, seed));
}

size_t qHash(const Conversation& c, size_t seed) noexcept
{
    // The chat ids are folded in order, so the same ids in another order give another hash.
    seed = qHashMulti(seed, c.id, c.guid, c.chatIdentifier, c.isGroup, c.participants, c.messageCount);
    seed = qHashRange(c.chatIDs.begin(), c.chatIDs.end(), seed);
    seed = hashOptional(c.displayName, seed);
    seed = hashOptional(c.firstDate, seed);
    return hashOptional(c.lastDate, seed);
}

} // namespace trovane
