/*
 * Turns Message records into the words shown, printed and searched: sentences for group events,
 * membership changes read from the same fields, labels for app and audio messages, reaction
 * summaries, reply previews, delivery and unsent lines, and earlier versions of edited messages
 * read from the message's binary property list. Names come from the caller's NameOf, given a
 * handle and whether it is the user. Printed times go through Format::timestamp in the zone passed
 * in. The functions keep no state between calls.
 */
#include "messagekinds.h"

#include "appledate.h"
#include "binaryplist.h"
#include "format.h"
#include "messagetext.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace trovane::kinds {

namespace {

constexpr QChar placeholder(0xFFFC);

// item_type values of group events, and the group_action_type variants under them.
constexpr std::int64_t membershipEvent = 1; // 0 added, 1 removed
constexpr std::int64_t renameEvent = 2;
constexpr std::int64_t groupEvent = 3; // 0 left, 1 changed the photo, 2 removed the photo

QString quoted(const QString& title)
{
    return QStringLiteral("\u201C") + title + QStringLiteral("\u201D");
}

// An absent date prints as "(no date)" rather than as an invalid date.
QString timestamp(const std::optional<Instant>& date, const QString& timeZoneId)
{
    return date ? Format::timestamp(timeZoneId).format(*date) : QStringLiteral("(no date)");
}

} // namespace

QString shownText(const std::optional<QString>& text)
{
    if (!text)
        return {};
    QString out = *text;
    out.remove(placeholder);
    return out;
}

std::optional<QString> eventSentence(const Message& m, const NameOf& nameOf)
{
    const QString actor = nameOf(m.sender, m.isFromMe);
    // Evaluated only by sentences that name a second person. A handle marked unknown reads "an
    // unknown person"; otherwise a missing one reads "someone".
    const auto other = [&] {
        if (m.otherHandle)
            return nameOf(m.otherHandle, false);
        return m.otherHandleUnknown ? QStringLiteral("an unknown person") : QStringLiteral("someone");
    };
    // Variants not listed return absent, so systemLine falls back to the message's own text.
    // Example: item type 1 with group action 0 reads "<actor> added <other>".
    switch (m.itemType) {
    case membershipEvent:
        if (m.groupActionType == 0)
            return actor + QStringLiteral(" added ") + other();
        if (m.groupActionType == 1) {
            // A removal naming the actor is the actor leaving.
            if (m.otherHandle && m.otherHandle == m.sender && !m.isFromMe)
                return actor + QStringLiteral(" left the conversation");
            return actor + QStringLiteral(" removed ") + other();
        }
        return std::nullopt;
    case renameEvent:
        // An empty title counts as no title, so a rename to "" reads as removing the name.
        if (m.groupTitle && !m.groupTitle->isEmpty())
            return actor + QStringLiteral(" named the conversation ") + quoted(*m.groupTitle);
        return actor + QStringLiteral(" removed the conversation\u2019s name");
    case groupEvent:
        switch (m.groupActionType) {
        case 0:
            return actor + QStringLiteral(" left the conversation");
        case 1:
            return actor + QStringLiteral(" changed the group photo");
        case 2:
            return actor + QStringLiteral(" removed the group photo");
        default:
            return std::nullopt;
        }
    default:
        return std::nullopt;
    }
}

// Reads the same event kinds as eventSentence into a structured change: who joined or left, who
// made it happen, and whether the user was either side. Any other item type or variant gives
// absent.
std::optional<MembershipChange> membershipChange(const Message& m)
{
    MembershipChange change;
    if (m.itemType == membershipEvent && (m.groupActionType == 0 || m.groupActionType == 1)) {
        change.joined = m.groupActionType == 0;
        // A removal naming the actor is the actor leaving (as eventSentence reads it).
        if (!change.joined && m.otherHandle && m.otherHandle == m.sender && !m.isFromMe) {
            change.member = m.sender;
            change.onTheirOwn = true;
            return change;
        }
        change.member = m.otherHandle;
        // When the user made the change, `by` is left absent and byMe carries it instead;
        // memberIsMe works the same way below.
        change.by = m.isFromMe ? std::nullopt : m.sender;
        change.byMe = m.isFromMe;
        return change;
    }
    if (m.itemType == groupEvent && m.groupActionType == 0) {
        change.member = m.isFromMe ? std::nullopt : m.sender;
        change.memberIsMe = m.isFromMe;
        change.onTheirOwn = true;
        return change;
    }
    return std::nullopt;
}

