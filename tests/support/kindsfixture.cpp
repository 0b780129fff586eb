/*
 * Builds one fixture of message kinds on a caller's FixtureBuilder and returns every ROWID and
 * expected wording in KindsFacts. The rows are two chats, group events, a question with reactions
 * and replies, edit and unsend histories, a delivered SMS, app and audio messages, text beside
 * placeholders, and chatless rows. Each message takes the next tick of one shared clock, so
 * insertion order is also date order. writeKindsFixture wraps this in a fresh database, adding the
 * three handles first because addMessageKinds reads their ROWIDs from KindsPeople.
 */
#include "kindsfixture.h"

#include "fixturedetail.h"
#include "plistwriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <stdexcept>

namespace trovane::testsupport {

namespace {

// Copies with an explicit size because the binary property lists from editSummaryInfo contain NUL
// bytes, and a QByteArray built from the bare pointer would stop at the first one.
QByteArray bytes(const std::string& s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

} // namespace

KindsFacts addMessageKinds(FixtureBuilder& b, const KindsPeople& p, qint64 start, const KindsOptions& options)
{
    KindsFacts f;
    qint64 clock = start;
    // Advances before returning, so with start S the rows are dated S+60s, S+120s and so on; no
    // row is dated S itself.
    const auto next = [&] { return clock += 60 * nanosPerSecond; };

    ChatRow group;
    group.style = 43;
    group.displayName = QStringLiteral("Weekend plans");
    group.participants = {p.alice, p.bob, p.carol};
    f.group = b.addChat(group);
    ChatRow lonely;
    lonely.participants = {p.carol};
    lonely.chatIdentifier = QStringLiteral("carol-empty-chat");
    f.emptyChat = b.addChat(lonely);

    // Every call takes one clock tick, including the calls made through react and app; a `from` of
    // 0 is the account holder and sets fromMe.
    const auto say = [&](qint64 from, const QString& text) {
        MessageRow m;
        m.chats = {f.group};
        m.handle = from;
        m.fromMe = from == 0;
        m.date = next();
        m.text = text;
        return m;
    };

    // Group events.
    f.groupTitle = QStringLiteral("Trip");
    // These six events come in the order KindsFacts::events describes. Only the first two carry
    // another handle (Bob, then Carol), and only the naming event has a title, sent from handle 0.
    f.events.append(b.addMessage(detail::systemRow(f.group, p.alice, next(), 1, 0, std::nullopt, p.bob)));
    f.events.append(b.addMessage(detail::systemRow(f.group, p.alice, next(), 1, 1, std::nullopt, p.carol)));
    f.events.append(b.addMessage(detail::systemRow(f.group, p.bob, next(), 3, 0, std::nullopt, 0)));
    f.events.append(b.addMessage(detail::systemRow(f.group, 0, next(), 2, 0, f.groupTitle, 0)));
    f.events.append(b.addMessage(detail::systemRow(f.group, p.alice, next(), 3, 1, std::nullopt, 0)));
    f.events.append(b.addMessage(detail::systemRow(f.group, p.alice, next(), 3, 2, std::nullopt, 0)));
    if (options.withDamage) {
        // Per KindsFacts::events, the handle this event adds has no row.
        f.events.append(
            b.addMessage(detail::systemRow(f.group, p.alice, next(), 1, 0, std::nullopt, 999'999)));
        f.unknownEvent = b.addMessage(detail::systemRow(f.group, p.bob, next(), 42, 0, std::nullopt, 0));
        f.events.append(f.unknownEvent);
    }

    // A question, its reactions, a reply and a reply to nothing here.
    f.question = b.addMessage(say(p.alice, QStringLiteral("Where shall we meet?\nSomewhere central")));
    f.questionGuid = b.messageGuid(f.question);
    // A reaction has no text at all (reset, not just empty), and its associated guid joins a
    // prefix to the question's guid. The call order below decides the net state: afterwards Alice
    // has Love, Bob a Sticker, the account holder Love, and Carol the custom emoji.
    const auto react = [&](qint64 from, int type, std::optional<QString> emoji = std::nullopt) {
        MessageRow m = say(from, QString());
        m.text.reset();
        m.storage = BodyStorage::TextOnly;
        m.associatedType = type;
        m.associatedGuid = QStringLiteral("p:0/") + f.questionGuid;
        m.associatedEmoji = std::move(emoji);
        b.addMessage(m);
    };
    react(p.alice, tapback::Love);
    react(p.bob, tapback::Like);
    react(0, tapback::Love);
    react(p.carol, tapback::CustomEmoji, QStringLiteral("\U0001F389"));
    react(p.alice, tapback::Laugh);
    react(p.alice, tapback::Laugh + tapback::RemoveOffset); // leaves nothing of Alice's
    react(p.alice, tapback::Love);                          // and she loves it again
    react(p.bob, tapback::Sticker);                         // replaces Bob's like
    if (options.withDamage)
        react(p.carol, 2099); // an unknown type: no reaction

    // The reply names the question by guid and by an originator part; the stray reply below sets
    // only a guid.
    MessageRow reply = say(0, QStringLiteral("The café by the station"));
    reply.threadOriginatorGuid = f.questionGuid;
    reply.threadOriginatorPart = QStringLiteral("0:0:20");
    f.reply = b.addMessage(reply);
    MessageRow stray = say(p.bob, QStringLiteral("Agreed with that"));
    stray.threadOriginatorGuid = QStringLiteral("00000000-0000-0000-0000-00000000DEAD");
    f.strayReply = b.addMessage(stray);

    // Edits and an unsend.
    f.editedWordings = {QStringLiteral("See you at 5"), QStringLiteral("See you at 6"),
                        QStringLiteral("See you at 7")};
    // The standing text is the last wording, and the history holds all three. With send date T the
    // wordings are dated T, T+60s and T+120s, and dateEdited equals the last of these. These times
    // are set directly rather than taken from the clock, so the next row, at T+60s, shares its
    // time with the second wording.
    MessageRow edited = say(0, f.editedWordings.last());
    const qint64 sent = *edited.date;
    edited.dateEdited = sent + 120 * nanosPerSecond;
    edited.summaryInfo =
        bytes(editSummaryInfo({{{f.editedWordings[0].toStdString(), sent},
                                {f.editedWordings[1].toStdString(), sent + 60 * nanosPerSecond},
                                {f.editedWordings[2].toStdString(), sent + 120 * nanosPerSecond}}}));
    f.edited = b.addMessage(edited);
    if (options.withDamage) {
        MessageRow damaged = say(p.carol, QStringLiteral("Bring snacks"));
        damaged.dateEdited = *damaged.date + nanosPerSecond;
        // It carries an edit date, but its summary cannot be parsed as a property list.
        damaged.summaryInfo = QByteArray("not a property list at all");
        f.damagedHistory = b.addMessage(damaged);
    }
    f.unsentWording = QStringLiteral("Wrong chat, sorry");
    // The only copy of the wording is the one-part history, whose part 0 is also listed as
    // retracted; the retraction comes 30 seconds after sending.
    MessageRow unsent = say(0, QString());
    unsent.storage = BodyStorage::TextOnly;
    unsent.dateRetracted = *unsent.date + 30 * nanosPerSecond;
    unsent.summaryInfo = bytes(editSummaryInfo({{{f.unsentWording.toStdString(), *unsent.date}}}, {0}));
    f.unsent = b.addMessage(unsent);

    // Delivery details.
    MessageRow delivered = say(0, QStringLiteral("Running 5 minutes late"));
    delivered.service = QStringLiteral("SMS");
    // The read time, ninety seconds on, is later than the next row's date, which is one minute on.
    delivered.dateDelivered = *delivered.date + 3 * nanosPerSecond;
    delivered.dateRead = *delivered.date + 90 * nanosPerSecond;
    f.delivered = b.addMessage(delivered);

    // App messages.
    const auto app = [&](qint64 from, const QString& bundle, std::optional<QString> text) {
        // `text` is stored as given: absent, a URL, or a lone U+FFFC. Only the bundle identifier
        // tells the app messages apart.
        MessageRow m = say(from, QString());
        m.text = std::move(text);
        m.balloonBundleId = bundle;
        return b.addMessage(m);
    };
    f.linkUrl = QStringLiteral("https://example.com/trip");
    f.link = app(p.alice, QStringLiteral("com.apple.messages.URLBalloonProvider"), f.linkUrl);
    f.payment = app(p.bob,
                    QStringLiteral("com.apple.messages.MSMessageExtensionBalloonPlugin:0000000000:"
                                   "com.apple.PassbookUIService.PeerPaymentMessagesExtension"),
                    QStringLiteral("\uFFFC"));
    f.location = app(p.carol,
                     QStringLiteral("com.apple.messages.MSMessageExtensionBalloonPlugin:0000000000:"
                                    "com.apple.findmy.FindMyMessagesApp"),
                     std::nullopt);
    f.handwriting = app(0, QStringLiteral("com.apple.Handwriting.HandwritingProvider"), std::nullopt);
    f.poll = app(p.alice,
                 QStringLiteral("com.apple.messages.MSMessageExtensionBalloonPlugin:0000000000:"
                                "com.apple.messages.Polls"),
                 std::nullopt);
    f.otherApp = app(p.bob,
                     QStringLiteral("com.apple.messages.MSMessageExtensionBalloonPlugin:ABCDE12345:"
                                    "com.example.dice"),
                     std::nullopt);
    // The audio message has no text and exactly one attachment. That attachment's relative path
    // comes from a fresh guid, and both the recorded filename and any written file use that same
    // path.
    MessageRow audio = say(p.carol, QString());
    audio.text.reset();
    audio.audioMessage = true;
    f.audio = b.addMessage(audio);
    AttachmentRow voice;
    voice.message = f.audio;
    voice.transferName = QStringLiteral("Audio Message.caf");
    const QString voicePath =
        FixtureBuilder::attachmentRelativePath(b.newGuid(), QStringLiteral("Audio Message.caf"));
    voice.filename = FixtureBuilder::recordedFilename(voicePath);
    if (!options.attachmentsRoot.isEmpty()) {
        // A few bytes stand for the recording: only its presence matters to the reader.
        const QString file = options.attachmentsRoot + u'/' + voicePath;
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        // The explicit length of 8 keeps the embedded NUL bytes. A failed open or a short write
        // throws.
        if (!out.open(QIODevice::WriteOnly) || out.write(QByteArray("caff\0\1\0\0", 8)) != 8)
            throw std::runtime_error("cannot write " + file.toStdString());
    }
    voice.mimeType = QStringLiteral("audio/x-caf");
    voice.uti = QStringLiteral("com.apple.coreaudio-format");
    // The size column is set on its own and does not follow the bytes written above.
    voice.totalBytes = 48'213;
    b.addAttachment(voice);

    // Words beside U+FFFC placeholders (the attachments themselves are not the point here).
    MessageRow pottery = say(p.alice, QStringLiteral("\uFFFCFirst pottery class \U0001F3FA"));
    // No attachment rows are added for these placeholders, so only the U+FFFC characters and the
    // words around them are under test.
    pottery.storage = BodyStorage::TextOnly;
    f.pottery = b.addMessage(pottery);
    MessageRow lovely = say(p.bob, QStringLiteral("\uFFFC\uFFFCIt\u2019s a lovely day!"));
    lovely.storage = BodyStorage::TextOnly;
    f.lovelyDay = b.addMessage(lovely);

    // Messages joined to no chat.
    for (const QString& text :
         {QStringLiteral("A message that belongs nowhere"), QStringLiteral("And another")}) {
        MessageRow orphan = say(p.bob, text);
        // Clearing the chat list leaves the message joined to no chat, but each orphan still takes
        // a clock tick.
        orphan.chats.clear();
        f.orphans.append(b.addMessage(orphan));
    }
    return f;
}

KindsFacts writeKindsFixture(const QString& dbPath, const BodyEncoder& bodyEncoder)
{
    FixtureBuilder::Options options;
    options.bodyEncoder = bodyEncoder;
    options.seed = 16;
    KindsFacts facts;
    // The callback fills `facts` through the reference capture. Default KindsOptions apply here,
    // so the damaged rows are written and no audio file is.
    FixtureBuilder::write(dbPath, options, [&](FixtureBuilder& b) {
        KindsPeople people;
        people.alice = b.addHandle(handleRow(QStringLiteral("+15550100001")));
        people.bob = b.addHandle(handleRow(QStringLiteral("bob@example.com")));
        people.carol = b.addHandle(handleRow(QStringLiteral("+15550100003")));
        facts = addMessageKinds(b, people,
                                appleNanos(QDateTime(QDate(2026, 5, 2), QTime(9, 0), QTimeZone::utc())));
    });
    return facts;
}

} // namespace trovane::testsupport
