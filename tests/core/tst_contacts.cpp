// Contact names: how handles and conversations are shown, the contact groups of the editor, giving
// and removing names, and contacts.json as written and read back.

#include "corefixture.h"

#include "cases/isojson.h"

#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>

#include <sys/stat.h>

using namespace coretest;

namespace {

// Chat row ids of the contacts fixture.
enum Chat : qint64 {
    // These ids must follow the order in which writeContactsSource adds its chats. The tests pass
    // them straight to conversationForChatID, so adding or reordering chats in the fixture changes
    // which conversation each name picks.
    alexPlus = 1,
    alexParens = 2,
    family = 3,
    unnamedGroup = 4,
    // A chat with no participants and only a chat identifier. Its title can only fall back to that
    // identifier.
    nobody = 5,
    // Its display name is std::nullopt, while unnamedGroup's is an empty QString. The title tests
    // check that both fall back to the participants' names.
    nullNamedGroup = 6
};

// Builds the contacts fixture with four handles: one number in two spellings, an e-mail address
// and an empty handle. It adds the six chats of the Chat enum, each with one message from me, so
// every chat has something to show.
QString writeContactsSource(Library& library)
{
    return library.writeSource(QStringLiteral("contacts"), [](FixtureBuilder& b) {
        const qint64 plus = b.addHandle(handleRow(QStringLiteral("+15551234567")));
        // The same number as `plus`, spelled the way a phone shows it. Contact grouping and
        // display names treat the two as one person.
        const qint64 parens = b.addHandle(handleRow(QStringLiteral("(555) 123-4567"), QStringLiteral("SMS")));
        const qint64 bob = b.addHandle(handleRow(QStringLiteral("bob@example.com")));
        // An empty handle: shown as "Unknown", and forming a contact group of its own with an
        // empty canonical form.
        const qint64 empty = b.addHandle(handleRow(QString()));
        // Fills a ChatRow and returns the row id the builder gives it. The style numbers are
        // passed through as they stand.
        const auto chat = [&](int style, std::optional<QString> name, std::optional<QString> identifier,
                              QList<qint64> who) {
            ChatRow row;
            row.style = style;
            row.displayName = std::move(name);
            row.chatIdentifier = std::move(identifier);
            row.participants = std::move(who);
            return b.addChat(row);
        };
        QList<qint64> chats;
        // The two chats below, one per spelling of the number, end up as a single conversation
        // whose chatIDs are {alexPlus, alexParens}, as titleWithoutNames checks.
        chats << chat(45, QString(), std::nullopt, {plus});
        chats << chat(45, QString(), std::nullopt, {parens});
        chats << chat(43, QStringLiteral("Family"), QStringLiteral("chat100"), {plus, bob});
        // An empty display name with two participants, one of them the empty handle, gives the
        // title "Bob, Unknown".
        chats << chat(43, QString(), QStringLiteral("chat200"), {bob, empty});
        chats << chat(45, QString(), QStringLiteral("+15550009999"), {});
        chats << chat(43, std::nullopt, QStringLiteral("chat300"), {bob, parens, plus});
        // The date is advanced before each use, so the first message lies one second after this
        // instant. The messages then keep the order of the chats.
        qint64 date = appleNanos(QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC));
        for (qint64 c : chats) {
            MessageRow m;
            m.chats = {c};
            m.fromMe = true;
            m.date = date += nanosPerSecond;
            m.text = QStringLiteral("hello %1").arg(c);
            b.addMessage(m);
        }
    });
}

// Builds a ContactGroup from a canonical handle and its handles in order. Both fields take part in
// the comparisons below.
ContactGroup group(const QString& canonical, const QStringList& handles)
{
    return ContactGroup{canonical, handles};
}

// The handles are listed parenthesised spelling first. setContactName stores a group's name under
// its first handle, which is why the "moves to the first handle" row moves the name there.
const ContactGroup alex = group(QStringLiteral("+15551234567"), {"(555) 123-4567", "+15551234567"});
const ContactGroup bob = group(QStringLiteral("bob@example.com"), {"bob@example.com"});

// Decodes the open case's contacts.json. Falls back to an empty object when the bytes are not a
// JSON object.
QJsonObject fileOf(const AppState& state)
{
    return iso::decodeObject(readFile(*state.caseDirectory() + "/contacts.json")).value_or(QJsonObject());
}

} // namespace

// One Library and one imported case serve every test. Each test gets a new AppState over that
// case, opened after contacts.json has been deleted, so no names carry over from the test before.
class TestContacts : public QObject
{
    Q_OBJECT

    Library* m_library = nullptr;
    CaseLocation m_case;
    std::unique_ptr<AppState> m_state;