QString systemLine(const Message& m, const NameOf& nameOf)
{
    // The text is used only when no sentence applies. Text that is empty once placeholders are
    // removed gives "(system message)".
    if (auto sentence = eventSentence(m, nameOf))
        return *sentence;
    const QString words = shownText(m.text);
    return words.isEmpty() ? QStringLiteral("(system message)") : words;
}

std::optional<QString> appKind(const Message& m)
{
    // Audio is checked before the bundle id, so an audio message gets this label whatever its
    // balloon says.
    if (m.isAudioMessage)
        return QStringLiteral("Audio message");
    if (!m.balloonBundleID || m.balloonBundleID->isEmpty())
        return std::nullopt;
    const QString& id = *m.balloonBundleID;
    const auto has = [&](const char* word) {
        return id.contains(QLatin1StringView(word), Qt::CaseInsensitive);
    };
    // Matches are substrings compared without case, and the first match wins, so the order of
    // these tests decides overlaps. Example: an id holding both "Poll" and "Audio" is labelled
    // "Poll".
    if (has("URLBalloonProvider"))
        return QStringLiteral("Link");
    if (has("PeerPayment") || has("ApplePay") || has("Passbook"))
        return QStringLiteral("Payment");
    if (has("findmy") || has("Location"))
        return QStringLiteral("Location");
    if (has("Handwriting"))
        return QStringLiteral("Handwritten message");
    if (has("DigitalTouch"))
        return QStringLiteral("Digital Touch");
    if (has("Poll"))
        return QStringLiteral("Poll");
    if (has("Audio"))
        return QStringLiteral("Audio message");
    if (has("PhotosMessagesApp") || has("mobileslideshow"))
        return QStringLiteral("Photos");
    if (has("gamepigeon") || has("Game"))
        return QStringLiteral("Game");
    // An app extension names itself last: "…MSMessageExtensionBalloonPlugin:TEAM:com.example.app".
    const QString app = id.section(u':', -1);
    return QStringLiteral("App message (") + app + u')';
}

