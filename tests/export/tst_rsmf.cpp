// The RSMF export and the production folder: the mail wrapper's pieces (encoded names, the
// quoted-printable body), the zip archive, slicing and file names, a conversation with every message
// kind written and read back, our validator against broken manifests and the format owner's samples,
// the real corpus and the demo library, and the production folder's checksums.

#include "exportfixture.h"

#include "export/custody.h"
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
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <algorithm>
#include <numeric>

#include <sys/stat.h>

using namespace trovane;
using namespace exporttest;

namespace {

// Tests the RSMF writer and the production folder writer from end to end. Helpers in the anonymous
// namespace unpack a written .rsmf mail into its header block, quoted-printable text part, base64
// zip and manifest, and build zips and wrapper messages by hand for the validator. The TestRsmf
// slots are Qt Test cases, most of them data-driven: first the small encoders (header folding,
// quoted-printable, the zip writer and reader), then slicing and file names, then whole exports
// read back through open() and eventWithID(). Validator cases start from goodManifest() or
// messageAround(), break one thing each, and check both the default and the strict mode. newYork
// is the zone most cases pass to inZone().
const QString newYork = QStringLiteral("America/New_York");

// The document's messages with the export's time zone chosen.
ExportDocument inZone(ExportDocument doc, const QString& zone = newYork)
{
    // The document arrives by value, so only the returned copy carries the zone. As the later
    // cases show, every date the exporter writes and every day boundary used for slicing follows
    // this field.
    doc.options.timeZone = zone;
    return doc;
}

// The parts of a written .rsmf file the tests look into.
struct Opened
{
    // Cut at the first blank line. The +2 in open() keeps the CRLF that ends the last header, so
    // header() always sees whole lines.
    QByteArray headerBlock; // up to the first blank line, CRLF kept
    QString plainText;      // the decoded text part
    // Parsed from rsmf_manifest.json inside the zip. It is an empty object when those bytes are
    // not a JSON object.
    QJsonObject manifest;
    // Every zip entry name, in the order the reader lists them. Used to check which attachments
    // were actually packed.
    QStringList entries;
    // The raw archive decoded from base64. Kept so packed attachments can be read and compared
    // byte for byte.
    QByteArray zip;
};

// Returns the bytes after the first occurrence of after, up to the next before. It is empty when
// after is absent and runs to the end when before never follows. Example: in "x boundary=\"B\" y"
// with after = boundary=" (10 bytes), start is 2 and from is 12; the next quote is at 13, giving
// "B".
QByteArray between(const QByteArray& text, const QByteArray& after, const QByteArray& before)
{
    const qsizetype start = text.indexOf(after);
    if (start < 0)
        return {};
    const qsizetype from = start + after.size();
    const qsizetype end = text.indexOf(before, from);
    // A negative length makes mid() run to the end of text. So a missing closing marker keeps
    // everything after the opening one instead of returning nothing.
    return text.mid(from, end < 0 ? -1 : end - from);
}

// Splits a written .rsmf file the way a mail reader would. It relies on the layout the exporter
// produces: one header block, one quoted-printable text part and one base64 zip part, all with
// CRLF line ends.
Opened open(const QString& path)
{
    const QByteArray bytes = testsupport::readFile(path);
    Opened out;
    out.headerBlock = bytes.left(bytes.indexOf("\r\n\r\n") + 2);
    // The first boundary="..." parameter in the file is the outer multipart Content-Type. Its
    // value delimits both parts below.
    const QByteArray boundary = between(bytes, "boundary=\"", "\"");
    // The text part ends at CRLF followed by the next delimiter. The CRLF belongs to the
    // delimiter, so it is not decoded as body text.
    const QByteArray text =
        between(bytes, "Content-Transfer-Encoding: quoted-printable\r\n\r\n", "\r\n--" + boundary);
    // After decoding, CRLF becomes LF so that assertions can compare directly against message
    // texts written with \n.
    out.plainText = QString::fromUtf8(mime::decodeQuotedPrintable(text)).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The base64 runs up to the closing delimiter. QByteArray::fromBase64 in its default mode
    // skips the CR and LF line breaks inside it.
    const QByteArray base64 = between(bytes, "Content-Transfer-Encoding: base64\r\n\r\n", "--" + boundary + "--");
    out.zip = QByteArray::fromBase64(base64);
    // ZipReader throws ZipError on a damaged archive, as zipArchive shows. A broken export
    // therefore fails the calling test here.
    const ZipReader reader(out.zip);
    for (const ZipEntry& e : reader.entries())
        out.entries.append(e.name);
    out.manifest = QJsonDocument::fromJson(reader.read(QStringLiteral("rsmf_manifest.json"))).object();
    return out;
}

// Returns the decoded value of the first header field called name, or an empty string when there
// is none.
QString header(const Opened& file, const QByteArray& name)
{
    QByteArray unfolded = file.headerBlock;
    // Unfolds continuation lines: each CRLF followed by a space becomes a single space, rejoining
    // a long field that mime::foldHeader split.
    unfolded.replace("\r\n ", " ");
    // Splitting on LF leaves a trailing CR on every line. trimmed() removes it from the value
    // before the encoded words are decoded.
    for (const QByteArray& line : unfolded.split('\n'))
        if (line.startsWith(name + ": "))
            return mime::decodeHeaderText(line.mid(name.size() + 2).trimmed());
    return {};
}

QStringList filesIn(const QString& folder)
{
    // Lists regular files only, sorted by name. Hidden files are included so that a leftover
    // temporary file would show up; subfolders such as out are never listed.
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    return names;
}

// The custom fields of a conversation or an event as "name=value", in order.
QStringList customValues(const QJsonObject& object)
{
    QStringList out;
    // A missing custom array gives an empty list. Otherwise each entry's name and value are joined
    // with '=' in manifest order, so tests can compare whole lists or filter by prefix.
    for (const QJsonValue c : object.value(QStringLiteral("custom")).toArray())
        out.append(c.toObject().value(QStringLiteral("name")).toString() + u'=' +
                   c.toObject().value(QStringLiteral("value")).toString());
    return out;
}

QJsonObject eventWithID(const QJsonObject& manifest, const QString& id)
{
    // Linear search by id. An empty object is returned when nothing matches, so later contains()
    // checks on it give false instead of failing.
    for (const QJsonValue e : manifest.value(QStringLiteral("events")).toArray())
        if (e.toObject().value(QStringLiteral("id")).toString() == id)
            return e.toObject();
    return {};
}

// A manifest that passes every rule, for the broken cases to start from.
QJsonObject goodManifest()
{
    // Two participants, one direct conversation and two messages. m1 has an attachment whose id
    // names a zip entry of size 3. m2 has m1 as its parent and a reaction from the second
    // participant. brokenManifests packs a three-byte 1_a.jpg beside this manifest so every
    // reference resolves, and each of its rows changes exactly one member.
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
    // QTemporaryFile::open() opens the file for reading and writing. So after the writer is
    // finished, the same file can be rewound and read back in full.
    QTemporaryFile file;
    file.open();
    // A fixed timestamp makes the archive bytes the same on every run.
    ZipWriter zip(&file, QDateTime(QDate(2024, 3, 7), QTime(10, 0)));
    for (const auto& [name, bytes] : files)
        zip.add(name, bytes);
    // finish() runs before the rewind, so the archive is complete when its bytes are returned.
    zip.finish();
    file.seek(0);
    return file.readAll();
}

// Wraps a zip in a minimal multipart message with boundary B. It contains the given leading
// headers, a fixed event count of 2 (matching goodManifest), a short text part, an optional extra
// part, and the zip as a base64 attachment called name. Each brokenWrappers row varies exactly one
// of these pieces.
QByteArray messageAround(const QByteArray& zip, const QByteArray& headersBefore = "X-RSMF-Version: 2.0.0\r\n",
                         const QByteArray& extraPart = {}, const QByteArray& name = "rsmf.zip")
{
    QByteArray m = headersBefore;
    m += "X-RSMF-EventCount: 2\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n";
    m += "--B\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nbody\r\n";
    m += extraPart;
    m += "--B\r\nContent-Type: application/zip; name=\"" + name + "\"\r\nContent-Disposition: attachment; filename=\"" +
         name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    // The base64 stays on one line. With an empty zip, the part ends in three CRLFs before --B--,
    // which is the spot the bad-base64 row replaces.
    m += zip.toBase64() + "\r\n--B--\r\n";
    return m;
}

} // namespace

// Qt Test runs the private slots in declaration order. Each slot ending in _data feeds rows to the
// slot of the same name without that suffix.
class TestRsmf : public QObject
{
    Q_OBJECT

private:
    // Writes the pictures and raw files the cases attach. Its path() gives their locations back
    // for byte-for-byte comparison with what the exporter packed or copied.
    Pictures m_pictures;