    // contacts.json lies beside the case's database file, in the folder of dbURL.
    QString contactsPath() const { return QFileInfo(m_case.dbURL).absolutePath() + "/contacts.json"; }

private slots:
    // Imports the case, opens it once and waits for the opening to finish, then discards that
    // state.
    void initTestCase()
    {
        m_library = new Library;
        m_case = m_library->importCase(writeContactsSource(*m_library));
        AppState builder(m_library->manager());
        builder.reopenMostRecent();
        QVERIFY(waitOpened(builder));
    }

    // The file must be removed before the reopen, because opening reads contacts.json:
    // settingNames relies on exactly that to read names back.
    void init()
    {
        QFile::remove(contactsPath());
        m_state = std::make_unique<AppState>(m_library->manager());
        m_state->reopenMostRecent();
        QVERIFY(waitOpened(*m_state));
    }

    // Destroys the state after each test, so nothing writes contacts.json after the next init has
    // removed it.
    void cleanup() { m_state.reset(); }
    void cleanupTestCase() { delete m_library; }

    // Rows cover lookup by exact spelling, by another spelling of the same number, and by an
    // e-mail address in another letter case. They also cover a name of empty text, which counts as
    // no name, and a name of blanks, which is shown as it stands.
    void displayName_data()
    {
        QTest::addColumn<std::optional<QString>>("handle");
        QTest::addColumn<QString>("shown");
        QTest::addRow("no handle") << std::optional<QString>() << "Unknown";
        QTest::addRow("empty handle") << std::optional<QString>(QString()) << "Unknown";
        QTest::addRow("exact spelling") << std::optional<QString>("+15551234567") << "Alex";
        QTest::addRow("other spelling, same number") << std::optional<QString>("(555) 123-4567") << "Alex";
        QTest::addRow("e-mail in other case") << std::optional<QString>("Bob@Example.COM") << "Bob";
        QTest::addRow("named with empty text")
            << std::optional<QString>("sam@example.com") << "sam@example.com";
        QTest::addRow("named with blanks") << std::optional<QString>("+15550001111") << "  ";
        QTest::addRow("no name") << std::optional<QString>("+15557654321") << "+15557654321";
    }

    void displayName()
    {
        QFETCH(std::optional<QString>, handle);
        QFETCH(QString, shown);
        // The empty name is dropped from canonicalNames, so that handle falls back to itself. The
        // blank name "  " is kept and shown.
        m_state->setContactNames({{"+15551234567", "Alex"},
                                  {"bob@example.com", "Bob"},
                                  {"sam@example.com", ""},
                                  {"+15550001111", "  "}});
        QCOMPARE(m_state->canonicalNames().value("+15551234567"), "Alex");
        QVERIFY(!m_state->canonicalNames().contains("sam@example.com"));
        QCOMPARE(m_state->displayName(handle), shown);
    }

    // Each row shows one way a title is chosen: the chat's own name, else the participants' names,
    // else the chat identifier.
    void title_data()
    {
        QTest::addColumn<qint64>("chat");
        QTest::addColumn<QString>("title");
        QTest::addRow("named group") << qint64(family) << "Family";
        QTest::addRow("group named with empty text, empty participant")
            << qint64(unnamedGroup) << "Bob, Unknown";
        // The participants are bob, parens and plus. The last two both give "Alex", so the second
        // one is dropped and the title is "Bob, Alex".
        QTest::addRow("group without a name, repeated name dropped") << qint64(nullNamedGroup) << "Bob, Alex";
        QTest::addRow("no participants") << qint64(nobody) << "+15550009999";
        QTest::addRow("two spellings, one person") << qint64(alexParens) << "Alex";
    }

    void title()
    {
        QFETCH(qint64, chat);
        QFETCH(QString, title);
        m_state->setContactNames({{"+15551234567", "Alex"}, {"bob@example.com", "Bob"}});
        const auto conversation = m_state->conversationForChatID(chat);
        QVERIFY(conversation);
        QCOMPARE(m_state->title(*conversation), title);
    }

    // No names are set here, because init removed contacts.json. The merged conversation's title
    // is just its participants joined with ", ".
    void titleWithoutNames()
    {
        const Conversation merged = *m_state->conversationForChatID(alexPlus);
        QCOMPARE(merged.chatIDs, (QList<std::int64_t>{alexPlus, alexParens}));
        QCOMPARE(m_state->title(merged), merged.participants.join(", "));
        // Without names both spellings of the number stay, in participant order. They are dropped
        // as duplicates only once they share a name.
        QCOMPARE(m_state->title(*m_state->conversationForChatID(nullNamedGroup)),
                 "bob@example.com, (555) 123-4567, +15551234567");
    }

