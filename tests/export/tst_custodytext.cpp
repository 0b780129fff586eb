// What the PDF states about its own making, read back from written files: both kinds of
// fingerprint on the cover and in the declaration, the scope (and a selection's declaration that
// claims no completeness), the time zone with its offsets on the cover and every transcript page,
// and the attachments annex with the SHA-256 of each file as read.

#include "exportfixture.h"

#include "export/custody.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

using namespace exporttest;

namespace {

// Writes the document to `name` inside `dir` with PDFExporter and loads the result. Pdf aborts the
// test run if poppler cannot read it.
Pdf written(const ExportDocument& doc, const QTemporaryDir& dir, const QString& name = QStringLiteral("out.pdf"))
{
    const QString path = dir.filePath(name);
    PDFExporter::write(doc, path);
    return Pdf(path);
}

// Three source files, the database and its two companions. Their digests are repeated letters, so
// each one can be told apart in the text.
QList<SourceFile> liveSource()
{
    const QString a(64, u'a'), b(64, u'b'), c(64, u'c');
    return {SourceFile{"/Users/dana/Library/Messages/chat.db", a, 4096, at(0)},
            SourceFile{"/Users/dana/Library/Messages/chat.db-wal", b, 8192, at(0)},
            SourceFile{"/Users/dana/Library/Messages/chat.db-shm", c, 32768, at(0)}};
}

// Twelve messages, one a day from 7 March 2024 (the clocks in New York go forward on the 10th).
QList<Message> daily()
{
    // One message per day, 24 × 60 minutes apart. Even indexes are from me, so message 1 is shown
    // as "Me".
    QList<Message> out;
    for (int i = 0; i < 12; ++i)
        out.append(message(i + 1, QStringLiteral("Day %1").arg(i + 1), at(i * 24 * 60), i % 2 == 0));
    return out;
}

// A lowercase hex SHA-256 of the file's bytes, the form the annex prints.
QString sha256Of(const QString& path)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(testsupport::readFile(path), QCryptographicHash::Sha256).toHex());
}

} // namespace

class TestCustodyText : public QObject
{
    Q_OBJECT

private slots:
    // The backup row also sets `recorded`, because it renames the three entries that liveSource
    // supplies.
    void bothFingerprintsNamedApart_data()
    {
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<bool>("backup");
        QTest::addRow("source files recorded") << true << false;
        QTest::addRow("older case without them") << false << false;
        QTest::addRow("an iPhone backup") << true << true;
    }