    // A conversation with every kind of message the reader gives, in a group.
    ExportDocument everyKind() const
    {
        // Both pictures are 64 by 48, so the size of the HEIC's JPEG display copy can be checked
        // later.
        const QString jpeg = m_pictures.jpeg(QStringLiteral("IMG_0001.JPG"), QSize(64, 48));
        const QString heic = m_pictures.heic(QStringLiteral("IMG_0002.HEIC"), QSize(64, 48));
        QList<Message> ms;
        // Holds a joined emoji sequence, an accent, a line break and trailing blanks. All of them
        // must come back unchanged in the manifest body and the text part.
        ms.append(message(1, QStringLiteral("Morning 👩‍👩‍👧 café\nsecond line  "), at(0)));
        ms.append(message(2, QStringLiteral("Sent by me"), at(1), true));
        Message reacted = message(3, QStringLiteral("Look"), at(2));
        // Two hearts (one given by the owner, with no sender) and a thumbs-up. The manifest must
        // merge them into two reactions, with counts 2 and 1, in the order given.
        reacted.reactions = {Reaction{QStringLiteral("❤️"), false, QStringLiteral("bo@example.com")},
                             Reaction{QStringLiteral("❤️"), true, std::nullopt},
                             Reaction{QStringLiteral("👍"), false, QStringLiteral("+15551234567")}};
        // A JPEG, a HEIC that also gets a JPEG display copy, and a path with no file. The last
        // becomes the single missing attachment and annex 3.
        reacted.attachments = {attachment(11, jpeg, QStringLiteral("image/jpeg")),
                               attachment(12, heic, QStringLiteral("image/heic")),
                               attachment(13, QStringLiteral("/nowhere/lost.mov"), QStringLiteral("video/quicktime"))};
        ms.append(reacted);
        // Two earlier wordings: the first sent at 10:08, replaced at 10:09, replaced again at 10:09:30.
        Message edited = message(4, QStringLiteral("Fixed text"), at(3), true);
        edited.editHistory = {EditVersion{QStringLiteral("Frist text"), at(3), 0},
                              EditVersion{QStringLiteral("Fixd text"), at(4), 0}};
        // dateEdited is 30 seconds after the second version (10:09:30), and it times the last
        // edit. Delivered is 40 seconds after at(4), giving 10:09:40.
        edited.dateEdited = Instant{at(4).unixSeconds + 30};
        edited.dateDelivered = Instant{at(4).unixSeconds + 40};
        // at(5) is 10:10. In a group, this time and the delivery time become custom fields rather
        // than receipts.
        edited.dateRead = at(5);
        edited.service = QStringLiteral("iMessage");
        ms.append(edited);
        // No text, plus a retraction time. It is expected as a deleted event with no body, with
        // its old wording kept as an edit that has only previous.
        Message unsent = message(5, std::nullopt, at(6), true);
        unsent.dateRetracted = at(7);
        unsent.editHistory = {EditVersion{QStringLiteral("Wrong chat"), at(6), 0}}; // what it said
        ms.append(unsent);
        ms.append(message(6, std::nullopt, at(8))); // no text, no attachment
        // A system message with no group action is expected as type unknown, with its text kept as
        // the body.
        Message system = message(7, QStringLiteral("Bo left the conversation."), at(9));
        system.isSystemMessage = true;
        ms.append(system);
        // Incoming from the member with an address. Its dateRead becomes a read receipt by owner
        // at at(11), which is 10:16.
        Message read = message(8, QStringLiteral("Read by me"), at(10), false, QStringLiteral("bo@example.com"));
        read.dateRead = at(11);
        ms.append(read);
        // Group events: Alex added Bo, Bo left, the owner removed Alex, Bo renamed the group.
        const auto event = [](qint64 id, int minute, std::int64_t itemType, std::int64_t action,
                              const std::optional<QString>& sender, const std::optional<QString>& other = {}) {
            Message m = message(id, std::nullopt, at(minute), !sender, sender);
            m.isSystemMessage = true;
            m.itemType = itemType;
            m.groupActionType = action;
            m.otherHandle = other;
            return m;
        };
        ms.append(event(11, 12, 1, 0, QStringLiteral("+15551234567"), QStringLiteral("bo@example.com")));
        ms.append(event(12, 13, 3, 0, QStringLiteral("bo@example.com")));
        ms.append(event(13, 14, 1, 1, std::nullopt, QStringLiteral("+15551234567")));
        Message renamed = event(14, 15, 2, 0, QStringLiteral("bo@example.com"));
        renamed.groupTitle = QStringLiteral("Trip");
        ms.append(renamed);
        // Replies: to a message of this day, to one of the next day, to one outside the export.
        Message reply = message(15, QStringLiteral("Answer"), at(16));
        // G1 is the id of message 1, which sits in the same day's file. So this reply gets a
        // parent.
        reply.replyToGuid = QStringLiteral("G1");
        ms.append(reply);
        Message lost = message(17, QStringLiteral("About what?"), at(17));
        // G404 matches no message in the export. So only custom fields describe what it answers.
        lost.replyToGuid = QStringLiteral("G404");
        ms.append(lost);
        // An edit history with a wording that cannot be read, and one that is damaged.
        Message kept = message(18, QStringLiteral("Kept"), at(18));
        // A version with no text, plus the unreadable flag. The edit entry keeps only new, and two
        // custom fields state that the history could not be read.
        kept.editHistory = {EditVersion{std::nullopt, at(17), 0}};
        kept.editHistoryUnreadable = true;
        kept.dateEdited = at(19);
        ms.append(kept);
        // A link preview whose words follow the placeholder of its inline attachment.
        Message link = message(19, QStringLiteral("\uFFFCFirst pottery class 🏺"), at(20));
        // The bundle id marks a link preview. The leading U+FFFC placeholder is dropped from the
        // body, and the event is labelled App message=Link.
        link.balloonBundleID = QStringLiteral("com.apple.messages.URLBalloonProvider");
        ms.append(link);
        // A removal that names its own sender is someone leaving.
        ms.append(event(20, 21, 1, 1, QStringLiteral("+15551234567"), QStringLiteral("+15551234567")));
        // at(60 * 24) is one day later, so this message lands in the second day's file.
        ms.append(message(9, QStringLiteral("Tomorrow"), at(60 * 24)));
        Message later = message(16, QStringLiteral("Yes, that"), at(60 * 24 + 1));
        // Answers message 2, which is in the first file. So this reply gets no parent but still
        // quotes it.
        later.replyToGuid = QStringLiteral("G2");
        ms.append(later);
        // No date at all, so it goes last, into the undated file.
        ms.append(message(10, QStringLiteral("No date"), std::nullopt));
        ExportDocument doc = inZone(document(ms));
        // The colon must become a hyphen in file names, as the expected names show. The accent,
        // ampersand and guillemets are kept.
        doc.conversationTitle = QStringLiteral("Zoë, Bo & Alex: «Team»");
        doc.conversationGUID = QStringLiteral("iMessage;+;chat123456");
        doc.isGroup = true;
        doc.participants = {QStringLiteral("+15551234567"), QStringLiteral("bo@example.com")};
        doc.names.insert(QStringLiteral("bo@example.com"), QStringLiteral("Bo Ångström"));
        doc.ownerName = QStringLiteral("Dana Kowalczyk-Żak");
        // Two acquired source files with placeholder 64-character hashes. at(-60) and at(-30) are
        // 09:05 and 09:35 in New York, as the custody fields expect.
        doc.sourceFiles = {SourceFile{QStringLiteral("/Users/dana/Library/Messages/chat.db"), QString(64, u'a'), 4096, at(-60)},
                           SourceFile{QStringLiteral("/Users/dana/Library/Messages/chat.db-wal"), QString(64, u'b'), 512, at(-30)}};
        // Five seconds before exportedAt: verification is expected at 11:04:55 against an export
        // at 11:05:00.
        doc.verifiedAt = Instant{doc.exportedAt.unixSeconds - 5};
        return doc;
    }

private slots:
    // Sets XDG_RUNTIME_DIR to the temporary folder before any case runs, so QStandardPaths runtime
    // lookups have a directory to use.
    void initTestCase() { qputenv("XDG_RUNTIME_DIR", QDir::tempPath().toUtf8()); }

