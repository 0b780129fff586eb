// The PDF writer, read back through poppler: page order and furniture, the cover, the four
// declarations, the transcript lines of every message kind, pictures, pagination, and the bad
// inputs (folders that refuse the file, failures that must leave nothing behind, broken pictures,
// very long texts, right-to-left text, blank names).

#include "exportfixture.h"

#include "export/pdfparts.h"
#include "kindsfixture.h"
#include "messages/messagestore.h"
#include "testhelpers.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

using namespace exporttest;

namespace {

// Writes the PDF of `doc` into `dir` and reads it back.
Pdf written(const ExportDocument& doc, const QTemporaryDir& dir, const PDFExporter::Seams& seams = {})
{
    // Every call writes to the same name in `dir`, so a second call in one folder replaces the
    // first file. abandonedPartsAreRemoved relies on this name matching its ".out.pdf.….part"
    // entries.
    const QString path = dir.filePath(QStringLiteral("out.pdf"));
    // The returned Result is ignored here. A failed export throws ExportError (see cannotCreate),
    // and the exception leaves this helper and the calling test.
    PDFExporter::write(doc, path, seams);
    return Pdf(path);
}

// Builds `count` messages with consecutive ids from `firstId`, texts numbered from 1 and dates
// at(0), at(1), …. Every third message (i = 0, 3, 6, …) passes true, which the transcript prints
// as the owner. For example, chatter(4, 10) gives ids 10–13 with texts "… 1 …" to "… 4 …", and ids
// 10 and 13 are the owner's.
QList<Message> chatter(int count, int firstId = 1)
{
    QList<Message> out;
    for (int i = 0; i < count; ++i)
        out.append(message(firstId + i, QStringLiteral("Message number %1 of the chatter").arg(i + 1), at(i),
                           i % 3 == 0));
    return out;
}

// Files that may be refused (a folder that takes no new file), may fail while written (a full disk:
// the device refuses after `failAfter` bytes), or may fail to move into place.
class FlakyFiles : public ExportFiles
{
public:
    // When set, createTemporary returns nullptr before any file exists, so nothing is recorded in
    // `created`.
    bool refuseCreate = false;
    // Byte budget for the temporary file; a negative value hands back the real device unwrapped.
    qint64 failAfter = -1;
    // When set, replace fails without touching either file, and leaves errno set for the
    // exporter's message.
    bool refuseReplace = false;
    // Mutable because the overrides are const. It collects every temporary path handed out, so
    // cannotCreate can check that each one was removed.
    mutable QStringList created;

    std::unique_ptr<QIODevice> createTemporary(const QString& destination, QString& tempPath) const override
    {
        if (refuseCreate)
            return nullptr;
        // The base class creates the real temporary beside `destination` and fills `tempPath`. The
        // path is recorded before any wrapping, so failing runs are checked too.
        auto device = ExportFiles::createTemporary(destination, tempPath);
        created.append(tempPath);
        if (failAfter < 0)
            return device;
        // The wrapper takes ownership of the real device, which still writes to `tempPath`. The
        // exporter's clean-up of that path is what removes the file after a failure.
        return std::make_unique<Failing>(std::move(device), failAfter);
    }
    bool replace(const QString& tempPath, const QString& destination) const override
    {
        if (refuseReplace) {
            // EACCES is the errno whose standard text is "Permission denied", the reason
            // cannotCreate expects in the message.
            errno = EACCES;
            return false;
        }
        return ExportFiles::replace(tempPath, destination);
    }

private:
    class Failing : public QIODevice
    {
    public:
        // Opens itself write-only so QIODevice::write passes data to writeData; the wrapped device
        // arrives already opened by the base class.
        Failing(std::unique_ptr<QIODevice> inner, qint64 budget) : m_inner(std::move(inner)), m_budget(budget)
        {
            open(QIODevice::WriteOnly);
        }

    protected:
        // Reads always fail: the exporter only writes to this device.
        qint64 readData(char*, qint64) override { return -1; }
        qint64 writeData(const char* data, qint64 size) override
        {
            // All or nothing: a chunk larger than the remaining budget fails whole. With a budget
            // of 4000, a 3000-byte write passes and leaves 1000; a following 1500-byte write fails
            // with the error text cannotCreate expects for a full disk.
            if (m_budget < size) {
                setErrorString(QStringLiteral("No space left on device"));
                return -1;
            }
            m_budget -= size;
            // The budget is charged before the inner write, and the inner result is passed
            // through, so a real write failure still surfaces as -1.
            return m_inner->write(data, size);
        }

    private:
        std::unique_ptr<QIODevice> m_inner;
        qint64 m_budget;
    };
};

} // namespace

// Each private slot is one Qt test; a slot ending in _data supplies the rows for the slot of the
// same name, read there with QFETCH.
class TestPdfExporter : public QObject
{
    Q_OBJECT

private slots:
    void pageOrderFooterAndHeader()
    {
        // 140 messages are enough to spread the transcript over at least three pages after the
        // cover and the declaration.
        ExportDocument doc = document(chatter(140));
        // Prefix "ABC", start 100 and padding 4 make page index p carry "ABC" followed by 100 + p
        // zero-padded to four digits: the first page is ABC0100 and the fourth is ABC0103.
        doc.options.bates.prefix = QStringLiteral("ABC");
        doc.options.bates.start = 100;
        doc.options.bates.padding = 4;
        QTemporaryDir dir;
        const QString path = dir.filePath("out.pdf");
        const PDFExporter::Result result = PDFExporter::write(doc, path);
        const Pdf pdf(path);
        // The page count the writer reports must equal what poppler reads from the file.
        QCOMPARE(pdf.pages(), result.pages);
        QVERIFY2(pdf.pages() >= 5, "a cover, a declaration and at least three transcript pages");
        const int total = pdf.pages();

        // Page 0 is the cover, which opens with the product name; page 1 is the declaration.
        QVERIFY(pdf.text(0).startsWith("Trovane"));
        QVERIFY(pdf.text(1).startsWith("Declaration of Authenticity"));
        int transcriptFirst = -1;
        for (int p = 0; p < total; ++p) {
            // 612 × 792 points is US Letter (8.5 × 11 inches at 72 points per inch), on every page
            // including the cover.
            QCOMPARE(pdf.pageSize(p), QSizeF(612, 792));
            const QList<Word> words = pdf.words(p);
            // Page numbers are 1-based and count every page, cover and declaration included.
            const QString pageText = QStringLiteral("Page %1 of %2").arg(p + 1).arg(total);
            // arg(value, 4, 10, '0') pads to four digits: p = 0 gives "ABC0100".
            const QString bates = QStringLiteral("ABC%1").arg(100 + p, 4, 10, QChar(u'0'));
            QVERIFY2(pdf.plainText(p).contains(pageText), qPrintable(pageText));
            // The footer's words sit on one baseline at y 40; the page text is centred on the page
            // and the Bates label ends at x 558.
            QRectF footer;
            for (const Word& w : words) {
                // Word boxes have y growing down from the top of the page. A top above 740 lies in
                // the bottom 52 points, the footer band.
                if (w.box.top() > 792 - 52)
                    footer |= w.box;
                if (w.text == bates && w.box.top() > 792 - 52) {
                    // 558 is 612 minus the 54-point margin, so the Bates label must end on the
                    // text's right edge, within 0.6 points.
                    QVERIFY2(std::abs(w.box.right() - 558) < 0.6, qPrintable(QString::number(w.box.right())));
                    // The label's box must straddle y = 752, the baseline 40 points above the
                    // bottom edge.
                    QVERIFY(w.box.top() < 792 - 40 && w.box.bottom() > 792 - 40);
                }
            }
            QVERIFY2(pdf.text(p).contains(bates), qPrintable(bates));
            QRectF pageWords;
            for (const Word& w : words) {
                // Leaving out the Bates label keeps only the "Page x of y" words, whose box must
                // centre on 306, half of 612.
                if (w.box.top() > 792 - 52 && !w.text.startsWith("ABC"))
                    pageWords |= w.box;
            }
            QVERIFY2(std::abs(pageWords.center().x() - 306) < 0.6,
                     qPrintable(QString::number(pageWords.center().x())));
            // The title, then (on the same line) the zone the page's times are in.
            const bool hasHeader = pdf.plainText(p).startsWith(doc.conversationTitle + QStringLiteral(" Times in "));
            // The first page with a header marks the start of the transcript. The comparison below
            // then requires a header on every later page and on no earlier page.
            if (hasHeader && transcriptFirst < 0)
                transcriptFirst = p;
            // Cover and declaration pages have no header; every transcript page has one.
            QCOMPARE(hasHeader, transcriptFirst >= 0 && p >= transcriptFirst);
        }
        // Index 2, because the cover and the declaration take one page each here.
        QCOMPARE(transcriptFirst, 2);
        QVERIFY(pdf.text(transcriptFirst).contains("Message number 1 of the chatter"));
        // The last message ends up on the last page: with no attachments there is no annex after
        // the transcript.
        QVERIFY(pdf.text(total - 1).contains("Message number 140 of the chatter"));
    }

