// The real window, loaded offscreen from the modules compiled into the binary and clicked through:
// routing between welcome and main window, the alert, the toolbar, the conversation list, the
// contacts editor, the search screen with its debounce, the keys each sheet answers, and the About
// dialog.

#include "uifixture.h"

#include "about/about.h"
#include "exportsheet/exportsheet.h"
#include "messages/format.h"
#include "core/platformtexts.h"
#include "welcome/welcometexts.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QScopeGuard>

using namespace uitest;

namespace {

// Answers the file chooser of the welcome screen's imports with a fixed choice.
struct ScriptedFileChooser : FileChooser
{
    std::optional<QString> answer;
    QList<FileChooserSettings> asked;
    std::optional<QString> chooseFile(const FileChooserSettings& settings) override
    {
        asked.append(settings);
        return answer;
    }
};

// Answers the export sheet's save dialog and its question before a file is replaced.
struct ScriptedSaveChooser : SaveLocationChooser
{
    std::optional<QString> answer;
    bool replace = false;
    QStringList askedToReplace;
    void chooseSaveLocation(const SaveLocationRequest&, std::function<void(std::optional<QString>)> done) override
    {
        done(answer);
    }
    void confirmReplace(const QString& path, std::function<void(bool)> done) override
    {
        askedToReplace.append(path);
        done(replace);
    }
};

// The window over the UI fixture, imported from the welcome screen.
bool showImported(Harness& h, UiFacts& facts)
{
    h.writeLocalMessages(&facts);
    return h.show() && h.importFromWelcome();
}

// The text an item shows, without markup (a rich-text TextEdit's `text` is its HTML).
QString shownText(QQuickItem* item)
{
    QString plain;
    if (item->metaObject()->indexOfMethod("getText(int,int)") >= 0 &&
        QMetaObject::invokeMethod(item, "getText", Q_RETURN_ARG(QString, plain), Q_ARG(int, 0),
                                  Q_ARG(int, item->property("length").toInt())))
        return plain;
    return item->property("text").toString();
}

// The first visible delegate item of this name that shows `wanted`.
QQuickItem* withText(const Harness& h, const char* name, const QString& wanted)
{
    for (QQuickItem* item : h.visibleAll(name)) {
        if (shownText(item) == wanted)
            return item;
    }
    return nullptr;
}

bool enabled(QQuickItem* item)
{
    return item && item->isEnabled();
}

QString text(QObject* object)
{
    return object ? object->property("text").toString() : QString();
}

} // namespace