QString reactionSummary(const QList<Reaction>& reactions, const NameOf& nameOf)
{
    // Groups reactions by emoji in the order each emoji first appears; e.g. ❤ from A, 👍 from B and
    // ❤ from C give "❤ A, C · 👍 B". A person who reacted twice with the same emoji is named twice.
    QStringList order;
    QList<QStringList> people;
    for (const Reaction& r : reactions) {
        qsizetype at = order.indexOf(r.emoji);
        if (at < 0) {
            order.append(r.emoji);
            people.append(QStringList());
            at = order.size() - 1;
        }
        people[at].append(nameOf(r.sender, r.fromMe));
    }
    QStringList parts;
    for (qsizetype i = 0; i < order.size(); ++i)
        parts.append(order[i] + u' ' + people[i].join(QStringLiteral(", ")));
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString replyLine(const Message* original, const NameOf& nameOf, const QString& missing)
{
    // With no original, the caller's `missing` text completes the line.
    if (!original)
        return QStringLiteral("Reply to ") + missing;
    QString first;
    if (original->isSystemMessage) {
        first = systemLine(*original, nameOf);
    } else if (original->wasUnsent()) {
        first = QStringLiteral("[unsent message]");
    } else {
        // Only the first line of the trimmed text is previewed. A message with no text shows its
        // first attachment's name, or "[no text]" when it has none.
        first = shownText(original->text).trimmed();
        first = first.section(u'\n', 0, 0);
        if (first.isEmpty())
            first = original->attachments.isEmpty() ? QStringLiteral("[no text]")
                                                    : QStringLiteral("[attachment: ") +
                                                          original->attachments.first().displayName() + u']';
    }
    // The limit counts UTF-16 units, and the cut moves back one when it would fall after a high
    // surrogate, so no pair is split. Example: a 100-unit line keeps 80 units plus "…", or 79 when
    // unit 80 opens a pair.
    constexpr qsizetype limit = 80;
    if (first.size() > limit) {
        qsizetype cut = limit;
        if (first.at(cut - 1).isHighSurrogate())
            --cut;
        first = first.left(cut) + QStringLiteral("\u2026");
    }
    return QStringLiteral("Reply to ") + nameOf(original->sender, original->isFromMe) + QStringLiteral(": ") +
           first;
}

QString deliveryLine(const Message& m, const QString& timeZoneId)
{
    QStringList parts;
    // Each absent part is left out, so a message with none of the three gives an empty line.
    if (m.service && !m.service->isEmpty())
        parts.append(*m.service);
    if (m.dateDelivered)
        parts.append(QStringLiteral("Delivered ") + Format::timestamp(timeZoneId).format(*m.dateDelivered));
    if (m.dateRead)
        parts.append(QStringLiteral("Read ") + Format::timestamp(timeZoneId).format(*m.dateRead));
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString unsentLine(const Message& m, const QString& timeZoneId)
{
    if (!m.dateRetracted)
        return QStringLiteral("[This message was unsent]");
    return QStringLiteral("[This message was unsent at ") + Format::timestamp(timeZoneId).format(*m.dateRetracted) +
           u']';
}

QString earlierVersionLabel(const EditVersion& version, const QString& timeZoneId)
{
    return QStringLiteral("Earlier version (") + timestamp(version.date, timeZoneId) + QStringLiteral("): ");
}

QString earlierVersionText(const EditVersion& version)
{
    // Absent text marks a body that could not be decoded. An emptied part is different:
    // readEditHistory stores it as an empty string, which shows as "[empty]".
    if (!version.text)
        return QStringLiteral("[could not be read]");
    const QString words = shownText(version.text);
    return words.isEmpty() ? QStringLiteral("[empty]") : words;
}

EditHistory readEditHistory(std::span<const std::uint8_t> summaryInfo,
                            const std::optional<QString>& currentText)
{
    EditHistory out;
    // No summary bytes means no edits and does not count as unreadable. Bytes that fail to parse,
    // or whose top object is not a dictionary, do count.
    if (summaryInfo.empty())
        return out;
    const auto root = bplist::parse(summaryInfo);
    if (!root || root->kind != bplist::Value::Kind::dictionary) {
        out.unreadable = true;
        return out;
    }
    const bplist::Value* edits = root->find(u"ec");
    if (!edits)
        return out;
    if (edits->kind != bplist::Value::Kind::dictionary) {
        out.unreadable = true;
        return out;
    }
    // Parts in numeric order; a key that is not a number sorts last, in stored order.
    std::vector<std::pair<std::int64_t, const bplist::Value*>> parts;
    // Example: keys "1", "0" and "x" give parts 0, 1 and then int64 max for "x"; stable_sort keeps
    // non-numeric keys in stored order among themselves.
    for (const auto& [key, value] : edits->entries) {
        bool ok = false;
        const std::int64_t part = key.toLongLong(&ok);
        parts.emplace_back(ok ? part : std::numeric_limits<std::int64_t>::max(), &value);
    }
    std::stable_sort(parts.begin(), parts.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    const QString current = shownText(currentText);
    // A part that is not an array, or an entry that is not a dictionary, marks the history
    // unreadable, but the other parts are still read.
    for (const auto& [part, versions] : parts) {
        if (versions->kind != bplist::Value::Kind::array) {
            out.unreadable = true;
            continue;
        }
        QList<EditVersion> kept;
        for (const bplist::Value& entry : versions->items) {
            if (entry.kind != bplist::Value::Kind::dictionary) {
                out.unreadable = true;
                continue;
            }
            EditVersion version;
            // The clamp fits the part number into int: negative keys become 0 and non-numeric ones
            // the int maximum.
            version.part =
                static_cast<int>(std::clamp<std::int64_t>(part, 0, std::numeric_limits<int>::max()));
            if (const bplist::Value* date = entry.find(u"d")) {
                // An integer date goes through AppleDate. A real counts seconds from AppleDate's
                // reference and is used only when finite and under 1e11 in magnitude.
                if (date->kind == bplist::Value::Kind::integer)
                    version.date = AppleDate::date(date->integer);
                else if ((date->kind == bplist::Value::Kind::real ||
                          date->kind == bplist::Value::Kind::date) &&
                         std::isfinite(date->real) && std::fabs(date->real) < 1e11)
                    version.date = Instant{AppleDate::referenceUnixSeconds + date->real};
            }
            if (const bplist::Value* body = entry.find(u"t");
                body && body->kind == bplist::Value::Kind::data) {
                // A data body is decoded by MessageText with no plain text alongside. A failed
                // decode leaves the text absent, which prints as "[could not be read]". A string
                // body is used as stored, and its placeholders are not removed.
                version.text = MessageText::resolve(
                    std::nullopt,
                    std::string_view(body->data.constData(), static_cast<std::size_t>(body->data.size())));
                if (version.text)
                    version.text = shownText(version.text);
            } else if (body && body->kind == bplist::Value::Kind::string) {
                version.text = body->string;
            } else if (body) {
                // A body of any other kind leaves the text absent and flags the history.
                out.unreadable = true;
            } else {
                version.text = QString(); // no body: the part was emptied
            }
            kept.append(std::move(version));
        }
        // The last wording of a part is the one that stands, which the message itself shows.
        if (!kept.isEmpty() && kept.last().text && !kept.last().text->isEmpty() &&
            current.contains(*kept.last().text))
            kept.removeLast();
        // Appending a list adds its elements, so the versions of all parts end in one flat list,
        // ordered by part and then by stored order.
        out.versions.append(kept);
    }
    return out;
}

std::optional<QString> searchableText(const Message& m, const NameOf& nameOf)
{
    QStringList lines;
    // A system message is searched only by its shown line. An ordinary message is searched by its
    // app label, its text and each non-empty earlier version, one per line. An empty result gives
    // absent.
    if (m.isSystemMessage) {
        lines.append(systemLine(m, nameOf));
    } else {
        if (auto kind = appKind(m))
            lines.append(*kind);
        const QString words = shownText(m.text);
        if (!words.isEmpty())
            lines.append(words);
        for (const EditVersion& version : m.editHistory) {
            if (version.text && !version.text->isEmpty())
                lines.append(QStringLiteral("Earlier version: ") + *version.text);
        }
    }
    QString out = lines.join(u'\n');
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

std::optional<QString> reactionEmoji(std::int64_t type, const std::optional<QString>& customEmoji)
{
    static const char* const standard[] = {"\u2764\uFE0F", "\U0001F44D",   "\U0001F44E",
                                           "\U0001F602",   "\u203C\uFE0F", "\u2753"};
    // Types 2000 to 2005 index the table in order, so 2003 picks its fourth entry. 2006 uses the
    // message's own emoji, 2007 gives "Sticker", and any other type gives absent.
    if (type >= 2000 && type <= 2005)
        return QString::fromUtf8(standard[type - 2000]);
    if (type == 2006)
        return customEmoji && !customEmoji->isEmpty() ? *customEmoji : QStringLiteral("(custom emoji)");
    if (type == 2007)
        return QStringLiteral("Sticker");
    return std::nullopt;
}

} // namespace trovane::kinds
