#pragma once
// Rows of every kind of message beyond plain words, written through the fixture builder: group
// events of each action type, replies inside and outside the conversation, edit chains with archived
// bodies, unsends, reactions 2000–2007 with removals, delivery columns, app messages, text around
// U+FFFC, messages joined to no chat and a chat without messages. Used by the kinds tests and by the
// demo library (current schema only).

#include "fixturebuilder.h"

namespace trovane::testsupport {

// Who takes part: three handles the caller has added (ROWIDs). The account holder is the fourth.
struct KindsPeople
{
    qint64 alice = 0, bob = 0, carol = 0;
};

struct KindsFacts
{
    qint64 group = 0;     // the group chat holding everything below but the orphans
    qint64 emptyChat = 0; // a one-to-one chat with Carol and no messages
    // Group events, in date order: Alice added Bob; Alice removed Carol; Bob left; I named the
    // conversation groupTitle; Alice changed the group photo; Alice removed the photo; Alice added a
    // handle row that does not exist; an event of unknown item type 42.
    QList<qint64> events;
    QString groupTitle;
    qint64 unknownEvent = 0;
    qint64 question = 0; // Alice: "Where shall we meet?" — reacted to, replied to
    QString questionGuid;
    qint64 reply = 0;      // mine, answering `question`
    qint64 strayReply = 0; // Bob's, answering a guid no message has
    qint64 edited = 0;     // mine: three wordings, the last standing
    QStringList editedWordings;
    qint64 damagedHistory = 0; // edited, message_summary_info not a property list
    qint64 unsent = 0;         // mine, unsent, its history holding what it said
    QString unsentWording;
    qint64 delivered = 0; // mine over SMS with delivered and read times
    qint64 link = 0, payment = 0, location = 0, handwriting = 0, poll = 0, audio = 0, otherApp = 0;
    QString linkUrl;
    qint64 pottery = 0, lovelyDay = 0; // text beside U+FFFC placeholders
    QList<qint64> orphans;             // joined to no chat
};

struct KindsOptions
{
    // The damaged and unknown rows (a history that is not a property list, an event naming a
    // missing handle, an event of an unknown kind); the demo leaves them out.
    bool withDamage = true;
    // Where the audio message's file is written; empty: no file.
    QString attachmentsRoot;
};

// Adds the rows, dated from `start` (raw nanoseconds) a minute apart. Ids of rows left out are 0.
KindsFacts addMessageKinds(FixtureBuilder& builder,
                           const KindsPeople& people,
                           qint64 start,
                           const KindsOptions& options = {});

// A fresh database holding only those rows (with Alice +15550100001, Bob bob@example.com, Carol
// +15550100003).
KindsFacts writeKindsFixture(const QString& dbPath, const BodyEncoder& bodyEncoder = archivedBodies());

} // namespace trovane::testsupport
