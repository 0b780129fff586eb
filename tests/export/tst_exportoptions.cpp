// Export options: defaults, raw values and titles, equality, Bates labels and the document's names.

#include "export/exportoptions.h"

#include <QTest>

using namespace trovane;

// Qt Test runs each private slot as a test function, and a slot named X_data supplies the rows
// that QFETCH reads in X, one run per row.
class TestExportOptions : public QObject
{
    Q_OBJECT

private slots:
    void defaults()
    {
        // A default-constructed ExportOptions must already describe a complete export, so every
        // field is checked against its default value.
        const ExportOptions o;
        QCOMPARE(o.scope, ExportScope::all);
        // Both dates are optional and absent by default, which fits the default scope of all
        // needing no range.
        QVERIFY(!o.startDate && !o.endDate);
        QVERIFY(o.includeCover && o.includeDeclaration);
        QCOMPARE(o.declarationJurisdiction, DeclarationJurisdiction::generic);
        // The Bates defaults are enabled, an empty prefix, start 1 and padding 6, so the first
        // label is "000001", as the "defaults" row of batesLabel_data confirms.
        QVERIFY(o.bates.enabled);
        QCOMPARE(o.bates.prefix, QString());
        QCOMPARE(o.bates.start, 1);
        QCOMPARE(o.bates.padding, 6);
        QCOMPARE(o.fontSize, 11.0);
    }

    void rawValuesAndTitles()
    {
        QStringList scopes;
        // allCases fixes the order the list below asserts, and each raw value must map back
        // through fromRawValue to the same case.
        for (const ExportScope s : ExportScope::allCases()) {
            scopes.append(s.rawValue());
            QCOMPARE(ExportScope::fromRawValue(s.rawValue()), s);
        }
        QCOMPARE(scopes, (QStringList{"messageRange", "dateRange", "all"}));
        QStringList raw, titles;
        for (const DeclarationJurisdiction j : DeclarationJurisdiction::allCases()) {
            raw.append(j.rawValue());
            titles.append(j.title());
            QCOMPARE(DeclarationJurisdiction::fromRawValue(j.rawValue()), j);
        }
        // Raw values are camel-case identifiers, while titles are the words shown to people; the
        // two lists must stay in step.
        QCOMPARE(raw, (QStringList{"generic", "unitedStates", "canada", "unitedKingdom"}));
        QCOMPARE(titles,
                 (QStringList{"Generic / international", "United States", "Canada", "United Kingdom"}));
        // fromRawValue neither ignores case nor trims spaces, so "All" and " canada" give no
        // value.
        QVERIFY(!ExportScope::fromRawValue(u"All"));
        QVERIFY(!DeclarationJurisdiction::fromRawValue(u" canada"));
    }

    void equalityTakesEveryField()
    {
        const ExportOptions base;
        // A default instance must equal a fresh one, otherwise every check in the loop below would
        // pass trivially.
        QVERIFY(base == ExportOptions());
        // Each lambda changes exactly one field away from its default. If operator== skipped a
        // field, the copy changed in that field would compare equal to base and the loop would
        // fail. The eleven entries cover scope, both dates, both include flags, the jurisdiction,
        // the four Bates fields and the font size.
        const QList<std::function<void(ExportOptions&)>> changes{
            [](ExportOptions& o) { o.scope = ExportScope::dateRange; },
            [](ExportOptions& o) { o.startDate = Instant{0}; },
            [](ExportOptions& o) { o.endDate = Instant{0}; },
            [](ExportOptions& o) { o.includeCover = false; },
            [](ExportOptions& o) { o.includeDeclaration = false; },
            [](ExportOptions& o) { o.declarationJurisdiction = DeclarationJurisdiction::canada; },
            [](ExportOptions& o) { o.bates.enabled = false; },
            [](ExportOptions& o) { o.bates.prefix = "A"; },
            [](ExportOptions& o) { o.bates.start = 2; },
            [](ExportOptions& o) { o.bates.padding = 5; },
            [](ExportOptions& o) { o.fontSize = 12; },
        };
        for (const auto& change : changes) {
            ExportOptions changed;
            change(changed);
            // Writing !(==) tests operator== alone, without relying on operator!=.
            QVERIFY(!(changed == base));
        }
    }

