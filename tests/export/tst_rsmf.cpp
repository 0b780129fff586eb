// The RSMF export and the production folder: the mail wrapper's pieces (encoded names, the
// quoted-printable body), the zip archive, slicing and file names, a conversation with every message
// kind written and read back, our validator against broken manifests and the format owner's samples,
// the real corpus and the demo library, and the production folder's checksums.

#include "exportfixture.h"

#include "export/mime.h"
#include "export/production.h"
#include "export/rsmf.h"
#include "export/rsmfvalidator.h"
#include "export/zipfile.h"

#include "fixturebuilder.h"
#include "messages/messagestore.h"

#include <QBuffer>
#include <QDirIterator>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <sys/stat.h>

using namespace trovane;
using namespace exporttest;

namespace {

const QTimeZone newYork("America/New_York");

// The parts of a written .rsmf file the tests look into.
struct Opened
{
    QByteArray headerBlock; // up to the first blank line, CRLF kept
    QString plainText;      // the decoded text part
    QJsonObject manifest;
    QStringList entries;
    QByteArray zip;
};

QByteArray between(const QByteArray& text, const QByteArray& after, const QByteArray& before)
{
    const qsizetype start = text.indexOf(after);
    if (start < 0)
        return {};
    const qsizetype from = start + after.size();
    const qsizetype end = text.indexOf(before, from);
    return text.mid(from, end < 0 ? -1 : end - from);
}

Opened open(const QString& path)
{
    const QByteArray bytes = testsupport::readFile(path);
    Opened out;
    out.headerBlock = bytes.left(bytes.indexOf("\r\n\r\n") + 2);
    const QByteArray boundary = between(bytes, "boundary=\"", "\"");
    const QByteArray text =
        between(bytes, "Content-Transfer-Encoding: quoted-printable\r\n\r\n", "\r\n--" + boundary);
    out.plainText = QString::fromUtf8(mime::decodeQuotedPrintable(text)).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QByteArray base64 = between(bytes, "Content-Transfer-Encoding: base64\r\n\r\n", "--" + boundary + "--");
    out.zip = QByteArray::fromBase64(base64);
    const ZipReader reader(out.zip);
    for (const ZipEntry& e : reader.entries())
        out.entries.append(e.name);
    out.manifest = QJsonDocument::fromJson(reader.read(QStringLiteral("rsmf_manifest.json"))).object();
    return out;
}

QString header(const Opened& file, const QByteArray& name)
{
    QByteArray unfolded = file.headerBlock;
    unfolded.replace("\r\n ", " ");
    for (const QByteArray& line : unfolded.split('\n'))
        if (line.startsWith(name + ": "))
            return mime::decodeHeaderText(line.mid(name.size() + 2).trimmed());
    return {};
}

QStringList filesIn(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    return names;
}

QJsonObject eventWithID(const QJsonObject& manifest, const QString& id)
{
    for (const QJsonValue e : manifest.value(QStringLiteral("events")).toArray())
        if (e.toObject().value(QStringLiteral("id")).toString() == id)
            return e.toObject();
    return {};
}

// A manifest that passes every rule, for the broken cases to start from.
QJsonObject goodManifest()
{
    return QJsonDocument::fromJson(R"({
        "version": "2.0.0",
        "participants": [{"id": "owner", "display": "Dana"}, {"id": "+15551234567", "display": "Alex"}],
        "conversations": [{"id": "C1", "platform": "iMessage", "type": "direct",
                           "participants": ["owner", "+15551234567"], "custodian": "owner"}],
        "events": [
            {"id": "m1", "type": "message", "participant": "+15551234567", "conversation": "C1",
             "timestamp": "2024-03-07T10:05:00-05:00", "body": "Hi",
             "attachments": [{"id": "1_a.jpg", "display": "a.jpg", "size": 3}]},
            {"id": "m2", "type": "message", "participant": "owner", "conversation": "C1",
             "timestamp": "2024-03-07T10:06:00-05:00", "body": "Hello", "parent": "m1",
             "reactions": [{"value": "heart", "count": 1, "participants": ["+15551234567"]}]}
        ]})")
        .object();
}

QByteArray zipOf(const QList<std::pair<QString, QByteArray>>& files)
{
    QTemporaryFile file;
    file.open();
    ZipWriter zip(&file, QDateTime(QDate(2024, 3, 7), QTime(10, 0)));
    for (const auto& [name, bytes] : files)
        zip.add(name, bytes);
    zip.finish();
    file.seek(0);
    return file.readAll();
}

QByteArray messageAround(const QByteArray& zip, const QByteArray& headersBefore = "X-RSMF-Version: 2.0.0\r\n",
                         const QByteArray& extraPart = {}, const QByteArray& name = "rsmf.zip")
{
    QByteArray m = headersBefore;
    m += "X-RSMF-EventCount: 2\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n";
    m += "--B\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nbody\r\n";
    m += extraPart;
    m += "--B\r\nContent-Type: application/zip; name=\"" + name + "\"\r\nContent-Disposition: attachment; filename=\"" +
         name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    m += zip.toBase64() + "\r\n--B--\r\n";
    return m;
}

} // namespace

class TestRsmf : public QObject
{
    Q_OBJECT

private:
    Pictures m_pictures;