    // A group of 100,001 people: the first twenty distinct names and a count of the rest, in time
    // linear in the group (a quadratic duplicate check took half a minute here).
    void titleOfAVeryLargeGroup()
    {
        // 100,002 participants: the two spellings both give "Alex", leaving 1 + 100,000 distinct
        // names. The first twenty are "Alex" and person0 to person18, and 100,001 − 20 = 99,981
        // are counted as the rest.
        m_state->setContactNames({{"+15551234567", "Alex"}});
        Conversation group;
        group.isGroup = true;
        group.participants = {QStringLiteral("+15551234567"), QStringLiteral("(555) 123-4567")};
        for (int i = 0; i < 100'000; ++i)
            group.participants.append(QStringLiteral("person%1@example.com").arg(i));
        QStringList first{QStringLiteral("Alex")};
        for (int i = 0; i < 19; ++i)
            first.append(QStringLiteral("person%1@example.com").arg(i));
        QCOMPARE(m_state->title(group), first.join(", ") + " and 99,981 more");
    }

    // The empty handle makes a group with an empty canonical form and one empty handle. The two
    // spellings merge into `alex`, and the groups come in this order.
    void contactGroups()
    {
        const QList<ContactGroup> expected{group(QString(), {QString()}), alex, bob};
        QCOMPARE(m_state->contactGroups(), expected);
    }

    // name(group) takes the first non-empty name found along the group's handles in their order,
    // so the parenthesised spelling is asked first.
    void nameOfAGroup_data()
    {
        QTest::addColumn<QStringList>("names"); // handle, name…
        QTest::addColumn<QString>("name");
        QTest::addRow("none") << QStringList{} << "";
        QTest::addRow("on the second handle") << QStringList{"+15551234567", "Alex"} << "Alex";
        QTest::addRow("first handle's empty name skipped")
            << QStringList{"(555) 123-4567", "", "+15551234567", "Al"} << "Al";
        QTest::addRow("first handle wins") << QStringList{"(555) 123-4567", "A", "+15551234567", "B"} << "A";
    }

    void nameOfAGroup()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, name);
        QMap<QString, QString> map;
        // Reads the flat list as handle, name pairs. A trailing odd entry is ignored.
        for (qsizetype i = 0; i + 1 < names.size(); i += 2)
            map.insert(names[i], names[i + 1]);
        m_state->setContactNames(map);
        QCOMPARE(m_state->name(alex), name);
    }

    // `after` keeps the name as typed, while `file` holds it trimmed. An empty or blank name
    // removes the name from every handle of the group, but names of other groups stay.
    void settingNames_data()
    {
        QTest::addColumn<QStringList>("before"); // handle, name…
        QTest::addColumn<QString>("given");
        QTest::addColumn<QStringList>("after"); // contactNames afterwards
        QTest::addColumn<QStringList>("file");  // contacts.json afterwards
        QTest::addRow("name with blanks around it")
            << QStringList{} << "  Sam  " << QStringList{"(555) 123-4567", "  Sam  "}
            << QStringList{"(555) 123-4567", "Sam"};
        // The name stored under `+15551234567` ends up under `(555) 123-4567`, the group's first
        // handle.
        QTest::addRow("moves to the first handle")
            << QStringList{"+15551234567", "Alex", "bob@example.com", "Bob"} << "Alex"
            << QStringList{"(555) 123-4567", "Alex", "bob@example.com", "Bob"}
            << QStringList{"(555) 123-4567", "Alex", "bob@example.com", "Bob"};
        QTest::addRow("empty removes every handle's name")
            << QStringList{"+15551234567", "Alex", "(555) 123-4567", "Al", "bob@example.com", "Bob"} << ""
            << QStringList{"bob@example.com", "Bob"} << QStringList{"bob@example.com", "Bob"};
        QTest::addRow("blanks and line breaks remove")
            << QStringList{"+15551234567", "Alex"} << " \n\t " << QStringList{} << QStringList{};
    }

    // setContactName writes contacts.json itself: the file is compared without a second
    // persistContacts. The first persist only makes the file match `before`.
    void settingNames()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, given);
        QFETCH(QStringList, after);
        QFETCH(QStringList, file);
        const auto map = [](const QStringList& pairs) {
            QMap<QString, QString> m;
            for (qsizetype i = 0; i + 1 < pairs.size(); i += 2)
                m.insert(pairs[i], pairs[i + 1]);
            return m;
        };
        m_state->setContactNames(map(before));
        m_state->persistContacts();
        m_state->setContactName(given, alex);
        QCOMPARE(m_state->contactNames(), map(after));
        QHash<QString, QString> canonical;
        // canonicalNames is keyed by PhoneNumber::canonical of each handle, so both spellings of
        // the number map to one entry.
        for (auto [handle, name] : map(after).asKeyValueRange())
            canonical.insert(PhoneNumber::canonical(handle), name);
        QCOMPARE(m_state->canonicalNames(), canonical);
        QJsonObject expected;
        for (auto [handle, name] : map(file).asKeyValueRange())
            expected.insert(handle, name);
        // The bytes must equal iso::encode of the expected object exactly, so formatting and key
        // order are checked too.
        QCOMPARE(readFile(contactsPath()), iso::encode(expected));

        // Read back as the next opening reads it.
        m_state.reset();
        AppState reopened(m_library->manager());
        reopened.reopenMostRecent();
        // The names are already there before the opening has finished, which is why this check
        // comes before waitOpened.
        QCOMPARE(reopened.contactNames(), map(file));
        QVERIFY(waitOpened(reopened));
    }

    // `written` is "-" where no "$owner" key may appear: blank or empty owners are left out of the
    // file.
    void ownerInTheFile_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("written"); // "-": no "$owner"
        QTest::addRow("name") << "Dana"
                              << "Dana";
        QTest::addRow("trimmed") << " Dana\n"
                                 << "Dana";
        QTest::addRow("blanks") << "   "
                                << "-";
        QTest::addRow("empty") << ""
                               << "-";
    }

    void ownerInTheFile()
    {
        QFETCH(QString, owner);
        QFETCH(QString, written);
        // The blanks around the contact's name are trimmed in the file as well, as the expected
        // object shows.
        m_state->setContactNames({{"+15551234567", " Alex "}});
        m_state->setOwnerName(owner);
        m_state->persistContacts();
        QJsonObject expected{{"+15551234567", "Alex"}};
        if (written != "-")
            expected.insert("$owner", written);
        const QByteArray bytes = readFile(contactsPath());
        QCOMPARE(bytes, iso::encode(expected));
        QVERIFY(bytes.contains("\n    \"+15551234567\": \"Alex\"")); // pretty-printed
        if (written != "-")
            QVERIFY(bytes.indexOf("$owner") < bytes.indexOf("+15551234567")); // keys sorted
        QCOMPARE(m_state->ownerName(), owner);                                // memory keeps what was typed
    }

    // The first setContactName creates the file, since init removed it. The second must replace it
    // by renaming, which gives a new inode and leaves the folder's listing unchanged.
    void fileReplacedWhole()
    {
        m_state->setContactName(QStringLiteral("Alex"), alex);
        const QString folder = QFileInfo(contactsPath()).absolutePath();
        const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        struct stat first
        {
        };
        QCOMPARE(::stat(QFile::encodeName(contactsPath()).constData(), &first), 0);
        m_state->setContactName(QStringLiteral("Bob"), bob);
        struct stat second
        {
        };
        QCOMPARE(::stat(QFile::encodeName(contactsPath()).constData(), &second), 0);
        QVERIFY(first.st_ino != second.st_ino); // a new file renamed over the old one
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), files); // nothing left beside it
        // Both names are in the file after the second write: the first name sits under the
        // parenthesised spelling, the group's first handle.
        QCOMPARE(fileOf(*m_state), (QJsonObject{{"(555) 123-4567", "Alex"}, {"bob@example.com", "Bob"}}));
    }

    void failedWriteIsSilent()
    {
        // A folder with a child inside it, standing at the file's path, makes every write of
        // contacts.json fail.
        QVERIFY(QDir().mkpath(contactsPath() + "/blocked"));
        // QFile::remove in the next init cannot delete a folder, so the guard removes it
        // recursively whatever the outcome of the test.
        const auto restore = qScopeGuard([&] { QDir(contactsPath()).removeRecursively(); });
        m_state->setContactName(QStringLiteral("Alex"), alex);
        QCOMPARE(m_state->contactNames().value("(555) 123-4567"), "Alex");
        // The failed write leaves the name in memory and sets no error message.
        QVERIFY(!m_state->errorMessage());
        QVERIFY(QFileInfo(contactsPath()).isDir());
    }

    // A state that never opened a case keeps names in memory only. persistContacts then writes
    // nothing, and init already removed the case's file.
    void noCaseNoFile()
    {
        AppState closed(m_library->manager());
        closed.setContactName(QStringLiteral("Alex"), alex);
        QCOMPARE(closed.contactNames().value("(555) 123-4567"), "Alex");
        closed.persistContacts();
        QVERIFY(!QFileInfo::exists(contactsPath()));
    }
};

// The zone is set before the application object exists.
int main(int argc, char** argv)
{
    setZone(testZone);
    QCoreApplication app(argc, argv);
    TestContacts test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_contacts.moc"
