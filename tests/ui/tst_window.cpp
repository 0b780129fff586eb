// The real window, loaded offscreen from the modules compiled into the binary and clicked through:
// routing between welcome and main window, the alert, the toolbar, the conversation list, the
// contacts editor, the search screen with its debounce, the keys each sheet answers, and the About
// dialog.

#include "uifixture.h"

#include "about/about.h"

#include <QClipboard>
#include <QGuiApplication>

using namespace uitest;

namespace {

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
        // Linux has no Full Disk Access page: the link does nothing and shows no alert.
        h.click(h.visible("fullDiskAccessLink"));
        QVERIFY(h.visible("welcomeView"));
        QVERIFY(!h.bridge.hasError());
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
