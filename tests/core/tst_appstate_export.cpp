// Export from the application state: the selected messages, the document each scope builds, the
// export name map, the date test of a date-range export, and the background write with its flags.

#include "corefixture.h"

#include "export/rsmfvalidator.h"
#include "messages/format.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTimeZone>

#include "poppler-qt6.h"

using namespace coretest;

namespace {

// Builds an Instant from a wall-clock time read in the test zone, so fixture dates can be written
// as local times; seconds default to zero.
Instant local(int year, int month, int day, int hour, int minute, int second = 0)
{
    return Instant::fromDateTime(
        QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone(testZone)));
}

// One chat with Alex: five messages on 2 to 4 March (local time), the third without a date, the
// fourth from the account holder.
QString writeChat(Library& library)
{
    // Rows are added through the builder callback, and the string returned is what init hands to
    // importCase, so these five messages are the whole case each test starts from.
    return library.writeSource(QStringLiteral("chat"), [](FixtureBuilder& b) {
        const qint64 alex = b.addHandle(handleRow(QStringLiteral("+15551234567")));
        ChatRow chat;
        chat.participants = {alex};
        const qint64 id = b.addChat(chat);
        // The dates sit on the edges of 3 March: message 1 is one second before it starts, message
        // 2 is its first instant, message 4 its last second and message 5 the next midnight. A day
        // test off by one second at either end changes which messages pass. The undated third
        // message shows that a range drops it.
        const QList<std::optional<Instant>> dates{local(2024, 3, 2, 23, 59, 59), local(2024, 3, 3, 0, 0),
                                                  std::nullopt, local(2024, 3, 3, 23, 59, 59),
                                                  local(2024, 3, 4, 0, 0)};
        for (int i = 0; i < dates.size(); ++i) {
            MessageRow m;
            m.chats = {id};
            // Index 3 is the fourth message, the one sent from the account: it carries handle 0
            // and fromMe instead of the contact's handle.
            m.handle = i == 3 ? 0 : alex;
            m.fromMe = i == 3;
            // Dates are stored in the form appleNanos gives; a missing date stays null in the row
            // rather than becoming zero.
            m.date = dates[i] ? std::optional<qint64>(appleNanos(dates[i]->toDateTime())) : std::nullopt;
            m.text = QStringLiteral("message %1").arg(i + 1);
            b.addMessage(m);
        }
    });
}

} // namespace

// Each slot gets a new library and state from init, and cleanup destroys them, so no selection,
// export or audit line carries over from one test to the next.
class TestExport : public QObject
{
    Q_OBJECT

    std::unique_ptr<Library> m_library;
    // Declared after m_library, so by default it is destroyed first; cleanup also resets it before
    // the library.
    std::unique_ptr<AppState> m_state;

private slots:
    void init()
    {
        // The case is imported before the state exists, so reopenMostRecent finds it to open.
        m_library = std::make_unique<Library>();
        m_library->importCase(writeChat(*m_library));
        m_state = std::make_unique<AppState>(m_library->manager());
        m_state->reopenMostRecent();
        QVERIFY(waitOpened(*m_state));
        // The first conversation is selected and the test waits for its five messages, because
        // they load asynchronously and later slots index messages() directly.
        m_state->selectConversation(m_state->conversations().first().id);
        QTRY_VERIFY_WITH_TIMEOUT(m_state->messages().size() == 5, waitMs);
    }

    void cleanup()
    {
        // Waits for any export a test left running before destroying the state, so no background
        // write outlives the objects it uses.
        QTRY_VERIFY_WITH_TIMEOUT(!m_state->isExporting(), waitMs);
        m_state.reset();
        m_library.reset();
    }

