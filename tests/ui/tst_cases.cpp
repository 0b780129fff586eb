// The Cases window and the backup password sheet in the real window, offscreen: the library's
// cases listed, another one opened and named; an encrypted backup chosen from the welcome screen,
// a wrong password refused in the sheet itself (no case made, no alert), then the right one
// importing the backup.

#include "uifixture.h"

#include "backupwriter.h"

#include "cases/auditlog.h"
#include "cases/backupimport.h"
#include "mainwindow/custodyinfo.h"

#include <QQmlProperty>

using namespace uitest;

namespace {

struct FixedFolderChooser : FileChooser
{
    QString answer;
    std::optional<QString> chooseFile(const FileChooserSettings&) override { return answer; }
};

// The visible item of this name under `root`; null when there is none.
QQuickItem* findUnder(QQuickItem* root, const QString& name)
{
    if (!root || !root->isVisible())
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findUnder(child, name))
            return found;
    return nullptr;
}

// The item of this name in another window of the application (the Cases window).
QQuickItem* itemIn(QQuickWindow* window, const QString& name)
{
    return findUnder(window->contentItem(), name);
}

// `name` inside the card of row `row` of the Cases window's list.
QQuickItem* inRow(QQuickWindow* window, int row, const QString& name)
{
    return findUnder(itemIn(window, QStringLiteral("caseRow%1").arg(row)), name);
}

void clickIn(QQuickWindow* window, QQuickItem* item)
{
    const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre);
}

// Every text shown in the card of `row`, joined.
QString rowText(QQuickWindow* window, int row)
{
    QStringList texts;
    const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (!item->isVisible())
            return;
        const QVariant text = item->property("text");
        if (text.isValid() && !text.toString().isEmpty())
            texts << text.toString();
        for (QQuickItem* child : item->childItems())
            walk(child);
    };
    if (QQuickItem* card = itemIn(window, QStringLiteral("caseRow%1").arg(row)))
        walk(card);
    return texts.join(u'\n');
}

// An encrypted backup (password "correct horse") of the window fixture's messages.
// `options` names the device (the writer's own by default).
QString writeEncryptedBackup(Harness& h, testsupport::BackupOptions options = {})
{
    const QString db = writeUiSource(h.library, QStringLiteral("device"));
    const QString backup = h.library.path(QStringLiteral("iPhone/00008030-001A2B3C4D5E6F70"));
    options.password = QByteArray("correct horse");
    testsupport::writeBackup(backup, testsupport::messagesEntries(db, QString()), options);
    return backup;
}

} // namespace