    void bothFingerprintsNamedApart()
    {
        QFETCH(bool, recorded);
        QFETCH(bool, backup);
        ExportDocument doc = document(daily());
        if (recorded)
            doc.sourceFiles = liveSource();
        if (backup) {
            // The database's payload under its stored name, then the backup's own files.
            const QString folder = QStringLiteral("/media/usb/Backup/00008030-001A2B3C4D5E6F70/");
            // chopped(1) drops the trailing slash, so the source path names the backup folder
            // itself.
            doc.sourcePath = folder.chopped(1);
            doc.sourceDevice = QStringLiteral("Dana’s iPhone — iPhone12,1, iOS 17.4.1; backup of Nov 30, 2026");
            // The database comes first, under its stored name inside the backup folder. The
            // backup's manifest files follow it.
            doc.sourceFiles[0].path = folder + "3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28";
            doc.sourceFiles[1].path = folder + "Manifest.db";
            doc.sourceFiles[2].path = folder + "Manifest.plist";
        }
        QTemporaryDir dir;
        const Pdf pdf = written(doc, dir);
        const QString cover = pdf.plainText(0);
        const QString declaration = pdf.plainText(1);
        QString missing;
        // Only 40-character prefixes of each digest are looked for, since a long backup path
        // pushes the digest across a line break. simplified() turns that break into a space inside
        // the 64 characters.
        if (backup) {
            // Every label and statement names a backup, and no Mac's chat.db.
            QVERIFY2(inOrder(cover,
                             {"Source backup", "00008030-001A2B3C4D5E6F70", "Source device", "Dana’s iPhone",
                              "Source backup files SHA-256 (as acquired)", "3d0d7e5fb2ce288813306e4d4636395e047a3d28",
                              // a line that long wraps inside its fingerprint
                              QString(40, u'a'), "Manifest.db", QString(40, u'b'), "Manifest.plist",
                              QString(40, u'c'), "Case copy SHA-256 (log folded in)", fingerprint},
                             &missing),
                     qPrintable(missing + "\nin: " + cover));
            QVERIFY2(inOrder(declaration,
                             {"from the Messages database in a backup of the device described on the cover",
                              "each file read from the backup", "as acquired, are:", QString(40, u'a'),
                              QString(40, u'b'), QString(40, u'c'), "write-ahead log folded in, has the SHA-256 value:",
                              fingerprint},
                             &missing),
                     qPrintable(missing + "\nin: " + declaration));
            // A backup case must use no wording of a Mac source: neither chat.db nor the "Source
            // database" label.
            QVERIFY(!declaration.contains("chat.db") && !cover.contains("Source database"));
        } else if (recorded) {
            // For a Mac source each short file name and its whole digest fit on one line.
            QVERIFY2(inOrder(cover,
                             {"Source database SHA-256 (as acquired)", "chat.db " + QString(64, u'a'),
                              "chat.db-wal " + QString(64, u'b'), "chat.db-shm " + QString(64, u'c'),
                              "Case copy SHA-256 (log folded in)", fingerprint},
                             &missing),
                     qPrintable(missing + "\nin: " + cover));
            QVERIFY2(inOrder(declaration,
                             {"each file of the Messages database was fingerprinted",
                              "as acquired, are:", QString(64, u'a'), QString(64, u'b'), QString(64, u'c'),
                              "write-ahead log folded in, has the SHA-256 value:", fingerprint},
                             &missing),
                     qPrintable(missing + "\nin: " + declaration));
        } else {
            // Without recorded source files the cover says so explicitly.
            QVERIFY2(inOrder(cover,
                             {"Source database SHA-256 (as acquired)",
                              "Not recorded (imported before source fingerprints were kept)",
                              "Case copy SHA-256 (log folded in)", fingerprint},
                             &missing),
                     qPrintable(missing + "\nin: " + cover));
            // This older case's declaration speaks of the copied database, not of the source
            // files.
            QVERIFY(declaration.contains("the copied database was fingerprinted using the SHA-256 algorithm. "
                                         "Its SHA-256 value is: " +
                                         fingerprint));
        }
        // The old combined label must not return for any kind of source.
        QVERIFY(!cover.contains("Source SHA-256"));
    }

    // The date range row covers all twelve messages and so still claims completeness. Only a
    // hand-picked selection states it is partial.
    void scopeOnCoverAndDeclaration_data()
    {
        QTest::addColumn<int>("scope");
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("coverScope");
        QTest::addColumn<QString>("itemFive");
        QTest::addColumn<bool>("claimsCompleteness");
        QTest::addRow("entire conversation")
            << int(ExportScope::all) << 12 << "Messages included 12 (entire conversation)"
            << "This record contains 12 messages dated Mar 7, 2024 through Mar 18, 2024." << true;
        QTest::addRow("date range")
            << int(ExportScope::dateRange) << 12
            << "Messages included 12 (messages from Mar 7, 2024 through Mar 18, 2024)"
            << "This record contains 12 messages dated Mar 7, 2024 through Mar 18, 2024." << true;
        QTest::addRow("hand-picked selection")
            << int(ExportScope::messageRange) << 3
            << "Messages included 3 messages selected by hand from a conversation of 12 messages"
            << "This record contains 3 messages selected by hand from a conversation of 12 messages, dated "
               "Mar 7, 2024 through Mar 9, 2024."
            << false;
    }