    void documentFromTheState()
    {
        AppState& state = *m_state;
        // A formatted phone number with a padded name and an address whose name is only spaces:
        // the expected map below shows trimming and the blank name being dropped.
        state.setContactNames({{"(555) 123-4567", "  Alex\n"}, {"bob@example.com", "  "}});
        state.setOwnerName(QStringLiteral(" Dana \n"));
        ExportOptions options;
        options.bates.prefix = QStringLiteral("X");
        // Taken before building so exportedAt can be bounded on both sides by the document's own
        // timestamp.
        const Instant before = Instant::now();
        const auto doc = state.buildExportDocument(options);
        QVERIFY(doc);
        QCOMPARE(doc->conversationTitle, state.title(*state.selectedConversation()));
        QCOMPARE(doc->participants, QStringList{"+15551234567"});
        QCOMPARE(doc->messages, state.messages());
        QCOMPARE(doc->sourcePath, state.record()->sourcePath);
        QCOMPARE(doc->sha256, state.record()->sha256);
        QCOMPARE(doc->importedAt, state.record()->importedAt);
        QVERIFY(doc->exportedAt >= before && doc->exportedAt <= Instant::now());
        QVERIFY(doc->options == options);
        // The owner name comes back with its surrounding spaces and newline removed.
        QCOMPARE(doc->ownerName, QStringLiteral("Dana"));
        QCOMPARE(doc->attachmentsRoot, state.attachmentsRoot());
        // Names trimmed, blank ones left out, each under the handle as written and its canonical form.
        const QHash<QString, QString> names{{"(555) 123-4567", "Alex"}, {"+15551234567", "Alex"}};
        // The one non-blank name appears twice, under the handle as written and under its
        // canonical form, which matches the chat's participant.
        QCOMPARE(doc->names, names);
        QCOMPARE(state.exportNameMap(), names);
        // displayName resolves the canonical handle through that map.
        QCOMPARE(doc->displayName(QStringLiteral("+15551234567")), QStringLiteral("Alex"));
    }

    void scopes()
    {
        AppState& state = *m_state;
        // ids() keeps transcript order, so all[i] is message i + 1.
        const QList<qint64> all = ids(state.messages());
        // Selecting with false starts at message 4; the second call with true extends the
        // selection to message 2, so it covers messages 2 to 4, the undated one included.
        state.selectMessage(all[3], false);
        state.selectMessage(all[1], true); // selected upwards: the export keeps transcript order
        QCOMPARE(ids(state.selectedMessages()), (QList<qint64>{all[1], all[2], all[3]}));

        ExportOptions options;
        options.scope = ExportScope::messageRange;
        // A messageRange export holds exactly the selected messages.
        QCOMPARE(ids(state.buildExportDocument(options)->messages), ids(state.selectedMessages()));
        options.scope = ExportScope::dateRange;
        // The end time is earlier than the start on the same day, yet messages 2 and 4 are
        // exported: only the days count, so 3 March is both first and last day, and undated
        // message 3 is left out.
        options.startDate = local(2024, 3, 3, 12, 0);
        options.endDate = local(2024, 3, 3, 8, 0);
        QList<qint64> thirdOfMarch; // messages 2 and 4, in transcript order
        for (const Message& m : state.messages()) {
            if (m.text == u"message 2" || m.text == u"message 4")
                thirdOfMarch.append(m.id);
        }
        QCOMPARE(ids(state.buildExportDocument(options)->messages), thirdOfMarch);
        options.scope = ExportScope::all;
        // An all export keeps every message, the undated one too.
        QCOMPARE(ids(state.buildExportDocument(options)->messages), all);

        // An empty selection still gives a document, without messages.
        state.clearMessageSelection();
        options.scope = ExportScope::messageRange;
        // A messageRange scope with nothing selected still yields a document, only an empty one.
        QVERIFY(state.buildExportDocument(options)->messages.isEmpty());
    }

