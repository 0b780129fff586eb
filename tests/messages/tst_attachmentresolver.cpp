// Which file an attachment resolves to: under the case's attachments root first, then where the
// database recorded it.

#include "messages/attachmentresolver.h"
#include "testhelpers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace trovane;

class TestAttachmentResolver : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_root; // the case's attachments folder
    QString m_home; // what "~" stands for

private slots:
    void initTestCase()
    {
        m_root = m_dir.filePath(QStringLiteral("cases/X/Attachments"));
        m_home = m_dir.filePath(QStringLiteral("home"));
        testsupport::writeFile(m_root + QStringLiteral("/ab/12/T1/IMG_1.HEIC"), "heic");
        testsupport::writeFile(m_home + QStringLiteral("/Library/Messages/Attachments/cd/34/T2/IMG_2.JPG"),
                               "jpg");
        testsupport::writeFile(m_root + QStringLiteral("/Attachments/x.png"), "nested");
        testsupport::writeFile(m_home + QStringLiteral("/Downloads/report.pdf"), "pdf");
        testsupport::writeFile(m_root + QStringLiteral("/Downloads/report.pdf"), "decoy");

        // Hostile names: files outside the root that a damaged record might reach, links inside it.
        testsupport::writeFile(m_dir.filePath(QStringLiteral("cases/secret.txt")), "outside the root");
        testsupport::writeFile(m_home + QStringLiteral("/secret.txt"), "home");
        testsupport::writeFile(m_root + QStringLiteral("/ab/12/T3/line\nbreak\x01\x1b.png"), "odd name");
        QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("cases/secret.txt")), m_root + "/ab/out.txt"));
        QVERIFY(QFile::link(m_home, m_root + "/ab/outdir"));
        QVERIFY(QFile::link(m_root + "/ab/12/T1/IMG_1.HEIC", m_root + "/ab/alias.heic"));
        // A relative recorded path must not be looked up wherever the tests happen to run.
        QVERIFY(QDir::setCurrent(m_home));
    }

    void resolves_data()
    {
        QTest::addColumn<QString>("filename"); // "-" for none
        QTest::addColumn<bool>("withRoot");
        QTest::addColumn<QString>("expected"); // relative to the temporary folder; empty: absent
        QTest::addRow("under the case root") << "~/Library/Messages/Attachments/ab/12/T1/IMG_1.HEIC" << true
                                             << "cases/X/Attachments/ab/12/T1/IMG_1.HEIC";
        QTest::addRow("missing under root, present at home")
            << "~/Library/Messages/Attachments/cd/34/T2/IMG_2.JPG" << true
            << "home/Library/Messages/Attachments/cd/34/T2/IMG_2.JPG";
        QTest::addRow("split at the first marker")
            << "/old/Attachments/Attachments/x.png" << true << "cases/X/Attachments/Attachments/x.png";
        QTest::addRow("no marker skips the root")
            << "~/Downloads/report.pdf" << true << "home/Downloads/report.pdf";
        QTest::addRow("lower-case marker does not match")
            << "~/Library/Messages/attachments/ab/12/T1/IMG_1.HEIC" << true << "";
        QTest::addRow("no root, recorded path")
            << "~/Library/Messages/Attachments/ab/12/T1/IMG_1.HEIC" << false << "";
        QTest::addRow("no root, recorded path exists")
            << "~/Library/Messages/Attachments/cd/34/T2/IMG_2.JPG" << false
            << "home/Library/Messages/Attachments/cd/34/T2/IMG_2.JPG";
        QTest::addRow("found nowhere") << "~/Library/Messages/Attachments/zz/T9/gone.jpg" << true << "";
        QTest::addRow("no filename") << "-" << true << "";
        QTest::addRow("a folder counts")
            << "~/Library/Messages/Attachments/ab/12" << true << "cases/X/Attachments/ab/12";

        // Names a damaged or hostile database may record. Step 2 promises a file inside the case's
        // attachments root: ".." segments and symbolic links that lead out of it are not honoured there.
        // The recorded path (step 3) is honoured as written when it is absolute, wherever it points.
        const QString longName(300, u'n');
        QString deepPath = QStringLiteral("/x/Attachments");
        for (int i = 0; i < 1500; ++i)
            deepPath += QStringLiteral("/ab");
        QTest::addRow("\"..\" climbing out of the root") << "/x/Attachments/../../secret.txt" << true << "";
        QTest::addRow("\"..\" out and back in")
            << "/x/Attachments/../Attachments/ab/12/T1/IMG_1.HEIC" << true << "";
        QTest::addRow("\"..\" in the recorded path")
            << "~/Library/Messages/Attachments/../../../secret.txt" << true << "home/secret.txt";
        QTest::addRow("absolute path elsewhere")
            << m_dir.filePath(QStringLiteral("cases/secret.txt")) << true << "cases/secret.txt";
        QTest::addRow("link in the root to a file outside") << "/x/Attachments/ab/out.txt" << true << "";
        QTest::addRow("link in the root to a folder outside")
            << "/x/Attachments/ab/outdir/secret.txt" << true << "";
        QTest::addRow("link in the root to a file inside")
            << "/x/Attachments/ab/alias.heic" << true << "cases/X/Attachments/ab/alias.heic";
        QTest::addRow("newline and control characters")
            << "/x/Attachments/ab/12/T3/line\nbreak\x01\x1b.png" << true
            << "cases/X/Attachments/ab/12/T3/line\nbreak\x01\x1b.png";
        QTest::addRow("name longer than a file name may be") << "/x/Attachments/ab/" + longName << true << "";
        QTest::addRow("path longer than a path may be") << deepPath << true << "";
        QTest::addRow("NUL inside the name")
            << QStringLiteral("/x/Attachments/ab/12/T1/IMG_1.HEIC") + QChar(0) + QStringLiteral("x") << true
            << "";
        QTest::addRow("relative recorded path") << "Downloads/report.pdf" << true << "";
    }

    void resolves()
    {
        QFETCH(QString, filename);
        QFETCH(bool, withRoot);
        QFETCH(QString, expected);
        Attachment attachment;
        if (filename != u"-")
            attachment.filename = filename;
        const auto root = withRoot ? std::optional<QString>(m_root) : std::nullopt;
        const auto url = AttachmentResolver::url(attachment, root, m_home);
        if (expected.isEmpty())
            QCOMPARE(url, std::nullopt);
        else
            QCOMPARE(url, m_dir.filePath(expected));
    }

    // Names a copy may have changed: another Unicode form (a Mac stores names decomposed), another
    // letter case. Each row lays out its own attachments folder.
    void toleratesChangedNames_data()
    {
        const QString cafe = QStringLiteral("Caf\u00e9.heic"); // as typed: composed (NFC)
        const QString cafeD = cafe.normalized(QString::NormalizationForm_D);
        const QString upperD = QStringLiteral("CAF\u00c9.HEIC").normalized(QString::NormalizationForm_D);
        // Three spellings of one letter with two marks: composed, decomposed, and neither.
        const QString viet = QStringLiteral("Vi\u1ec7t.txt");
        const QString vietD = viet.normalized(QString::NormalizationForm_D);
        const QString vietMixed = QStringLiteral("Vi\u1eb9\u0302t.txt");
        QCOMPARE(vietMixed.normalized(QString::NormalizationForm_C), viet);
        QVERIFY(vietMixed != vietD && vietMixed != viet);

        QTest::addColumn<QStringList>("files"); // relative to the attachments folder
        QTest::addColumn<QString>("recorded");  // relative to the attachments folder
        QTest::addColumn<QString>("expected");  // the file used; empty: none
        QTest::addColumn<QString>("how");       // exact, form, case, form+case, ambiguous, none
        QTest::addRow("decomposed on disk, composed recorded")
            << QStringList{"T/" + cafeD} << "T/" + cafe << "T/" + cafeD << "form";
        QTest::addRow("composed on disk, decomposed recorded")
            << QStringList{"T/" + cafe} << "T/" + cafeD << "T/" + cafe << "form";
        QTest::addRow("both forms on disk: the recorded one")
            << QStringList{"T/" + cafe, "T/" + cafeD} << "T/" + cafe << "T/" + cafe << "exact";
        QTest::addRow("letter case") << QStringList{"T/img_1.heic"} << "T/IMG_1.HEIC" << "T/img_1.heic" << "case";
        QTest::addRow("letter case and form")
            << QStringList{"T/" + upperD} << "T/" + cafe << "T/" + upperD << "form+case";
        QTest::addRow("another form before another case")
            << QStringList{"T/" + cafeD, "T/CAF\u00c9.HEIC"} << "T/" + cafe << "T/" + cafeD << "form";
        QTest::addRow("a folder in another case")
            << QStringList{"t1/x.jpg"} << "T1/x.jpg" << "t1/x.jpg" << "case";
        QTest::addRow("a folder in another form")
            << QStringList{cafeD + "/x.jpg"} << cafe + "/x.jpg" << cafeD + "/x.jpg" << "form";
        QTest::addRow("the recorded name among other cases")
            << QStringList{"T/img.jpg", "T/IMG.jpg"} << "T/img.jpg" << "T/img.jpg" << "exact";
        QTest::addRow("two files apart from case: none used")
            << QStringList{"T/img.jpg", "T/IMG.jpg"} << "T/Img.jpg" << "" << "ambiguous";
        QTest::addRow("two other forms: none used")
            << QStringList{"T/" + vietD, "T/" + vietMixed} << "T/" + viet << "" << "ambiguous";
        QTest::addRow("an accent is not a form")
            << QStringList{"T/Cafe.heic"} << "T/" + cafe << "" << "none";
        QTest::addRow("a ligature is not a form")
            << QStringList{"T/file.txt"} << "T/\ufb01le.txt" << "" << "none";
        QTest::addRow("nothing alike") << QStringList{"T/a.jpg"} << "T/b.jpg" << "" << "none";
    }

    void toleratesChangedNames()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, recorded);
        QFETCH(QString, expected);
        QFETCH(QString, how);
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("Attachments"));
        for (const QString& file : files)
            testsupport::writeFile(root + u'/' + file, file.toUtf8());
        // The file system keeps every spelling apart; otherwise the row would test nothing.
        qsizetype written = 0;
        for (QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
            ++written;
        QCOMPARE(written, files.size());

        Attachment attachment;
        attachment.filename = QStringLiteral("~/Library/Messages/Attachments/") + recorded;
        const AttachmentLookup found = AttachmentResolver::lookup(attachment, root, m_home);
        QCOMPARE(AttachmentResolver::url(attachment, root, m_home), found.url);
        if (expected.isEmpty()) {
            QCOMPARE(found.url, std::nullopt);
        } else {
            QCOMPARE(found.url, root + u'/' + expected);
            QCOMPARE(testsupport::readFile(*found.url), expected.toUtf8()); // the very file, not a namesake
        }
        QCOMPARE(found.note.isEmpty(), how == u"exact" || how == u"ambiguous" || how == u"none");
        QCOMPARE(found.problem.isEmpty(), how != u"ambiguous");
        if (!found.note.isEmpty()) {
            // Which file was used, and how its name differs from the recorded one.
            QVERIFY2(found.note.contains(u'“' + expected + u'”') && found.note.contains(u'“' + recorded + u'”'),
                     qPrintable(found.note));
            QCOMPARE(found.note.contains(QStringLiteral("letter case")), how.contains(QStringLiteral("case")));
            QCOMPARE(found.note.contains(QStringLiteral("Unicode normalization form")),
                     how.contains(QStringLiteral("form")));
        }
        if (how == u"ambiguous") {
            for (const QString& file : files)
                QVERIFY2(found.problem.contains(u'“' + file.section(u'/', -1) + u'”'), qPrintable(found.problem));
            QVERIFY2(found.problem.contains(QStringLiteral("none was used")), qPrintable(found.problem));
        }
    }

    // A link under another letter case still may not lead out of the root.
    void changedNameBehindLink()
    {
        QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("cases/secret.txt")), m_root + "/ab/SECRET.txt"));
        Attachment attachment;
        attachment.filename = QStringLiteral("/x/Attachments/ab/secret.txt");
        QCOMPARE(AttachmentResolver::lookup(attachment, m_root, m_home).url, std::nullopt);
        attachment.filename = QStringLiteral("/x/Attachments/AB/12/t1/img_1.heic");
        QCOMPARE(AttachmentResolver::url(attachment, m_root, m_home), m_root + "/ab/12/T1/IMG_1.HEIC");
    }

    // A root that is itself a symbolic link (a case library on another volume) still holds its files.
    void rootBehindLink()
    {
        const QString linked = m_dir.filePath(QStringLiteral("linked-root"));
        QVERIFY(QFile::link(m_root, linked));
        Attachment attachment;
        attachment.filename = QStringLiteral("~/Library/Messages/Attachments/ab/12/T1/IMG_1.HEIC");
        QCOMPARE(AttachmentResolver::url(attachment, linked, m_home), linked + "/ab/12/T1/IMG_1.HEIC");
    }
};

QTEST_APPLESS_MAIN(TestAttachmentResolver)
#include "tst_attachmentresolver.moc"