    void optionalPartsAndBatesOff()
    {
        ExportDocument doc = document(chatter(2));
        // With the cover and the declaration both off, only the transcript page is left.
        doc.options.includeCover = false;
        doc.options.includeDeclaration = false;
        QTemporaryDir dir;
        Pdf pdf = written(doc, dir);
        QCOMPARE(pdf.pages(), 1);
        // Bates numbering is on by default in this document. With no prefix the label is six
        // digits, and it follows the page text at the end of the footer.
        QVERIFY(pdf.plainText(0).endsWith("Page 1 of 1 000001"));

        doc.options.bates.enabled = false;
        doc.messages.clear();
        doc.options.includeCover = true;
        // Writes to the same out.pdf again; `pdf` is reassigned to read the new file.
        pdf = written(doc, dir);
        // The cover plus one transcript page, even though the message list is now empty.
        QCOMPARE(pdf.pages(), 2); // a document without messages still has a transcript page
        QVERIFY(!pdf.text(0).contains("Bates range"));
        QVERIFY(pdf.plainText(1).startsWith(doc.conversationTitle));
        QVERIFY(pdf.plainText(1).endsWith("Page 2 of 2"));
        // No run of zeros anywhere on the transcript page shows that the Bates label is gone, not
        // just moved.
        QVERIFY(!pdf.text(1).contains("00000"));
    }