    void inRange_data()
    {
        // Each row gives a message date, an optional start and end, and whether inRange should
        // accept the message.
        QTest::addColumn<std::optional<Instant>>("date");
        QTest::addColumn<std::optional<Instant>>("start");
        QTest::addColumn<std::optional<Instant>>("end");
        QTest::addColumn<bool>("in");
        const std::optional<Instant> none;
        // Only the day of a bound counts, so one time of day serves as both start and end.
        const std::optional<Instant> day = local(2024, 3, 3, 15, 30); // any time of 3 March
        // With no bounds every message passes, with a date or without one; the next rows show that
        // setting either bound makes an undated message fail.
        QTest::addRow("no dates: undated message") << none << none << none << true;
        QTest::addRow("no dates: dated message")
            << std::optional(local(1999, 1, 1, 0, 0)) << none << none << true;
        QTest::addRow("only a start: undated message") << none << day << none << false;
        QTest::addRow("only an end: undated message") << none << none << day << false;
        // The start day counts from its 00:00 inclusive, and the second before it is out.
        QTest::addRow("first moment of the start day")
            << std::optional(local(2024, 3, 3, 0, 0)) << day << day << true;
        QTest::addRow("last second before the start day")
            << std::optional(local(2024, 3, 2, 23, 59, 59)) << day << day << false;
        // The end day counts through 23:59:59; the following midnight is out.
        QTest::addRow("23:59:59 of the end day")
            << std::optional(local(2024, 3, 3, 23, 59, 59)) << day << day << true;
        QTest::addRow("midnight after the end day")
            << std::optional(local(2024, 3, 4, 0, 0)) << day << day << false;
        // A bound on one side only leaves the other side open, however far away the date is.
        QTest::addRow("only a start, long after")
            << std::optional(local(2030, 1, 1, 0, 0)) << day << none << true;
        QTest::addRow("only an end, long before")
            << std::optional(local(1990, 1, 1, 0, 0)) << none << day << true;
        // 10 March 2024: the clocks go forward at 02:00 in New York; the day is still whole.
        QTest::addRow("day of a clock change")
            << std::optional(local(2024, 3, 10, 23, 30)) << std::optional(local(2024, 3, 10, 12, 0))
            << std::optional(local(2024, 3, 10, 1, 0)) << true;
    }

    void inRange()
    {
        QFETCH(std::optional<Instant>, date);
        QFETCH(std::optional<Instant>, start);
        QFETCH(std::optional<Instant>, end);
        QFETCH(bool, in);
        // A default Message with only the date set is enough, since inRange is static and needs no
        // state.
        Message m;
        m.date = date;
        ExportOptions options;
        options.scope = ExportScope::dateRange;
        options.startDate = start;
        options.endDate = end;
        QCOMPARE(AppState::inRange(m, options), in);
    }

    void exportWritesInTheBackground()
    {
        AppState& state = *m_state;
        // Two isExportingChanged signals are expected for one export, as the flag turns on and
        // then off, and one lastExportURLChanged.
        QSignalSpy exporting(&state, &AppState::isExportingChanged);
        QSignalSpy url(&state, &AppState::lastExportURLChanged);
        const QString path = m_library->path(QStringLiteral("out.pdf"));
        // exportPDF returns at once with isExporting already true; the file is written later in
        // the background.
        state.exportPDF(ExportOptions(), path);
        QVERIFY(state.isExporting());
        QTRY_VERIFY_WITH_TIMEOUT(!state.isExporting(), waitMs);
        QCOMPARE(exporting.count(), 2);
        QCOMPARE(url.count(), 1);
        // The last URL is the path exactly as given.
        QCOMPARE(state.lastExportURL(), path);
        QVERIFY(!state.errorMessage());
        const auto pdf = Poppler::Document::load(path);
        QVERIFY(pdf);
        // The cover, the declaration (two pages now that it names both fingerprints at its line
        // height) and the transcript.
        QCOMPARE(pdf->numPages(), 4);
        // Page index 3 is the fourth and last page; finding message 5 there shows the transcript
        // reaches the final message.
        QVERIFY(pdf->page(3)->text(QRectF()).contains("message 5"));

        // A failed write keeps the last URL and says where the PDF could not be made.
        const QString nowhere = m_library->path(QStringLiteral("missing/out.pdf"));
        // The target's folder does not exist, so the write must fail.
        state.exportPDF(ExportOptions(), nowhere);
        QVERIFY(state.isExporting());
        QTRY_VERIFY_WITH_TIMEOUT(!state.isExporting(), waitMs);
        // The error names the full path and the reason; the earlier URL stays, no second URL
        // signal is sent, and no file appears.
        QCOMPARE(state.errorMessage(), "Couldn't create the PDF at " + nowhere + ": its folder does not exist.");
        QCOMPARE(state.lastExportURL(), path);
        QCOMPARE(url.count(), 1);
        QVERIFY(!QFileInfo::exists(nowhere));
    }