    void scopeOnCoverAndDeclaration()
    {
        QFETCH(int, scope);
        QFETCH(int, selected);
        QFETCH(QString, coverScope);
        QFETCH(QString, itemFive);
        QFETCH(bool, claimsCompleteness);
        // A selection keeps the first `selected` messages. conversationMessageCount supplies the
        // "of 12 messages" the selection text quotes.
        ExportDocument doc = document(daily().mid(0, selected));
        doc.conversationMessageCount = 12;
        doc.options.scope = ExportScope::Value(scope);
        doc.options.timeZone = QStringLiteral("America/New_York");
        // The range runs from at(0) to eleven days later, so the cover's dates come from the
        // options rather than the messages.
        if (scope == ExportScope::dateRange) {
            doc.options.startDate = at(0);
            doc.options.endDate = at(11 * 24 * 60);
        }
        QTemporaryDir dir;
        const Pdf pdf = written(doc, dir);
        QVERIFY2(pdf.plainText(0).contains(coverScope), qPrintable(pdf.plainText(0)));
        const QString declaration = pdf.plainText(1);
        QVERIFY2(declaration.contains(itemFive), qPrintable(declaration));
        // The statement of completeness and the statement of selection exclude each other.
        const QString complete = "authentic and, for the date range shown, complete; I have not edited, deleted, "
                                 "fabricated, or rearranged them.";
        QCOMPARE(declaration.contains(complete), claimsCompleteness);
        QCOMPARE(declaration.contains("They are a selection and do not include every message of the "
                                      "conversation for the dates shown"),
                 !claimsCompleteness);
        // A selection's declaration contains no "complete;" anywhere, not only in the full
        // sentence.
        QVERIFY(!declaration.contains("complete;") || claimsCompleteness);
    }