    // The rows cover a quoted ASCII name with an address, accents, long CJK, emoji sequences with
    // a flag, and right-to-left script. Every row but one has an empty address.
    void headerNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::addRow("plain") << QStringLiteral("Alex Rivera") << QString();
        QTest::addRow("specials quoted") << QStringLiteral("O'Brien, Pat \"PJ\"") << QStringLiteral("pj@example.com");
        QTest::addRow("accents") << QStringLiteral("Zoë Ångström-Żak") << QString();
        // Forty-four CJK characters are far too long for one encoded word, so the field must be
        // folded across lines.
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
        // Every byte must be 7-bit, so non-ASCII names can only appear as encoded words.
        for (const char c : field)
            QVERIFY(static_cast<unsigned char>(c) < 0x80);
        for (const QByteArray& line : field.split('\n'))
            QVERIFY2(line.trimmed().size() <= 78 || !line.trimmed().contains(' '), line.constData());
        // mid(4) drops the four bytes "To: " before decoding. Folding whitespace is then collapsed
        // by the decoder and trimmed().
        QString decoded = mime::decodeHeaderText(field.mid(4).trimmed());
        // An empty address still ends the mailbox in " <>". So the name is compared only after
        // that tail is chopped off.
        const QString angle = QStringLiteral(" <") + address + u'>';
        QVERIFY(decoded.endsWith(angle));
        decoded.chop(angle.size());
        // A plain ASCII name with specials arrives quoted. It loses its outer quotes and has \"
        // unescaped, while encoded words decode straight to the name.
        if (decoded.startsWith(u'"')) // a quoted ASCII name
            decoded = decoded.mid(1, decoded.size() - 2).replace(QStringLiteral("\\\""), QStringLiteral("\""));
        QCOMPARE(decoded, name);
    }

    // Each row hits one encoder rule: 76-character soft breaks, whitespace before line ends, '='
    // and control bytes, multi-byte UTF-8, and CRLF in the input.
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
            // Splitting on LF leaves the CR, so a trailing blank shows as " \r". Encoded lines
            // must never end in a space or tab.
            QVERIFY(!line.endsWith(" \r") && !line.endsWith("\t\r"));
        }
        // Both sides are compared with LF line ends, because the encoder may write hard line
        // breaks as CRLF.
        QByteArray expected = utf8;
        expected.replace("\r\n", "\n");
        QByteArray decoded = mime::decodeQuotedPrintable(encoded);
        decoded.replace("\r\n", "\n");
        QCOMPARE(decoded, expected);
    }

    // Entries come back byte for byte, an outside reader agrees, and damage is caught.
    void zipArchive()
    {
        // 3 << 20 gives 3,145,728 bytes of patterned data. The same data is added once stored and
        // once deflated.
        QByteArray big(3 << 20, Qt::Uninitialized);
        for (qsizetype i = 0; i < big.size(); ++i)
            big[i] = char((i * 7919) >> 5);
        const QString bigPath = m_pictures.write(QStringLiteral("big.bin"), big);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("a.zip")));
        QVERIFY(file.open(QIODevice::ReadWrite));
        {
            // The writer is scoped, so it is destroyed before the file is closed and read back.
            ZipWriter zip(&file, QDateTime(QDate(2024, 3, 7), QTime(10, 5, 7)));
            zip.add(QStringLiteral("rsmf_manifest.json"), "{\"a\": 1}");
            zip.add(QStringLiteral("empty"), QByteArray());
            // The stored entry's name has an accent and an emoji, so UTF-8 entry names are tested
            // too.
            zip.addFile(QStringLiteral("café 👍.bin"), bigPath, ZipWriter::Method::stored);
            zip.addFile(QStringLiteral("deflated.bin"), bigPath, ZipWriter::Method::deflated);
            // Adding a second entry called empty throws ZipError. The writer can still finish
            // afterwards, and the duplicate adds nothing.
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

        // When python3 is installed, its zipfile module reads the archive independently. testzip()
        // returns None only when every entry's CRC matches, and namelist() must give the four
        // names in writing order.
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
        // Byte 200 is flipped with 0x40. The comment places it inside the stored entry's data, so
        // reading that entry must throw ZipError.
        damaged[200] = char(damaged[200] ^ 0x40); // inside the stored entry's data
        const ZipReader damagedReader(damaged);
        // Every entry is read and one throw is enough, so the check does not depend on exactly
        // which entry holds byte 200.
        bool caught = false;
        for (const ZipEntry& e : damagedReader.entries()) {
            try {
                damagedReader.read(e.name);
            } catch (const ZipError&) {
                caught = true;
            }
        }
        QVERIFY(caught);
        // Cutting off the last 10 bytes damages the archive's end, so the constructor itself must
        // throw.
        QVERIFY_THROWS_EXCEPTION(ZipError, ZipReader(bytes.left(bytes.size() - 10)));
    }

    void slicing_data()
    {
        // Each row gives the message dates, the slicing raw value, the events limit per file, and
        // the expected names, per-file counts and zone.
        QTest::addColumn<QList<std::optional<Instant>>>("dates");
        QTest::addColumn<QString>("slicing");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<int>>("counts");
        QTest::addColumn<QString>("zone");
        // at(0) is 10:05 in New York on 7 March; at(14*60) is 00:05 on 8 March there (05:05 UTC).
        QTest::addRow("by day in the zone")
            << QList<std::optional<Instant>>{at(0), at(13 * 60 + 50), at(14 * 60)} << "day" << 10
            << QStringList{"2024-03-07_Alex Rivera.rsmf", "2024-03-08_Alex Rivera.rsmf"} << QList<int>{2, 1} << newYork;
        // The same moments are all on 8 March in Tokyo: the export's chosen zone cuts the days.
        QTest::addRow("by day in another zone")
            << QList<std::optional<Instant>>{at(0), at(13 * 60 + 50), at(14 * 60)} << "day" << 10
            << QStringList{"2024-03-08_Alex Rivera.rsmf"} << QList<int>{3} << QStringLiteral("Asia/Tokyo");
        // Undated messages go after every dated day, into a file named undated.
        QTest::addRow("undated last")
            << QList<std::optional<Instant>>{std::nullopt, at(0)} << "day" << 10
            << QStringList{"2024-03-07_Alex Rivera.rsmf", "undated_Alex Rivera.rsmf"} << QList<int>{1, 1} << newYork;
        // Invalid dates get their own invalid-date file, between the dated days and the undated
        // file. The counts are 1, 2 and 1.
        QTest::addRow("invalid dates between the days and the undated")
            << QList<std::optional<Instant>>{std::nullopt, Instant::invalid(-1), at(0), Instant::invalid(-2)} << "day"
            << 10
            << QStringList{"2024-03-07_Alex Rivera.rsmf", "invalid-date_Alex Rivera.rsmf", "undated_Alex Rivera.rsmf"}
            << QList<int>{1, 2, 1} << newYork;
        // Whole slicing names the file by its first and last day. at(60 * 24 * 3) is three days
        // after at(0).
        QTest::addRow("whole scope")
            << QList<std::optional<Instant>>{at(0), at(60 * 24 * 3)} << "whole" << 10
            << QStringList{"2024-03-07_to_2024-03-10_Alex Rivera.rsmf"} << QList<int>{2} << newYork;
        // Twenty-five messages on one day with a limit of 10 split into parts of 10, 10 and 5.
        // Each part is numbered with two digits and the total.
        QTest::addRow("parts")
            << QList<std::optional<Instant>>(25, at(0)) << "day" << 10
            << QStringList{"2024-03-07_Alex Rivera_part-01-of-03.rsmf", "2024-03-07_Alex Rivera_part-02-of-03.rsmf",
                           "2024-03-07_Alex Rivera_part-03-of-03.rsmf"}
            << QList<int>{10, 10, 5} << newYork;
        // The reader puts undated messages first; they still go last, into their own file.
        QTest::addRow("undated first and between")
            << QList<std::optional<Instant>>{std::nullopt, at(0), std::nullopt, at(14 * 60)} << "day" << 10
            << QStringList{"2024-03-07_Alex Rivera.rsmf", "2024-03-08_Alex Rivera.rsmf", "undated_Alex Rivera.rsmf"}
            << QList<int>{1, 1, 2} << newYork;
        // The undated message is set aside first, leaving five dated ones to split 2, 2 and 1
        // under limit 2.
        QTest::addRow("parts of a day with an undated message inside")
            << QList<std::optional<Instant>>{at(0), at(1), at(2), std::nullopt, at(3), at(4)} << "day" << 2
            << QStringList{"2024-03-07_Alex Rivera_part-01-of-03.rsmf", "2024-03-07_Alex Rivera_part-02-of-03.rsmf",
                           "2024-03-07_Alex Rivera_part-03-of-03.rsmf", "undated_Alex Rivera.rsmf"}
            << QList<int>{2, 2, 1, 1} << newYork;
        // Out of time order (a clock turned back over midnight): each day still one file.
        QTest::addRow("a day met again after a later one")
            << QList<std::optional<Instant>>{at(14 * 60), at(0), at(14 * 60 + 1), std::nullopt} << "day" << 10
            << QStringList{"2024-03-07_Alex Rivera.rsmf", "2024-03-08_Alex Rivera.rsmf", "undated_Alex Rivera.rsmf"}
            << QList<int>{1, 2, 1} << newYork;
        // Whole slicing keeps the undated message in the range's parts. With three messages and
        // limit 2, the parts hold 2 and 1.
        QTest::addRow("whole scope, undated and out of order")
            << QList<std::optional<Instant>>{std::nullopt, at(60 * 24 * 3), at(0)} << "whole" << 2
            << QStringList{"2024-03-07_to_2024-03-10_Alex Rivera_part-01-of-02.rsmf",
                           "2024-03-07_to_2024-03-10_Alex Rivera_part-02-of-02.rsmf"}
            << QList<int>{2, 1} << newYork;
        // With no messages, whole slicing still gives one file named by the stem alone, while day
        // slicing gives none.
        QTest::addRow("nothing, whole") << QList<std::optional<Instant>>{} << "whole" << 10
                                        << QStringList{"Alex Rivera.rsmf"} << QList<int>{0} << newYork;
        QTest::addRow("nothing, by day") << QList<std::optional<Instant>>{} << "day" << 10 << QStringList{}
                                         << QList<int>{} << newYork;
    }

    void slicing()
    {
        QFETCH(QList<std::optional<Instant>>, dates);
        QFETCH(QString, slicing);
        QFETCH(int, limit);
        QFETCH(QStringList, names);
        QFETCH(QList<int>, counts);
        QFETCH(QString, zone);
        QList<Message> ms;
        for (qsizetype i = 0; i < dates.size(); ++i)
            ms.append(message(i + 1, QStringLiteral("m"), dates[i]));
        // slices() only plans the files; nothing is written. The optional returned by
        // rsmfSlicingFromRawValue is dereferenced, so every row must use a known raw value.
        const auto slices = RSMFExporter::slices(inZone(document(ms), zone), *rsmfSlicingFromRawValue(slicing),
                                                 RSMFExporter::Settings{limit});
        QStringList gotNames;
        QList<int> gotCounts;
        QList<qsizetype> seen;
        for (const RsmfSlice& s : slices) {
            gotNames.append(s.fileName);
            gotCounts.append(int(s.indices.size()));
            QVERIFY(std::is_sorted(s.indices.cbegin(), s.indices.cend())); // transcript order within a file
            seen += s.indices;
        }
        std::sort(seen.begin(), seen.end());
        QList<qsizetype> everyMessage(dates.size());
        std::iota(everyMessage.begin(), everyMessage.end(), 0);
        QCOMPARE(seen, everyMessage); // each message in exactly one file
        QCOMPARE(gotNames, names);
        QCOMPARE(gotCounts, counts);
        // Sorting must not reorder the names. Date prefixes, invalid-date and undated already sort
        // in the order the slices come, because digits sort before i and i before u.
        QStringList sorted = gotNames;
        sorted.sort();
        QCOMPARE(sorted, gotNames); // names sort in date order
    }

    // Separators and control characters become hyphens, leading dots are dropped, an empty title
    // becomes Messages, and long titles are cut.
    void fileNameStem_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("stem");
        QTest::addRow("separators") << QStringLiteral("A/B: C\\D") << QStringLiteral("A-B- C-D");
        QTest::addRow("control characters") << QStringLiteral("a\nb\tc") << QStringLiteral("a-b-c");
        QTest::addRow("hidden") << QStringLiteral("..secret") << QStringLiteral("secret");
        QTest::addRow("empty") << QString() << QStringLiteral("Messages");
        // Fifty-nine ASCII characters, then an emoji made of a surrogate pair. The stem ends
        // before the pair instead of keeping half of it, so xyz is lost too.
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
        // A limit of 10,000 events keeps each day in a single file.
        const RSMFExporter::Result result = RSMFExporter::write(doc, folder, RSMFExporter::Settings{10'000});
        // Every message becomes exactly one event across all files, so the total equals the number
        // of messages.
        QCOMPARE(result.events, doc.messages.size());
        // Three files: the first day, the next day, and undated. The title's colon became a hyphen
        // in every name.
        QCOMPARE(filesIn(folder),
                 (QStringList{"2024-03-07_Zoë, Bo & Alex- «Team».rsmf", "2024-03-08_Zoë, Bo & Alex- «Team».rsmf",
                              "undated_Zoë, Bo & Alex- «Team».rsmf"}));
        QCOMPARE(filesIn(dir.path()), QStringList()); // no temporary left beside it
        QCOMPARE(result.missingAttachments.size(), 1);
        QVERIFY(result.missingAttachments.first().contains(QStringLiteral("/nowhere/lost.mov")));
        for (const QString& name : filesIn(folder)) {
            // Strict mode must report no issues at all, not merely pass.
            const RsmfReport report = RsmfValidator::validateFile(QDir(folder).filePath(name), RsmfValidator::Mode::strict);
            QVERIFY2(report.passed() && report.issues.isEmpty(), qPrintable(name + u' ' + report.codes().join(u',')));
        }

        const Opened day = open(QDir(folder).filePath(filesIn(folder).first()));
        QVERIFY(day.headerBlock.startsWith("X-RSMF-Version: 2.0.0\r\n"));
        // Seventeen of the twenty messages fall on the first day. The other three are messages 9
        // and 16 (next day) and message 10 (undated).
        QCOMPARE(header(day, "X-RSMF-EventCount"), QStringLiteral("17"));
        QCOMPARE(header(day, "X-RSMF-BeginDate"), QStringLiteral("2024-03-07T10:05:00-05:00"));
        // The last first-day event is at(21), 21 minutes after 10:05, giving 10:26.
        QCOMPARE(header(day, "X-RSMF-EndDate"), QStringLiteral("2024-03-07T10:26:00-05:00"));
        // The owner has no address, so the mailbox ends in an empty <>.
        QCOMPARE(header(day, "From"), QStringLiteral("Dana Kowalczyk-Żak <>"));
        // The other members, in participant order. The member known only by a phone number gets
        // <>, while the other keeps its address.
        QCOMPARE(header(day, "To"), QStringLiteral("Alex Rivera <>, Bo Ångström <bo@example.com>"));
        QVERIFY(header(day, "Subject").startsWith(doc.conversationTitle));

        // The conversation carries the custody facts, each named for what it is, in the export's zone.
        const QJsonObject conversation = day.manifest.value("conversations").toArray().first().toObject();
        QCOMPARE(conversation.value("id").toString(), doc.conversationGUID);
        QCOMPARE(conversation.value("platform").toString(), QStringLiteral("iMessage"));
        // A group is written as type channel; directConversation checks type direct.
        QCOMPARE(conversation.value("type").toString(), QStringLiteral("channel"));
        QCOMPARE(conversation.value("custodian").toString(), QStringLiteral("owner"));
        const QStringList customs = customValues(conversation);
        // Each acquired file is given by base name, hash, size and modified time in the export's
        // zone, in sourceFiles order.
        QCOMPARE(customs.filter(QStringLiteral("Source database SHA-256 (as acquired)=")),
                 (QStringList{"Source database SHA-256 (as acquired)=chat.db: " + QString(64, u'a') +
                                  ", 4096 bytes, modified 2024-03-07T09:05:00-05:00",
                              "Source database SHA-256 (as acquired)=chat.db-wal: " + QString(64, u'b') +
                                  ", 512 bytes, modified 2024-03-07T09:35:00-05:00"}));
        // The hash of the case copy must equal the fixture's fingerprint.
        QVERIFY(customs.contains("Case copy SHA-256 (log folded in)=" + fingerprint));
        QVERIFY(customs.contains("Source database=" + doc.sourcePath));
        // The verified and exported times show New York's summer offset, -04:00, while the
        // messages show the winter -05:00: each offset follows its own date.
        QVERIFY(customs.contains(QStringLiteral("Case copy verified=Re-hashed 2024-04-07T11:04:55-04:00; matches the "
                                                "fingerprint recorded at import")));
        QVERIFY(customs.contains(QStringLiteral("Exported=2024-04-07T11:05:00-04:00")));
        QVERIFY(customs.contains(QStringLiteral("Time zone=") + pdf::timeZoneStatement(doc)));
        // The statement writes the offset with a real minus sign (U+2212), not a hyphen.
        QVERIFY(pdf::timeZoneStatement(doc).startsWith(QStringLiteral("Times are in America/New_York (UTC−05:00")));
        QVERIFY(customs.contains(QStringLiteral("Export scope=Entire conversation")));

        // Bodies exactly as the messages say; ids are the GUIDs; directions.
        const QJsonObject first = eventWithID(day.manifest, QStringLiteral("G1"));
        // The body must match the message text exactly, including the line break and the trailing
        // blanks.
        QCOMPARE(first.value("body").toString(), doc.messages[0].text.value());
        QCOMPARE(first.value("direction").toString(), QStringLiteral("incoming"));
        QCOMPARE(first.value("timestamp").toString(), QStringLiteral("2024-03-07T10:05:00-05:00"));
        // Messages sent by the owner use the participant id owner.
        QCOMPARE(eventWithID(day.manifest, QStringLiteral("G2")).value("participant").toString(), QStringLiteral("owner"));
        QCOMPARE(eventWithID(day.manifest, QStringLiteral("G2")).value("direction").toString(), QStringLiteral("outgoing"));

        // Reactions grouped by kind, in the order given, with who gave them; attachments with the
        // annex numbers and fingerprints the PDF's annex gives them; the HEIC's display copy; the
        // missing file.
        const QJsonObject reacted = eventWithID(day.manifest, QStringLiteral("G3"));
        const QJsonArray reactions = reacted.value("reactions").toArray();
        QCOMPARE(reactions.size(), 2);
        // Emoji are written as names (heart, thumbsup). The owner's heart is listed as owner after
        // the other giver, following the order of the reactions.
        QCOMPARE(reactions[0].toObject(), (QJsonObject{{"value", "heart"}, {"count", 2},
                                                       {"participants", QJsonArray{"bo@example.com", "owner"}}}));
        QCOMPARE(reactions[1].toObject(), (QJsonObject{{"value", "thumbsup"}, {"count", 1},
                                                       {"participants", QJsonArray{"+15551234567"}}}));
        QStringList attachmentIDs;
        for (const QJsonValue a : reacted.value("attachments").toArray())
            attachmentIDs.append(a.toObject().value("id").toString());
        // Ids are the attachment number, an underscore and the file name. The HEIC adds a
        // .display.jpg copy, and the missing file has no id.
        QCOMPARE(attachmentIDs, (QStringList{"11_IMG_0001.JPG", "12_IMG_0002.HEIC", "12_IMG_0002.display.jpg"}));
        const ZipReader zip(day.zip);
        QCOMPARE(zip.read("11_IMG_0001.JPG"), testsupport::readFile(m_pictures.path("IMG_0001.JPG")));
        QCOMPARE(zip.read("12_IMG_0002.HEIC"), testsupport::readFile(m_pictures.path("IMG_0002.HEIC")));
        const QImage copy = QImage::fromData(zip.read("12_IMG_0002.display.jpg"), "JPEG");
        QCOMPARE(copy.size(), QSize(64, 48));
        const QStringList reactedCustom = customValues(reacted);
        // The PDF annex is the reference here: three entries, numbered 1 to 3 across present and
        // missing files alike.
        const QList<pdf::AnnexEntry> annex = pdf::annexEntries(doc);
        QCOMPARE(annex.size(), 3);
        // Only the two present originals get Attachment= fields with annex number and SHA-256. The
        // display copy gets none.
        QCOMPARE(reactedCustom.filter(QStringLiteral("Attachment=")),
                 (QStringList{"Attachment=Annex 1: 11_IMG_0001.JPG, SHA-256 " + annex[0].sha256.value(),
                              "Attachment=Annex 2: 12_IMG_0002.HEIC, SHA-256 " + annex[1].sha256.value()}));
        QCOMPARE(annex[2].number, 3);
        QCOMPARE(reactedCustom.filter(QStringLiteral("Missing attachment=")),
                 QStringList{"Missing attachment=Annex 3: lost.mov (/nowhere/lost.mov): no readable file was found"});
        // No zip entry name mentions lost, so nothing was packed for the missing file.
        QVERIFY(!day.entries.join(u' ').contains(QStringLiteral("lost")));

        // Every earlier wording as an edit, with when it was replaced; delivery and read times in a
        // group, where the database does not say whose they are; the service.
        const QJsonObject edited = eventWithID(day.manifest, QStringLiteral("G4"));
        // Each edit pairs two consecutive wordings. The first goes from the first version to the
        // second, at the second version's time (10:09). The second goes to the current text at
        // dateEdited (10:09:30).
        QCOMPARE(edited.value("edits").toArray(),
                 (QJsonArray{QJsonObject{{"participant", "owner"}, {"timestamp", "2024-03-07T10:09:00-05:00"},
                                         {"previous", "Frist text"}, {"new", "Fixd text"}},
                             QJsonObject{{"participant", "owner"}, {"timestamp", "2024-03-07T10:09:30-05:00"},
                                         {"previous", "Fixd text"}, {"new", "Fixed text"}}}));
        // No receipts here. The same times appear instead as Delivered and Read custom fields,
        // after Service.
        QVERIFY(!edited.contains("read_receipts"));
        QCOMPARE(customValues(edited), (QStringList{"Service=iMessage", "Delivered=2024-03-07T10:09:40-05:00",
                                                    "Read=2024-03-07T10:10:00-05:00"}));
        const QJsonObject kept = eventWithID(day.manifest, QStringLiteral("G18"));
        // The unreadable version yields an edit with new but no previous. It is timed at
        // dateEdited, at(19) or 10:24, with the sender as participant.
        QCOMPARE(kept.value("edits").toArray(),
                 (QJsonArray{QJsonObject{{"participant", "+15551234567"}, {"timestamp", "2024-03-07T10:24:00-05:00"},
                                         {"new", "Kept"}}}));
        QCOMPARE(customValues(kept).size(), 2);
        QVERIFY(customValues(kept)[0].startsWith("Earlier version=Earlier version ("));
        QVERIFY(customValues(kept)[0].endsWith("[could not be read]"));
        QVERIFY(customValues(kept)[1].startsWith("Edit history=The database holds an edit history that could not be read"));
        // dateRead at at(11) becomes a receipt: the owner read it at 10:16.
        const QJsonObject read = eventWithID(day.manifest, QStringLiteral("G8"));
        QCOMPARE(read.value("read_receipts").toArray().first().toObject(),
                 (QJsonObject{{"participant", "owner"}, {"action", "read"}, {"timestamp", "2024-03-07T10:16:00-05:00"}}));
        const QJsonObject unsent = eventWithID(day.manifest, QStringLiteral("G5"));
        // Unsent gives deleted true and no body. The Unsent time is the first custom field, and
        // the old wording becomes an edit with only previous, at the retraction time at(7), which
        // is 10:12.
        QCOMPARE(unsent.value("deleted").toBool(), true);
        QVERIFY(!unsent.contains("body"));
        QCOMPARE(customValues(unsent).first(), QStringLiteral("Unsent=2024-03-07T10:12:00-05:00"));
        QCOMPARE(unsent.value("edits").toArray(),
                 (QJsonArray{QJsonObject{{"participant", "owner"}, {"timestamp", "2024-03-07T10:12:00-05:00"},
                                         {"previous", "Wrong chat"}}}));
        const QJsonObject empty = eventWithID(day.manifest, QStringLiteral("G6"));
        // A message with neither text nor attachment still carries a custom field explaining why
        // it is empty.
        QVERIFY(QJsonDocument(empty.value("custom").toArray()).toJson().contains("No text could be recovered"));
        QCOMPARE(eventWithID(day.manifest, QStringLiteral("G7")).value("type").toString(), QStringLiteral("unknown"));
        QCOMPARE(eventWithID(day.manifest, QStringLiteral("G7")).value("body").toString(), QStringLiteral("Bo left the conversation."));

        // Group events: membership as join and leave with the member as participant, the rest as
        // sentences.
        const auto groupEvent = [&](const char* id) {
            const QJsonObject e = eventWithID(day.manifest, QString::fromLatin1(id));
            return QStringList{e.value("type").toString(), e.value("participant").toString(), e.value("body").toString()} +
                   customValues(e);
        };
        // Membership events name the member acted on as participant. Whoever acted goes into Added
        // by or Removed by, as name and handle, or as owner for the owner.
        QCOMPARE(groupEvent("G11"), (QStringList{"join", "bo@example.com", "Alex Rivera added Bo Ångström",
                                                 "Added by=Alex Rivera (+15551234567)"}));
        QCOMPARE(groupEvent("G12"), (QStringList{"leave", "bo@example.com", "Bo Ångström left the conversation"}));
        QCOMPARE(groupEvent("G13"), (QStringList{"leave", "+15551234567", "Dana Kowalczyk-Żak removed Alex Rivera",
                                                 "Removed by=Dana Kowalczyk-Żak (owner)"}));
        // A removal whose other handle is its own sender reads as leaving, with no Removed by
        // field.
        QCOMPARE(groupEvent("G20"), (QStringList{"leave", "+15551234567", "Alex Rivera left the conversation"}));
        // A rename has no matching event type, so it becomes unknown with a sentence for a body,
        // using curly quotes.
        QCOMPARE(groupEvent("G14"), (QStringList{"unknown", "bo@example.com", "Bo Ångström named the conversation “Trip”"}));

        // Replies: the parent when the original is in the same file, and always what it answers.
        const QJsonObject reply = eventWithID(day.manifest, QStringLiteral("G15"));
        QCOMPARE(reply.value("parent").toString(), QStringLiteral("G1"));
        // The quote is only the first line of the original; its second line is left out.
        QCOMPARE(customValues(reply), (QStringList{"Reply to=Reply to Alex Rivera: Morning 👩‍👩‍👧 café",
                                                   "Reply to message=G1"}));
        const QJsonObject lost = eventWithID(day.manifest, QStringLiteral("G17"));
        QVERIFY(!lost.contains("parent"));
        // The reply to G404 has no parent, a fixed sentence, and the raw GUID it answered.
        QCOMPARE(customValues(lost), (QStringList{"Reply to=Reply to a message not in this export", "Reply to message=G404"}));

        // An app message by kind; the placeholder of its inline attachment is not part of the words.
        const QJsonObject link = eventWithID(day.manifest, QStringLiteral("G19"));
        QCOMPARE(link.value("body").toString(), QStringLiteral("First pottery class 🏺"));
        QCOMPARE(customValues(link), QStringList{"App message=Link"});

        // The indexed text part lists every event in order, with the message texts as written.
        QString missing;
        // inOrder checks that the snippets appear in this order and puts the first absent one in
        // missing. The text starts with the zone statement, writes times with the zone
        // abbreviation and two spaces, and indents reply context by four spaces on the next line.
        QVERIFY2(inOrder(day.plainText, {QStringLiteral("Times are in America/New_York"),
                                         QStringLiteral("2024-03-07 10:05:00 EST  Alex Rivera: Morning 👩‍👩‍👧 café\nsecond line  "),
                                         QStringLiteral("Dana Kowalczyk-Żak: Sent by me"), QStringLiteral("Attachment: IMG_0002.HEIC"),
                                         QStringLiteral("Fixed text (edited)"), QStringLiteral("Earlier version ("),
                                         QStringLiteral("): Frist text"), QStringLiteral("): Fixd text"),
                                         QStringLiteral("(unsent)"), QStringLiteral("[This message was unsent at "),
                                         QStringLiteral("(no text)"), QStringLiteral("Bo Ångström: Read by me"),
                                         QStringLiteral("Alex Rivera added Bo Ångström"),
                                         QStringLiteral("Answer\n    Reply to Alex Rivera: Morning"),
                                         QStringLiteral("Alex Rivera: [Link] First pottery class 🏺")},
                         &missing),
                 qPrintable(missing + QStringLiteral(" in ") + day.plainText));

        // A reply to a message in another file says what it answers, with no parent.
        const Opened next = open(QDir(folder).filePath(filesIn(folder)[1]));
        const QJsonObject later = eventWithID(next.manifest, QStringLiteral("G16"));
        QVERIFY(!later.contains("parent"));
        // G2 is in the first file, so this reply has no parent but still quotes its text.
        QCOMPARE(customValues(later).first(), QStringLiteral("Reply to=Reply to Dana Kowalczyk-Żak: Sent by me"));

        const Opened undated = open(QDir(folder).filePath(filesIn(folder).last()));
        // An undated file has no begin-date header, and its undated event has no timestamp.
        QVERIFY(!undated.headerBlock.contains("X-RSMF-BeginDate"));
        QVERIFY(!eventWithID(undated.manifest, QStringLiteral("G10")).contains("timestamp"));
    }

    // Direct conversations: delivery and reading by the other party as receipts; the platform
    // follows the service. Every time the file writes follows the export's chosen zone.
    void directConversation()
    {
        // An outgoing SMS with delivered, read and edited times and one old version, exported in
        // Tokyo's zone.
        Message sent = message(1, QStringLiteral("Sent"), at(0), true);
        sent.dateDelivered = at(1);
        sent.dateRead = at(2);
        sent.service = QStringLiteral("SMS");
        sent.dateEdited = at(3);
        sent.editHistory = {EditVersion{QStringLiteral("Snet"), at(0), 0}};
        ExportDocument doc = inZone(document({sent}), QStringLiteral("Asia/Tokyo"));
        // The document is not marked as a group here, and the manifest is expected to give type
        // direct.
        doc.conversationGUID = QStringLiteral("SMS;-;+15551234567");
        // One source file, modified a minute before at(0), which adds one more date-time to the
        // manifest.
        doc.sourceFiles = {SourceFile{QStringLiteral("/x/chat.db"), QString(64, u'a'), 1, at(-1)}};
        // verifiedAt equals exportedAt, yet both still appear as separate date-times in the count
        // below.
        doc.verifiedAt = doc.exportedAt;
        QTemporaryDir dir;
        RSMFExporter::write(doc, dir.filePath("out"), RSMFExporter::Settings{10});
        // 15:05 UTC on 7 March is 00:05 on 8 March in Tokyo: the file is named for Tokyo's day.
        const Opened file = open(dir.filePath("out/2024-03-08_Alex Rivera.rsmf"));
        const QJsonObject conversation = file.manifest.value("conversations").toArray().first().toObject();
        QCOMPARE(conversation.value("platform").toString(), QStringLiteral("SMS"));
        QCOMPARE(conversation.value("type").toString(), QStringLiteral("direct"));
        const QJsonObject event = eventWithID(file.manifest, "G1");
        QCOMPARE(event.value("timestamp").toString(), QStringLiteral("2024-03-08T00:05:00+09:00"));
        // In a direct conversation, delivery and reading become receipts by the other party, at
        // 00:06 and 00:07 Tokyo time, rather than custom fields.
        QCOMPARE(event.value("read_receipts").toArray(),
                 (QJsonArray{QJsonObject{{"participant", "+15551234567"}, {"action", "delivered"},
                                         {"timestamp", "2024-03-08T00:06:00+09:00"}},
                             QJsonObject{{"participant", "+15551234567"}, {"action", "read"},
                                         {"timestamp", "2024-03-08T00:07:00+09:00"}}}));
        // Only Service remains as a custom field, because the receipts replaced Delivered and
        // Read.
        QCOMPARE(customValues(event), QStringList{"Service=SMS"});
        QVERIFY(customValues(conversation).contains(QStringLiteral("Time zone=Times are in Asia/Tokyo (UTC+09:00)")));

        // Every date-time anywhere in the manifest and the headers carries Tokyo's offset.
        static const QRegularExpression dateTime(QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d)?"));
        const QString json = QString::fromUtf8(QJsonDocument(file.manifest).toJson(QJsonDocument::Compact));
        int times = 0;
        // times goes up in the loop's increment, so it ends as the number of matches found.
        for (auto it = dateTime.globalMatch(json); it.hasNext(); ++times) {
            const QString found = it.next().captured();
            QVERIFY2(found.endsWith(QStringLiteral("+09:00")), qPrintable(found));
        }
        QCOMPARE(times, 8); // the event, two receipts, the edit; source file, verified, imported, exported
        QCOMPARE(header(file, "X-RSMF-BeginDate"), QStringLiteral("2024-03-08T00:05:00+09:00"));
        // The mail Date header uses the +0900 form, without a colon.
        QVERIFY2(header(file, "Date").endsWith(QStringLiteral("+0900")), qPrintable(header(file, "Date")));
        QVERIFY(file.plainText.contains(QStringLiteral("2024-03-08 00:05:00 ")));

        // A zone the computer does not know is refused with a clear reason; nothing is written.
        doc.options.timeZone = QStringLiteral("Mars/Olympus_Mons");
        try {
            RSMFExporter::write(doc, dir.filePath("mars"), RSMFExporter::Settings{10});
            QFAIL("no error");
        } catch (const ExportError& e) {
            QVERIFY2(e.description().contains(QStringLiteral("the time zone Mars/Olympus_Mons is not known")),
                     qPrintable(e.description()));
        }
        QVERIFY(!QFileInfo::exists(dir.filePath("mars")));
    }

    // A date that is no date has no ISO 8601 form: the event carries no timestamp, its own file is
    // named for it, and custom fields say what the database holds, for the receipts too.
    void invalidDates()
    {
        // An invalid instant carrying the smallest int64 as its raw value. It is printed in full
        // in the expected wording.
        const Instant invalid = Instant::invalid(std::numeric_limits<std::int64_t>::min());
        const QString said = QStringLiteral("invalid date (raw value -9223372036854775808)");
        Message sent = message(1, QStringLiteral("Sent"), invalid, true);
        sent.dateDelivered = invalid;
        sent.dateRead = invalid;
        QTemporaryDir dir;
        // One invalid and one dated message: the dated one goes to the day file, the invalid one
        // to invalid-date.
        RSMFExporter::write(inZone(document({sent, message(2, QStringLiteral("Dated"), at(0))})), dir.filePath("out"),
                            RSMFExporter::Settings{10});
        QCOMPARE(filesIn(dir.filePath("out")),
                 (QStringList{"2024-03-07_Alex Rivera.rsmf", "invalid-date_Alex Rivera.rsmf"}));
        const QString path = dir.filePath("out/invalid-date_Alex Rivera.rsmf");
        const RsmfReport report = RsmfValidator::validateFile(path, RsmfValidator::Mode::strict);
        QVERIFY2(report.passed() && report.issues.isEmpty(), qPrintable(report.codes().join(u',')));
        const Opened file = open(path);
        const QJsonObject event = eventWithID(file.manifest, "G1");
        // Receipts with invalid times are dropped. Custom fields with the same wording replace the
        // Date, Delivered and Read times.
        QVERIFY(!event.contains("timestamp"));
        QVERIFY(!event.contains("read_receipts"));
        QCOMPARE(customValues(event), (QStringList{"Date=" + said, "Delivered=" + said, "Read=" + said}));
        QVERIFY(!file.headerBlock.contains("X-RSMF-BeginDate"));
        // The text part puts the invalid wording where the time would be, followed by the same two
        // spaces before the sender.
        QVERIFY2(file.plainText.contains(said + QStringLiteral("  ")), qPrintable(file.plainText));
    }

    // A case made from a device backup: its source is the backup folder and the device, and the
    // fingerprints are of the backup's files, never called a database's.
    void backupCaseCustody()
    {
        ExportDocument doc = document({message(1, QStringLiteral("Hi"), at(0), false)});
        doc.sourcePath = QStringLiteral("/backups/00008030-001A");
        doc.sourceDevice = QStringLiteral("Dana's iPhone (iPhone 12, iOS 17.4), serial F2LXXXX");
        // A 40-hex-digit file id, stored under a folder named by its first two characters. The
        // custody line names the file by this id.
        const QString fileID = QStringLiteral("3d0d7e5fb2ce288813306e4d4636395e047a3d28");
        doc.sourceFiles = {SourceFile{doc.sourcePath + "/3d/" + fileID, QString(64, u'c'), 8192, at(-5)}};
        QTemporaryDir dir;
        RSMFExporter::write(doc, dir.filePath("out"), RSMFExporter::Settings{10});
        const QStringList files = filesIn(dir.filePath("out"));
        QCOMPARE(files.size(), 1);
        const Opened file = open(QDir(dir.filePath("out")).filePath(files.first()));
        const QStringList customs =
            customValues(file.manifest.value("conversations").toArray().first().toObject());
        // A backup is labelled Source backup and Source device, and no custom field mentions a
        // source database.
        QVERIFY(customs.contains("Source backup=" + doc.sourcePath));
        QVERIFY(customs.contains("Source device=" + *doc.sourceDevice));
        const QStringList acquired = customs.filter(QStringLiteral("(as acquired)="));
        QCOMPARE(acquired.size(), 1);
        QVERIFY2(acquired.first().startsWith("Source backup files SHA-256 (as acquired)=" + fileID + ": " +
                                             QString(64, u'c') + ", 8192 bytes, modified "),
                 qPrintable(acquired.first()));
        QVERIFY(customs.filter(QStringLiteral("Source database")).isEmpty());
    }

    // 100,000 messages on one day: numbered parts of at most 10,000 events, all valid, none lost.
    void largeDay()
    {
        QList<Message> ms;
        ms.reserve(100'000);
        // Half-second spacing keeps all 100,000 on one day: the last is 49,999.5 seconds after
        // 10:05, at about 23:58:19.
        for (int i = 0; i < 100'000; ++i)
            ms.append(message(i + 1, QStringLiteral("message %1").arg(i), Instant{at(0).unixSeconds + i * 0.5}));
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("out"));
        const RSMFExporter::Result result = RSMFExporter::write(inZone(document(ms)), folder, RSMFExporter::Settings{10'000});
        // 100,000 divided by 10,000 gives exactly ten full parts.
        QCOMPARE(result.files.size(), 10);
        QCOMPARE(result.events, 100'000);
        for (const RSMFExporter::File& f : result.files)
            QCOMPARE(f.events, 10'000);
        QCOMPARE(filesIn(folder).first(), QStringLiteral("2024-03-07_Alex Rivera_part-01-of-10.rsmf"));
        QCOMPARE(filesIn(folder).last(), QStringLiteral("2024-03-07_Alex Rivera_part-10-of-10.rsmf"));
        // Only the last part is validated. Its last body must be message 99999, which shows that
        // order and content survived slicing.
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
        // An existing folder with a file in it; both exporters must refuse it as a target.
        QDir().mkdir(existing);
        testsupport::writeFile(existing + QStringLiteral("/keep.txt"), "keep");
        const ExportDocument doc = document({message(1, QStringLiteral("x"))});
        QVERIFY_THROWS_EXCEPTION(ExportError, RSMFExporter::write(doc, existing));
        QVERIFY_THROWS_EXCEPTION(ExportError, ProductionExporter::write(doc, existing));
        // After both refusals, the existing file still holds its original bytes.
        QCOMPARE(testsupport::readFile(existing + QStringLiteral("/keep.txt")), QByteArray("keep"));
        try {
            // The parent folder missing does not exist, so the error kind is cannotCreateRSMF and
            // its description names the target.
            RSMFExporter::write(doc, dir.filePath(QStringLiteral("missing/out")));
            QFAIL("no error");
        } catch (const ExportError& e) {
            QCOMPARE(e.kind(), ExportError::cannotCreateRSMF);
            QVERIFY(e.description().startsWith(QStringLiteral("Couldn't create the RSMF files at ") + dir.filePath("missing/out")));
        }
        // Only taken remains: none of the failed writes left a temporary or partial output.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("taken")});
    }

    // Each row is a path=JSON change to goodManifest, the code it must raise, and whether the
    // default mode still passes. Schema and duplicate errors fail in both modes, while broken
    // references and properties are only warnings by default.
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
        // attachment, singular, is not a defined property of an event.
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
        // Wrapping the value in brackets lets fromJson parse bare scalars such as 5 or "photo",
        // which cannot stand alone as a document.
        const auto parsed = [&] { return QJsonDocument::fromJson("[" + value.toUtf8() + "]").array().first(); };
        if (path.contains(u'[')) {
            const QString list = path.section(u'[', 0, 0);
            // For events[1].deleted this gives list events, index 1 and, on the next line, key
            // deleted.
            const int index = path.section(u'[', 1).section(u']', 0, 0).toInt();
            const QString key = path.section(u'.', 1);
            QJsonArray items = manifest.value(list).toArray();
            QJsonObject item = items[index].toObject();
            if (value == u"-")
                item.remove(key);
            else
                item.insert(key, parsed());
            // QJsonArray and QJsonObject hold values, so the edited item is written back into its
            // array and the array back into the manifest.
            items[index] = item;
            manifest.insert(list, items);
        } else if (value == u"-") {
            manifest.remove(path);
        } else {
            manifest.insert(path, parsed());
        }
        // The zip also holds the three-byte 1_a.jpg, so only the changed member can cause the
        // reported issue.
        const QByteArray zip = zipOf({{"1_a.jpg", "abc"}, {"rsmf_manifest.json", QJsonDocument(manifest).toJson()}});
        const RsmfReport owner = RsmfValidator::validateZip(zip);
        const RsmfReport strict = RsmfValidator::validateZip(zip, RsmfValidator::Mode::strict);
        // For TimestampWithoutOffset the default report's codes are not checked, only its pass
        // result.
        if (code != u"TimestampWithoutOffset")
            QVERIFY2(owner.codes().contains(code), qPrintable(owner.codes().join(u',')));
        QCOMPARE(owner.passed(), ownerPasses);
        QVERIFY2(strict.codes().contains(code), qPrintable(strict.codes().join(u',')));
        QVERIFY(!strict.passed());

        // The untouched manifest must give no issues at all in strict mode, so each row's failure
        // comes from its one change.
        const QByteArray good = zipOf({{"1_a.jpg", "abc"}, {"rsmf_manifest.json", QJsonDocument(goodManifest()).toJson()}});
        QVERIFY(RsmfValidator::validateZip(good, RsmfValidator::Mode::strict).issues.isEmpty());
    }

    void brokenWrappers_data()
    {
        const QByteArray zip = zipOf({{"1_a.jpg", "abc"}, {"rsmf_manifest.json", QJsonDocument(goodManifest()).toJson()}});
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("ownerPasses");
        // Each row alters one piece of the wrapper built by messageAround.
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
        // An empty zip leaves three CRLFs before the closing delimiter. The replacement puts
        // characters that are not base64 there.
        QTest::addRow("bad base64") << messageAround("").replace("\r\n\r\n\r\n--B--", "\r\n\r\n@@@@\r\n--B--")
                                    << "AttachmentBase64" << false;
        // The attachment is the base64 of plain text: it decodes, but the result is not a zip.
        QTest::addRow("not a zip") << messageAround("plain text, not an archive") << "ZipInvalid" << false;
        QTest::addRow("zip without manifest") << messageAround(zipOf({{"1_a.jpg", "abc"}})) << "ZipMissingManifest"
                                              << false;
        // The header claims 3 events against the manifest's 2. By default this is only a warning.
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
        // corpusDir is optional. The samples folder is looked for beside it, and the case is
        // skipped when either is absent.
        if (!corpus || !QDir(samples).exists())
            QSKIP("the format owner's RSMF samples (../shared/rsmf beside the checkout) are not here");
        // Each sample passes or fails as the samples' README states, for the reason it gives.
        const auto check = [&](const QString& file, bool passes, const QStringList& codes, const QString& reason) {
            const RsmfReport report = RsmfValidator::validateFile(samples + u'/' + file);
            QVERIFY2(report.passed() == passes, qPrintable(file + u' ' + report.codes().join(u',')));
            for (const QString& c : codes)
                QVERIFY2(report.codes().contains(c), qPrintable(file + u' ' + report.codes().join(u',')));
            QVERIFY2(std::any_of(report.issues.cbegin(), report.issues.cend(),
                                 [&](const RsmfIssue& issue) { return issue.message.contains(reason); }),
                     qPrintable(file + QStringLiteral(": no issue says ") + reason));
        };
        check(QStringLiteral("Sample1/rsmf_manifest.json"), false, {"ManifestSchemaViolation"},
              QStringLiteral("lacks the required property \"id\""));
        check(QStringLiteral("Sample2/rsmf.zip"), true, {"ManifestMissingAvatar"}, QStringLiteral("\"AV1\" is not in the zip"));
        // Sample2 passes with a warning, and ManifestMissingAvatar is its only code.
        QCOMPARE(RsmfValidator::validateFile(samples + "/Sample2/rsmf.zip").codes(), QStringList{"ManifestMissingAvatar"});
        // The .rsmf and the .eml form of Sample3 both carry two attachments.
        check(QStringLiteral("Sample3/sample.rsmf"), false, {"AttachmentCount"}, QStringLiteral("has 2 attachments"));
        check(QStringLiteral("Sample3/message.eml"), false, {"AttachmentCount"}, QStringLiteral("has 2 attachments"));
        check(QStringLiteral("Sample4/rsmf_manifest.json"), false, {"ManifestSchemaViolation"},
              QStringLiteral("id must be of type string"));

        // Sample 4 once its id is a string: three warnings, as the owner's walkthrough says.
        QByteArray fixed = testsupport::readFile(samples + "/Sample4/rsmf_manifest.json");
        // Turning the numeric id into a string removes the schema error and leaves three warnings
        // under the default mode.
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
        // The demo library row is always present. Corpus databases are added, sorted by path, only
        // when the corpus exists, and named by file name.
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
            // writeDemoLibrary builds a library inside the temporary home. Its database and
            // attachments paths then replace the placeholder value demo.
            testsupport::writeDemoLibrary(home.path());
            database = home.filePath(QStringLiteral("Library/Messages/chat.db"));
            attachments = home.filePath(QStringLiteral("Library/Messages/Attachments"));
        }
        MessageStore store(database);
        const QList<Conversation> conversations = store.fetchConversations();
        qint64 events = 0;
        for (const Conversation& c : conversations) {
            ExportDocument doc = inZone(document(store.fetchMessages(c.chatIDs)));
            // The title falls back to the chat identifier when the conversation has no display
            // name.
            doc.conversationTitle = c.displayName.value_or(c.chatIdentifier);
            doc.conversationGUID = c.guid;
            doc.isGroup = c.isGroup;
            doc.participants = c.participants;
            // Only the demo row sets an attachments root.
            if (!attachments.isEmpty())
                doc.attachmentsRoot = attachments;
            // Each conversation is written twice, by day and whole, into fresh folders. Every file
            // from either run must pass strict validation.
            for (const RsmfSlicing slicing : {RsmfSlicing::day, RsmfSlicing::whole}) {
                doc.options.rsmfSlicing = slicing;
                QTemporaryDir out;
                const QString folder = out.filePath(QStringLiteral("rsmf"));
                const RSMFExporter::Result result = RSMFExporter::write(doc, folder, RSMFExporter::Settings{10'000});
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
        // For the demo row, the library must have produced more than 100 messages in total.
        if (QTest::currentDataTag() == QByteArray("demo library"))
            QVERIFY(events > 100);
    }

    // A pipe or a folder where a file should be is listed as missing; nothing waits on the pipe.
    void attachmentsThatAreNotFiles()
    {
        QTemporaryDir dir;
        const QString pipe = dir.filePath(QStringLiteral("pipe.jpg"));
        // Makes a named pipe with owner read and write permission. Opening it for reading would
        // block until a writer appears.
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        Message m = message(1, QStringLiteral("two"));
        m.attachments = {attachment(1, pipe, QStringLiteral("image/jpeg")),
                         attachment(2, dir.path(), QStringLiteral("image/jpeg"))};
        const ExportDocument doc = inZone(document({m}));
        const RSMFExporter::Result rsmf = RSMFExporter::write(doc, dir.filePath(QStringLiteral("rsmf")), RsmfSettings{10});
        QCOMPARE(rsmf.missingAttachments.size(), 2);
        const Opened file = open(dir.filePath(QStringLiteral("rsmf/2024-03-07_Alex Rivera.rsmf")));
        // The zip holds only the manifest: neither path was packed.
        QCOMPARE(file.entries, QStringList{QStringLiteral("rsmf_manifest.json")});
        const ProductionExporter::Result production =
            ProductionExporter::write(doc, dir.filePath(QStringLiteral("production")), RsmfSettings{10});
        QCOMPARE(production.missing, 2);
        QCOMPARE(production.attachments, 0);
    }

    // Missing files over several days and past the annex count's checkpoints (every 1,024
    // messages): every event names its own annex number, as the PDF's annex numbers them; the result
    // counts them all and names the first hundred.
    void manyMissingAttachments()
    {
        QList<Message> ms;
        int expectedAttachments = 0;
        for (int i = 0; i < 1200; ++i) {
            // Every 400 messages move one day forward (86,400 s), and i adds one second each. So
            // there are three days and three files.
            Message m = message(i + 1, QStringLiteral("m"), Instant{at(0).unixSeconds + (i / 400) * 86'400.0 + i});
            // i divisible by 7 gets two attachments; otherwise i divisible by 5 gets none; the
            // rest get one. So i=0 gets 2, i=5 gets 0, i=35 gets 2 and i=1 gets 1.
            const int count = i % 7 == 0 ? 2 : i % 5 == 0 ? 0 : 1;
            for (int k = 0; k < count; ++k)
                m.attachments.append(attachment(10 * i + k, QStringLiteral("/nowhere/%1-%2.jpg").arg(i).arg(k),
                                                QStringLiteral("image/jpeg")));
            expectedAttachments += count;
            ms.append(m);
        }
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("rsmf"));
        const RSMFExporter::Result result = RSMFExporter::write(inZone(document(ms)), folder, RsmfSettings{10'000});
        QCOMPARE(result.files.size(), 3);
        QCOMPARE(result.missingAttachmentCount, expectedAttachments);
        // The list names only namedMissing paths, while missingAttachmentCount counts all of them.
        QCOMPARE(result.missingAttachments.size(), RSMFExporter::Result::namedMissing);
        QVERIFY(result.missingAttachments.first().contains(QStringLiteral("/nowhere/0-0.jpg")));
        // annex keeps counting across the files in order, so numbering must continue from one file
        // into the next instead of restarting.
        int annex = 0;
        for (const RSMFExporter::File& f : result.files) {
            const QJsonArray events = open(QDir(folder).filePath(f.name)).manifest.value("events").toArray();
            for (const QJsonValue event : events)
                for (const QJsonValue field : event.toObject().value("custom").toArray())
                    if (field.toObject().value("name").toString() == u"Missing attachment")
                        QVERIFY2(field.toObject().value("value").toString().startsWith(QStringLiteral("Annex %1: ").arg(++annex)),
                                 qPrintable(field.toObject().value("value").toString()));
        }
        QCOMPARE(annex, expectedAttachments);
    }

    // The production folder verifies with sha256sum, and one changed byte makes it fail.
    void productionFolder()
    {
        ExportDocument doc = everyKind();
        doc.options.includeDeclaration = false;
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Production 001"));
        const ProductionExporter::Result result = ProductionExporter::write(doc, folder, RSMFExporter::Settings{10'000});
        // Three RSMF files as in everyKindOfMessage, two copied attachments, and one missing.
        QCOMPARE(result.rsmfFiles, 3);
        QCOMPARE(result.attachments, 2);
        QCOMPARE(result.missing, 1);
        // Nothing but the production folder itself is left in the parent.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("Production 001")});
        // Attachments are copied byte for byte, renamed with a four-digit annex prefix.
        QCOMPARE(testsupport::readFile(folder + "/attachments/ANNEX-0001_IMG_0001.JPG"),
                 testsupport::readFile(m_pictures.path("IMG_0001.JPG")));
        QVERIFY(QFile::exists(folder + "/attachments/ANNEX-0002_IMG_0002.HEIC"));
        QVERIFY(!QFile::exists(folder + "/attachments/ANNEX-0003_lost.mov"));
        // The PDF is named by the title with its colon replaced, like the RSMF stem.
        QVERIFY(Pdf(folder + QStringLiteral("/Zoë, Bo & Alex- «Team».pdf")).pages() >= 2);

        // The custody facts, each named for what it is, and every time in the export's zone.
        const QJsonObject manifest = QJsonDocument::fromJson(testsupport::readFile(folder + "/manifest.json")).object();
        const QJsonObject custody = manifest.value("case").toObject();
        QCOMPARE(custody.value("caseCopySHA256").toString(), fingerprint);
        QCOMPARE(custody.value("sourceFilesAsAcquired").toArray().size(), 2);
        // Each acquired source file gives path, hash, size and modified time in the export's zone.
        QCOMPARE(custody.value("sourceFilesAsAcquired").toArray()[1].toObject(),
                 (QJsonObject{{"path", "/Users/dana/Library/Messages/chat.db-wal"}, {"sha256", QString(64, u'b')},
                              {"size", 512}, {"modifiedAt", "2024-03-07T09:35:00-05:00"}}));
        QCOMPARE(custody.value("caseCopyVerifiedAt").toString(), QStringLiteral("2024-04-07T11:04:55-04:00"));
        QCOMPARE(manifest.value("exportedAt").toString(), QStringLiteral("2024-04-07T11:05:00-04:00"));
        QCOMPARE(manifest.value("timeZone").toString(), QStringLiteral("America/New_York"));
        QCOMPARE(manifest.value("timeZoneStatement").toString(), pdf::timeZoneStatement(doc));
        QCOMPARE(manifest.value("options").toObject().value("rsmfSlicing").toString(), QStringLiteral("day"));
        QCOMPARE(manifest.value("options").toObject().value("timeZone").toString(), QStringLiteral("America/New_York"));

        // The attachments under the PDF annex's numbers, with its fingerprints and its reasons.
        const QJsonArray annex = manifest.value("attachments").toArray();
        const QList<pdf::AnnexEntry> pdfAnnex = pdf::annexEntries(doc);
        QCOMPARE(annex.size(), pdfAnnex.size());
        for (qsizetype i = 0; i < annex.size(); ++i) {
            const QJsonObject entry = annex[i].toObject();
            QCOMPARE(entry.value("annex").toInt(), pdfAnnex[i].number);
            QCOMPARE(entry.value("sha256").toString(), pdfAnnex[i].sha256.value_or(QString()));
        }
        QCOMPARE(annex[0].toObject().value("file").toString(), QStringLiteral("attachments/ANNEX-0001_IMG_0001.JPG"));
        QCOMPARE(annex[2].toObject().value("missing").toBool(), true);
        QCOMPARE(annex[2].toObject().value("absence").toString(), pdfAnnex[2].absence);
        QStringList listed;
        for (const QJsonValue f : manifest.value("files").toArray())
            listed.append(f.toObject().value("path").toString());
        QVERIFY(listed.contains(QStringLiteral("rsmf/2024-03-07_Zoë, Bo & Alex- «Team».rsmf")));
        QCOMPARE(listed.size() + 2, result.files + 1); // manifest.json and SHA256SUMS are not in their own list

        // Runs sha256sum -c --strict inside the folder. Exit code 0 requires every listed file to
        // exist and match, and every line to be well formed.
        const auto verify = [&] {
            QProcess sums;
            sums.setWorkingDirectory(folder);
            sums.start(QStringLiteral("sha256sum"), {QStringLiteral("-c"), QStringLiteral("--strict"), QStringLiteral("SHA256SUMS")});
            sums.waitForFinished();
            return sums.exitCode();
        };
        // The skip comes after the other checks, so they still run where sha256sum is not
        // installed.
        if (QStandardPaths::findExecutable(QStringLiteral("sha256sum")).isEmpty())
            QSKIP("sha256sum is not installed");
        QCOMPARE(verify(), 0);
        // SHA256SUMS has one line per counted file, that is the listed files plus manifest.json,
        // as the equation above implies.
        QCOMPARE(testsupport::readFile(folder + "/SHA256SUMS").count('\n'), result.files);
        QByteArray bytes = testsupport::readFile(folder + "/attachments/ANNEX-0001_IMG_0001.JPG");
        // Flipping the lowest bit of the middle byte changes the file's hash, so the check must
        // now fail.
        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 1);
        testsupport::writeFile(folder + "/attachments/ANNEX-0001_IMG_0001.JPG", bytes);
        QVERIFY(verify() != 0);
    }
};

// Generates main() with a QCoreApplication rather than a GUI application, then runs every slot.
QTEST_GUILESS_MAIN(TestRsmf)
#include "tst_rsmf.moc"