    // A conversation with every kind of message the reader gives, in a group.
    ExportDocument everyKind() const
    {
        const QString jpeg = m_pictures.jpeg(QStringLiteral("IMG_0001.JPG"), QSize(64, 48));
        const QString heic = m_pictures.heic(QStringLiteral("IMG_0002.HEIC"), QSize(64, 48));
        QList<Message> ms;
        ms.append(message(1, QStringLiteral("Morning 👩‍👩‍👧 café\nsecond line  "), at(0)));
        ms.append(message(2, QStringLiteral("Sent by me"), at(1), true));
        Message reacted = message(3, QStringLiteral("Look"), at(2));
        reacted.reactions = {Reaction{QStringLiteral("❤️"), false, QStringLiteral("bo@example.com")},
                             Reaction{QStringLiteral("❤️"), true, std::nullopt},
                             Reaction{QStringLiteral("👍"), false, QStringLiteral("+15551234567")}};
        reacted.attachments = {attachment(11, jpeg, QStringLiteral("image/jpeg")),
                               attachment(12, heic, QStringLiteral("image/heic")),
                               attachment(13, QStringLiteral("/nowhere/lost.mov"), QStringLiteral("video/quicktime"))};
        ms.append(reacted);
        Message edited = message(4, QStringLiteral("Fixed text"), at(3), true);
        edited.dateEdited = at(4);
        edited.dateRead = at(5);
        ms.append(edited);
        Message unsent = message(5, std::nullopt, at(6), true);
        unsent.dateRetracted = at(7);
        ms.append(unsent);
        ms.append(message(6, std::nullopt, at(8))); // no text, no attachment
        Message system = message(7, QStringLiteral("Bo left the conversation."), at(9));
        system.isSystemMessage = true;
        ms.append(system);
        Message read = message(8, QStringLiteral("Read by me"), at(10), false, QStringLiteral("bo@example.com"));
        read.dateRead = at(11);
        ms.append(read);
        ms.append(message(9, QStringLiteral("Tomorrow"), at(60 * 24)));
        ms.append(message(10, QStringLiteral("No date"), std::nullopt));
        ExportDocument doc = document(ms);
        doc.conversationTitle = QStringLiteral("Zoë, Bo & Alex: «Team»");
        doc.conversationGUID = QStringLiteral("iMessage;+;chat123456");
        doc.isGroup = true;
        doc.participants = {QStringLiteral("+15551234567"), QStringLiteral("bo@example.com")};
        doc.names.insert(QStringLiteral("bo@example.com"), QStringLiteral("Bo Ångström"));
        doc.ownerName = QStringLiteral("Dana Kowalczyk-Żak");
        return doc;
    }

private slots:
    void initTestCase() { qputenv("XDG_RUNTIME_DIR", QDir::tempPath().toUtf8()); }