class TestCases : public QObject
{
    Q_OBJECT

private slots:
    void casesWindowOpensAndNamesAnotherCase()
    {
        Harness h;
        const CaseLocation older = h.library.importCase(writeUiSource(h.library, QStringLiteral("first")));
        QTest::qWait(1100); // import times are whole seconds: the second case is the more recent
        const CaseLocation newer = h.library.importCase(writeUiSource(h.library, QStringLiteral("second")));
        QVERIFY(h.show());
        QVERIFY(waitOpened(h.state));
        QCOMPARE(h.state.record()->id, newer.record.id); // the most recent case opens at start

        auto* command = h.find<QObject>("casesCommand");
        QVERIFY(command);
        QMetaObject::invokeMethod(command, "trigger");
        auto* cases = h.find<QQuickWindow>("casesWindow");
        QVERIFY(cases);
        QVERIFY(QTest::qWaitForWindowExposed(static_cast<QWindow*>(cases)));
        QVERIFY(QTest::qWaitFor([&] { return itemIn(cases, QStringLiteral("caseRow1")) != nullptr; }, waitMs));

        // Newest first: the open one, then the older one with its Open button.
        QVERIFY2(rowText(cases, 0).contains("(open)"), qPrintable(rowText(cases, 0)));
        QVERIFY2(rowText(cases, 1).contains(older.record.sha256), qPrintable(rowText(cases, 1)));
        QVERIFY(!inRow(cases, 0, QStringLiteral("openCase")));
        QVERIFY(!inRow(cases, 0, QStringLiteral("deleteCase"))->isEnabled()); // the open case stays

        QQuickItem* open = inRow(cases, 1, QStringLiteral("openCase"));
        QVERIFY(open);
        QVERIFY(QTest::qWaitFor([&] { return open->isEnabled(); }, waitMs));
        clickIn(cases, open);
        QVERIFY(QTest::qWaitFor([&] { return h.state.record() && h.state.record()->id == older.record.id; },
                                waitMs));
        QVERIFY(waitOpened(h.state));

        // A matter name, typed in the dialog, shows on the card.
        QQuickItem* rename = inRow(cases, 1, QStringLiteral("renameCase"));
        QVERIFY(rename);
        clickIn(cases, rename);
        QQuickItem* field = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (field = itemIn(cases, QStringLiteral("caseNameField"))) != nullptr; },
                                waitMs));
        field->forceActiveFocus();
        for (const QChar c : QStringLiteral("Rivera v. Hale"))
            QTest::keyClick(cases, c.toLatin1());
        QTest::keyClick(cases, Qt::Key_Return);
        QVERIFY(QTest::qWaitFor([&] { return rowText(cases, 0).contains("Rivera v. Hale") ||
                                             rowText(cases, 1).contains("Rivera v. Hale"); },
                                waitMs));
        QCOMPARE(h.library.caseFolders().size(), 2);
    }

    void passwordSheetRefusesAWrongPasswordThenImports()
    {
        Harness h;
        const QString backup = writeEncryptedBackup(h);
        auto chooser = std::make_shared<FixedFolderChooser>();
        chooser->answer = backup;
        h.state.setFileChooser(chooser);
        QVERIFY(h.show());
        QVERIFY(h.waitVisible("importBackupButton"));

        h.click(h.visible("importBackupButton"));
        QVERIFY(QTest::qWaitFor([&] { return h.isOpen("backupPasswordSheet"); }, waitMs));
        QVERIFY(!h.visible("backupPasswordError"));
        QQuickItem* unlock = h.visible("backupPasswordUnlock");
        QVERIFY(unlock && !unlock->isEnabled()); // nothing typed yet

        h.type(h.visible("backupPasswordField"), QStringLiteral("wrong horse"));
        QVERIFY(unlock->isEnabled());
        h.click(unlock);
        QVERIFY(QTest::qWaitFor([&] { return h.visible("backupPasswordError") != nullptr; }, waitMs));
        QVERIFY(h.isOpen("backupPasswordSheet"));
        QVERIFY(h.visible("backupPasswordError")->property("text").toString().contains(
            "The password is not the one this backup was encrypted with"));
        QCOMPARE(h.visible("backupPasswordField")->property("text").toString(), QString()); // not kept
        drain();
        QVERIFY(!h.isOpen("importProblem"));
        QVERIFY(!h.state.errorMessage());
        QVERIFY(h.library.caseFolders().isEmpty());
        QVERIFY(!h.state.record());

        h.type(h.visible("backupPasswordField"), QStringLiteral("correct horse"));
        h.click(h.visible("backupPasswordUnlock"));
        QVERIFY(h.waitVisible("mainView"));
        QVERIFY(waitOpened(h.state));
        QVERIFY(h.state.record()->backup);
        QVERIFY(h.state.record()->backup->encrypted);
        QVERIFY(!h.isOpen("backupPasswordSheet"));
        QVERIFY(!h.isOpen("importProblem"));
        QCOMPARE(h.library.caseFolders().size(), 1);
    }

    // Refreshing a case made from an encrypted backup asks for the password again in the same
    // sheet (a wrong one refused there, the case open unchanged), then makes a new case from the
    // same backup and opens it, the old case listed beside it.
    void refreshingAnEncryptedBackupAsksForItsPassword()
    {
        Harness h;
        const QString backup = writeEncryptedBackup(h);
        const ImportRecord old =
            BackupImporter(h.library.manager()).importBackup(backup, SecretBytes(QByteArray("correct horse")));
        QVERIFY(h.show());
        QVERIFY(waitOpened(h.state));
        QCOMPARE(h.state.record()->id, old.id);

        QQuickItem* refresh = h.visible("refreshButton");
        QVERIFY(refresh);
        QVERIFY(QTest::qWaitFor([&] { return refresh->isEnabled(); }, waitMs));
        h.click(refresh);
        QVERIFY(h.waitVisible("refreshConfirmButton"));
        const QString explained = h.visible("refreshExplanation")->property("text").toString();
        QVERIFY2(!explained.contains("delet") && explained.contains("stays in the library"), qPrintable(explained));
        h.click(h.visible("refreshConfirmButton"));
        QVERIFY(QTest::qWaitFor([&] { return h.isOpen("backupPasswordSheet"); }, waitMs));
        QVERIFY(!h.state.isImporting());

        h.type(h.visible("backupPasswordField"), QStringLiteral("wrong horse"));
        h.click(h.visible("backupPasswordUnlock"));
        QVERIFY(QTest::qWaitFor([&] { return h.visible("backupPasswordError") != nullptr; }, waitMs));
        QVERIFY(h.isOpen("backupPasswordSheet"));
        drain();
        QVERIFY(!h.isOpen("importProblem"));
        QCOMPARE(h.state.record()->id, old.id);
        QCOMPARE(h.library.caseFolders().size(), 1);

        h.type(h.visible("backupPasswordField"), QStringLiteral("correct horse"));
        h.click(h.visible("backupPasswordUnlock"));
        QVERIFY(QTest::qWaitFor([&] { return h.state.record() && h.state.record()->id != old.id; }, waitMs));
        QVERIFY(waitOpened(h.state));
        QVERIFY(!h.isOpen("backupPasswordSheet"));
        QVERIFY(!h.isOpen("importProblem"));
        QVERIFY(!h.state.errorMessage());
        QCOMPARE(h.state.record()->sourcePath, old.sourcePath);
        QVERIFY(h.state.record()->backup && h.state.record()->backup->encrypted);
        QCOMPARE(h.library.caseFolders().size(), 2);
        QStringList replaced;
        for (const AuditEntry& e : AuditLog(*h.state.caseDirectory()).entries())
            if (e.event == u"refresh")
                replaced << e.fields["replacedCase"].toString();
        QCOMPARE(replaced, QStringList{old.idText()});
    }

    // With a case open, File and the Cases window still offer every import: a Mac's Messages folder
    // imported from the menu becomes a second case beside the first, which opens again from Cases.
    void aSecondCaseFromTheFileMenu()
    {
        Harness h;
        const QString backup = writeEncryptedBackup(h);
        const ImportRecord first =
            BackupImporter(h.library.manager()).importBackup(backup, SecretBytes(QByteArray("correct horse")));
        const QString folder = QFileInfo(writeUiSource(h.library, QStringLiteral("copied/Messages"))).absolutePath();
        auto chooser = std::make_shared<FixedFolderChooser>();
        chooser->answer = folder;
        h.state.setFileChooser(chooser);
        QVERIFY(h.show());
        QVERIFY(waitOpened(h.state));
        QCOMPARE(h.state.record()->id, first.id);
        // The integrity popover names the device, as the cover does.
        QVERIFY2(h.bridge.recordDevice().startsWith(first.backup->deviceLine() + QStringLiteral("; backup of ")),
                 qPrintable(h.bridge.recordDevice()));
        // … and labels the source's fingerprints in the cover's words: a backup's files.
        CustodyInfo custody;
        custody.setState(&h.state);
        QCOMPARE(custody.sourceLabel(), QStringLiteral("Source backup files SHA-256 (as acquired)"));

        for (const char* name : {"importFolderCommand", "importFileCommand", "importBackupCommand"}) {
            auto* command = h.find<QObject>(name);
            QVERIFY2(command && command->property("enabled").toBool(), name);
        }
        QCOMPARE(h.find<QObject>("importFolderCommand")->property("text").toString(),
                 QStringLiteral("Open a Mac’s Messages folder…"));
        QMetaObject::invokeMethod(h.find<QObject>("importFolderCommand"), "trigger");
        QVERIFY(QTest::qWaitFor([&] { return h.state.record() && h.state.record()->id != first.id; }, waitMs));
        QVERIFY(waitOpened(h.state));
        QCOMPARE(h.state.record()->sourcePath, folder + QStringLiteral("/chat.db"));
        QCOMPARE(h.library.caseFolders().size(), 2);
        QCOMPARE(h.bridge.recordDevice(), QString()); // a Mac's folder names no device
        QCOMPARE(custody.sourceLabel(), QStringLiteral("Source database SHA-256 (as acquired)"));

        QMetaObject::invokeMethod(h.find<QObject>("casesCommand"), "trigger");
        auto* cases = h.find<QQuickWindow>("casesWindow");
        QVERIFY(cases);
        QVERIFY(QTest::qWaitForWindowExposed(static_cast<QWindow*>(cases)));
        for (const char* name : {"casesImportFolder", "casesImportFile", "casesImportBackup"})
            QVERIFY2(itemIn(cases, QString::fromLatin1(name)), name);
        QCOMPARE(itemIn(cases, QStringLiteral("casesImportFolder"))->property("text").toString(),
                 QStringLiteral("Open a Mac’s Messages folder…"));
        // The other case's card offers "Open" (the open one does not). Both were imported within the
        // same second or two, so which row each takes is not fixed: look at both.
        QQuickItem* open = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                open = inRow(cases, 0, QStringLiteral("openCase"));
                if (!open)
                    open = inRow(cases, 1, QStringLiteral("openCase"));
                return open != nullptr;
            },
            waitMs));
        QVERIFY(QTest::qWaitFor([&] { return open->isEnabled(); }, waitMs));
        clickIn(cases, open);
        QVERIFY(QTest::qWaitFor([&] { return h.state.record() && h.state.record()->id == first.id; }, waitMs));
        QVERIFY(waitOpened(h.state));
    }

    // The backup folder now holds another phone's backup: the refresh says so, naming both, and
    // asks for no password.
    void refreshingFindsAnotherDevicesBackup()
    {
        Harness h;
        const QString backup = writeEncryptedBackup(h);
        const ImportRecord old =
            BackupImporter(h.library.manager()).importBackup(backup, SecretBytes(QByteArray("correct horse")));
        QVERIFY(QDir(backup).removeRecursively());
        testsupport::BackupOptions other;
        other.deviceName = QStringLiteral("Sam’s iPhone");
        other.serialNumber = QStringLiteral("DNPZ0OTHER02");
        other.udid = QStringLiteral("00008101-000A1B2C3D4E5F60");
        QCOMPARE(writeEncryptedBackup(h, other), backup);
        QVERIFY(h.show());
        QVERIFY(waitOpened(h.state));

        QQuickItem* refresh = h.visible("refreshButton");
        QVERIFY(refresh);
        QVERIFY(QTest::qWaitFor([&] { return refresh->isEnabled(); }, waitMs));
        h.click(refresh);
        QVERIFY(h.waitVisible("refreshConfirmButton"));
        h.click(h.visible("refreshConfirmButton"));
        QVERIFY(QTest::qWaitFor([&] { return h.isOpen("importProblem"); }, waitMs));
        const QString message = h.state.errorMessage().value_or(QString());
        QVERIFY2(message.contains(QStringLiteral("Sam’s iPhone")) && message.contains(QStringLiteral("DNPZ0OTHER02")) &&
                     message.contains(old.backup->deviceLine()),
                 qPrintable(message));
        QVERIFY(!h.isOpen("backupPasswordSheet"));
        QCOMPARE(h.state.record()->id, old.id);
        QCOMPARE(h.library.caseFolders().size(), 1);
    }
};

QTEST_MAIN(TestCases)
#include "tst_cases.moc"
