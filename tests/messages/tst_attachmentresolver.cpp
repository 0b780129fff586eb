// Which file an attachment resolves to: under the case's attachments root first, then where the
// database recorded it.

#include "messages/attachmentresolver.h"
#include "testhelpers.h"

#include <QDir>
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
