/*
 * Converts SenderScope to and from its text form, tells whether a MessageFilter constrains
 * anything, and hashes a SearchHit from its fields so hits can key Qt hash containers.
 */
#include "messagefilter.h"

#include "search/searchtext.h"

#include <QHashFunctions>

namespace trovane {

QString SenderScope::text() const
{
    switch (m_value) {
    case me:
        return QStringLiteral("me");
    case them:
        return QStringLiteral("them");
    case all:
        break;
    }
    // `all`, and any value outside the listed cases, falls through to "all".
    return QStringLiteral("all");
}

std::optional<SenderScope> SenderScope::fromText(QStringView text)
{
    // Only the exact, case-sensitive text of a case matches; anything else gives nullopt.
    for (const SenderScope scope : allCases()) {
        if (text == scope.text())
            return scope;
    }
    return std::nullopt;
}

bool MessageFilter::isEmpty() const
{
    // Blanks, punctuation and controls alone hold nothing to search for.
    const bool noWords = searchtext::terms(query, 1).terms.isEmpty();
    return noWords && !startDate && !endDate && sender == SenderScope::all && !attachmentsOnly;
}

namespace {

template <class T> size_t hashOptional(const std::optional<T>& value, size_t seed)
{
    // The leading true or false keeps an absent value from hashing like a present one.
    return value ? qHashMulti(seed, true, *value) : ::qHash(false, seed);
}

} // namespace

size_t qHash(const SearchHit& hit, size_t seed) noexcept
{
    // Each step feeds the previous seed, so the two optional fields extend this hash.
    seed = qHashMulti(seed, hit.id, hit.chatID, hit.isFromMe, hit.hasAttachments, hit.snippet);
    seed = hashOptional(hit.date, seed);
    return hashOptional(hit.sender, seed);
}

} // namespace trovane