    void batesLabel_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<qint64>("padding");
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("label");
        // A label is the prefix followed by n, zero-padded to padding characters.
        QTest::addRow("defaults") << QString() << qint64(6) << qint64(1) << "000001";
        QTest::addRow("prefix, 4 digits") << "BAKER" << qint64(4) << qint64(27) << "BAKER0027";
        // Padding of 0, 1 or a negative number all leave the digits as they are.
        QTest::addRow("padding 0") << QString() << qint64(0) << qint64(7) << "7";
        QTest::addRow("padding 1") << QString() << qint64(1) << qint64(7) << "7";
        QTest::addRow("negative padding") << QString() << qint64(-3) << qint64(7) << "7";
        // Padding only widens a label; a number with more digits than the padding is never cut.
        QTest::addRow("longer than padding") << QString() << qint64(3) << qint64(12345) << "12345";
        // The prefix is used verbatim, and nothing is inserted between it and the number.
        QTest::addRow("no separator added") << "ABC-" << qint64(4) << qint64(100) << "ABC-0100";
        // The minus sign counts toward the width, so -5 at padding 4 gives "-005", four characters
        // in total.
        QTest::addRow("negative number") << QString() << qint64(4) << qint64(-5) << "-005";
        // The largest qint64 has 19 digits, more than the padding of 6, and is written in full
        // with no overflow.
        QTest::addRow("largest number")
            << "X" << qint64(6) << std::numeric_limits<qint64>::max() << "X9223372036854775807";
    }

    void batesLabel()
    {
        QFETCH(QString, prefix);
        QFETCH(qint64, padding);
        QFETCH(qint64, n);
        QFETCH(QString, label);
        // Only the prefix and padding are set, so label(n) formats the n it is given without
        // consulting start or enabled.
        BatesConfig bates;
        bates.prefix = prefix;
        bates.padding = padding;
        QCOMPARE(bates.label(n), label);
    }

    void displayName_data()
    {
        QTest::addColumn<std::optional<QString>>("handle");
        QTest::addColumn<QString>("name");
        // A missing handle and an empty handle both fall back to "Unknown".
        QTest::addRow("absent") << std::optional<QString>() << "Unknown";
        QTest::addRow("empty") << std::optional<QString>(QString()) << "Unknown";
        QTest::addRow("as written") << std::optional<QString>("alex@example.com") << "Alex";
        // "(555) 123-4567" is not a key as written, but its canonical form "+15551234567" is, so
        // the name Bea is found.
        QTest::addRow("canonical form") << std::optional<QString>("(555) 123-4567") << "Bea";
        // The handle is a key, but its name is empty, so the lookup goes on to the canonical form
        // and finds Bea.
        QTest::addRow("empty name falls through to canonical")
            << std::optional<QString>("+1 555 123 4567") << "Bea";
        // A handle with no name in either form is shown as the handle itself.
        QTest::addRow("unnamed") << std::optional<QString>("+447700900456") << "+447700900456";
    }

    void displayName()
    {
        QFETCH(std::optional<QString>, handle);
        QFETCH(QString, name);
        ExportDocument doc;
        doc.names = {{"alex@example.com", "Alex"}, {"+15551234567", "Bea"}, {"+1 555 123 4567", ""}};
        QCOMPARE(doc.displayName(handle), name);
    }

    void errorText()
    {
        const ExportError e = ExportError::makeCannotCreate("/nowhere/out.pdf");
        QCOMPARE(e.kind(), ExportError::cannotCreate);
        // The description embeds the path exactly as given, inside a full sentence.
        QCOMPARE(e.description(), QStringLiteral("Couldn't create the PDF at /nowhere/out.pdf."));
    }
};

QTEST_GUILESS_MAIN(TestExportOptions)
#include "tst_exportoptions.moc"
