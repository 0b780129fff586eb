// The macOS bundle's Info.plist: a well-formed property list whose identity matches the program's
// own (the About window's), with every value filled in and the texts macOS shows before it lets
// the program read the places a copied Messages database usually lies.

#include "about/about.h"
#include "testhelpers.h"

#include <QMap>
#include <QTest>
#include <QXmlStreamReader>

using namespace trovane;

namespace {

// The top-level dictionary: each key with its value's element name and text ("true"/"false" for
// booleans). Fails the test on malformed XML or an unexpected shape.
struct Entry
{
    QString type;
    QString text;
};

QMap<QString, Entry> readPlist(const QByteArray& xml, QString* error)
{
    QMap<QString, Entry> entries;
    QXmlStreamReader reader(xml);
    QString key;
    int depth = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            ++depth;
            const QString name = reader.name().toString();
            if (depth == 1 && name != u"plist")
                *error = QStringLiteral("root element is %1").arg(name);
            else if (depth == 2 && name != u"dict")
                *error = QStringLiteral("plist holds %1, not dict").arg(name);
            else if (depth == 3 && name == u"key")
                key = reader.readElementText(), --depth;
            else if (depth == 3 && (name == u"true" || name == u"false"))
                entries.insert(key, {QStringLiteral("bool"), name});
            else if (depth == 3 && name == u"string")
                entries.insert(key, {name, reader.readElementText()}), --depth;
            else if (depth == 3)
                *error = QStringLiteral("unexpected value type %1 for %2").arg(name, key);
        } else if (reader.isEndElement()) {
            --depth;
        }
    }
    if (reader.hasError())
        *error = reader.errorString() + QStringLiteral(" at line %1").arg(reader.lineNumber());
    return entries;
}

} // namespace

class TestBundleInfo : public QObject
{
    Q_OBJECT

private:
    QMap<QString, Entry> m_plist;
    QByteArray m_xml;

private slots:
    void initTestCase()
    {
        m_xml = testsupport::readFile(QStringLiteral(TROVANE_INFO_PLIST));
        QVERIFY(!m_xml.isEmpty());
        QString error;
        m_plist = readPlist(m_xml, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void everyValueFilledIn()
    {
        QVERIFY2(!m_xml.contains("${") && !m_xml.contains("@"), "a placeholder was left unfilled");
        for (auto it = m_plist.cbegin(); it != m_plist.cend(); ++it)
            QVERIFY2(!it->text.trimmed().isEmpty(), qPrintable(it.key()));
    }

    void values_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::addRow("name") << "CFBundleName" << About::applicationName();
        QTest::addRow("identifier") << "CFBundleIdentifier" << About::applicationId();
        QTest::addRow("short version") << "CFBundleShortVersionString" << About::applicationVersion();
        QTest::addRow("build version") << "CFBundleVersion" << About::applicationVersion();
        QTest::addRow("executable") << "CFBundleExecutable" << QStringLiteral("Trovane");
        QTest::addRow("package type") << "CFBundlePackageType" << QStringLiteral("APPL");
        QTest::addRow("oldest macOS") << "LSMinimumSystemVersion" << QStringLiteral("14.0");
        QTest::addRow("Retina") << "NSHighResolutionCapable" << QStringLiteral("true");
    }

    void values()
    {
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QVERIFY2(m_plist.contains(key), qPrintable(key));
        QCOMPARE(m_plist.value(key).text, expected);
    }

    // The places a copy of the database is usually saved: macOS asks with these texts, and
    // refuses silently without them. The Full Disk Access explanation names the setting's path.
    void accessTexts_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("mustMention");
        QTest::addRow("Desktop") << "NSDesktopFolderUsageDescription" << QStringLiteral("Desktop");
        QTest::addRow("Documents") << "NSDocumentsFolderUsageDescription" << QStringLiteral("Documents");
        QTest::addRow("Downloads") << "NSDownloadsFolderUsageDescription" << QStringLiteral("Downloads");
        QTest::addRow("external disk") << "NSRemovableVolumesUsageDescription" << QStringLiteral("external");
        QTest::addRow("network disk") << "NSNetworkVolumesUsageDescription" << QStringLiteral("network");
        QTest::addRow("Full Disk Access")
            << "TrovaneFullDiskAccessExplanation" << QStringLiteral("Privacy & Security → Full Disk Access");
    }

    void accessTexts()
    {
        QFETCH(QString, key);
        QFETCH(QString, mustMention);
        QVERIFY2(m_plist.contains(key), qPrintable(key));
        QVERIFY2(m_plist.value(key).text.contains(mustMention), qPrintable(m_plist.value(key).text));
        QVERIFY(m_plist.value(key).text.contains(QStringLiteral("never changes")) ||
                key == u"TrovaneFullDiskAccessExplanation");
    }
};

QTEST_GUILESS_MAIN(TestBundleInfo)
#include "tst_bundleinfo.moc"