    void daysAreCutInTheExportZone_data()
    {
        // An empty zone means this computer's zone, which main sets to the test zone.
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QStringList>("exported");
        // 3 March as picked here (New York); where it begins and ends is taken in the export's zone.
        QTest::addRow("this computer's zone") << "" << QStringList{"message 2", "message 4"};
        QTest::addRow("New York named") << "America/New_York" << QStringList{"message 2", "message 4"};
        // Tokyo's 3 March runs from 2 March 10:00 to 3 March 10:00 in New York.
        QTest::addRow("Tokyo") << "Asia/Tokyo" << QStringList{"message 1", "message 2"};
        // Honolulu's 3 March runs from 3 March 05:00 to 4 March 05:00 in New York.
        QTest::addRow("Honolulu") << "Pacific/Honolulu" << QStringList{"message 4", "message 5"};
    }

    void daysAreCutInTheExportZone()
    {
        QFETCH(QString, zone);
        QFETCH(QStringList, exported);
        ExportOptions options;
        options.scope = ExportScope::dateRange;
        // Start and end are both noon of 3 March in the test zone; the zone option decides where
        // that day begins and ends.
        options.startDate = local(2024, 3, 3, 12, 0);
        options.endDate = local(2024, 3, 3, 12, 0);
        options.timeZone = zone;
        QList<qint64> expected; // in transcript order
        for (const Message& m : m_state->messages()) {
            // Matching on the texts in messages() builds the expected ids in transcript order,
            // whatever order the row lists them in.
            for (const QString& text : exported) {
                if (m.text == text)
                    expected.append(m.id);
            }
        }
        // Each listed text must have matched a message, so a mistyped text cannot pass by
        // shrinking the expectation.
        QCOMPARE(expected.size(), exported.size());
        QCOMPARE(ids(m_state->buildExportDocument(options)->messages), expected);
    }

    void openingAndExportingCheckTheCopyAndKeepAHistory()
    {
        AppState& state = *m_state;
        // Opening a case starts a verification in the background; waiting for its result fixes the
        // order of audit lines before the export.
        QTRY_VERIFY_WITH_TIMEOUT(state.verification() && !state.isVerifying(), waitMs);
        QVERIFY(state.verification()->matches());
        QCOMPARE(state.auditEntries().last().event, "verify");

        const QString path = m_library->path(QStringLiteral("kept.pdf"));
        ExportOptions options;
        options.scope = ExportScope::messageRange;
        // Selecting only message 2, so the messageRange export holds one message out of the
        // conversation's five.
        state.selectMessage(state.messages()[1].id, false);
        options.timeZone = QStringLiteral("Europe/London");
        options.bates.prefix = QStringLiteral("K");
        state.exportPDF(options, path);
        QTRY_VERIFY_WITH_TIMEOUT(!state.isExporting(), waitMs);
        QVERIFY2(!state.errorMessage(), qPrintable(state.errorMessage().value_or(QString())));

        const QList<AuditEntry> entries = state.auditEntries();
        // The state's entries equal what AuditLog reads back from the case directory, so the
        // export line reached the log on disk.
        QCOMPARE(entries, AuditLog(*state.caseDirectory()).entries());
        QStringList events;
        for (const AuditEntry& e : entries)
            events.append(e.event);
        // The import, the verify made on opening, a second verify made by the export itself, and
        // then the export.
        QCOMPARE(events, QStringList({"import", "verify", "verify", "export"}));
        const QJsonObject line = entries.last().fields;
        QCOMPARE(line["destination"].toString(), path);
        QCOMPARE(line["scope"].toString(), "messageRange");
        QCOMPARE(line["messages"].toInt(), 1);
        QCOMPARE(line["conversationMessages"].toInt(), 5);
        QCOMPARE(line["timeZone"].toString(), "Europe/London");
        const int pages = Poppler::Document::load(path)->numPages();
        QCOMPARE(line["pages"].toInt(), pages);
        QCOMPARE(line["batesFirst"].toString(), "K000001");
        // Bates numbers run one per page with the prefix and six zero-padded digits: with four
        // pages the range would be K000001 to K000004.
        QCOMPARE(line["batesLast"].toString(), QStringLiteral("K%1").arg(pages, 6, 10, QChar(u'0')));
        QCOMPARE(line["caseSha256"].toString(), state.record()->sha256);
        // The logged sha256 is the hex SHA-256 of the PDF bytes as written.
        QCOMPARE(line["sha256"].toString(),
                 QString::fromLatin1(QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex()));
        // The state now holds the export's own check, the third entry, not the one from opening.
        QCOMPARE(state.verification()->at, entries[2].at);
    }