    // What killed exports left beside the destination goes with the next export there; a file
    // another export is still writing (changed within the minute), other names and other kinds of
    // file stay.
    void abandonedPartsAreRemoved()
    {
        QTemporaryDir dir;
        struct Entry
        {
            const char* name;
            bool folder;
            int ageSeconds;
            bool removed;
        };
        // Only hidden names of the form ".out.pdf.<six characters>.part" are removed, and only
        // when older than a minute: the 5-second entry stays. The folder entry is removed along
        // with its contents. Other destinations, unhidden names and other suffixes are kept.
        const Entry entries[] = {
            {".out.pdf.Ab12Cd.part", false, 3600, true},   // a killed PDF export
            {".out.pdf.Zz99zz.part", true, 7200, true},    // a killed folder export of that name
            {".out.pdf.Qq11Qq.part", false, 5, false},     // still being written
            {".other.pdf.Ab12Cd.part", false, 3600, false}, // another destination's
            {"out.pdf.Ab12Cd.part", false, 3600, false},   // not hidden: not ours
            {".out.pdf.Ab12Cd.part.bak", false, 3600, false},
        };
        for (const Entry& e : entries) {
            const QString path = dir.filePath(QString::fromLatin1(e.name));
            if (e.folder) {
                QVERIFY(QDir().mkpath(path));
                // A file inside the folder makes the removal recursive, not just the removal of an
                // empty directory.
                testsupport::writeFile(path + "/inside", "x");
            } else {
                testsupport::writeFile(path, "%PDF-1.5 cut short");
            }
            // Each entry is backdated by its age from the current time; 3600 seconds is an hour
            // old.
            const QDateTime when = QDateTime::currentDateTimeUtc().addSecs(-e.ageSeconds);
            // utimensat sets both the access and the modification time (the two timespecs) to
            // `when`. With flags 0 it follows symbolic links, and the test fails if the call does
            // not return 0.
            QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(),
                                std::array<timespec, 2>{timespec{when.toSecsSinceEpoch(), 0},
                                                        timespec{when.toSecsSinceEpoch(), 0}}
                                    .data(),
                                0) == 0);
        }
        // The export to out.pdf in the same folder triggers the clean-up; the exported content
        // itself is not checked here.
        written(document(chatter(1)), dir);
        for (const Entry& e : entries)
            QVERIFY2(QFileInfo::exists(dir.filePath(QString::fromLatin1(e.name))) != e.removed, e.name);
    }

    void cover_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QStringList>("participants");
        QTest::addColumn<bool>("dated");
        QTest::addColumn<bool>("bates");
        QTest::addColumn<QStringList>("expected");
        // cover() gives its three messages out of date order. The range must come from the
        // earliest and latest dates, not from the first and last message in the list.
        const QString day = Format::shortDate().format(at(0));
        const QString later = Format::shortDate().format(at(60 * 24 * 2));
        // A named participant appears as "name — handle", an unnamed one as the bare handle. The
        // Bates range covers three pages (cover, declaration, transcript): 000001 – 000003.
        QTest::addRow("named owner, named participant")
            << "Dana" << QStringList{"+15551234567", "bea@example.com"} << true << true
            << QStringList{
                   "Trovane",
                   "Alex Rivera",
                   "Participants",
                   "Dana (account holder)",
                   "Alex Rivera — +15551234567",
                   "bea@example.com",
                   "Date range",
                   day + " – " + later,
                   "Messages included",
                   "3",
                   "Bates range",
                   "000001 – 000003",
                   "Source database",
                   "/Users/dana/Library/Messages/chat.db",
                   "Case copy SHA-256 (log folded in)",
                   fingerprint,
                   "Imported",
                   plain(Format::timestamp().format(at(60 * 24 * 30))),
                   "Exported",
                   plain(Format::timestamp().format(at(60 * 24 * 31))),
                   "Generated by Trovane. The source database was opened read-only and not modified."};
        // 100,000 addresses plus the owner make the 100,001 of the row's name.
        QStringList crowd;
        for (int i = 0; i < 100'000; ++i)
            crowd.append(QStringLiteral("p%1@example.com").arg(i));
        // Only a page's worth of the 100,001 is laid out; the rest are counted above the fields.
        QTest::addRow("a group of 100,001")
            << "Dana" << crowd << true << false
            << QStringList{"Participants", "Dana (account holder)", "p0@example.com", "p1@example.com",
                           "more participants", "Date range", "Case copy SHA-256 (log folded in)",
                           "Generated by Trovane. The source database was opened read-only and not modified."};
        // An empty owner is shown as "Me". "Alex Rivera" still appears after the owner even though
        // the participants list is empty. With all dates removed, the date range reads "No dated
        // messages".
        QTest::addRow("no owner, no participants, no dates, Bates off")
            << "" << QStringList{} << false << false
            << QStringList{"Participants",      "Me (account holder)", "Alex Rivera", "Date range",
                           "No dated messages", "Messages included",   "3",           "Source database"};
    }

    void cover()
    {
        QFETCH(QString, owner);
        QFETCH(QStringList, participants);
        QFETCH(bool, dated);
        QFETCH(bool, bates);
        QFETCH(QStringList, expected);
        // The dates are deliberately not in list order, which exercises the range computation.
        ExportDocument doc =
            document({message(1, "a", at(60 * 24 * 2)), message(2, "b", at(0)), message(3, "c", at(60))});
        if (!dated) {
            // For the undated row, every message loses its date.
            for (Message& m : doc.messages)
                m.date.reset();
        }
        doc.ownerName = owner;
        doc.participants = participants;
        doc.options.bates.enabled = bates;
        // Set explicitly so the row's Bates range of three labels matches three pages.
        doc.options.includeDeclaration = true; // cover, declaration, transcript: three pages
        QTemporaryDir dir;
        const Pdf pdf = written(doc, dir);
        QString missing;
        QVERIFY2(inOrder(pdf.plainText(0), expected, &missing),
                 qPrintable(missing + " in " + pdf.plainText(0)));
        // The Bates range row appears exactly when Bates numbering is enabled.
        QCOMPARE(pdf.text(0).contains("Bates range"), bates);
        // The file's own information agrees with the cover.
        QCOMPARE(pdf.info("Title"), doc.conversationTitle);
        QCOMPARE(pdf.info("Creator"), QStringLiteral("Trovane"));
        QCOMPARE(pdf.date("CreationDate").toSecsSinceEpoch(), qint64(doc.exportedAt.unixSeconds));
    }

    void declarations_data()
    {
        QTest::addColumn<DeclarationJurisdiction>("form");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QStringList>("closing");
        // Thirty underscores serve as the fill-in line for every blank field on the forms.
        const QString blank(30, u'_');
        // The generic form fills the printed name with the owner.
        QTest::addRow("generic")
            << DeclarationJurisdiction(DeclarationJurisdiction::generic) << "Dana"
            << QStringList{"I declare that the information in this record is true and correct to "
                           "the best of my knowledge and belief.",
                           "Executed on " + blank + " (date), at " + blank + " (place).",
                           "Signature: " + blank, "Printed name: Dana"};
        // The United States row has an empty owner, so the printed name stays a blank line.
        QTest::addRow("united states")
            << DeclarationJurisdiction(DeclarationJurisdiction::unitedStates) << ""
            << QStringList{"I declare under penalty of perjury under the laws of the State "
                           "of " +
                               blank + " that the foregoing is true and correct.",
                           "Executed on " + blank + " (date), at " + blank + " (city and state).",
                           "Signature: " + blank, "Printed name: " + blank};
        // The Canadian form puts the owner's name into its opening sentence ("I, Dana, …") and
        // ends with lines for a witnessing officer.
        QTest::addRow("canada") << DeclarationJurisdiction(DeclarationJurisdiction::canada) << "Dana"
                                << QStringList{
                                       "I, Dana, do solemnly declare that the matters stated in this record "
                                       "are true, and I make this solemn declaration conscientiously "
                                       "believing it to be true and knowing that it is of the same force and "
                                       "effect as if made under oath.",
                                       "Declarant's signature: " + blank,
                                       "Declared before me at " + blank + " (place),",
                                       "on " + blank + " (date).",
                                       blank,
                                       "Commissioner for Oaths / Notary Public"};
        // The United Kingdom form opens its closing with the heading "Statement of truth" and ends
        // with a date line.
        QTest::addRow("united kingdom")
            << DeclarationJurisdiction(DeclarationJurisdiction::unitedKingdom) << ""
            << QStringList{"Statement of truth",
                           "I believe that the facts stated in this document are true. I "
                           "understand that proceedings for contempt of court may be "
                           "brought against anyone who makes, or causes to be made, a "
                           "false statement in a document verified by a statement of "
                           "truth without an honest belief in its truth.",
                           "Signed: " + blank, "Full name: " + blank, "Date: " + blank};
    }

    void declarations()
    {
        QFETCH(DeclarationJurisdiction, form);
        QFETCH(QString, owner);
        QFETCH(QStringList, closing);
        ExportDocument doc = document({message(1, "a", at(0)), message(2, "b", at(60 * 24 * 2))});
        doc.ownerName = owner;
        // Without a cover, the declaration starts on page 0.
        doc.options.includeCover = false;
        doc.options.declarationJurisdiction = form;
        QTemporaryDir dir;
        const Pdf pdf = written(doc, dir);
        const QString blank(30, u'_');
        // Without an owner, the opening reads "I, ______________________________ (print full
        // name), declare:".
        const QString opening = owner.isEmpty() ? blank + " (print full name)" : owner;
        // The longest forms run onto a second page (their items are set 1.12 lines apart): the
        // pages' text without their footers.
        QString text = pdf.allText();
        // Removes each footer, "Page N of M" with an optional Bates label (for example "Page 1 of
        // 3 000001"), so that sentences running onto a second page read as one text.
        text.remove(QRegularExpression(QStringLiteral("Page \\d+ of \\d+\\s*\\d*")));
        text = plain(text);
        QStringList expected{
            "Declaration of Authenticity",
            "I, " + opening + ", declare:",
            "1. I am over the age of 18 and competent to make this declaration. The matters stated here are "
            "within "
            "my personal knowledge, and if called as a witness I could and would testify competently to "
            "them.",
            "2. The attached pages are a true and accurate record of text messages (iMessage and/or SMS) "
            "sent to and "
            "received from my device. I am a party to the conversation shown in these messages.",
            "3. This record was produced from the Messages database (chat.db) on a Macintosh computer using "
            "the "
            "application Trovane. The original database was copied and opened read-only; it was not altered, "
            "edited, or modified in any way in producing this record.",
            "4. To identify the source data and confirm it was not changed, the copied database was "
            "fingerprinted "
            "using the SHA-256 algorithm. Its SHA-256 value is:",
            fingerprint,
            "5. This record contains 2 messages dated " + Format::shortDate().format(at(0)) + " through " +
                Format::shortDate().format(at(60 * 24 * 2)) + ". It was exported on " +
                Format::shortDate().format(doc.exportedAt) +
                ". The pages are consecutively numbered for identification, beginning with 000001.",
            "6. To the best of my knowledge, the messages in this record are authentic and, for the date "
            "range "
            "shown, complete; I have not edited, deleted, fabricated, or rearranged them.",
        };
        // The form's closing lines come after statement 6, and the disclaimer always comes last.
        expected += closing;
        expected += "This declaration is a template provided for convenience and is not legal advice. The "
                    "requirements for declarations, affidavits, and the authentication of evidence differ by "
                    "jurisdiction and by court. Review and adapt it with your attorney before filing.";
        // The footer counts the transcript pages too, so the total is taken from the file.
        QVERIFY(pdf.text(0).contains("Page 1 of " + QString::number(pdf.pages())));
        QString missing;
        QVERIFY2(inOrder(text, expected, &missing), qPrintable(missing + "\nin: " + text));
        // The declaration pages have no header.
        QVERIFY(!pdf.text(0).startsWith(doc.conversationTitle));
    }

    void declarationStatementFive_data()
    {
        QTest::addColumn<int>("messages");
        QTest::addColumn<bool>("dated");
        QTest::addColumn<bool>("bates");
        QTest::addColumn<QString>("expected");
        // This is the same export date as the documents built in declarationStatementFive only if
        // document() gives every document the same exportedAt.
        const QString exported = Format::shortDate().format(document({}).exportedAt);
        const QString day = Format::shortDate().format(at(0));
        // One message: the singular "1 message", with the same day on both ends of the range. The
        // last sentence names the first Bates label, ABC0100.
        QTest::addRow("one message")
            << 1 << true << true
            << "5. This record contains 1 message dated " + day + " through " + day +
                   ". It was exported on " + exported +
                   ". The pages are consecutively numbered for identification, beginning "
                   "with ABC0100.";
        // No messages: the date clause becomes "with no associated dates". With Bates off, the
        // numbering sentence is absent, so statement 6 follows at once.
        QTest::addRow("no messages") << 0 << true << false
                                     << "5. This record contains 0 messages with no associated dates. It was "
                                        "exported on " +
                                            exported + ". 6.";
        // Messages without dates read like no messages at all in the date clause.
        QTest::addRow("undated messages")
            << 3 << false << false
            << "5. This record contains 3 messages with no associated dates. It was "
               "exported on " +
                   exported + ". 6.";
    }

    void declarationStatementFive()
    {
        QFETCH(int, messages);
        QFETCH(bool, dated);
        QFETCH(bool, bates);
        QFETCH(QString, expected);
        QList<Message> list;
        // Undated rows pass std::nullopt for the date; dated ones get at(0), at(1), ….
        for (int i = 0; i < messages; ++i)
            list.append(message(i + 1, "x", dated ? std::optional<Instant>(at(i)) : std::nullopt));
        ExportDocument doc = document(list);
        doc.options.includeCover = false;
        // Enabled per row, with the prefix, start and padding used in pageOrderFooterAndHeader,
        // which is why the label reads ABC0100.
        doc.options.bates = BatesConfig{bates, "ABC", 100, 4};
        QTemporaryDir dir;
        const Pdf pdf = written(doc, dir);
        QVERIFY2(pdf.plainText(0).contains(expected), qPrintable(pdf.plainText(0)));
    }

    void transcriptLines()
    {
        Pictures pictures;
        QList<Message> list;
        // A system message with no text prints "(system message)" and gets no sender header.
        Message system = message(1, std::nullopt);
        system.isSystemMessage = true;
        list << system;
        Message named = message(2, QStringLiteral("Named system event"));
        named.isSystemMessage = true;
        list << named;
        // True makes the message the owner's. With no ownerName set, the header says "Me".
        list << message(3, QStringLiteral("From me, unnamed"), at(1), true);
        // No date and no sender print as "(no date) Unknown".
        list << message(4, QStringLiteral("No date, no sender"), std::nullopt, false, std::nullopt);
        // An unsent message shows only the notice with its retraction time. Its text and its
        // attachment are hidden, while its reaction is still listed.
        Message unsent = message(5, QStringLiteral("secret words"), at(2));
        unsent.dateRetracted = at(3);
        unsent.reactions = {Reaction{QStringLiteral("❤️")}};
        unsent.attachments = {attachment(50, pictures.path("gone.pdf"), "application/pdf")};
        list << unsent;
        Message edited = message(6, QStringLiteral("Fixed the typo"), at(4));
        edited.dateEdited = at(5);
        list << edited;
        // An edited message without text shows "[no text]" and no "(edited)" mark; the checks
        // below count exactly one "(edited)" and one "[no text]".
        Message editedEmpty = message(7, std::nullopt, at(6));
        editedEmpty.dateEdited = at(7);
        list << editedEmpty;
        // With no name for the sender, the header shows the handle. Reactions without a giver read
        // "Unknown" and are joined with " · ".
        Message reactions =
            message(8, QStringLiteral("Thumbs"), at(8), false, QStringLiteral("bea@example.com"));
        reactions.reactions = {Reaction{QStringLiteral("❤️")}, Reaction{QStringLiteral("👍")}};
        list << reactions;
        Message files = message(9, std::nullopt, at(9));
        // path() names a file that is not created, so the picture prints "Image not found".
        // write() creates the file, so report.pdf is listed with its size: 2048 bytes prints as "2
        // KB".
        files.attachments = {attachment(90, pictures.path("IMG_1.HEIC"), "image/heic"),
                             attachment(91, pictures.write("report.pdf", "%PDF"), "application/pdf", 2048)};
        // Without a MIME type, the uti is shown instead, and 1,234,567 bytes prints as "1.2 MB".
        Attachment sparse = attachment(92, pictures.write("voice.caf", "caf"), QString(), 1'234'567);
        sparse.mimeType.reset();
        sparse.uti = QStringLiteral("com.apple.coreaudio-format");
        // With neither a MIME type nor a uti, the type reads "file", and a size of 0 reads "Zero
        // KB".
        Attachment untyped = attachment(93, pictures.write("blob", "x"), QString(), 0);
        untyped.mimeType.reset();
        files.attachments << sparse << untyped;
        list << files;
        // An embedded newline splits the text into two printed lines.
        list << message(10, QStringLiteral("Line one\nLine two"), at(10));
        // The U+FFFC attachment mark is dropped, so the text "See this" comes before the missing
        // picture's notice.
        Message marked = message(11, QStringLiteral("\uFFFCSee this"), at(11));
        marked.attachments = {attachment(110, pictures.path("IMG_2.JPG"), "image/jpeg")};
        list << marked;
        // A text that is only the mark counts as empty. The picture notice then sits on the header
        // line, and no "[no text]" appears.
        Message onlyMark = message(12, QStringLiteral("\uFFFC"), at(12));
        onlyMark.attachments = {attachment(120, pictures.path("IMG_3.JPG"), "image/jpeg")};
        list << onlyMark;

        ExportDocument doc = document(list);
        doc.options.includeCover = false;
        doc.options.includeDeclaration = false;
        QTemporaryDir dir;
        const Pdf pdf = written(doc, dir);
        // The missing and listed attachments send the file to a second page, the attachments
        // annex.
        QCOMPARE(pdf.pages(), 2); // the transcript, then the attachments annex
        const QString text = pdf.plainText(0);
        const auto stamp = [](int minute) { return plain(Format::timestamp().format(at(minute))); };
        QString missing;
        QVERIFY2(inOrder(text,
                         {"Alex Rivera",
                          "(system message)",
                          "Named system event",
                          stamp(1) + " Me",
                          "From me, unnamed",
                          "(no date) Unknown",
                          "No date, no sender",
                          stamp(2) + " Alex Rivera",
                          "[This message was unsent at " + stamp(3) + "]",
                          "↳ Reactions: ❤ Unknown",
                          stamp(4) + " Alex Rivera",
                          "Fixed the typo (edited)",
                          stamp(6) + " Alex Rivera",
                          "[no text]",
                          stamp(8) + " bea@example.com",
                          "Thumbs",
                          "↳ Reactions: ❤ Unknown · 👍 Unknown",
                          stamp(9),
                          "[Image not found: IMG_1.HEIC]",
                          "[Attachment: report.pdf — application/pdf, 2 KB]",
                          "[Attachment: voice.caf — com.apple.coreaudio-format, 1.2 MB]",
                          "[Attachment: blob — file, Zero KB]",
                          "Line one",
                          "Line two",
                          "See this",
                          "[Image not found: IMG_2.JPG]",
                          stamp(12) + " Alex Rivera [Image not found: IMG_3.JPG]",
                          "Page 1 of 2"},
                         &missing),
                 qPrintable(missing + "\nin: " + text));
        // An unsent message shows none of its text or attachments; a system message no header.
        QVERIFY(!text.contains("secret words"));
        QVERIFY(!text.contains("gone.pdf"));
        QVERIFY(!text.contains("[no text] (edited)"));
        // "(system message)" comes before every "Unknown" in the text, which shows that the system
        // message got no "Unknown" sender header.
        QVERIFY(!inOrder(text, {"Unknown", "(system message)"}));
        QCOMPARE(text.count("(edited)"), 1);
        // The attachment mark inside a text is not printed (no font draws it).
        QVERIFY(!pdf.text(0).contains(QChar(0xFFFC)));
        QCOMPARE(text.count("[no text]"), 1);
    }

    // Each kind of message beyond plain words, as read from a database, prints what it stands for;
    // the delivery line only when asked for, and the cover says which.
    void messageKinds_data()
    {
        QTest::addColumn<bool>("delivery");
        QTest::addRow("without delivery details") << false;
        QTest::addRow("with delivery details") << true;
    }
    void messageKinds()
    {
        QFETCH(bool, delivery);
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("chat.db"));
        // Builds a Messages database of the varied message kinds in the temporary folder; `facts`
        // holds the ids the checks look up.
        const testsupport::KindsFacts facts = testsupport::writeKindsFixture(db);
        // The messages are read back through MessageStore for the fixture's group, as an export
        // would read them.
        const QList<Message> all = MessageStore(db).fetchMessages({facts.group});
        // The export holds everything but the question, so the reply to it points outside.
        QList<Message> withQuestion = all, withoutQuestion;
        for (const Message& m : all) {
            if (m.id != facts.question)
                withoutQuestion.append(m);
        }
        ExportDocument doc = document(withQuestion);
        // Maps the fixture's handles to names, so system events and reply lines print names, not
        // handles.
        doc.names = {{QStringLiteral("+15550100001"), QStringLiteral("Alice")},
                     {QStringLiteral("bob@example.com"), QStringLiteral("Bob")},
                     {QStringLiteral("+15550100003"), QStringLiteral("Carol")}};
        doc.options.includeDeclaration = false;
        doc.options.includeDeliveryDetails = delivery;
        // out.pdf sits beside chat.db in the same temporary folder; the names do not collide.
        const Pdf pdf = written(doc, dir);
        const QString text = plain(pdf.allText());
        const Message* edited = nullptr;
        const Message* deliveredMessage = nullptr;
        const Message* unsent = nullptr;
        // The pointers point into `all`, which lives until the end of the test. The check that
        // follows fails if the fixture lacks any of the three ids.
        for (const Message& m : all) {
            if (m.id == facts.edited)
                edited = &m;
            if (m.id == facts.delivered)
                deliveredMessage = &m;
            if (m.id == facts.unsent)
                unsent = &m;
        }
        QVERIFY(edited && deliveredMessage && unsent);
        const auto stamp = [](const std::optional<Instant>& i) {
            return plain(Format::timestamp().format(*i));
        };
        QString missing;
        // The first entry is the cover line that states whether delivery details are included; the
        // rest follow the transcript order of the fixture.
        QVERIFY2(inOrder(text,
                         {delivery ? "with delivery details" : "without delivery details",
                          "Alice added Bob",
                          "Alice removed Carol",
                          "Bob left the conversation",
                          "Me named the conversation “Trip”",
                          "Alice changed the group photo",
                          "Alice removed the group photo",
                          "Alice added an unknown person",
                          "(system message)",
                          "Where shall we meet?",
                          "↳ Reactions:",
                          "↪ Reply to Alice: Where shall we meet?",
                          "The café by the station",
                          "↪ Reply to a message not in this export",
                          "Agreed with that",
                          "See you at 7 (edited)",
                          "Earlier version (" + stamp(edited->editHistory[0].date) + "): See you at 5",
                          "Earlier version (" + stamp(edited->editHistory[1].date) + "): See you at 6",
                          "Bring snacks",
                          "[The edit history of this message could not be read]",
                          "[This message was unsent at " + stamp(unsent->dateRetracted) + "]",
                          "Earlier version",
                          "Wrong chat, sorry",
                          "Running 5 minutes late",
                          "[Link]",
                          "https://example.com/trip",
                          "[Payment]",
                          "[Location]",
                          "[Handwritten message]",
                          "[Poll]",
                          "[App message (com.example.dice)]",
                          "[Audio message]",
                          "[Attachment: Audio Message.caf",
                          "First pottery class",
                          "It’s a lovely day!"},
                         &missing),
                 qPrintable(missing + "\nin: " + text));
        // Reactions name who gave them; the custom emoji and the sticker stand with the others.
        QVERIFY2(text.contains("Alice") && text.contains("🎉 Carol") && text.contains("Sticker Bob"),
                 qPrintable(text));
        // The delivery line joins the service and the delivered and read times with " · ". It must
        // appear only when delivery details were asked for.
        const QString details = "SMS · Delivered " + stamp(deliveredMessage->dateDelivered) + " · Read " +
                                stamp(deliveredMessage->dateRead);
        QCOMPARE(text.contains(details), delivery);
        // The one row without words is the association of a type the reader does not know: shown, not
        // dropped, and no other message loses its words.
        QCOMPARE(text.count("[no text]"), 1);

        // The original left out of the export: the reply says so.
        ExportDocument partial = document(withoutQuestion);
        // Only the transcript matters here; the question's absence turns the reply line into
        // "Reply to a message not in this export".
        partial.options.includeCover = partial.options.includeDeclaration = false;
        // A separate folder, so the first PDF stays untouched.
        QTemporaryDir other;
        QVERIFY(plain(written(partial, other).allText()).contains("Reply to a message not in this export"));
    }

    void ownerNamedInHeaders()
    {
        ExportDocument doc = document({message(1, "mine", at(0), true)});
        // With ownerName set, the owner's messages show that name instead of "Me", on the header
        // line right after the timestamp.
        doc.ownerName = QStringLiteral("Dana");
        doc.options.includeCover = doc.options.includeDeclaration = false;
        QTemporaryDir dir;
        QVERIFY(
            written(doc, dir).plainText(0).contains(plain(Format::timestamp().format(at(0))) + " Dana mine"));
    }

    // A picture fills its cell, at the left edge of the text, below the header of its message; a
    // picture that cannot be read when its page is drawn keeps the same space, framed and labelled
    // with its file's name.
    void picturesDrawnInTheirCells_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("drawn");
        QTest::addRow("jpeg") << "jpeg" << true;
        QTest::addRow("jpeg turned by exif") << "jpeg6" << true;
        QTest::addRow("heic") << "heic" << true;
        QTest::addRow("png") << "png" << true;
        QTest::addRow("vanished before drawing") << "vanished" << false;
        QTest::addRow("cut short before drawing") << "truncated" << false;
    }

    void picturesDrawnInTheirCells()
    {
        QFETCH(QString, kind);
        QFETCH(bool, drawn);
        Pictures pictures;
        // 800 × 600 is scaled by 0.45 to 360 points wide, which makes it 270 high.
        const QSize upright(800, 600); // laid out at 360 × 270
        QString file;
        if (kind == u"heic")
            file = pictures.heic("p.heic", upright);
        else if (kind == u"png")
            file = pictures.png("p.png", upright);
        else if (kind == u"jpeg6")
            file = pictures.jpeg("p.jpg", upright, 6);
        else if (kind == u"jpeg")
            file = pictures.jpeg("p.jpg", upright);
        else
            file = pictures.heic("p.heic", upright); // then made unreadable before drawing
        Message m = message(1, std::nullopt, at(0));
        // Every row except png is labelled image/jpeg, including the HEIC files.
        m.attachments = {attachment(1, file, kind == u"png" ? "image/png" : "image/jpeg")};
        ExportDocument doc = document({m, message(2, "after the picture", at(1))});
        doc.options.includeCover = doc.options.includeDeclaration = false;
        PDFExporter::Seams seams;
        if (kind == u"vanished")
            seams.beforeDrawing = [file] { QFile::remove(file); };
        if (kind == u"truncated")
            seams.beforeDrawing = [file] {
                // Keeps only the first 300 bytes, so the picture no longer decodes when its page
                // is drawn.
                testsupport::writeFile(file, testsupport::readFile(file).left(300));
            };
        QTemporaryDir dir;
        const Pdf pdf = written(doc, dir, seams);
        QCOMPARE(pdf.pages(), 2); // the transcript, then the attachments annex

        double headerBottom = 0;
        double nextTop = 0;
        for (const Word& w : pdf.words(0)) {
            // The first "Alex" below y 75 is the message's header; anything higher belongs to the
            // running header.
            if (w.text == u"Alex" && headerBottom == 0 && w.box.top() > 75) // not the running header
                headerBottom = w.box.bottom();
            if (w.text == u"after")
                nextTop = w.box.top();
        }
        QVERIFY(headerBottom > 0 && nextTop > 0);
        // Whether drawn or not, the cell keeps its place: 270 points between the two messages, with
        // the caption naming the picture's annex entry under it.
        QVERIFY2(nextTop - headerBottom > 270 + 4 && nextTop - headerBottom < 270 + 60,
                 qPrintable(QString::number(nextTop - headerBottom)));

        // colouredArea finds the coloured part of the rendered page, which is empty when no
        // picture was drawn.
        const QRect area = colouredArea(pdf.render(0));
        if (!drawn) {
            QVERIFY2(area.isEmpty(), "no picture is drawn for one that cannot be read");
            QRectF label;
            for (const Word& w : pdf.words(0)) {
                // Inside the cell: above the caption line under it.
                if (w.box.top() > headerBottom && w.box.bottom() < nextTop - 30)
                    label |= w.box;
            }
            QVERIFY2(pdf.plainText(0).contains("[Image could not be read: p.heic]"), qPrintable(pdf.plainText(0)));
            // Centred in the cell (54 … 414 across, 270 high).
            QVERIFY2(std::abs(label.center().x() - (54 + 180)) < 2, qPrintable(QString::number(label.center().x())));
            // At least 100 points of the 270-high cell stay above and below the label, which keeps
            // it near the middle.
            QVERIFY(label.top() > headerBottom + 100 && label.bottom() < nextTop - 100);
            return;
        }
        // A drawn picture starts at the text's left edge, 54, and measures 360 × 270 within 2.
        QVERIFY(std::abs(area.left() - 54) <= 1);
        QVERIFY2(std::abs(area.width() - 360) <= 2, qPrintable(QString::number(area.width())));
        QVERIFY2(std::abs(area.height() - 270) <= 2, qPrintable(QString::number(area.height())));
        QVERIFY(area.top() > headerBottom && area.bottom() < nextTop);
        const QImage cell = pdf.render(0).copy(area);
        // This catches a JPEG drawn with its stored rotation instead of the orientation its EXIF
        // tag asks for.
        QVERIFY2(images::looksUpright(cell), "the picture is drawn upright");
    }

    // Pages break between whole lines: no word outside the text rectangle but header and footer,
    // and every picture whole on its page.
    void nothingSplitAcrossPages()
    {
        Pictures pictures;
        // 640 × 480 scales to 360 × 270, the same band the loop below measures.
        const QString photo = pictures.jpeg("p.jpg", QSize(640, 480));
        QList<Message> list;
        for (int i = 0; i < 24; ++i) {
            // Texts repeat 1 to 4 times (by i % 4) so that message heights vary. Even indices
            // carry a picture: 12 of the 24.
            Message m = message(
                i + 1, QStringLiteral("Words before picture %1 ").arg(i + 1).repeated(1 + i % 4), at(i));
            if (i % 2 == 0)
                m.attachments = {attachment(i + 1, photo, "image/jpeg")};
            list << m;
        }
        ExportDocument doc = document(list);
        doc.options.includeCover = doc.options.includeDeclaration = false;
        QTemporaryDir dir;
        const Pdf pdf = written(doc, dir);
        QVERIFY(pdf.pages() >= 4);
        int picturesSeen = 0;
        for (int p = 0; p < pdf.pages(); ++p) {
            for (const Word& w : pdf.words(p)) {
                // Words above y 80 (the header) or in the bottom 52 points (the footer) are page
                // furniture; every other word must lie within 80…720, the text rectangle.
                const bool furniture = w.box.bottom() < 80 || w.box.top() > 792 - 52;
                if (!furniture)
                    QVERIFY2(
                        w.box.top() >= 80 - 0.5 && w.box.bottom() <= 720 + 0.5,
                        qPrintable(
                            QStringLiteral("page %1: %2 at %3").arg(p + 1).arg(w.text).arg(w.box.top())));
            }
            // Each picture is a band 270 points high; count whole bands per page.
            const QImage page = pdf.render(p).convertToFormat(QImage::Format_RGB32);
            int run = 0;
            // The loop runs to y == height, a row treated as uncoloured, so a band that reaches
            // the last row is still closed and checked.
            for (int y = 0; y <= page.height(); ++y) {
                const bool coloured = y < page.height() && [&] {
                    // Samples every third pixel across the picture's columns, 54 to 414. Only
                    // saturated, bright pixels count, so black text and white paper do not.
                    for (int x = 54; x < 54 + 360; x += 3) {
                        const QColor c = page.pixelColor(x, y);
                        if (c.saturation() > 90 && c.value() > 60)
                            return true;
                    }
                    return false;
                }();
                if (coloured) {
                    ++run;
                    continue;
                }
                if (run > 0) {
                    // Each coloured band must be 270 rows high, within 2; a picture split across
                    // pages would leave a shorter band.
                    QVERIFY2(std::abs(run - 270) <= 2,
                             qPrintable(QStringLiteral("page %1: band %2").arg(p + 1).arg(run)));
                    // The whole band must lie inside the text rectangle, 80 to 720.
                    QVERIFY(y - run >= 80 && y <= 720);
                    ++picturesSeen;
                }
                run = 0;
            }
        }
        // All 12 pictures are found whole, and every message's text is present somewhere in the
        // document.
        QCOMPARE(picturesSeen, 12);
        for (int i = 1; i <= 24; ++i)
            QVERIFY(plain(pdf.allText()).contains(QStringLiteral("Words before picture %1 ").arg(i)));
    }

    // Pictures the layer refuses at layout time are listed as attachments, and the export completes.
    void brokenPicturesListed()
    {
        Pictures pictures;
        const QString heic = pictures.write("IMG_2.HEIC", QByteArray("\0\0\0\x18"
                                                                     "ftypheic\0\0\0\0mif1heic"
                                                                     "junk",
                                                                     28));
        // A PNG header that claims 30000 × 30000 pixels, with no image data behind it.
        const QString huge = pictures.write("huge.png", pngHeader(30000, 30000));
        Message m = message(1, std::nullopt, at(0));
        // The sizes show the two formats: 3,000,000 bytes prints as "3 MB" and 90 bytes as "90
        // bytes".
        m.attachments = {attachment(1, heic, "image/heic", 3'000'000), attachment(2, huge, "image/png", 90)};
        ExportDocument doc = document({m});
        doc.options.includeCover = doc.options.includeDeclaration = false;
        QTemporaryDir dir;
        const Pdf pdf = written(doc, dir);
        // Both pictures fall back to attachment lines in their given order, and the export still
        // finishes.
        QVERIFY(inOrder(pdf.plainText(0), {"[Attachment: IMG_2.HEIC — image/heic, 3 MB]",
                                           "[Attachment: huge.png — image/png, 90 bytes]"}));
    }

    void cannotCreate_data()
    {
        // The column is named "case_" because case is a C++ keyword. The reason is the text
        // expected after the path in the error message.
        QTest::addColumn<QString>("case_");
        QTest::addColumn<QString>("reason");
        QTest::addRow("missing folder") << "missing" << "its folder does not exist";
        QTest::addRow("folder refuses new files") << "refuse" << "its folder refuses new files";
        QTest::addRow("disk fills up while writing") << "full" << "No space left on device";
        QTest::addRow("cannot move into place") << "replace" << "Permission denied";
    }

    // A failed export leaves no partial PDF and no temporary file, a file already at the
    // destination keeps its bytes, and the message names the cause.
    void cannotCreate()
    {
        QFETCH(QString, case_);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QString path = dir.filePath("out.pdf");
        FlakyFiles files;
        // Nested folders that do not exist; none of them may be created along the way.
        if (case_ == u"missing")
            path = dir.filePath("no/such/folder/out.pdf");
        files.refuseCreate = case_ == u"refuse";
        // 4000 bytes is less than the 60-message PDF needs, so the write fails partway through.
        files.failAfter = case_ == u"full" ? 4000 : -1;
        files.refuseReplace = case_ == u"replace";
        // Except when the folder is missing, an earlier file at the destination must survive the
        // failure byte for byte.
        if (case_ != u"missing")
            testsupport::writeFile(path, "the earlier export");
        // Hidden entries are included so that a leftover ".part" temporary would show up as a
        // difference.
        const QStringList before =
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

        PDFExporter::Seams seams;
        seams.files = &files;
        try {
            PDFExporter::write(document(chatter(60)), path, seams);
            QFAIL("the export should fail");
        } catch (const ExportError& e) {
            QCOMPARE(e.kind(), ExportError::cannotCreate);
            // The message format is "Couldn't create the PDF at <path>: <reason>.", with the
            // reason from the row.
            QCOMPARE(e.description(), "Couldn't create the PDF at " + path + ": " + reason + ".");
            QCOMPARE(e.path(), path);
        }
        // The folder must list exactly what it held before the export.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
        if (case_ != u"missing")
            QCOMPARE(testsupport::readFile(path), QByteArray("the earlier export"));
        else
            QVERIFY(!QFileInfo::exists(dir.filePath("no")));
        // Every temporary handed out was removed, including the one the disk-full case was
        // writing.
        for (const QString& temp : files.created)
            QVERIFY(!QFileInfo::exists(temp));
    }

    void replacesAnExistingFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("out.pdf");
        testsupport::writeFile(path, "old");
        // A plain write with no seams replaces the file holding "old".
        PDFExporter::write(document(chatter(3)), path);
        // Three pages: cover, declaration and a transcript page for three messages.
        QCOMPARE(Pdf(path).pages(), 3);
        // Readable like any document, not only by its owner as temporary files are.
        QVERIFY(QFileInfo(path).permissions().testFlags(QFileDevice::ReadOwner | QFileDevice::ReadGroup |
                                                        QFileDevice::ReadOther));
        // After the move, only the PDF remains; no temporary is left beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"out.pdf"});
    }

    void longMessageFlowsOverPages()
    {
        QString body;
        int n = 0;
        // Each token is "w" plus five digits plus a blank, 7 characters. The loop stops at n =
        // 14286, when the body reaches 100,002 characters.
        while (body.size() < 100'000)
            body += QStringLiteral("w%1 ").arg(++n, 5, 10, QChar(u'0'));
        // Cutting to 100,000 characters leaves the last token as "w1428". That is why the check
        // below looks for token n - 1, the last whole one.
        body.truncate(100'000);
        ExportDocument doc = document({message(1, body, at(0)), message(2, "the very end", at(1))});
        doc.options.includeCover = doc.options.includeDeclaration = false;
        QTemporaryDir dir;
        const Pdf pdf = written(doc, dir);
        QVERIFY(pdf.pages() > 10);
        const QString all = plain(pdf.allText());
        // Samples every 997th token (1, 998, 1995, …) instead of all 14,286.
        for (int i = 1; i < n; i += 997)
            QVERIFY2(all.contains(QStringLiteral("w%1").arg(i, 5, 10, QChar(u'0'))),
                     qPrintable(QString::number(i)));
        QVERIFY(all.contains(QStringLiteral("w%1").arg(n - 1, 5, 10, QChar(u'0'))));
        // The message after the long one lands on the last page, so the long message ended inside
        // the page flow.
        QVERIFY(pdf.text(pdf.pages() - 1).contains("the very end"));
    }

    // A cover crowded by a group's members or an endless title stays one page, above the footer:
    // the fields that record where the messages came from are always whole, the title is cut with
    // "…", and the participants that do not fit are counted on a line of their own.
    void crowdedCover_data()
    {
        QTest::addColumn<int>("participants");
        QTest::addColumn<int>("titleLength");
        QTest::addRow("120 participants") << 120 << 20;
        QTest::addRow("3,000-character title, 2 participants") << 2 << 3000;
        QTest::addRow("both") << 120 << 3000;
    }

    void crowdedCover()
    {
        QFETCH(int, participants);
        QFETCH(int, titleLength);
        ExportDocument doc = document(chatter(2));
        QString title;
        // Tokens "Title0 ", "Title1 ", … until the title is long enough, then cut to the exact
        // length.
        for (int i = 0; title.size() < titleLength; ++i)
            title += QStringLiteral("Title%1 ").arg(i);
        doc.conversationTitle = title.left(titleLength);
        doc.participants.clear();
        for (int i = 0; i < participants; ++i) {
            // Handles are fixed-width: i = 7 gives "+15550000007". Because of the fixed width, no
            // handle contains another as a substring, which the containment checks rely on.
            const QString handle = QStringLiteral("+1555000%1").arg(i, 4, 10, QLatin1Char('0'));
            doc.participants.append(handle);
            // Every even participant gets a name, so both "name — handle" and bare-handle lines
            // appear.
            if (i % 2 == 0)
                doc.names.insert(handle, QStringLiteral("Member %1").arg(i));
        }
        QTemporaryDir dir;
        const Pdf pdf = written(doc, dir);
        // Three pages, however crowded: the cover never spills onto a second page.
        QCOMPARE(pdf.pages(), 3); // cover, declaration, transcript

        const QString cover = pdf.plainText(0);
        QString missing;
        QVERIFY2(inOrder(cover,
                         {"Participants", "Me (account holder)", "Source database",
                          "Case copy SHA-256 (log folded in)", fingerprint,
                          "Exported", "Generated by Trovane. The source database was opened read-only and not modified."},
                         &missing),
                 qPrintable(missing + " in " + cover));
        // Nothing between the text area's bottom edge and the footer's line (40 points up).
        for (const Word& w : pdf.words(0))
            QVERIFY2(w.box.bottom() <= 792 - 80 + 0.5 || w.box.top() >= 792 - 40 - 12, qPrintable(w.text));
        // Every participant is either listed or counted, the listed ones first and in order.
        int listed = 0;
        // Counts the participants listed from the front; every one after the first missing must
        // also be missing.
        while (listed < participants && cover.contains(doc.participants[listed]))
            ++listed;
        for (int i = listed; i < participants; ++i)
            QVERIFY2(!cover.contains(doc.participants[i]), qPrintable(doc.participants[i]));
        const int counted = participants - listed;
        // "and N more participant" matches both the singular and the plural, and it appears only
        // when someone was left out.
        QCOMPARE(cover.contains(QStringLiteral("and %1 more participant").arg(counted)), counted > 0);
        if (participants > 100)
            QVERIFY(counted > 0);
        QVERIFY(listed > 0);
        // The title is cut only when it has to be.
        QCOMPARE(cover.contains(u'…'), titleLength > 1000);
    }

    // A 500-character title: the cover shows all of it, wrapped; the running header shows as much as
    // fits, ending in "…", never beyond the text's right edge.
    void longTitle()
    {
        QString title;
        for (int i = 0; title.size() < 500; ++i)
            title += QStringLiteral("Title%1 ").arg(i);
        title.truncate(500);
        ExportDocument doc = document(chatter(2));
        doc.conversationTitle = title;
        doc.participants.clear();
        QTemporaryDir dir;
        const Pdf pdf = written(doc, dir);
        // Wrapped between characters: compare without the blanks and line breaks.
        const auto squeezed = [](QString t) { return t.remove(u' ').remove(u'\n'); };
        QVERIFY(squeezed(pdf.text(0)).contains(squeezed(title)));
        QRectF header;
        // Page 2 is the first transcript page; words above y 60 form its running header.
        for (const Word& w : pdf.words(2)) {
            if (w.box.bottom() < 60)
                header |= w.box;
        }
        // The header never passes the text's right edge at 558, allowing half a point.
        QVERIFY(header.right() <= 558.5);
        // The header line: the title as far as it fits, then the zone of the page's times.
        const QString first = pdf.text(2).section(u'\n', 0, 0).section(QStringLiteral("Times in "), 0, 0).trimmed();
        QVERIFY2(first.endsWith(u'…'), qPrintable(first));
        // Without the ellipsis, the header text is the start of the title.
        QVERIFY(title.startsWith(first.chopped(1).trimmed()));
    }

    void rightToLeftText()
    {
        const QString hebrew = QStringLiteral("שלום עולם");
        const QString arabic = QStringLiteral("مرحبا بالعالم");
        ExportDocument doc = document({message(1, hebrew, at(0)), message(2, arabic, at(1))});
        doc.options.includeCover = doc.options.includeDeclaration = false;
        QTemporaryDir dir;
        const Pdf pdf = written(doc, dir);
        // poppler may insert blanks inside right-to-left words and wraps them in direction marks.
        QString text = pdf.text(0);
        // Removes blanks and the embedding marks U+202B and U+202C that poppler wraps around
        // right-to-left runs.
        text.remove(u' ').remove(QChar(0x202B)).remove(QChar(0x202C));
        for (const QString& word : (hebrew + u' ' + arabic).split(u' '))
            QVERIFY2(text.contains(word), qPrintable(word));
        // Right-to-left paragraphs take the right edge of the text.
        double right = 0;
        for (const Word& w : pdf.words(0)) {
            // U+05E9 and U+05DD are the first and last letters of the Hebrew message, which
            // identify its words on the page.
            if (w.text.contains(QChar(0x05E9)) || w.text.contains(QChar(0x05DD)))
                right = std::max(right, w.box.right());
        }
        // The Hebrew paragraph ends between 550 and 559, at the right edge of the text area (558).
        QVERIFY2(right > 550 && right < 559, qPrintable(QString::number(right)));
    }

    void blankNamesFallBackToHandles()
    {
        ExportDocument doc = document({message(1, "hello", at(0), false, QStringLiteral("+15550001111")),
                                       message(2, "hi", at(1), false, QStringLiteral("sam@example.com"))});
        // Empty names count as no name: the handles are printed in their place.
        doc.names = {{"+15550001111", ""}, {"sam@example.com", ""}};
        doc.participants = {"+15550001111", "sam@example.com"};
        QTemporaryDir dir;
        const Pdf pdf = written(doc, dir);
        QVERIFY(inOrder(pdf.plainText(0),
                        {"Me (account holder)", "+15550001111", "sam@example.com", "Date range"}));
        // Without names, no "name — handle" pairs appear, so there is no dash on the cover.
        QVERIFY(!pdf.text(0).contains("—"));
        // Page 2 holds the transcript (after the cover and the declaration), where each header
        // shows the handle before the text.
        QVERIFY(inOrder(pdf.plainText(2), {"+15550001111 hello", "sam@example.com hi"}));
    }

    // Emoji are drawn in colour and every character stays in the text layer.
    void emojiInColourStayText()
    {
        ExportDocument doc = document({message(1, QStringLiteral("Party 🎉 time 😂 ok"), at(0))});
        doc.options.includeCover = doc.options.includeDeclaration = false;
        QTemporaryDir dir;
        const Pdf pdf = written(doc, dir);
        // Every emoji character also survives in the extracted text.
        QVERIFY2(pdf.plainText(0).contains("Party 🎉 time 😂 ok"), qPrintable(pdf.plainText(0)));
        // A coloured area on the render shows that the emoji were drawn in colour.
        QVERIFY(!colouredArea(pdf.render(0)).isEmpty());
    }

    void wrapBreaksBetweenCharacters()
    {
        const pdf::Typesetter ts;
        const pdf::Font mono{pdf::Font::mono, 9.5};
        QCOMPARE(ts.wrap(fingerprint, mono, 486), QStringList{fingerprint});
        // At 100 points it needs more than three lines. The joined lines must equal the
        // fingerprint, so no character is lost or added, and each line must fit.
        const QStringList lines = ts.wrap(fingerprint, mono, 100);
        QVERIFY(lines.size() > 3);
        QCOMPARE(lines.join(QString()), fingerprint);
        for (const QString& line : lines)
            QVERIFY(ts.width(line, mono) <= 100);
        // An empty text wraps to one empty line, not to an empty list.
        QCOMPARE(ts.wrap(QString(), mono, 10), QStringList{QString()});
        // At a width of 1, nothing fits, yet each line takes at least one whole character. The
        // thumbs-up with its skin-tone modifier stays together on one line.
        QCOMPARE(ts.wrap("👍🏽x", mono, 1), (QStringList{"👍🏽", "x"}));
        // Trailing blanks add to the measured width.
        QVERIFY(ts.width("ab  ", mono) > ts.width("ab", mono));
    }
};

// Runs the tests without a GUI application; the .moc include supplies the meta-object code for the
// Q_OBJECT class defined in this file.
QTEST_GUILESS_MAIN(TestPdfExporter)
#include "tst_pdfexporter.moc"