class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void firstLaunchShowsWelcomeWithoutAlert()
    {
        Harness h;
        QVERIFY(h.show());
        QVERIFY(h.waitVisible("welcomeView"));
        QVERIFY(!h.visible("mainView"));
        QVERIFY(!h.find<QObject>("importProblem")->property("visible").toBool());
        QCOMPARE(h.window->minimumWidth(), 900);
        QCOMPARE(h.window->minimumHeight(), 600);
        // Both import buttons share the row equally, whatever their labels.
        QQuickItem* local = h.visible("useLocalButton");
        QQuickItem* file = h.visible("importFileButton");
        QVERIFY(local && file);
        QCOMPARE(local->width(), file->width());
        // Linux has no Full Disk Access page: no link to it.
        QVERIFY(!h.visible("fullDiskAccessLink"));
        QVERIFY(!h.bridge.openFullDiskAccessSettings());
    }

    // The welcome screen speaks of the computer it runs on: macOS keeps its own texts; elsewhere
    // the first action opens a Mac's Messages folder and nothing mentions macOS settings.
    void welcomeTextsFollowThePlatform_data()
    {
        QTest::addColumn<bool>("mac");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("step2");
        QTest::addColumn<QString>("privacy");
        QTest::addRow("Linux") << false << "Open a Mac’s Messages folder…" << "Copy the folder from the Mac"
                               << "Everything stays on this computer. ";
        QTest::addRow("macOS") << true << "Use this Mac’s Messages" << "Grant access if asked"
                               << "Everything stays on this Mac. ";
    }

    void welcomeTextsFollowThePlatform()
    {
        QFETCH(bool, mac);
        QFETCH(QString, privacy);
        PlatformTexts::setPlatformForTesting(mac);
        const auto restore = qScopeGuard([] { PlatformTexts::setPlatformForTesting(std::nullopt); });
        Harness h;
        QVERIFY(h.show());
        QVERIFY(h.waitVisible("welcomeView"));
        QTEST(text(h.visible("useLocalButton")), "action");
        QTEST(h.visible("step2")->property("title").toString(), "step2");
        QVERIFY(text(h.visible("privacyNote")).startsWith(privacy));
        const QString everything = h.visible("step1")->property("detail").toString() +
                                   h.visible("step2")->property("detail").toString() +
                                   text(h.visible("privacyNote"));
        QCOMPARE(everything.contains(QStringLiteral("macOS")), mac);
        QCOMPARE(everything.contains(QStringLiteral("Full Disk Access")), mac);
        QCOMPARE(everything.contains(QStringLiteral("this Mac")), mac);
        QCOMPARE(h.visible("fullDiskAccessLink") != nullptr, mac);
        if (!mac) {
            QVERIFY(everything.contains(QStringLiteral("chat.db")));
            QVERIFY(everything.contains(QStringLiteral("Library/Messages")));
        }
    }

    // On Linux without a Messages folder in the home folder, the first action asks for a Mac's
    // Messages folder and imports it with its Attachments.
    void messagesFolderChosenOnLinux()
    {
        PlatformTexts::setPlatformForTesting(false);
        const auto restore = qScopeGuard([] { PlatformTexts::setPlatformForTesting(std::nullopt); });
        Harness h;
        const QString db = writeUiSource(h.library, QStringLiteral("usb/Messages"));
        QDir().mkpath(h.library.path(QStringLiteral("usb/Messages/Attachments")));
        auto chooser = std::make_shared<ScriptedFileChooser>();
        h.state.setFileChooser(chooser);
        QVERIFY(h.show());
        QVERIFY(h.waitVisible("useLocalButton"));

        h.click(h.visible("useLocalButton")); // cancelled: nothing happens
        QCOMPARE(chooser->asked.size(), 1);
        QVERIFY(chooser->asked.first().foldersSelectable && !chooser->asked.first().filesSelectable);
        QVERIFY(!h.state.isImporting() && h.visible("welcomeView"));

        chooser->answer = h.library.path(QStringLiteral("usb/Messages"));
        h.click(h.visible("useLocalButton"));
        QVERIFY(h.waitVisible("mainView") && waitOpened(h.state));
        QCOMPARE(h.state.record()->sourcePath, db);
        QCOMPARE(h.state.record()->attachmentsRoot, h.library.path(QStringLiteral("usb/Messages/Attachments")));
    }

    void importFromWelcomeShowsMainWindow()
    {
        Harness h;
        h.writeLocalMessages();
        QVERIFY(h.show());
        QVERIFY(h.waitVisible("welcomeView"));
        QVERIFY(h.importFromWelcome());
        QVERIFY(h.waitGone("welcomeView"));
        QVERIFY(h.visible("contentUnavailable")); // nothing selected yet
        QVERIFY(!h.bridge.hasError());
    }

    void importingHidesTheButtons()
    {
        Harness h;
        h.writeLocalMessages();
        QVERIFY(h.show());
        QVERIFY(h.waitVisible("useLocalButton"));
        h.state.importLocalDatabase();
        // While the import runs neither import button can be clicked, because neither is shown.
        QVERIFY(h.state.isImporting());
        QVERIFY(h.visible("importingIndicator"));
        QVERIFY(!h.visible("useLocalButton"));
        QVERIFY(!h.visible("importFileButton"));
        QVERIFY(h.waitVisible("mainView"));
    }

    void brokenCaseShowsAlertUntilOk()
    {
        Harness h;
        const CaseLocation broken = h.library.importCase(writeUiSource(h.library, QStringLiteral("src")));
        QVERIFY(QFile::remove(broken.dbURL));
        QVERIFY(h.show());
        QVERIFY(h.waitVisible("importProblemMessage"));
        QVERIFY(text(h.visible("importProblemMessage"))
                    .startsWith(QStringLiteral("Couldn't open the database: ")));
        QVERIFY(h.visible("welcomeView"));

        auto* alert = h.find<QObject>("importProblem");
        QMetaObject::invokeMethod(alert, "accept"); // the OK button
        QVERIFY(h.waitGone("importProblemMessage"));
        QVERIFY(!h.bridge.hasError());
        QVERIFY(h.visible("welcomeView"));

        // Return is OK too.
        h.state.setErrorMessage(QStringLiteral("First"));
        QVERIFY(h.waitVisible("importProblemMessage"));
        h.key(Qt::Key_Return);
        QVERIFY(h.waitGone("importProblemMessage"));
        QVERIFY(!h.bridge.hasError());

        // A later error shows again; Escape dismisses it and clears it too.
        h.state.setErrorMessage(QStringLiteral("Second"));
        QVERIFY(h.waitVisible("importProblemMessage"));
        h.key(Qt::Key_Escape);
        QVERIFY(h.waitGone("importProblemMessage"));
        QVERIFY(!h.bridge.hasError());
    }

    void toolbarFollowsState()
    {
        Harness h;
        UiFacts facts;
        h.writeLocalMessages(&facts);
        QVERIFY(h.show());
        QVERIFY(h.importFromWelcome());

        QQuickItem* refresh = h.visible("refreshButton");
        QQuickItem* exportButton = h.visible("exportButton");
        QQuickItem* search = h.visible("searchButton");
        QVERIFY(refresh && exportButton && search && h.visible("contactsButton"));
        QVERIFY(h.visible("importInfoButton")); // a record is set
        QVERIFY(enabled(refresh));
        QVERIFY(!enabled(exportButton)); // nothing selected
        QVERIFY(enabled(search));
        QVERIFY(!h.visible("activityIndicator"));

        h.state.userSelectedConversation(facts.bookClub);
        QTRY_VERIFY(enabled(exportButton));
        QCOMPARE(h.window->title(), QStringLiteral("Book Club"));
        QVERIFY(h.waitVisible("transcriptSlot"));

        // Export PDF shows the export sheet; Escape closes it and clears the flag.
        h.click(exportButton);
        QTRY_VERIFY(h.state.showExport());
        QTRY_VERIFY(h.isOpen("exportSheet"));
        h.key(Qt::Key_Escape);
        QTRY_VERIFY(!h.state.showExport());

        // Ctrl+F enters search mode (the search screen replaces the transcript) and leaves it.
        h.key(Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(h.state.isSearchMode());
        QVERIFY(h.waitVisible("searchView"));
        QCOMPARE(h.window->title(), QStringLiteral("Trovane"));
        h.click(search);
        QTRY_VERIFY(!h.state.isSearchMode());
        QVERIFY(h.waitVisible("transcriptSlot"));

        // Refresh asks first; Cancel (Escape) does nothing.
        h.key(Qt::Key_R, Qt::ControlModifier);
        QVERIFY(h.waitVisible("refreshConfirmButton"));
        h.key(Qt::Key_Escape);
        QVERIFY(h.waitGone("refreshConfirmButton"));
        QVERIFY(!h.state.isImporting());

        // Return takes the dialog's default action: the refresh runs, disabling Refresh meanwhile.
        h.click(refresh);
        QVERIFY(h.waitVisible("refreshConfirmButton"));
        QSignalSpy importing(&h.state, &AppState::isImportingChanged);
        h.key(Qt::Key_Return);
        QTRY_VERIFY(importing.count() >= 1);
        QVERIFY(h.waitGone("refreshConfirmButton"));
        QTRY_VERIFY_WITH_TIMEOUT(idle(h.state) && h.state.searchReady() && enabled(refresh), waitMs);
        // The selection survives the refresh.
        QCOMPARE(h.state.selectedConversationID(), std::optional<qint64>(facts.bookClub));
    }

    void importInfoPopover()
    {
        Harness h;
        h.writeLocalMessages();
        QVERIFY(h.show());
        QVERIFY(h.importFromWelcome());
        h.click(h.visible("importInfoButton"));
        QVERIFY(h.waitVisible("sha256Text"));
        QCOMPARE(text(h.visible("sha256Text")), h.state.record()->sha256);
        QVERIFY(h.visible("sha256Text")->property("selectByMouse").toBool());
        // The source's own fingerprint beside the copy's, and the check made on opening; "Verify
        // now" checks again and adds to the history.
        QCOMPARE(text(h.visible("sourceSha256Text")), h.state.record()->sourceFiles.first().sha256);
        QTRY_VERIFY_WITH_TIMEOUT(text(h.visible("verificationText")).startsWith("Matches the recorded fingerprint"),
                                 waitMs);
        const int history = h.visible("historyList")->property("count").toInt();
        QVERIFY(history >= 2); // import, verify
        h.click(h.visible("verifyNowButton"));
        QTRY_COMPARE_WITH_TIMEOUT(h.visible("historyList")->property("count").toInt(), history + 1, waitMs);
        h.key(Qt::Key_Escape);
        QVERIFY(h.waitGone("sha256Text"));
        QVERIFY(!h.find<QObject>("importInfoButton")->property("showing").toBool());
    }

    void conversationFilterAndClicks()
    {
        Harness h;
        UiFacts facts;
        h.writeLocalMessages(&facts);
        QVERIFY(h.show());
        QVERIFY(h.importFromWelcome());
        auto* list = qobject_cast<QQuickItem*>(h.visible("conversationListView"));
        QVERIFY(list);
        const int all = list->property("count").toInt();
        QCOMPARE(all, int(h.state.conversations().size()));

        // Down from the filter takes the keyboard into the list and, with nothing open yet, opens
        // the first conversation, framed as the keyboard's place.
        QVERIFY(!h.state.selectedConversationID());
        h.visible("conversationFilter")->forceActiveFocus();
        h.key(Qt::Key_Down);
        QTRY_COMPARE(h.state.selectedConversationID(), std::optional<qint64>(h.state.conversations().first().id));
        QVERIFY(list->hasActiveFocus());
        QVERIFY(h.visible("conversationListFocusFrame"));

        h.type(h.visible("conversationFilter"), QStringLiteral("BOOK"));
        QTRY_COMPARE(list->property("count").toInt(), 1);

        // A click on the row selects it, on a later turn of the event loop.
        QTRY_VERIFY(h.visible("conversationTitle"));
        h.click(h.visible("conversationTitle"));
        QTRY_COMPARE(h.state.selectedConversationID(), std::optional<qint64>(facts.bookClub));

        // In search mode the same row leaves search mode and shows its transcript again.
        h.bridge.toggleSearch();
        QVERIFY(h.waitVisible("searchView"));
        h.click(h.visible("conversationTitle"));
        QTRY_VERIFY(!h.state.isSearchMode());
        QVERIFY(h.waitVisible("transcriptSlot"));

        // Clearing the filter shows every conversation again.
        QQuickItem* filter = h.visible("conversationFilter");
        filter->setProperty("text", QString());
        QTRY_COMPARE(list->property("count").toInt(), all);

        // The arrow keys move the selection through the list, one row at a time.
        const auto& conversations = h.state.conversations();
        const qsizetype at = std::find_if(conversations.begin(), conversations.end(),
                                          [&](const Conversation& c) { return c.id == facts.bookClub; }) -
                             conversations.begin();
        list->forceActiveFocus();
        h.key(at + 1 < all ? Qt::Key_Down : Qt::Key_Up);
        const qsizetype next = at + 1 < all ? at + 1 : at - 1;
        QTRY_COMPARE(h.state.selectedConversationID(), std::optional<qint64>(conversations.at(next).id));
    }

    void longAndRightToLeftTitlesElide_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addRow("500 characters") << QString(500, u'W');
        QTest::addRow("right to left") << QString::fromUtf16(u"\u05E9\u05DC\u05D5\u05DD ").repeated(40);
    }

    void longAndRightToLeftTitlesElide()
    {
        QFETCH(QString, name);
        Harness h;
        h.writeLocalMessages();
        QVERIFY(h.show());
        QVERIFY(h.importFromWelcome());
        h.state.setContactName(name, ContactGroup{"bob@example.com", {"bob@example.com"}});
        QQuickItem* list = h.visible("conversationListView");
        QQuickItem* long_ = nullptr;
        QTRY_VERIFY([&] {
            for (QQuickItem* t : h.visibleAll("conversationTitle")) {
                if (t->property("text").toString() == name)
                    long_ = t;
            }
            return long_ != nullptr;
        }());
        QVERIFY(long_->property("truncated").toBool());
        // The title stays inside the sidebar.
        const QRectF inList = long_->mapRectToItem(list, QRectF(0, 0, long_->width(), long_->height()));
        QVERIFY2(inList.right() <= list->width() + 0.5, qPrintable(QString::number(inList.right())));
        QVERIFY(long_->property("implicitWidth").toReal() > long_->width());
    }

    void contactsEditorWritesThrough()
    {
        Harness h;
        h.writeLocalMessages();
        QVERIFY(h.show());
        QVERIFY(h.importFromWelcome());
        h.click(h.visible("contactsButton"));
        QVERIFY(h.waitVisible("contactsEditor"));

        // Filter to Bob, name him, and see the name in the conversation list behind the sheet.
        h.type(h.visible("handleFilter"), QStringLiteral("bob@"));
        auto* groups = h.visible("contactGroupList");
        QTRY_COMPARE(groups->property("count").toInt(), 1);
        QTRY_VERIFY(h.visible("nameField"));
        h.type(h.visible("nameField"), QStringLiteral("Robert "));
        h.type(h.visible("nameField"), QStringLiteral("B"));
        // Each keystroke is stored as typed; the blank typed before "B" was not eaten.
        QCOMPARE(h.state.contactNames().value(QStringLiteral("bob@example.com")), QStringLiteral("Robert B"));
        QTRY_VERIFY([&] {
            const auto titles = h.visibleAll("conversationTitle");
            return std::any_of(titles.begin(), titles.end(),
                               [](QQuickItem* t) { return t->property("text").toString() == "Robert B"; });
        }());

        // A pasted block of lines lands as one line.
        QGuiApplication::clipboard()->setText(QStringLiteral("Bob\nBuilder"));
        QQuickItem* nameField = h.visible("nameField");
        QMetaObject::invokeMethod(nameField, "selectAll");
        nameField->forceActiveFocus();
        h.key(Qt::Key_V, Qt::ControlModifier);
        QTRY_COMPARE(h.state.contactNames().value(QStringLiteral("bob@example.com")).contains(u'\n'), false);
        QTRY_VERIFY(h.state.contactNames()
                        .value(QStringLiteral("bob@example.com"))
                        .startsWith(QStringLiteral("Bob")));

        // The owner name is saved with every keystroke.
        h.type(h.visible("ownerNameField"), QStringLiteral("Jo"));
        QCOMPARE(h.state.ownerName(), QStringLiteral("Jo"));
        QVERIFY(readFile(*h.state.caseDirectory() + "/contacts.json").contains("\"Jo\""));

        // Return closes the sheet; opening it again starts with an empty filter.
        h.key(Qt::Key_Return);
        QVERIFY(h.waitGone("contactsEditor"));
        h.click(h.visible("contactsButton"));
        QVERIFY(h.waitVisible("contactsEditor"));
        QCOMPARE(text(h.visible("handleFilter")), QString());
        QCOMPARE(text(h.visible("ownerNameField")), QStringLiteral("Jo"));
        // Escape closes it too.
        h.key(Qt::Key_Escape);
        QVERIFY(h.waitGone("contactsEditor"));
    }

    void searchScreen()
    {
        Harness h;
        UiFacts facts;
        h.writeLocalMessages(&facts);
        QVERIFY(h.show());
        QVERIFY(h.importFromWelcome());
        const int atStart = h.state.searchGeneration();
        h.click(h.visible("searchButton"));
        QVERIFY(h.waitVisible("searchView"));
        QVERIFY(h.waitVisible("searchEmptyState"));
        // The button searches at once, and the screen once more when it has been shown.
        QTRY_COMPARE(h.state.searchGeneration(), atStart + 2);
        QCOMPARE(text(h.visible("emptyTitle")), QStringLiteral("Search messages"));
        // No conversation selected: the scope picker is disabled.
        QVERIFY(!enabled(h.visible("scopePicker")));

        // Five quick keystrokes start one search, 250 ms after the last.
        const int before = h.state.searchGeneration();
        h.type(h.visible("searchField"), QStringLiteral("dinne"));
        QCOMPARE(h.state.searchGeneration(), before);
        QTRY_VERIFY(h.state.searchGeneration() > before);
        QTest::qWait(500);
        QCOMPARE(h.state.searchGeneration(), before + 1);
        QTRY_VERIFY(h.visible("resultsHeader"));
        QCOMPARE(text(h.visible("resultsHeader")), QStringLiteral("3 results"));
        QVERIFY(h.visible("hitConversation")); // all conversations: rows name theirs

        // A sender change also starts one search.
        const int atSender = h.state.searchGeneration();
        h.bridge.setSender(QStringLiteral("me"));
        QTRY_COMPARE(h.state.searchGeneration(), atSender + 1);
        QTRY_COMPARE(text(h.visible("resultsHeader")), QStringLiteral("1 result"));
        QVERIFY(h.visible("filterBadge"));
        // The filters popover: Escape closes it first and leaves search mode on.
        h.click(h.visible("filtersButton"));
        QVERIFY(h.waitVisible("clearFilters"));
        h.key(Qt::Key_Escape);
        QVERIFY(h.waitGone("clearFilters"));
        QVERIFY(h.state.isSearchMode());
        h.bridge.clearFilters();
        QTRY_VERIFY(!h.visible("filterBadge"));
        QCOMPARE(h.bridge.query(), QStringLiteral("dinne"));

        // Nothing found: the other empty state.
        h.bridge.setQuery(QStringLiteral("zebra"));
        QVERIFY(h.waitVisible("searchEmptyState"));
        QTRY_COMPARE(text(h.visible("emptyTitle")), QStringLiteral("No matches"));

        // A tap on a hit opens it in its conversation.
        h.bridge.setQuery(QStringLiteral("snacks"));
        QTRY_VERIFY(h.visible("hitSnippet"));
        h.click(h.visible("hitSnippet"));
        QTRY_VERIFY(!h.state.isSearchMode());
        QCOMPARE(h.state.selectedConversationID(), std::optional<qint64>(facts.bookClub));

        // So does Return on the hit the keyboard reached.
        h.state.userSelectedConversation(facts.bobChat);
        QTRY_COMPARE(h.state.selectedConversationID(), std::optional<qint64>(facts.bobChat));
        h.bridge.toggleSearch();
        QTRY_VERIFY(h.visible("hitSnippet"));
        h.visible("searchResults")->forceActiveFocus();
        h.key(Qt::Key_Return);
        QTRY_VERIFY(!h.state.isSearchMode());
        QCOMPARE(h.state.selectedConversationID(), std::optional<qint64>(facts.bookClub));
        QCOMPARE(h.state.scrollTarget().has_value(), true);

        // Scoped to this conversation, rows drop the conversation name; Escape is Done.
        h.bridge.toggleSearch();
        QVERIFY(h.waitVisible("searchView"));
        QVERIFY(enabled(h.visible("scopePicker")));
        h.click(h.visible("scopeCurrent"));
        QTRY_VERIFY(h.state.searchScopeCurrent());
        QTRY_VERIFY(h.visible("hitSnippet"));
        QVERIFY(!h.visible("hitConversation"));
        h.key(Qt::Key_Escape);
        QTRY_VERIFY(!h.state.isSearchMode());

        // More than 64 different words: the notice says how many were left out.
        h.bridge.toggleSearch();
        QVERIFY(h.waitVisible("searchView"));
        QString manyWords;
        for (int i = 1; i <= 70; ++i)
            manyWords += QStringLiteral("word%1 ").arg(i);
        h.bridge.setQuery(manyWords);
        QTRY_COMPARE(text(h.visible("searchNotice")),
                     QStringLiteral("Only the first 64 different words were searched; 6 more were left out."));
        // A search that fails (the index damaged under the window) says so, never "No matches".
        QFile index(*h.state.caseDirectory() + QStringLiteral("/index.db"));
        QVERIFY(index.open(QIODevice::ReadWrite) && index.seek(100) && index.write(QByteArray(3996, 0)) == 3996);
        index.close();
        h.bridge.setQuery(QStringLiteral("snacks"));
        QTRY_COMPARE(text(h.visible("emptyTitle")), QStringLiteral("Search failed"));
        QVERIFY(text(h.visible("searchNotice")).startsWith(QStringLiteral("The search failed: ")));
    }

    void searchWaitsForTheIndex()
    {
        Harness h;
        h.writeLocalMessages();
        QVERIFY(h.show());
        QVERIFY(h.importFromWelcome());
        // The index is missing again (as for a case whose build has not finished): the screen
        // shows only the build's progress, whatever the filter.
        h.state.setSearchMode(true);
        QVERIFY(h.waitVisible("searchView"));
        QVERIFY(!h.visible("buildingIndex"));
        QFile::remove(*h.state.caseDirectory() + "/index.db");
        h.state.refresh();
        QTRY_VERIFY(h.visible("buildingIndex") || h.state.searchReady());
        if (h.visible("buildingIndex")) {
            QVERIFY(text(h.visible("buildingText")).startsWith(QStringLiteral("Building search index… ")));
            QVERIFY(!h.visible("searchResults") && !h.visible("searchEmptyState"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(idle(h.state), waitMs);
    }

    // Ctrl+F, Ctrl+R and Ctrl+E answer wherever the keyboard is, a message's text included; Ctrl+C
    // copies the selected messages with their headers.
    void shortcutsWhereverTheFocusIs()
    {
        Harness h;
        UiFacts facts;
        QVERIFY(showImported(h, facts));
        h.state.userSelectedConversation(facts.alexChat);
        QTRY_VERIFY(withText(h, "body", QStringLiteral("Dinner on Friday?")));
        const auto clickText = [&](const QString& needle, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
            QQuickItem* body = withText(h, "body", needle);
            QVERIFY(body);
            QTest::mouseClick(h.window, Qt::LeftButton, modifiers, h.centre(body));
        };

        clickText(QStringLiteral("Dinner on Friday?"));
        h.key(Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(h.state.isSearchMode());
        h.key(Qt::Key_Escape);
        QTRY_VERIFY(!h.state.isSearchMode());

        QTRY_VERIFY(withText(h, "body", QStringLiteral("Dinner on Friday?")));
        clickText(QStringLiteral("Dinner on Friday?"));
        h.key(Qt::Key_R, Qt::ControlModifier);
        QVERIFY(h.waitVisible("refreshConfirmButton"));
        h.key(Qt::Key_Escape);
        QVERIFY(h.waitGone("refreshConfirmButton"));

        clickText(QStringLiteral("Dinner on Friday?"));
        h.key(Qt::Key_E, Qt::ControlModifier);
        QTRY_VERIFY(h.isOpen("exportSheet"));
        h.key(Qt::Key_Escape);
        QTRY_VERIFY(!h.isOpen("exportSheet"));

        // Two messages selected (a click, a Shift-click), copied in transcript order.
        h.state.clearMessageSelection();
        clickText(QStringLiteral("Dinner on Friday?"));
        clickText(QStringLiteral("Yes, dinner at eight"), Qt::ShiftModifier);
        QTRY_COMPARE(h.state.selectedMessageIDs().size(), 2);
        QGuiApplication::clipboard()->clear();
        h.key(Qt::Key_C, Qt::ControlModifier);
        const QList<Message> sent = h.state.messages();
        const QString expected = h.state.displayName(sent[0].sender) + QStringLiteral(" — ") +
                                 Format::timestamp().format(*sent[0].date) +
                                 QStringLiteral("\nDinner on Friday?\n\nMe — ") +
                                 Format::timestamp().format(*sent[1].date) +
                                 QStringLiteral("\nYes, dinner at eight");
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), expected);
    }

    // The banner that a first click brings does not move the rows: a Shift-click right after
    // lands on the row under the pointer.
    void selectionBannerLeavesRowsInPlace()
    {
        Harness h;
        UiFacts facts;
        QVERIFY(showImported(h, facts));
        h.state.userSelectedConversation(facts.alexChat);
        QTRY_VERIFY(withText(h, "body", QStringLiteral("Yes, dinner at eight")));
        QQuickItem* second = withText(h, "body", QStringLiteral("Yes, dinner at eight"));
        QTest::qWait(200); // laid out
        const QPointF before = second->mapToScene(QPointF(0, 0));
        h.click(withText(h, "body", QStringLiteral("Dinner on Friday?")));
        QVERIFY(h.waitVisible("selectionBanner"));
        QTest::qWait(50);
        QCOMPARE(second->mapToScene(QPointF(0, 0)), before);
    }

    // From the search field, Down goes to the hits and Up from the first hit comes back; in the
    // transcript, End and Home reach the ends and Page Down moves by most of a screen.
    void keyboardPath()
    {
        Harness h;
        UiFacts facts;
        QVERIFY(showImported(h, facts));
        h.bridge.toggleSearch();
        QVERIFY(h.waitVisible("searchField"));
        h.type(h.visible("searchField"), QStringLiteral("dinne"));
        QTRY_COMPARE(text(h.visible("resultsHeader")), QStringLiteral("3 results"));
        QQuickItem* results = h.visible("searchResults");
        QQuickItem* field = h.visible("searchField");
        QVERIFY(field->hasActiveFocus());
        h.key(Qt::Key_Down);
        QTRY_VERIFY(results->hasActiveFocus());
        QCOMPARE(results->property("currentIndex").toInt(), 0);
        h.key(Qt::Key_Down);
        QCOMPARE(results->property("currentIndex").toInt(), 1);
        h.key(Qt::Key_Up);
        h.key(Qt::Key_Up);
        QTRY_VERIFY(field->hasActiveFocus());
        // The sender is shown whole: the conversation's name gives way first.
        for (QQuickItem* sender : h.visibleAll("hitSender"))
            QVERIFY2(!sender->property("truncated").toBool(), qPrintable(text(sender)));
        h.key(Qt::Key_Escape);
        QTRY_VERIFY(!h.state.isSearchMode());
    }

    void transcriptKeys()
    {
        Harness h;
        qint64 chatID = 0;
        h.library.writeSource(QStringLiteral("home/Library/Messages"), [&](FixtureBuilder& b) {
            const qint64 ann = b.addHandle(handleRow(QStringLiteral("ann@example.com")));
            ChatRow chat;
            chat.style = 45;
            chat.participants = {ann};
            chatID = b.addChat(chat);
            qint64 date = appleNanos(QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC));
            for (int i = 0; i < 120; ++i) {
                MessageRow m;
                m.chats = {chatID};
                m.handle = i % 2 ? 0 : ann;
                m.fromMe = i % 2;
                m.date = date += 600 * nanosPerSecond;
                m.text = QStringLiteral("message number %1").arg(i);
                b.addMessage(m);
            }
        });
        QVERIFY(h.show());
        QVERIFY(h.importFromWelcome());
        h.state.userSelectedConversation(h.state.conversations().first().id);
        QTRY_VERIFY(h.visible("transcriptList"));
        auto* list = h.visible("transcriptList");
        QTRY_VERIFY(list->property("contentHeight").toReal() > list->height() * 3);
        const auto y = [&] { return list->property("contentY").toReal(); };
        // Whether message n is built and inside the list's visible area.
        const auto shows = [&](int n) {
            QQuickItem* body = withText(h, "body", QStringLiteral("message number %1").arg(n));
            if (!body)
                return false;
            const QRectF r = body->mapRectToItem(list, QRectF(0, 0, body->width(), body->height()));
            return r.bottom() > 0 && r.top() < list->height();
        };
        // Tab reaches the transcript, which then shows that it has the keyboard.
        list->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(h.visible("transcriptFocusFrame"));
        h.key(Qt::Key_End);
        QTRY_VERIFY(shows(119));
        const qreal atEnd = y();
        h.key(Qt::Key_Home);
        QTRY_VERIFY(shows(0));
        QVERIFY(y() < atEnd);
        const qreal atTop = y();
        h.key(Qt::Key_PageDown);
        QTRY_VERIFY(y() > atTop + list->height() * 0.8);
        h.key(Qt::Key_PageUp);
        QTRY_VERIFY(qAbs(y() - atTop) < 2); // rows laid out meanwhile may move it by a pixel
        // A click on a message gives the transcript the keyboard (without the focus frame).
        h.click(withText(h, "body", QStringLiteral("message number 1")));
        QTRY_VERIFY(list->hasActiveFocus());
        QVERIFY(!h.visible("transcriptFocusFrame"));
        h.key(Qt::Key_End);
        QTRY_VERIFY(shows(119));
    }

    // Export through the window: the sheet stays while the PDF is written and closes after; a
    // file already there is replaced only once the user agreed; a failed export leaves the sheet
    // and its settings under the alert, whose Return is OK and not a second export.
    void exportSaveAndReplace()
    {
        Harness h;
        UiFacts facts;
        h.writeLocalMessages(&facts);
        ScriptedSaveChooser chooser;
        ExportSheet::setDefaultChooser(&chooser);
        const auto restore = qScopeGuard([] { ExportSheet::setDefaultChooser(nullptr); });
        QVERIFY(h.show());
        QVERIFY(h.importFromWelcome());
        h.state.userSelectedConversation(facts.bookClub);
        QTRY_VERIFY(enabled(h.visible("exportButton")));

        const QString pdf = h.library.path(QStringLiteral("Book Club.pdf"));
        chooser.answer = h.library.path(QStringLiteral("Book Club")); // ".pdf" is added
        h.click(h.visible("exportButton"));
        QTRY_VERIFY(h.isOpen("exportSheet"));
        h.key(Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!h.isOpen("exportSheet"), waitMs);
        QCOMPARE(h.state.lastExportURL(), pdf);
        const QByteArray first = readFile(pdf);
        QVERIFY(first.startsWith("%PDF"));

        // Again into the same file: asked, declined, nothing written, the sheet stays.
        h.state.setShowExport(true);
        QTRY_VERIFY(h.isOpen("exportSheet"));
        h.key(Qt::Key_Return);
        QCOMPARE(chooser.askedToReplace, QStringList{pdf});
        QVERIFY(!h.state.isExporting());
        QVERIFY(h.isOpen("exportSheet"));
        QCOMPARE(readFile(pdf), first);
        h.key(Qt::Key_Escape);
        QTRY_VERIFY(!h.isOpen("exportSheet"));

        // A folder that cannot be written: the alert shows over the sheet, which keeps its prefix.
        chooser.answer = h.library.path(QStringLiteral("missing/folder/out.pdf"));
        h.state.setShowExport(true);
        QTRY_VERIFY(h.visible("batesPrefix"));
        h.type(h.visible("batesPrefix"), QStringLiteral("BAKER"));
        h.key(Qt::Key_Return);
        QVERIFY(h.waitVisible("importProblemMessage"));
        QVERIFY(h.isOpen("exportSheet"));
        h.key(Qt::Key_Return); // OK
        QVERIFY(h.waitGone("importProblemMessage"));
        QVERIFY(!h.state.isExporting());
        QVERIFY(h.isOpen("exportSheet"));
        QCOMPARE(text(h.visible("batesPrefix")), QStringLiteral("BAKER"));
    }

    void updateCommandFollowsUpdater()
    {
        struct Busy : Updater
        {
            std::function<void(bool)> changed;
            bool canCheckForUpdates() const override { return false; }
            void observe(std::function<void(bool)> f) override { changed = std::move(f); }
            void checkForUpdates(std::function<void(CheckResult)>) override {}
        };
        auto busy = std::make_shared<Busy>();
        Harness h(busy);
        QVERIFY(h.show());
        QObject* command = h.find<QObject>("checkForUpdates");
        QVERIFY(command);
        QVERIFY(!command->property("enabled").toBool());
        busy->changed(true);
        QTRY_VERIFY(command->property("enabled").toBool());
    }

    void packageManagerAnswersInADialog()
    {
        Harness h;
        QVERIFY(h.show());
        QObject* command = h.find<QObject>("checkForUpdates");
        QVERIFY(command && command->property("enabled").toBool());
        QMetaObject::invokeMethod(command, "trigger");
        QTRY_VERIFY(h.find<QObject>("updateResult")->property("visible").toBool());
        QVERIFY(h.find<QObject>("updateResult")->property("text").toString().contains("package manager"));
    }

    // The About dialog shows what this process runs with: the project's version, the five
    // libraries as they report themselves, the licence in full behind one click; Escape closes it
    // and the next opening starts with the licence folded again.
    void aboutDialog()
    {
        Harness h;
        QVERIFY(h.show());
        QObject* command = h.find<QObject>("aboutCommand");
        QVERIFY(command && command->property("enabled").toBool());
        QMetaObject::invokeMethod(command, "trigger");
        QTRY_VERIFY(h.isOpen("aboutDialog") && h.visible("aboutVersion"));

        QCOMPARE(text(h.visible("aboutName")), About::applicationName());
        QVERIFY2(text(h.visible("aboutVersion")).endsWith(u' ' + About::applicationVersion()),
                 qPrintable(text(h.visible("aboutVersion"))));
        QCOMPARE(text(h.visible("aboutDescription")), About::description());
        QVERIFY(text(h.visible("aboutLicence")).contains(QStringLiteral("MIT")));

        QStringList names, versions;
        for (QQuickItem* row : h.visibleAll("aboutLibrary")) {
            for (QQuickItem* label : row->childItems()) {
                if (label->objectName() == u"aboutLibraryName")
                    names << text(label);
                else if (label->objectName() == u"aboutLibraryVersion")
                    versions << text(label);
            }
        }
        QCOMPARE(names, QStringList({"Qt", "SQLite", "cairo", "Pango", "libheif"}));
        QCOMPARE(versions.size(), 5);
        for (qsizetype i = 0; i < versions.size(); ++i) {
            QVERIFY2(!versions[i].isEmpty(), qPrintable(names[i]));
            QCOMPARE(versions[i], About::runtimeLibraries()[i].version);
        }
        QCOMPARE(versions[0], QString::fromLatin1(qVersion()));

        QVERIFY(!h.visible("aboutLicenceText"));
        h.click(h.visible("aboutLicenceToggle"));
        QVERIFY(h.waitVisible("aboutLicenceText"));
        QCOMPARE(text(h.visible("aboutLicenceText")), About::licenceText());
        QVERIFY(text(h.visible("aboutLicenceText")).startsWith(QStringLiteral("MIT License")));

        h.key(Qt::Key_Escape);
        QTRY_VERIFY(!h.isOpen("aboutDialog"));
        QMetaObject::invokeMethod(command, "trigger");
        QTRY_VERIFY(h.isOpen("aboutDialog") && h.visible("aboutVersion"));
        QVERIFY(!h.visible("aboutLicenceText"));
    }
};

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