    // RSMF files and production folders keep the same record as the PDF: the copy checked first,
    // the export logged with what was written, each file's fingerprint traceable from the log.
    void foldersKeepTheSameRecord_data()
    {
        QTest::addColumn<bool>("production");
        QTest::addRow("RSMF files") << false;
        QTest::addRow("production folder") << true;
    }

    void foldersKeepTheSameRecord()
    {
        QFETCH(bool, production);
        AppState& state = *m_state;
        QTRY_VERIFY_WITH_TIMEOUT(state.verification() && !state.isVerifying(), waitMs);
        const QString path = m_library->path(QStringLiteral("folder"));
        ExportOptions options;
        options.format = ExportFormat::rsmf;
        options.productionFolder = production;
        options.timeZone = QStringLiteral("Asia/Tokyo");
        state.exportPDF(options, path);
        QTRY_VERIFY_WITH_TIMEOUT(!state.isExporting(), waitMs);
        QVERIFY2(!state.errorMessage(), qPrintable(state.errorMessage().value_or(QString())));

        const QList<AuditEntry> entries = AuditLog(*state.caseDirectory()).entries();
        // The same four lines as for a PDF: import, verify on opening, verify by the export,
        // export.
        QCOMPARE(entries.size(), 4);
        QCOMPARE(entries[2].event, "verify");
        QCOMPARE(entries[3].event, "export");
        const QJsonObject line = entries.last().fields;
        // A production folder is logged with format production, although options.format is rsmf.
        QCOMPARE(line["format"].toString(), production ? "production" : "rsmf");
        QCOMPARE(line["destination"].toString(), path);
        QCOMPARE(line["timeZone"].toString(), "Asia/Tokyo");
        QCOMPARE(line["caseSha256"].toString(), state.record()->sha256);
        // The default scope exports all five messages.
        QCOMPARE(line["messages"].toInt(), 5);
        const auto sha = [](const QString& file) {
            return QString::fromLatin1(QCryptographicHash::hash(readFile(file), QCryptographicHash::Sha256).toHex());
        };
        QString rsmfFolder = path;
        if (production) {
            // A production folder is traced through the hash of its SHA256SUMS file; its Bates
            // numbers have no prefix, so twelve pages would end at 000012, and its RSMF files lie
            // in an rsmf subfolder.
            QCOMPARE(line["sha256sumsSha256"].toString(), sha(path + QStringLiteral("/SHA256SUMS")));
            QVERIFY(line["pages"].toInt() > 0);
            QCOMPARE(line["batesLast"].toString(), QStringLiteral("%1").arg(line["pages"].toInt(), 6, 10, QChar(u'0')));
            rsmfFolder += QStringLiteral("/rsmf");
        } else {
            QStringList logged;
            // For plain RSMF each logged file's hash is checked against the bytes on disk, and the
            // logged names must equal the folder's files sorted by name, so no file is left out of
            // the log.
            for (const QJsonValue f : line["files"].toArray()) {
                logged.append(f["name"].toString());
                QCOMPARE(f["sha256"].toString(), sha(path + u'/' + f["name"].toString()));
            }
            QCOMPARE(logged, QDir(path).entryList(QDir::Files, QDir::Name));
            // Five events, one for each exported message.
            QCOMPARE(line["events"].toInt(), 5);
        }

        // Each file states the check this export made, in the export's zone.
        const QString verified = QStringLiteral("Re-hashed ") +
                                 state.verification()->at.toDateTime().toTimeZone(QTimeZone("Asia/Tokyo")).toString(Qt::ISODate);
        // The first file by name in the RSMF folder is checked in strict mode; on failure the
        // report's codes are printed.
        const QString first = rsmfFolder + u'/' + QDir(rsmfFolder).entryList(QDir::Files, QDir::Name).first();
        const RsmfReport report = RsmfValidator::validateFile(first, RsmfValidator::Mode::strict);
        QVERIFY2(report.passed(), qPrintable(report.codes().join(u',')));
        bool stated = false;
        // Searches the custom fields of the manifest's first conversation for a value starting
        // with that statement.
        for (const QJsonValue c : report.manifest["conversations"][0]["custom"].toArray())
            stated = stated || c["value"].toString().startsWith(verified);
        QVERIFY2(stated, qPrintable(verified));
    }

