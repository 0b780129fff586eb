// The About window's facts: an identifier the desktop and macOS accept, the licence compiled into
// the program (a static library's resources are easily left unregistered), and one version for
// each library, read from the loaded library.

#include "about/about.h"
#include "testhelpers.h"

#include <QRegularExpression>
#include <QTest>

using namespace trovane;

class TestAbout : public QObject
{
    Q_OBJECT

private slots:
    void identity()
    {
        QCOMPARE(About::applicationName(), QStringLiteral("Trovane"));
        QVERIFY2(QRegularExpression(QStringLiteral(R"(^\d+\.\d+\.\d+$)"))
                     .match(About::applicationVersion())
                     .hasMatch(),
                 qPrintable(About::applicationVersion()));
        // A desktop entry's and D-Bus name's rules: at least three dot-separated elements, each
        // starting with a letter or underscore, no hyphens (D-Bus activation refuses them).
        QVERIFY2(
            QRegularExpression(QStringLiteral(R"(^[A-Za-z_][A-Za-z0-9_]*(\.[A-Za-z_][A-Za-z0-9_]*){2,}$)"))
                .match(About::applicationId())
                .hasMatch(),
            qPrintable(About::applicationId()));
        QVERIFY(About::applicationId().endsWith(u'.' + About::applicationName()));
    }

    void licence()
    {
        QCOMPARE(About::licenceName(), QStringLiteral("MIT"));
        const QString shipped =
            QString::fromUtf8(testsupport::readFile(QStringLiteral(TROVANE_SOURCE_LICENSE)));
        QVERIFY(!shipped.isEmpty());
        QCOMPARE(About::licenceText(), shipped);
        QVERIFY(About::licenceText().startsWith(QStringLiteral("MIT License")));
    }

    void runtimeLibraries_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("name");
        QTest::addRow("Qt") << 0 << QStringLiteral("Qt");
        QTest::addRow("SQLite") << 1 << QStringLiteral("SQLite");
        QTest::addRow("cairo") << 2 << QStringLiteral("cairo");
        QTest::addRow("Pango") << 3 << QStringLiteral("Pango");
        QTest::addRow("libheif") << 4 << QStringLiteral("libheif");
    }

    void runtimeLibraries()
    {
        QFETCH(int, position);
        QFETCH(QString, name);
        const QList<About::Library> libraries = About::runtimeLibraries();
        QCOMPARE(libraries.size(), 5);
        QCOMPARE(libraries[position].name, name);
        QVERIFY2(QRegularExpression(QStringLiteral(R"(^\d+\.\d+(\.\d+)*$)"))
                     .match(libraries[position].version)
                     .hasMatch(),
                 qPrintable(libraries[position].version));
    }
};

QTEST_GUILESS_MAIN(TestAbout)
#include "tst_about.moc"