    void headerNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::addRow("plain") << QStringLiteral("Alex Rivera") << QString();
        QTest::addRow("specials quoted") << QStringLiteral("O'Brien, Pat \"PJ\"") << QStringLiteral("pj@example.com");
        QTest::addRow("accents") << QStringLiteral("Zoë Ångström-Żak") << QString();
        QTest::addRow("long CJK") << QString(40, QChar(0x5c71)) + QStringLiteral("田中太郎") << QString();
        QTest::addRow("emoji sequences") << QStringLiteral("👩‍👩‍👧‍👦 Family 🇫🇷 ") + QString(30, QChar(0x00e9)) << QString();
        QTest::addRow("right to left") << QStringLiteral("نور الهدى") << QString();
    }

    // Every name survives the header: 7-bit, lines within the limit, decoded back exactly.
    void headerNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, address);
        const QByteArray field = mime::foldHeader("To", mime::mailbox(name, address));
        for (const char c : field)
            QVERIFY(static_cast<unsigned char>(c) < 0x80);
        for (const QByteArray& line : field.split('\n'))
            QVERIFY2(line.trimmed().size() <= 78 || !line.trimmed().contains(' '), line.constData());
        QString decoded = mime::decodeHeaderText(field.mid(4).trimmed());
        const QString angle = QStringLiteral(" <") + address + u'>';
        QVERIFY(decoded.endsWith(angle));
        decoded.chop(angle.size());
        if (decoded.startsWith(u'"')) // a quoted ASCII name
            decoded = decoded.mid(1, decoded.size() - 2).replace(QStringLiteral("\\\""), QStringLiteral("\""));
        QCOMPARE(decoded, name);
    }

    void quotedPrintable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addRow("long line") << QString(300, u'x');
        QTest::addRow("blanks before line ends") << QStringLiteral("a  \nb\t\nc ");
        QTest::addRow("equals and controls") << QStringLiteral("1=2 \x01 =3D");
        QTest::addRow("emoji and scripts") << QStringLiteral("👍🏽 مرحبا 你好 ") + QStringLiteral("😀").repeated(100);
        QTest::addRow("CRLF kept as line ends") << QStringLiteral("one\r\ntwo\n");
    }

    void quotedPrintable()
    {
        QFETCH(QString, text);
        const QByteArray utf8 = text.toUtf8();
        const QByteArray encoded = mime::quotedPrintable(utf8);
        for (const QByteArray& line : encoded.split('\n')) {
            QVERIFY(line.size() <= 77); // 76 and the CR
            QVERIFY(!line.endsWith(" \r") && !line.endsWith("\t\r"));
        }
        QByteArray expected = utf8;
        expected.replace("\r\n", "\n");
        QByteArray decoded = mime::decodeQuotedPrintable(encoded);
        decoded.replace("\r\n", "\n");
        QCOMPARE(decoded, expected);
    }

    // Entries come back byte for byte, an outside reader agrees, and damage is caught.
    void zipArchive()
    {
        QByteArray big(3 << 20, Qt::Uninitialized);
        for (qsizetype i = 0; i < big.size(); ++i)
            big[i] = char((i * 7919) >> 5);
        const QString bigPath = m_pictures.write(QStringLiteral("big.bin"), big);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("a.zip")));
        QVERIFY(file.open(QIODevice::ReadWrite));
        {
            ZipWriter zip(&file, QDateTime(QDate(2024, 3, 7), QTime(10, 5, 7)));
            zip.add(QStringLiteral("rsmf_manifest.json"), "{\"a\": 1}");
            zip.add(QStringLiteral("empty"), QByteArray());
            zip.addFile(QStringLiteral("café 👍.bin"), bigPath, ZipWriter::Method::stored);
            zip.addFile(QStringLiteral("deflated.bin"), bigPath, ZipWriter::Method::deflated);
            QVERIFY_THROWS_EXCEPTION(ZipError, zip.add(QStringLiteral("empty"), "again"));
            zip.finish();
        }
        file.close();
        const QByteArray bytes = testsupport::readFile(file.fileName());
        const ZipReader reader(bytes);
        QCOMPARE(reader.entries().size(), 4);
        QCOMPARE(reader.read(QStringLiteral("café 👍.bin")), big);
        QCOMPARE(reader.read(QStringLiteral("deflated.bin")), big);
        QCOMPARE(reader.read(QStringLiteral("empty")), QByteArray());

        if (const QString python = QStandardPaths::findExecutable(QStringLiteral("python3")); !python.isEmpty()) {
            QProcess check;
            check.start(python, {QStringLiteral("-c"),
                                 QStringLiteral("import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                                                "assert z.testzip() is None; print('\\n'.join(z.namelist()))"),
                                 file.fileName()});
            QVERIFY(check.waitForFinished());
            QCOMPARE(check.exitCode(), 0);
            QCOMPARE(QString::fromUtf8(check.readAllStandardOutput()).trimmed().split(u'\n'),
                     (QStringList{QStringLiteral("rsmf_manifest.json"), QStringLiteral("empty"),
                                  QStringLiteral("café 👍.bin"), QStringLiteral("deflated.bin")}));
        }

        QByteArray damaged = bytes;
        damaged[200] = char(damaged[200] ^ 0x40); // inside the stored entry's data
        const ZipReader damagedReader(damaged);
        bool caught = false;
        for (const ZipEntry& e : damagedReader.entries()) {
            try {
                damagedReader.read(e.name);
            } catch (const ZipError&) {
                caught = true;
            }
        }
        QVERIFY(caught);
        QVERIFY_THROWS_EXCEPTION(ZipError, ZipReader(bytes.left(bytes.size() - 10)));
    }

    void slicing_data()
    {
        QTest::addColumn<QList<std::optional<Instant>>>("dates");
        QTest::addColumn<QString>("slicing");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<int>>("counts");
        // at(0) is 10:05 in New York on 7 March; at(14*60) is 00:05 on 8 March there (05:05 UTC).
        QTest::addRow("by day in the zone")
            << QList<std::optional<Instant>>{at(0), at(13 * 60 + 50), at(14 * 60)} << "day" << 10
            << QStringList{"2024-03-07_Alex Rivera.rsmf", "2024-03-08_Alex Rivera.rsmf"} << QList<int>{2, 1};
        QTest::addRow("undated last")
            << QList<std::optional<Instant>>{std::nullopt, at(0)} << "day" << 10
            << QStringList{"2024-03-07_Alex Rivera.rsmf", "undated_Alex Rivera.rsmf"} << QList<int>{1, 1};
        QTest::addRow("whole scope")
            << QList<std::optional<Instant>>{at(0), at(60 * 24 * 3)} << "whole" << 10
            << QStringList{"2024-03-07_to_2024-03-10_Alex Rivera.rsmf"} << QList<int>{2};
        QTest::addRow("parts")
            << QList<std::optional<Instant>>(25, at(0)) << "day" << 10
            << QStringList{"2024-03-07_Alex Rivera_part-01-of-03.rsmf", "2024-03-07_Alex Rivera_part-02-of-03.rsmf",
                           "2024-03-07_Alex Rivera_part-03-of-03.rsmf"}
            << QList<int>{10, 10, 5};
        QTest::addRow("nothing, whole") << QList<std::optional<Instant>>{} << "whole" << 10
                                        << QStringList{"Alex Rivera.rsmf"} << QList<int>{0};
        QTest::addRow("nothing, by day") << QList<std::optional<Instant>>{} << "day" << 10 << QStringList{}
                                         << QList<int>{};
    }

    void slicing()
    {
        QFETCH(QList<std::optional<Instant>>, dates);
        QFETCH(QString, slicing);
        QFETCH(int, limit);
        QFETCH(QStringList, names);
        QFETCH(QList<int>, counts);
        QList<Message> ms;
        for (qsizetype i = 0; i < dates.size(); ++i)
            ms.append(message(i + 1, QStringLiteral("m"), dates[i]));
        const auto slices = RSMFExporter::slices(document(ms), *rsmfSlicingFromRawValue(slicing),
                                                 RSMFExporter::Settings{newYork, limit});
        QStringList gotNames;
        QList<int> gotCounts;
        for (const RsmfSlice& s : slices) {
            gotNames.append(s.fileName);
            gotCounts.append(int(s.indices.size()));
        }
        QCOMPARE(gotNames, names);
        QCOMPARE(gotCounts, counts);
        QStringList sorted = gotNames;
        sorted.sort();
        QCOMPARE(sorted, gotNames); // names sort in date order
    }

    void fileNameStem_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("stem");
        QTest::addRow("separators") << QStringLiteral("A/B: C\\D") << QStringLiteral("A-B- C-D");
        QTest::addRow("control characters") << QStringLiteral("a\nb\tc") << QStringLiteral("a-b-c");
        QTest::addRow("hidden") << QStringLiteral("..secret") << QStringLiteral("secret");
        QTest::addRow("empty") << QString() << QStringLiteral("Messages");
        QTest::addRow("long, cut before a pair")
            << QString(59, u'a') + QStringLiteral("😀xyz") << QString(59, u'a');
    }

    void fileNameStem()
    {
        QFETCH(QString, title);
        QFETCH(QString, stem);
        QCOMPARE(RSMFExporter::fileNameStem(title), stem);
    }

    // Every kind of message written, validated by our strict rules and read back field by field.
    void everyKindOfMessage()
    {
        const ExportDocument doc = everyKind();
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("out"));
        const RSMFExporter::Result result = RSMFExporter::write(doc, folder, RSMFExporter::Settings{newYork, 10'000});
        QCOMPARE(result.events, doc.messages.size());
        QCOMPARE(filesIn(folder),
                 (QStringList{"2024-03-07_Zoë, Bo & Alex- «Team».rsmf", "2024-03-08_Zoë, Bo & Alex- «Team».rsmf",
                              "undated_Zoë, Bo & Alex- «Team».rsmf"}));
        QCOMPARE(filesIn(dir.path()), QStringList()); // no temporary left beside it
        QCOMPARE(result.missingAttachments.size(), 1);
        QVERIFY(result.missingAttachments.first().contains(QStringLiteral("/nowhere/lost.mov")));
        for (const QString& name : filesIn(folder)) {
            const RsmfReport report = RsmfValidator::validateFile(QDir(folder).filePath(name), RsmfValidator::Mode::strict);
            QVERIFY2(report.passed() && report.issues.isEmpty(), qPrintable(name + u' ' + report.codes().join(u',')));
        }

        const Opened day = open(QDir(folder).filePath(filesIn(folder).first()));
        QVERIFY(day.headerBlock.startsWith("X-RSMF-Version: 2.0.0\r\n"));
        QCOMPARE(header(day, "X-RSMF-EventCount"), QStringLiteral("8"));
        QCOMPARE(header(day, "X-RSMF-BeginDate"), QStringLiteral("2024-03-07T10:05:00-05:00"));
        QCOMPARE(header(day, "X-RSMF-EndDate"), QStringLiteral("2024-03-07T10:15:00-05:00"));
        QCOMPARE(header(day, "From"), QStringLiteral("Dana Kowalczyk-Żak <>"));
        QCOMPARE(header(day, "To"), QStringLiteral("Alex Rivera <>, Bo Ångström <bo@example.com>"));
        QVERIFY(header(day, "Subject").startsWith(doc.conversationTitle));

        const QJsonObject conversation = day.manifest.value("conversations").toArray().first().toObject();
        QCOMPARE(conversation.value("id").toString(), doc.conversationGUID);
        QCOMPARE(conversation.value("platform").toString(), QStringLiteral("iMessage"));
        QCOMPARE(conversation.value("type").toString(), QStringLiteral("channel"));
        QCOMPARE(conversation.value("custodian").toString(), QStringLiteral("owner"));
        const QString customs = QString::fromUtf8(QJsonDocument(conversation.value("custom").toArray()).toJson());
        QVERIFY(customs.contains(fingerprint));
        QVERIFY(customs.contains(QStringLiteral("America/New_York")));
        QVERIFY(customs.contains(doc.sourcePath));

        // Bodies exactly as the messages say; ids are the GUIDs; directions.
        const QJsonObject first = eventWithID(day.manifest, QStringLiteral("G1"));
        QCOMPARE(first.value("body").toString(), doc.messages[0].text.value());
        QCOMPARE(first.value("direction").toString(), QStringLiteral("incoming"));
        QCOMPARE(first.value("timestamp").toString(), QStringLiteral("2024-03-07T10:05:00-05:00"));
        QCOMPARE(eventWithID(day.manifest, QStringLiteral("G2")).value("participant").toString(), QStringLiteral("owner"));
        QCOMPARE(eventWithID(day.manifest, QStringLiteral("G2")).value("direction").toString(), QStringLiteral("outgoing"));

        // Reactions grouped by kind, in the order given, with who gave them; attachments; the
        // HEIC's display copy; the missing file.
        const QJsonObject reacted = eventWithID(day.manifest, QStringLiteral("G3"));
        const QJsonArray reactions = reacted.value("reactions").toArray();
        QCOMPARE(reactions.size(), 2);
        QCOMPARE(reactions[0].toObject(), (QJsonObject{{"value", "heart"}, {"count", 2},
                                                       {"participants", QJsonArray{"bo@example.com", "owner"}}}));
        QCOMPARE(reactions[1].toObject(), (QJsonObject{{"value", "thumbsup"}, {"count", 1},
                                                       {"participants", QJsonArray{"+15551234567"}}}));
        QStringList attachmentIDs;
        for (const QJsonValue a : reacted.value("attachments").toArray())
            attachmentIDs.append(a.toObject().value("id").toString());
        QCOMPARE(attachmentIDs, (QStringList{"11_IMG_0001.JPG", "12_IMG_0002.HEIC", "12_IMG_0002.display.jpg"}));
        const ZipReader zip(day.zip);
        QCOMPARE(zip.read("11_IMG_0001.JPG"), testsupport::readFile(m_pictures.path("IMG_0001.JPG")));
        QCOMPARE(zip.read("12_IMG_0002.HEIC"), testsupport::readFile(m_pictures.path("IMG_0002.HEIC")));
        const QImage copy = QImage::fromData(zip.read("12_IMG_0002.display.jpg"), "JPEG");
        QCOMPARE(copy.size(), QSize(64, 48));
        const QString reactedCustom = QString::fromUtf8(QJsonDocument(reacted.value("custom").toArray()).toJson());
        QVERIFY(reactedCustom.contains(QStringLiteral("Missing attachment")));
        QVERIFY(reactedCustom.contains(QStringLiteral("lost.mov")));
        QVERIFY(!day.entries.join(u' ').contains(QStringLiteral("lost")));

        // Edited, read, unsent, empty and system messages.
        const QJsonObject edited = eventWithID(day.manifest, QStringLiteral("G4"));
        QCOMPARE(edited.value("edits").toArray().first().toObject().value("timestamp").toString(),
                 QStringLiteral("2024-03-07T10:09:00-05:00"));
        QVERIFY(!edited.contains("read_receipts")); // a group does not say who read it
        const QJsonObject read = eventWithID(day.manifest, QStringLiteral("G8"));
        QCOMPARE(read.value("read_receipts").toArray().first().toObject(),
                 (QJsonObject{{"participant", "owner"}, {"action", "read"}, {"timestamp", "2024-03-07T10:16:00-05:00"}}));
        const QJsonObject unsent = eventWithID(day.manifest, QStringLiteral("G5"));
        QCOMPARE(unsent.value("deleted").toBool(), true);
        QVERIFY(!unsent.contains("body"));
        const QJsonObject empty = eventWithID(day.manifest, QStringLiteral("G6"));
        QVERIFY(QJsonDocument(empty.value("custom").toArray()).toJson().contains("No text could be recovered"));
        QCOMPARE(eventWithID(day.manifest, QStringLiteral("G7")).value("type").toString(), QStringLiteral("unknown"));

        // The indexed text part lists every event in order, with the message texts as written.
        QString missing;
        QVERIFY2(inOrder(day.plainText, {QStringLiteral("2024-03-07 10:05:00 EST  Alex Rivera: Morning 👩‍👩‍👧 café\nsecond line  "),
                                         QStringLiteral("Dana Kowalczyk-Żak: Sent by me"), QStringLiteral("Attachment: IMG_0002.HEIC"),
                                         QStringLiteral("Fixed text (edited)"), QStringLiteral("(unsent)"), QStringLiteral("(no text)"),
                                         QStringLiteral("Bo Ångström: Read by me")},
                         &missing),
                 qPrintable(missing + QStringLiteral(" in ") + day.plainText));

        const Opened undated = open(QDir(folder).filePath(filesIn(folder).last()));
        QVERIFY(!undated.headerBlock.contains("X-RSMF-BeginDate"));
        QVERIFY(!eventWithID(undated.manifest, QStringLiteral("G10")).contains("timestamp"));
    }

    // Direct conversations: the other party read what the owner sent; the platform follows the service.
    void directConversation()
    {
        Message sent = message(1, QStringLiteral("Sent"), at(0), true);
        sent.dateRead = at(2);
        ExportDocument doc = document({sent});
        doc.conversationGUID = QStringLiteral("SMS;-;+15551234567");
        QTemporaryDir dir;
        RSMFExporter::write(doc, dir.filePath("out"), RSMFExporter::Settings{QTimeZone::utc(), 10});
        const Opened file = open(dir.filePath("out/2024-03-07_Alex Rivera.rsmf"));
        const QJsonObject conversation = file.manifest.value("conversations").toArray().first().toObject();
        QCOMPARE(conversation.value("platform").toString(), QStringLiteral("SMS"));
        QCOMPARE(conversation.value("type").toString(), QStringLiteral("direct"));
        QCOMPARE(eventWithID(file.manifest, "G1").value("read_receipts").toArray().first().toObject().value("participant"),
                 QJsonValue("+15551234567"));
        QCOMPARE(eventWithID(file.manifest, "G1").value("timestamp").toString(), QStringLiteral("2024-03-07T15:05:00+00:00"));
    }

    // 100,000 messages on one day: numbered parts of at most 10,000 events, all valid, none lost.
    void largeDay()
    {
        QList<Message> ms;
        ms.reserve(100'000);
        for (int i = 0; i < 100'000; ++i)
            ms.append(message(i + 1, QStringLiteral("message %1").arg(i), Instant{at(0).unixSeconds + i * 0.5}));
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("out"));
        const RSMFExporter::Result result = RSMFExporter::write(document(ms), folder, RSMFExporter::Settings{newYork, 10'000});
        QCOMPARE(result.files.size(), 10);
        QCOMPARE(result.events, 100'000);
        for (const RSMFExporter::File& f : result.files)
            QCOMPARE(f.events, 10'000);
        QCOMPARE(filesIn(folder).first(), QStringLiteral("2024-03-07_Alex Rivera_part-01-of-10.rsmf"));
        QCOMPARE(filesIn(folder).last(), QStringLiteral("2024-03-07_Alex Rivera_part-10-of-10.rsmf"));
        const RsmfReport last = RsmfValidator::validateFile(QDir(folder).filePath(filesIn(folder).last()),
                                                           RsmfValidator::Mode::strict);
        QVERIFY2(last.passed(), qPrintable(last.codes().join(u',')));
        QCOMPARE(last.manifest.value("events").toArray().last().toObject().value("body").toString(),
                 QStringLiteral("message 99999"));
    }

    // Failures leave nothing behind and never replace what is there.
    void writeFailures()
    {
        QTemporaryDir dir;
        const QString existing = dir.filePath(QStringLiteral("taken"));
        QDir().mkdir(existing);
        testsupport::writeFile(existing + QStringLiteral("/keep.txt"), "keep");
        const ExportDocument doc = document({message(1, QStringLiteral("x"))});
        QVERIFY_THROWS_EXCEPTION(ExportError, RSMFExporter::write(doc, existing));
        QVERIFY_THROWS_EXCEPTION(ExportError, ProductionExporter::write(doc, existing));
        QCOMPARE(testsupport::readFile(existing + QStringLiteral("/keep.txt")), QByteArray("keep"));
        try {
            RSMFExporter::write(doc, dir.filePath(QStringLiteral("missing/out")));
            QFAIL("no error");
        } catch (const ExportError& e) {
            QCOMPARE(e.kind(), ExportError::cannotCreateRSMF);
            QVERIFY(e.description().startsWith(QStringLiteral("Couldn't create the RSMF files at ") + dir.filePath("missing/out")));
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("taken")});
    }

    void brokenManifests_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("ownerPasses"); // warnings only under the owner's rules
        QTest::addRow("participant id a number") << "participants[0].id=5" << "ManifestSchemaViolation" << false;
        QTest::addRow("participant without id") << "participants[1].id=-" << "ManifestSchemaViolation" << false;
        QTest::addRow("no conversations") << "conversations=-" << "ManifestSchemaViolation" << false;
        QTest::addRow("unknown event type") << "events[0].type=\"photo\"" << "ManifestSchemaViolation" << false;
        QTest::addRow("deleted not a flag") << "events[1].deleted=\"yes\"" << "ManifestSchemaViolation" << false;
        QTest::addRow("empty custom value") << "events[0].custom=[{\"name\":\"a\",\"value\":\"\"}]"
                                           << "ManifestSchemaViolation" << false;
        QTest::addRow("not a date") << "events[0].timestamp=\"7 March\"" << "ManifestSchemaViolation" << false;
        QTest::addRow("duplicate event id") << "events[1].id=\"m1\"" << "ManifestDuplicateId" << false;
        QTest::addRow("duplicate participant id") << "participants[1].id=\"owner\"" << "ManifestDuplicateId" << false;
        QTest::addRow("undefined event participant") << "events[0].participant=\"P9\""
                                                     << "ManifestInvalidEventParticipant" << true;
        QTest::addRow("undefined reactor") << "events[1].reactions=[{\"value\":\"heart\",\"participants\":[\"P9\"]}]"
                                           << "ManifestInvalidEventParticipant" << true;
        QTest::addRow("undefined conversation member") << "conversations[0].participants=[\"owner\",\"P9\"]"
                                                       << "ManifestInvalidConversationParticipant" << true;
        QTest::addRow("undefined conversation") << "events[0].conversation=\"C9\""
                                                << "ManifestInvalidEventConversation" << true;
        QTest::addRow("parent names nothing") << "events[1].parent=\"m7\"" << "ManifestInvalidEventParent" << true;
        QTest::addRow("attachment not in the zip") << "events[0].attachments=[{\"id\":\"gone.jpg\"}]"
                                                   << "ManifestMissingAttachment" << true;
        QTest::addRow("avatar not in the zip") << "participants[0].avatar=\"AV1\"" << "ManifestMissingAvatar" << true;
        QTest::addRow("undefined property") << "events[0].attachment=\"1_a.jpg\"" << "ManifestUndefinedProperty" << true;
        QTest::addRow("timestamp without offset") << "events[0].timestamp=\"2024-03-07T10:05:00\""
                                                  << "TimestampWithoutOffset" << true;
    }

    // Each broken manifest, in its zip, is refused for the right reason; under the owner's rules the
    // warnings pass (with warnings), under ours nothing but a clean file passes.
    void brokenManifests()
    {
        QFETCH(QString, change);
        QFETCH(QString, code);
        QFETCH(bool, ownerPasses);
        QJsonObject manifest = goodManifest();
        // "list[i].key=JSON" or "key=JSON"; "-" removes the member.
        const QString path = change.section(u'=', 0, 0);
        const QString value = change.section(u'=', 1);
        const auto parsed = [&] { return QJsonDocument::fromJson("[" + value.toUtf8() + "]").array().first(); };
        if (path.contains(u'[')) {
            const QString list = path.section(u'[', 0, 0);
            const int index = path.section(u'[', 1).section(u']', 0, 0).toInt();
            const QString key = path.section(u'.', 1);
            QJsonArray items = manifest.value(list).toArray();
            QJsonObject item = items[index].toObject();
            if (value == u"-")
                item.remove(key);
            else
                item.insert(key, parsed());
            items[index] = item;
            manifest.insert(list, items);
        } else if (value == u"-") {
            manifest.remove(path);
        } else {
            manifest.insert(path, parsed());
        }
        const QByteArray zip = zipOf({{"1_a.jpg", "abc"}, {"rsmf_manifest.json", QJsonDocument(manifest).toJson()}});
        const RsmfReport owner = RsmfValidator::validateZip(zip);
        const RsmfReport strict = RsmfValidator::validateZip(zip, RsmfValidator::Mode::strict);
        if (code != u"TimestampWithoutOffset")
            QVERIFY2(owner.codes().contains(code), qPrintable(owner.codes().join(u',')));
        QCOMPARE(owner.passed(), ownerPasses);
        QVERIFY2(strict.codes().contains(code), qPrintable(strict.codes().join(u',')));
        QVERIFY(!strict.passed());

        const QByteArray good = zipOf({{"1_a.jpg", "abc"}, {"rsmf_manifest.json", QJsonDocument(goodManifest()).toJson()}});
        QVERIFY(RsmfValidator::validateZip(good, RsmfValidator::Mode::strict).issues.isEmpty());
    }

    void brokenWrappers_data()
    {
        const QByteArray zip = zipOf({{"1_a.jpg", "abc"}, {"rsmf_manifest.json", QJsonDocument(goodManifest()).toJson()}});
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("ownerPasses");
        QTest::addRow("no version header") << messageAround(zip, "From: a <>\r\n") << "MissingVersionHeader" << false;
        QTest::addRow("version header not first")
            << messageAround(zip, "From: a <>\r\nX-RSMF-Version: 2.0.0\r\n") << "VersionHeaderNotFirst" << true;
        QTest::addRow("a second attachment")
            << messageAround(zip, "X-RSMF-Version: 2.0.0\r\n",
                             "--B\r\nContent-Type: image/png; name=\"avatar.png\"\r\nContent-Disposition: attachment; "
                             "filename=\"avatar.png\"\r\nContent-Transfer-Encoding: base64\r\n\r\nAAAA\r\n")
            << "AttachmentCount" << false;
        QTest::addRow("misnamed zip") << messageAround(zip, "X-RSMF-Version: 2.0.0\r\n", {}, "data.zip")
                                      << "AttachmentName" << false;
        QTest::addRow("bad base64") << messageAround("").replace("\r\n\r\n\r\n--B--", "\r\n\r\n@@@@\r\n--B--")
                                    << "AttachmentBase64" << false;
        QTest::addRow("not a zip") << messageAround("plain text, not an archive") << "ZipInvalid" << false;
        QTest::addRow("zip without manifest") << messageAround(zipOf({{"1_a.jpg", "abc"}})) << "ZipMissingManifest"
                                              << false;
        QTest::addRow("event count disagrees")
            << messageAround(zip).replace("X-RSMF-EventCount: 2", "X-RSMF-EventCount: 3") << "HeaderMismatch" << true;
    }

    void brokenWrappers()
    {
        QFETCH(QByteArray, message);
        QFETCH(QString, code);
        QFETCH(bool, ownerPasses);
        const RsmfReport owner = RsmfValidator::validateMessage(message);
        const RsmfReport strict = RsmfValidator::validateMessage(message, RsmfValidator::Mode::strict);
        QVERIFY2(strict.codes().contains(code), qPrintable(strict.codes().join(u',')));
        QCOMPARE(owner.passed(), ownerPasses);
        QVERIFY(!strict.passed());
    }

    // The format owner's samples give the results its validator gives.
    void ownerSamples()
    {
        const auto corpus = testsupport::corpusDir();
        const QString samples = corpus ? *corpus + QStringLiteral("/../rsmf/samples") : QString();
        if (!corpus || !QDir(samples).exists())
            QSKIP("the format owner's RSMF samples (../shared/rsmf beside the checkout) are not here");
        const auto check = [&](const QString& file, bool passes, const QStringList& codes) {
            const RsmfReport report = RsmfValidator::validateFile(samples + u'/' + file);
            QVERIFY2(report.passed() == passes, qPrintable(file + u' ' + report.codes().join(u',')));
            for (const QString& c : codes)
                QVERIFY2(report.codes().contains(c), qPrintable(file + u' ' + report.codes().join(u',')));
        };
        check(QStringLiteral("Sample1/rsmf_manifest.json"), false, {"ManifestSchemaViolation"});
        check(QStringLiteral("Sample2/rsmf.zip"), true, {"ManifestMissingAvatar"});
        QCOMPARE(RsmfValidator::validateFile(samples + "/Sample2/rsmf.zip").codes(), QStringList{"ManifestMissingAvatar"});
        check(QStringLiteral("Sample3/sample.rsmf"), false, {"AttachmentCount"});
        check(QStringLiteral("Sample3/message.eml"), false, {"AttachmentCount"});
        check(QStringLiteral("Sample4/rsmf_manifest.json"), false, {"ManifestSchemaViolation"});

        // Sample 4 once its id is a string: three warnings, as the owner's walkthrough says.
        QByteArray fixed = testsupport::readFile(samples + "/Sample4/rsmf_manifest.json");
        fixed.replace("\"id\": 1,", "\"id\": \"1\",");
        const RsmfReport report = RsmfValidator::validateManifest(fixed);
        QVERIFY(report.passed());
        QStringList codes = report.codes();
        codes.sort();
        QCOMPARE(codes, (QStringList{"ManifestInvalidConversationParticipant", "ManifestInvalidEventParticipant",
                                     "ManifestUndefinedProperty"}));
    }

    // The corpus databases and the demo library: every conversation exported, sliced by day and
    // whole, and every file passes our strict rules.
    void realDatabases_data()
    {
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("attachments");
        QTest::addRow("demo library") << QStringLiteral("demo") << QString();
        if (const auto corpus = testsupport::corpusDir()) {
            QDirIterator it(*corpus + QStringLiteral("/databases"), {QStringLiteral("*.db")}, QDir::Files);
            QStringList found;
            while (it.hasNext())
                found.append(it.next());
            found.sort();
            for (const QString& path : found)
                QTest::addRow("%s", qPrintable(QFileInfo(path).fileName())) << path << QString();
        }
    }

    void realDatabases()
    {
        QFETCH(QString, database);
        QFETCH(QString, attachments);
        QTemporaryDir home;
        if (database == u"demo") {
            testsupport::writeDemoLibrary(home.path());
            database = home.filePath(QStringLiteral("Library/Messages/chat.db"));
            attachments = home.filePath(QStringLiteral("Library/Messages/Attachments"));
        }
        MessageStore store(database);
        const QList<Conversation> conversations = store.fetchConversations();
        qint64 events = 0;
        for (const Conversation& c : conversations) {
            ExportDocument doc = document(store.fetchMessages(c.chatIDs));
            doc.conversationTitle = c.displayName.value_or(c.chatIdentifier);
            doc.conversationGUID = c.guid;
            doc.isGroup = c.isGroup;
            doc.participants = c.participants;
            if (!attachments.isEmpty())
                doc.attachmentsRoot = attachments;
            for (const RsmfSlicing slicing : {RsmfSlicing::day, RsmfSlicing::whole}) {
                doc.options.rsmfSlicing = slicing;
                QTemporaryDir out;
                const QString folder = out.filePath(QStringLiteral("rsmf"));
                const RSMFExporter::Result result = RSMFExporter::write(doc, folder, RSMFExporter::Settings{newYork, 10'000});
                QCOMPARE(result.events, doc.messages.size());
                for (const RSMFExporter::File& f : result.files) {
                    const RsmfReport report =
                        RsmfValidator::validateFile(QDir(folder).filePath(f.name), RsmfValidator::Mode::strict);
                    QVERIFY2(report.passed(), qPrintable(f.name + u' ' + report.codes().join(u',') + u' ' +
                                                         (report.issues.isEmpty() ? QString() : report.issues.first().message)));
                }
            }
            events += doc.messages.size();
        }
        if (QTest::currentDataTag() == QByteArray("demo library"))
            QVERIFY(events > 100);
    }

    // A pipe or a folder where a file should be is listed as missing; nothing waits on the pipe.
    void attachmentsThatAreNotFiles()
    {
        QTemporaryDir dir;
        const QString pipe = dir.filePath(QStringLiteral("pipe.jpg"));
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        Message m = message(1, QStringLiteral("two"));
        m.attachments = {attachment(1, pipe, QStringLiteral("image/jpeg")),
                         attachment(2, dir.path(), QStringLiteral("image/jpeg"))};
        const ExportDocument doc = document({m});
        const RSMFExporter::Result rsmf = RSMFExporter::write(doc, dir.filePath(QStringLiteral("rsmf")), RsmfSettings{newYork, 10});
        QCOMPARE(rsmf.missingAttachments.size(), 2);
        const Opened file = open(dir.filePath(QStringLiteral("rsmf/2024-03-07_Alex Rivera.rsmf")));
        QCOMPARE(file.entries, QStringList{QStringLiteral("rsmf_manifest.json")});
        const ProductionExporter::Result production =
            ProductionExporter::write(doc, dir.filePath(QStringLiteral("production")), RsmfSettings{newYork, 10});
        QCOMPARE(production.missing, 2);
        QCOMPARE(production.attachments, 0);
    }

    // The production folder verifies with sha256sum, and one changed byte makes it fail.
    void productionFolder()
    {
        ExportDocument doc = everyKind();
        doc.options.includeDeclaration = false;
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Production 001"));
        const ProductionExporter::Result result = ProductionExporter::write(doc, folder, RSMFExporter::Settings{newYork, 10'000});
        QCOMPARE(result.rsmfFiles, 3);
        QCOMPARE(result.attachments, 2);
        QCOMPARE(result.missing, 1);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("Production 001")});
        QCOMPARE(testsupport::readFile(folder + "/attachments/ANNEX-0001_IMG_0001.JPG"),
                 testsupport::readFile(m_pictures.path("IMG_0001.JPG")));
        QVERIFY(QFile::exists(folder + "/attachments/ANNEX-0002_IMG_0002.HEIC"));
        QVERIFY(!QFile::exists(folder + "/attachments/ANNEX-0003_lost.mov"));
        QVERIFY(Pdf(folder + QStringLiteral("/Zoë, Bo & Alex- «Team».pdf")).pages() >= 2);

        const QJsonObject manifest = QJsonDocument::fromJson(testsupport::readFile(folder + "/manifest.json")).object();
        QCOMPARE(manifest.value("case").toObject().value("copySHA256").toString(), fingerprint);
        QCOMPARE(manifest.value("timeZone").toString(), QStringLiteral("America/New_York"));
        QCOMPARE(manifest.value("options").toObject().value("rsmfSlicing").toString(), QStringLiteral("day"));
        const QJsonArray annex = manifest.value("attachments").toArray();
        QCOMPARE(annex.size(), 3);
        QCOMPARE(annex[2].toObject().value("annex").toString(), QStringLiteral("ANNEX-0003"));
        QCOMPARE(annex[2].toObject().value("missing").toBool(), true);
        QStringList listed;
        for (const QJsonValue f : manifest.value("files").toArray())
            listed.append(f.toObject().value("path").toString());
        QVERIFY(listed.contains(QStringLiteral("rsmf/2024-03-07_Zoë, Bo & Alex- «Team».rsmf")));
        QCOMPARE(listed.size() + 2, result.files + 1); // manifest.json and SHA256SUMS are not in their own list

        const auto verify = [&] {
            QProcess sums;
            sums.setWorkingDirectory(folder);
            sums.start(QStringLiteral("sha256sum"), {QStringLiteral("-c"), QStringLiteral("--strict"), QStringLiteral("SHA256SUMS")});
            sums.waitForFinished();
            return sums.exitCode();
        };
        if (QStandardPaths::findExecutable(QStringLiteral("sha256sum")).isEmpty())
            QSKIP("sha256sum is not installed");
        QCOMPARE(verify(), 0);
        QCOMPARE(testsupport::readFile(folder + "/SHA256SUMS").count('\n'), result.files);
        QByteArray bytes = testsupport::readFile(folder + "/attachments/ANNEX-0001_IMG_0001.JPG");
        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 1);
        testsupport::writeFile(folder + "/attachments/ANNEX-0001_IMG_0001.JPG", bytes);
        QVERIFY(verify() != 0);
    }
};

QTEST_GUILESS_MAIN(TestRsmf)
#include "tst_rsmf.moc"