    // A copy changed since its import stops every kind of export before anything is written.
    void aChangedCopyStopsTheExport_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addRow("PDF") << "pdf";
        QTest::addRow("RSMF") << "rsmf";
        QTest::addRow("production folder") << "production";
    }

    void aChangedCopyStopsTheExport()
    {
        QFETCH(QString, format);
        AppState& state = *m_state;
        QTRY_VERIFY_WITH_TIMEOUT(state.verification() && !state.isVerifying(), waitMs);
        // The stored copy of the source inside the case directory, which verification hashes.
        const QString copy = *state.caseDirectory() + u'/' + state.record()->storedFilename;
        QByteArray bytes = readFile(copy);
        // Flipping bit 0x20 of the last byte changes the content but not the size, so only the
        // hash can show the change; the expected new hash is computed from these bytes.
        bytes[bytes.size() - 1] = static_cast<char>(bytes[bytes.size() - 1] ^ 0x20);
        writeFile(copy, bytes);
        const QString now =
            QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());

        const QString path = m_library->path(QStringLiteral("refused.pdf"));
        QSignalSpy url(&state, &AppState::lastExportURLChanged);
        ExportOptions options;
        // A production folder is asked for as an RSMF export with productionFolder set.
        options.format = format == u"pdf" ? ExportFormat::pdf : ExportFormat::rsmf;
        options.productionFolder = format == u"production";
        state.exportPDF(options, path);
        QTRY_VERIFY_WITH_TIMEOUT(!state.isExporting(), waitMs);
        // The error gives both the recorded and the current hash, nothing exists at the path, and
        // the URL never changes.
        QVERIFY(state.errorMessage());
        QVERIFY2(state.errorMessage()->contains("no longer matches"), qPrintable(*state.errorMessage()));
        QVERIFY(state.errorMessage()->contains("Recorded SHA-256: " + state.record()->sha256));
        QVERIFY(state.errorMessage()->contains("SHA-256 now: " + now));
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(url.count(), 0);
        QVERIFY(!state.verification()->matches());
        QCOMPARE(state.verification()->actual, now);
        // The failed check is logged as a verify line with result mismatch, and no export line
        // follows it.
        QCOMPARE(state.auditEntries().last().event, "verify");
        QCOMPARE(state.auditEntries().last().fields["result"].toString(), "mismatch");

        // "Verify now" says the same, and records it again.
        const qsizetype lines = state.auditEntries().size();
        // verifyCase also runs in the background and adds exactly one audit line.
        state.verifyCase();
        QVERIFY(state.isVerifying());
        QTRY_VERIFY_WITH_TIMEOUT(!state.isVerifying(), waitMs);
        QCOMPARE(state.verification()->resultText(), "mismatch");
        QCOMPARE(state.auditEntries().size(), lines + 1);
    }

    // Stored dates that name no day of years 1 to 9999 are printed as such, with the value stored,
    // wherever the window and the PDF show a date: each is a day group of its own, before the days;
    // the cover's and the declaration's date ranges start with the lowest; the transcript line of
    // each message says it. The conversation list's date of a chat holding only such a date too.
    void invalidDatesAreSaid()
    {
        // The lowest qint64 used as a stored date; beforeYearOne is a second raw value outside the
        // range of days.
        constexpr qint64 lowest = std::numeric_limits<qint64>::min();
        constexpr qint64 beforeYearOne = -63'113'904'001;
        Library library;
        library.importCase(library.writeSource(QStringLiteral("dates"), [&](FixtureBuilder& b) {
            const qint64 alex = b.addHandle(handleRow(QStringLiteral("+15551234567")));
            const qint64 sam = b.addHandle(handleRow(QStringLiteral("+15559876543")));
            // Adds one chat with a single participant; each message gets the same raw value as
            // both its date and its read date.
            const auto chatWith = [&](qint64 handle, const QList<std::pair<qint64, QString>>& messages) {
                ChatRow chat;
                chat.participants = {handle};
                const qint64 id = b.addChat(chat);
                for (const auto& [date, text] : messages) {
                    MessageRow m;
                    m.chats = {id};
                    m.handle = handle;
                    m.date = date;
                    m.dateRead = date;
                    m.text = text;
                    b.addMessage(m);
                }
            };
            chatWith(alex, {{appleNanos(local(2024, 3, 4, 9, 30).toDateTime()), "dated"},
                            {beforeYearOne, "before year one"},
                            {lowest, "lowest"}});
            // The second chat holds only the lowest date.
            chatWith(sam, {{lowest, "only lowest"}});
        }));
        AppState state(library.manager());
        state.reopenMostRecent();
        QVERIFY(waitOpened(state));
        // An invalid date is printed with its raw stored value.
        const QString lowestText = QStringLiteral("invalid date (raw value %1)").arg(lowest);
        const QString beforeText = QStringLiteral("invalid date (raw value %1)").arg(beforeYearOne);

        // The chat of only an invalid date lists last, its date said as invalid.
        QCOMPARE(state.conversations().size(), 2);
        // The chat whose only date is invalid lists last, and its short date prints the invalid
        // text.
        QCOMPARE(Format::shortDate().format(*state.conversations().last().lastDate), lowestText);

        // The first conversation is the three-message chat.
        state.selectConversation(state.conversations().first().id);
        QTRY_VERIFY_WITH_TIMEOUT(state.messages().size() == 3 && !state.isLoadingMessages(), waitMs);
        QStringList headings;
        // Each day heading is joined to the text of that day's first message: both invalid dates
        // form their own groups, lowest first, before the real day.
        for (const DayGroup& day : state.messageDays())
            headings.append(Format::dayHeader().format(day.day) + u':' + *day.messages.first().text);
        QCOMPARE(headings, (QStringList{lowestText + ":lowest", beforeText + ":before year one",
                                        "Monday, March 4, 2024:dated"}));

        const QString path = library.path(QStringLiteral("dates.pdf"));
        state.exportPDF(ExportOptions(), path);
        QTRY_VERIFY_WITH_TIMEOUT(!state.isExporting(), waitMs);
        QVERIFY2(!state.errorMessage(), qPrintable(state.errorMessage().value_or(QString())));
        const auto pdf = Poppler::Document::load(path);
        QVERIFY(pdf);
        QStringList pages;
        for (int i = 0; i < pdf->numPages(); ++i)
            pages.append(pdf->page(i)->text(QRectF()).simplified());
        // The cover's date range starts with the lowest invalid date and ends on the real day.
        QVERIFY2(pages.first().contains(lowestText + QStringLiteral(" – Mar 4, 2024")), qPrintable(pages.first()));
        const QString all = pages.join(u' ');
        // The declaration states the same range in words.
        QVERIFY2(all.contains(QStringLiteral("dated ") + lowestText + QStringLiteral(" through Mar 4, 2024")),
                 qPrintable(all));
        // Three short messages fit on one page, so the last page holds the whole transcript.
        const QString& transcript = pages.last(); // three short messages
        QVERIFY2(transcript.contains(lowestText) && transcript.contains(beforeText) &&
                     transcript.contains(QStringLiteral("before year one")),
                 qPrintable(transcript));
        // No false date anywhere: ICU's years of the 64-bit ends are not printed.
        QVERIFY2(!all.contains(QStringLiteral("5838270")) && !all.contains(QStringLiteral("292277")), qPrintable(all));
    }

    void nothingWithoutAConversation()
    {
        AppState& state = *m_state;
        // With no conversation selected nothing can be built.
        state.selectConversation(std::nullopt);
        QVERIFY(!state.buildExportDocument(ExportOptions()));
        QSignalSpy exporting(&state, &AppState::isExportingChanged);
        // The export is ignored: after drain() no exporting signal was sent, no error was set and
        // no file was written.
        state.exportPDF(ExportOptions(), m_library->path(QStringLiteral("out.pdf")));
        drain();
        QCOMPARE(exporting.count(), 0);
        QVERIFY(!state.errorMessage());
        QVERIFY(!QFileInfo::exists(m_library->path(QStringLiteral("out.pdf"))));

        // A state that never opened a case builds nothing, even with a conversation id selected.
        AppState closed(m_library->manager()); // no case open
        closed.selectConversation(1);
        QVERIFY(!closed.buildExportDocument(ExportOptions()));
    }
};

int main(int argc, char** argv)
{
    // The zone is set before the application and any state exist, so every local time and the row
    // for this computer's zone use the test zone.
    setZone(testZone);
    QCoreApplication app(argc, argv);
    TestExport test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_appstate_export.moc"