    // Negative offsets use U+2212 rather than a hyphen. Offsets of half and three quarters of an
    // hour print their minutes.
    void utcOffsets_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::addRow("UTC") << 0 << "UTC+00:00";
        QTest::addRow("New York in winter") << -5 * 3600 << QStringLiteral("UTC\u221205:00");
        QTest::addRow("India") << 5 * 3600 + 1800 << "UTC+05:30";
        QTest::addRow("Newfoundland") << -(3 * 3600 + 1800) << QStringLiteral("UTC\u221203:30");
        QTest::addRow("Chatham in summer") << 13 * 3600 + 45 * 60 << "UTC+13:45";
    }

    void utcOffsets()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        QCOMPARE(pdf::utcOffsetText(seconds), text);
    }

    // at(0) is 15:05 UTC, shown as 10:05 AM in New York (UTC−5) and as 12:05 AM the next day in
    // Tokyo (UTC+9). Twelve days cross the clock change, so both New York offsets are listed,
    // while three days list only the winter one.
    void timesInTheChosenZone_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<int>("days");
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("firstTime");
        QTest::addRow("New York across the change")
            << "America/New_York" << 12
            << QStringLiteral("Times are in America/New_York (UTC\u221205:00, UTC\u221204:00 during daylight saving "
                              "time)")
            << "Mar 7, 2024 10:05 AM";
        QTest::addRow("New York before it")
            << "America/New_York" << 3 << QStringLiteral("Times are in America/New_York (UTC\u221205:00)")
            << "Mar 7, 2024 10:05 AM";
        QTest::addRow("Tokyo") << "Asia/Tokyo" << 12 << "Times are in Asia/Tokyo (UTC+09:00)"
                               << "Mar 8, 2024 12:05 AM";
        QTest::addRow("UTC") << "UTC" << 12 << "Times are in UTC (UTC+00:00)" << "Mar 7, 2024 3:05 PM";
    }

    void timesInTheChosenZone()
    {
        QFETCH(QString, zone);
        QFETCH(int, days);
        QFETCH(QString, statement);
        QFETCH(QString, firstTime);
        ExportDocument doc = document(daily().mid(0, days));
        doc.options.timeZone = zone;
        // Without the declaration, page 1 is the first transcript page, which the last check
        // reads.
        doc.options.includeDeclaration = false;
        QTemporaryDir dir;
        const Pdf pdf = written(doc, dir);
        QVERIFY2(inOrder(pdf.plainText(0), {"Date range", statement, "Messages included"}),
                 qPrintable(pdf.plainText(0)));
        // Every page after the cover repeats the zone.
        for (int p = 1; p < pdf.pages(); ++p)
            QVERIFY2(pdf.plainText(p).contains("Times in " + zone), qPrintable(pdf.plainText(p)));
        // Message 1 has an even index and so is from me, which is why "Me" follows the time.
        QVERIFY2(pdf.plainText(1).contains(firstTime + " Me Day 1"), qPrintable(pdf.plainText(1)));
    }

    // Six attachments in transcript order: a photo, a report, a missing file, one with no recorded
    // file, a folder and an empty file. Each gives one annex entry, either with a digest or with
    // the reason there is none.
    void attachmentsAnnex()
    {
        Pictures files;
        const QString photo = files.jpeg("IMG_1.JPG", QSize(400, 300));
        // Fifteen bytes repeated 300 times make 4,500 bytes. This matches the 4500 recorded for it
        // below, which the transcript shows as "5 KB".
        const QString report = files.write("report.pdf", QByteArray("%PDF-1.4 report").repeated(300));
        // A folder with a PDF's name makes the entry "not a regular file".
        QDir().mkpath(files.path("folder.pdf"));
        const QString empty = files.write("empty.txt", QByteArray());

        Message first = message(1, QStringLiteral("Files"), at(0));
        first.attachments = {attachment(11, photo, "image/jpeg"), attachment(12, report, "application/pdf", 4500)};
        Message second = message(2, std::nullopt, at(5), true);
        // With the file name reset, the entry is "never downloaded (no file recorded)". Its
        // transfer name still gives the name shown.
        Attachment never = attachment(13, "", "video/quicktime", 9000);
        never.filename.reset();
        never.transferName = QStringLiteral("clip.mov");
        second.attachments = {attachment(14, files.path("gone.heic"), "image/heic"), never,
                              attachment(15, files.path("folder.pdf"), "application/pdf"),
                              attachment(16, empty, "text/plain", 0)};
        ExportDocument doc = document({first, second});
        doc.options.timeZone = QStringLiteral("UTC");
        // The Bates number pads the page number to six digits: a five-page PDF ends with
        // ANX000005.
        doc.options.bates.prefix = QStringLiteral("ANX");

        // The entries are read from the document without writing a PDF. They follow message order,
        // then attachment order.
        const QList<pdf::AnnexEntry> entries = pdf::annexEntries(doc);
        QCOMPARE(entries.size(), 6);
        QCOMPARE(entries[0].sha256, sha256Of(photo));
        QCOMPARE(entries[1].sha256, sha256Of(report));
        QCOMPARE(entries[1].sizeBytes, QFileInfo(report).size());
        QCOMPARE(entries[2].absence, "not found");
        QCOMPARE(entries[3].absence, "never downloaded (no file recorded)");
        QCOMPARE(entries[4].absence, "not a regular file");
        QCOMPARE(entries[5].sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

        QTemporaryDir dir;
        const Pdf pdf = written(doc, dir);
        // The annex is expected on the last page.
        const int last = pdf.pages() - 1;
        QString missing;
        // The transcript names each file's annex number; the annex is after it, with the furniture.
        QVERIFY2(inOrder(pdf.allText().simplified(),
                         {"IMG_1.JPG (annex 1)", "[Attachment: report.pdf — application/pdf, 5 KB] (annex 2)",
                          "[Image not found: gone.heic] (annex 3)", "clip.mov", "(annex 4)",
                          "folder.pdf — application/pdf, 2 KB] (annex 5)", "(annex 6)"},
                         &missing),
                 qPrintable(missing + "\nin: " + pdf.allText()));
        const QString annex = pdf.plainText(last);
        QVERIFY2(inOrder(annex,
                         {"Attachments", "Attachment 1 IMG_1.JPG", "Sent Mar 7, 2024 3:05 PM by Alex Rivera",
                          "image/jpeg", "SHA-256 " + sha256Of(photo), "Attachment 2 report.pdf",
                          "SHA-256 " + sha256Of(report), "Attachment 3 gone.heic", "No file: not found",
                          "Attachment 4 clip.mov", "Sent Mar 7, 2024 3:10 PM by Me",
                          "No file: never downloaded (no file recorded)", "Attachment 5 folder.pdf",
                          "No file: not a regular file", "Attachment 6 empty.txt", "SHA-256 e3b0c442",
                          QStringLiteral("Page %1 of %1").arg(pdf.pages()),
                          QStringLiteral("ANX%1").arg(pdf.pages(), 6, 10, QChar(u'0'))},
                         &missing),
                 qPrintable(missing + "\nin: " + annex));
        QVERIFY(annex.contains("Times in UTC"));
        // The annex's first entry does not appear on the page before the last.
        QVERIFY(!pdf.plainText(last - 1).contains("Attachment 1 IMG_1.JPG"));

        // Without attachments there is no annex at all.
        QTemporaryDir plainDir;
        const Pdf without = written(document(daily().mid(0, 2)), plainDir);
        // A document without attachments has no annex in the PDF. buildAnnex also returns nothing
        // for an empty list of entries.
        QVERIFY(!without.allText().contains("Attachments\n"));
        QVERIFY(pdf::buildAnnex(doc, {}).isEmpty());
    }

    // A file found under a name spelled differently from the recorded one (another Unicode form,
    // another letter case) is read and the record says which file it was; a name two files answer
    // to is not guessed at, and the record says why.
    void annexSaysWhichFileWasUsed()
    {
        Pictures files;
        const QString cafe = QStringLiteral("Caf\u00e9.JPG");
        // The file on disk uses the decomposed Unicode form, while the record uses the composed
        // one.
        const QString cafeD = cafe.normalized(QString::NormalizationForm_D);
        const QString photo = files.jpeg("Attachments/ab/T1/" + cafeD, QSize(400, 300));
        const QString report = files.write("Attachments/ab/T2/report.pdf", QByteArray("%PDF-1.4 report"));
        // Two different pictures whose names differ only in letter case. The record "Img.jpg"
        // matches both, so neither is read.
        files.jpeg("Attachments/ab/T3/img.jpg", QSize(40, 30), 1, 1);
        files.jpeg("Attachments/ab/T3/IMG.jpg", QSize(40, 30), 1, 2);
        // The recorded paths are resolved under doc.attachmentsRoot. The note quoting
        // "ab/T2/report.pdf" shows the path relative to it.
        const QString recorded = QStringLiteral("~/Library/Messages/Attachments/ab/");

        Message m = message(1, QStringLiteral("Files"), at(0));
        m.attachments = {attachment(11, recorded + "T1/" + cafe, "image/jpeg"),
                         attachment(12, recorded + "T2/REPORT.PDF", "application/pdf"),
                         attachment(13, recorded + "T3/Img.jpg", "image/jpeg")};
        ExportDocument doc = document({m});
        doc.options.timeZone = QStringLiteral("UTC");
        doc.attachmentsRoot = files.path("Attachments");

        const QList<pdf::AnnexEntry> entries = pdf::annexEntries(doc);
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries[0].path, photo);
        QCOMPARE(entries[0].sha256, sha256Of(photo));
        QVERIFY2(entries[0].fileNote.contains("the file's name is NFD, the record's NFC"), qPrintable(entries[0].fileNote));
        QCOMPARE(entries[1].sha256, sha256Of(report));
        QVERIFY2(entries[1].fileNote.contains("“ab/T2/report.pdf”") && entries[1].fileNote.contains("letter case"),
                 qPrintable(entries[1].fileNote));
        // An ambiguous name gives neither a path nor a digest, only the reason.
        QCOMPARE(entries[2].sha256, std::nullopt);
        QCOMPARE(entries[2].path, std::nullopt);
        QVERIFY2(entries[2].absence.contains("2 files match") && entries[2].absence.contains("“IMG.jpg”") &&
                     entries[2].absence.contains("“img.jpg”"),
                 qPrintable(entries[2].absence));

        QTemporaryDir dir;
        const Pdf pdf = written(doc, dir);
        QString missing;
        QVERIFY2(inOrder(pdf.allText().simplified(),
                         {"(annex 1)", "[Attachment: REPORT.PDF", "(annex 2)",
                          "[Image not read, more than one file matches its name: Img.jpg] (annex 3)",
                          "Attachment 1", "File used:", "Unicode normalization form", "SHA-256 " + sha256Of(photo),
                          "Attachment 2 REPORT.PDF", "File used: “ab/T2/report.pdf”", "letter case",
                          "SHA-256 " + sha256Of(report), "Attachment 3 Img.jpg", "No file: 2 files match",
                          "none was used"},
                         &missing),
                 qPrintable(missing + "\nin: " + pdf.allText()));
    }
};

// The zone must be in the environment before QCoreApplication starts.
int main(int argc, char** argv)
{
    // Times printed in "this computer's zone" must not depend on the machine.
    qputenv("TZ", "America/New_York");
    QCoreApplication app(argc, argv);
    TestCustodyText test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_custodytext.moc"
