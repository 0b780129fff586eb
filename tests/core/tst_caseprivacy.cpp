// A case holds someone's whole message history: every folder of it must be its owner's alone
// (0700) and every file readable by its owner only (0600), whichever way the case was made or
// written to since — and a case made before the rule becomes private when it is opened. The tests
// run under umask 0, so anything that relies on the umask instead of choosing its mode shows up.

#include "corefixture.h"

#include "backupwriter.h"

#include "cases/auditlog.h"
#include "cases/backupimport.h"
#include "cases/caselibrary.h"

#include <QDirIterator>

#include <sys/stat.h>

using namespace coretest;

namespace {

int modeOf(const QString& path)
{
    struct stat info{};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Every folder and file under `folder` (itself included) whose mode is not the private one, as
// "relative path: mode" lines; empty when all are private.
QStringList notPrivate(const QString& folder)
{
    QStringList out;
    const auto check = [&](const QString& path, bool isFolder) {
        const int mode = modeOf(path);
        if (mode != (isFolder ? 0700 : 0600))
            out << QStringLiteral("%1: %2").arg(QDir(folder).relativeFilePath(path)).arg(mode, 0, 8);
    };
    check(folder, true);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        check(path, it.fileInfo().isDir());
    }
    return out;
}

// Loosens a case as cases were made before the rule: folders 0755, files 0644.
void loosen(const QString& folder)
{
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        ::chmod(QFile::encodeName(path).constData(), it.fileInfo().isDir() ? 0755 : 0644);
    }
}

// A backup of the standard fixture's device, with its attachments; encrypted with `password`.
QString writeDeviceBackup(Library& library, const QString& name, const std::optional<QByteArray>& password)
{
    const QString source = library.writeStandardSource(name + QStringLiteral("-source"));
    BackupOptions options;
    options.password = password;
    const QString folder = library.path(name);
    writeBackup(folder, messagesEntries(source, QFileInfo(source).absolutePath() + QStringLiteral("/Attachments")),
                options);
    return folder;
}

const QByteArray password("pass word");

} // namespace

class TestCasePrivacy : public QObject
{
    Q_OBJECT

    mode_t m_umask = 022;

private slots:
    void initTestCase()
    {
        setZone(testZone);
        m_umask = ::umask(0);
    }

    void cleanupTestCase() { ::umask(m_umask); }

    // Each way a case is made: its folder and everything in it private, and nothing else left in
    // the library that is not.
    void importsMakePrivateCases_data()
    {
        QTest::addColumn<QString>("how");
        for (const char* how : {"database", "Mac folder", "backup", "encrypted backup", "refresh", "backup refresh"})
            QTest::addRow("%s", how) << QString::fromLatin1(how);
    }

    void importsMakePrivateCases()
    {
        QFETCH(QString, how);
        Library library;
        const ImportManager& manager = library.manager();
        const BackupImporter backups(manager);
        if (how == u"database") {
            manager.importDatabase(library.writeStandardSource());
        } else if (how == u"Mac folder") {
            manager.importMessagesFolder(QFileInfo(library.writeStandardSource()).absolutePath());
        } else if (how == u"backup") {
            backups.importBackup(writeDeviceBackup(library, QStringLiteral("backup"), std::nullopt), {});
        } else if (how == u"encrypted backup") {
            backups.importBackup(writeDeviceBackup(library, QStringLiteral("backup"), password), SecretBytes(password));
        } else if (how == u"refresh") {
            manager.reimport(manager.importDatabase(library.writeStandardSource()));
        } else if (how == u"backup refresh") {
            const QString folder = writeDeviceBackup(library, QStringLiteral("backup"), password);
            manager.reimport(backups.importBackup(folder, SecretBytes(password)), SecretBytes(password));
        }
        const QStringList cases = library.caseFolders();
        QCOMPARE(cases.size(), how.contains(u"refresh") ? 2 : 1);
        QCOMPARE(notPrivate(manager.casesRoot()), QStringList());
        for (const QString& folder : cases) {
            const QString path = manager.casesRoot() + u'/' + folder;
            QVERIFY(QFileInfo::exists(path + QStringLiteral("/import.json")));
            QVERIFY(QFileInfo::exists(path + QStringLiteral("/audit.jsonl")));
            if (how.contains(u"backup"))
                QVERIFY(QFileInfo(path + QStringLiteral("/Attachments")).isDir());
        }
    }

    // What is written into an open case afterwards — the search index, contact names, the
    // matter name, verifications and exports in the audit log — is private too; a case made
    // before the rule (folders 0755, files 0644, a backup case's attachments too) is made private
    // when it is opened.
    void writesIntoAnOpenCaseStayPrivate()
    {
        Library library;
        const ImportRecord record = BackupImporter(library.manager())
                                        .importBackup(writeDeviceBackup(library, QStringLiteral("backup"), std::nullopt), {});
        const QString folder = library.manager().caseFolder(record);
        loosen(folder);
        QVERIFY(!notPrivate(folder).isEmpty());

        AppState state(library.manager());
        state.reopenMostRecent();
        QVERIFY(waitOpened(state));
        QTRY_VERIFY_WITH_TIMEOUT(state.searchReady(), waitMs);
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/index.db")));
        state.setContactName(QStringLiteral("Ann"), state.contactGroups().first());
        state.persistContacts();
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/contacts.json")));
        CaseLibrary(library.manager()).rename(folder, QStringLiteral("Doe v. Roe"));
        QTRY_VERIFY_WITH_TIMEOUT(!state.isVerifying(), waitMs);
        state.verifyCase();
        QTRY_VERIFY_WITH_TIMEOUT(!state.isVerifying(), waitMs);
        state.selectConversation(state.conversations().first().id);
        QTRY_VERIFY_WITH_TIMEOUT(!state.messages().isEmpty() && idle(state), waitMs);
        const QString pdf = library.path(QStringLiteral("out.pdf"));
        state.exportPDF(ExportOptions(), pdf);
        QTRY_VERIFY_WITH_TIMEOUT(!state.isExporting(), waitMs);
        QVERIFY(QFileInfo::exists(pdf));
        QVERIFY(AuditLog(folder).entries().size() >= 4); // import, verifications, export
        QCOMPARE(notPrivate(folder), QStringList());

        // Loosened once more, with the index and names in place, and opened from the library.
        loosen(folder);
        AppState again(library.manager());
        again.open(record, folder + u'/' + record.storedFilename); // as the Cases window opens one
        QVERIFY(waitOpened(again));
        QCOMPARE(notPrivate(folder), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestCasePrivacy)
#include "tst_caseprivacy.moc"
