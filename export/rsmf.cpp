// The RSMF writer, in the order it works: cut the document's messages into slices (one file each),
// then per slice build the manifest event by event while the attachment files go into a temporary
// zip, add the manifest to the zip, and wrap the zip into the mail message.
//
// Each field of an event comes from one small function over the Message (kindOf, reactionsOf,
// editsOf, receiptsOf, parentOf), so that richer records fill the manifest in one place.

#include "rsmf.h"

#include "exportfolder.h"
#include "imagesource.h"
#include "mime.h"
#include "zipfile.h"

#include "messages/attachmentresolver.h"
#include "trovane/version.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryFile>

#include <map>
#include <stdexcept>

namespace trovane {

namespace {

const QString ownerID = QStringLiteral("owner");
const QString unknownID = QStringLiteral("unknown");
constexpr int displayCopyMaxSide = 2048;

[[noreturn]] void fail(const QString& reason)
{
    throw std::runtime_error(reason.toStdString());
}

QJsonObject custom(const QString& name, const QString& value)
{
    return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("value"), value}};
}

QString dayKey(const Message& message, const QTimeZone& zone)
{
    if (!message.date)
        return QStringLiteral("undated");
    return message.date->toDateTime().toTimeZone(zone).date().toString(Qt::ISODate);
}

} // namespace

QString RSMFExporter::zoneName(const QTimeZone& zone)
{
    const QString id = QString::fromUtf8(zone.id());
    if (!id.isEmpty())
        return id;
    const QString iso = QDateTime::currentDateTimeUtc().toTimeZone(zone).toString(Qt::ISODate);
    return QStringLiteral("UTC") + iso.mid(19);
}

namespace {

QString zeroPadded(int n, int width)
{
    return QStringLiteral("%1").arg(n, width, 10, QLatin1Char('0'));
}

// ---- The fields of one event ------------------------------------------------------------------

// The RSMF event type of a message. Group membership changes become join and leave once the
// reader tells them apart; every other event of the chat is "unknown" with its text as body.
QString kindOf(const Message& message)
{
    return message.isSystemMessage ? QStringLiteral("unknown") : QStringLiteral("message");
}

// Tapbacks by the names review platforms draw; any other reaction keeps its emoji.
QString reactionValue(const QString& emoji)
{
    static const std::pair<const char*, const char*> names[] = {
        {"❤️", "heart"}, {"👍", "thumbsup"}, {"👎", "thumbsdown"},
        {"😂", "laughing"}, {"‼️", "bangbang"}, {"❓", "question"},
    };
    for (const auto& [e, name] : names)
        if (emoji == QString::fromUtf8(e))
            return QString::fromLatin1(name);
    return emoji.isEmpty() ? QStringLiteral("reaction") : emoji;
}

QString senderID(const Message& message)
{
    if (message.isFromMe)
        return ownerID;
    return message.sender && !message.sender->isEmpty() ? *message.sender : unknownID;
}

QString reactorID(const Reaction& reaction)
{
    if (reaction.fromMe)
        return ownerID;
    return reaction.sender && !reaction.sender->isEmpty() ? *reaction.sender : unknownID;
}

// Standing reactions: one entry per kind, in the order first given, with the people who gave it in
// the reader's order (the order they were given in).
QJsonArray reactionsOf(const Message& message)
{
    QStringList values;
    QHash<QString, QStringList> who;
    for (const Reaction& reaction : message.reactions) {
        const QString value = reactionValue(reaction.emoji);
        if (!values.contains(value))
            values.append(value);
        QStringList& people = who[value];
        if (!people.contains(reactorID(reaction)))
            people.append(reactorID(reaction));
    }
    QJsonArray out;
    for (const QString& value : values)
        out.append(QJsonObject{{QStringLiteral("value"), value},
                               {QStringLiteral("count"), int(who.value(value).size())},
                               {QStringLiteral("participants"), QJsonArray::fromStringList(who.value(value))}});
    return out;
}

// The reader knows when a message was last edited, not its earlier texts: one edit, by the sender,
// at that time.
QJsonArray editsOf(const Message& message, const QTimeZone& zone)
{
    QJsonArray out;
    if (message.dateEdited)
        out.append(QJsonObject{{QStringLiteral("participant"), senderID(message)},
                               {QStringLiteral("timestamp"), RSMFExporter::timestamp(*message.dateEdited, zone)}});
    return out;
}

// When a message was read: by the account holder for one received; by the other party for one
// sent in a direct conversation (in a group the database does not say who read it).
QJsonArray receiptsOf(const Message& message, const ExportDocument& document, const QTimeZone& zone)
{
    QJsonArray out;
    if (!message.dateRead)
        return out;
    QString reader;
    if (!message.isFromMe)
        reader = ownerID;
    else if (!document.isGroup && document.participants.size() == 1)
        reader = document.participants.first();
    if (reader.isEmpty())
        return out;
    out.append(QJsonObject{{QStringLiteral("participant"), reader},
                           {QStringLiteral("action"), QStringLiteral("read")},
                           {QStringLiteral("timestamp"), RSMFExporter::timestamp(*message.dateRead, zone)}});
    return out;
}

// The message a reply answers (its GUID), when the reader provides it.
std::optional<QString> parentOf(const Message&)
{
    return std::nullopt;
}

// ---- Attachments --------------------------------------------------------------------------------

using exportfolder::safeFileName;

bool isHeic(const Attachment& attachment, const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == u"heic" || suffix == u"heif" || attachment.mimeType.value_or(QString()).toLower() == u"image/heic" ||
           attachment.uti.value_or(QString()) == u"public.heic";
}

bool compressed(const Attachment& attachment, const QString& path)
{
    const QString mime = attachment.mimeType.value_or(QString());
    if (mime.startsWith(u"image/") || mime.startsWith(u"video/") || mime.startsWith(u"audio/"))
        return true;
    static const QStringList suffixes{"jpg", "jpeg", "heic", "heif", "png", "gif", "webp", "mp4", "mov",
                                      "m4a", "caf", "amr", "zip", "gz", "pdf", "pluginpayloadattachment"};
    return suffixes.contains(QFileInfo(path).suffix().toLower());
}

QByteArray displayCopy(const QString& path)
{
    const auto source = ImageSource::open(path);
    if (!source)
        return {};
    const QImage picture = source->decode(displayCopyMaxSide);
    if (picture.isNull())
        return {};
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(85);
    if (!writer.write(picture.convertToFormat(QImage::Format_RGB32)))
        return {};
    return jpeg;
}

// ---- One file -----------------------------------------------------------------------------------

struct Participants
{
    QStringList ids; // owner first, then the conversation's handles, then anyone else met
    QHash<QString, int> rank;
    void add(const QString& id)
    {
        if (rank.contains(id))
            return;
        rank.insert(id, int(ids.size()));
        ids.append(id);
    }
};

class SliceWriter
{
public:
    SliceWriter(const ExportDocument& document, const RsmfSlice& slice, const RSMFExporter::Settings& settings)
        : m_document(document), m_slice(slice), m_zone(settings.timeZone)
    {
    }

    RSMFExporter::File write(const QString& folder, QStringList& missing);

private:
    QJsonObject event(const Message& message, ZipWriter& zip, QStringList& missing);
    QJsonObject manifest(const QJsonArray& events) const;
    QByteArray plainText() const;
    QString displayOf(const QString& id) const;
    QByteArray headers(qint64 events) const;

    const ExportDocument& m_document;
    const RsmfSlice& m_slice;
    QTimeZone m_zone;
    Participants m_participants;
    QSet<QString> m_eventIDs;
    QHash<std::int64_t, QJsonArray> m_attachmentsByID; // an attachment of two messages goes in once
    std::optional<Instant> m_first, m_last;
};

QString SliceWriter::displayOf(const QString& id) const
{
    if (id == ownerID)
        return m_document.ownerName.isEmpty() ? QStringLiteral("Me") : m_document.ownerName;
    if (id == unknownID)
        return QStringLiteral("Unknown");
    return m_document.displayName(id);
}

QJsonObject SliceWriter::event(const Message& message, ZipWriter& zip, QStringList& missing)
{
    QJsonObject e;
    QString id = message.guid.isEmpty() ? QStringLiteral("message-%1").arg(message.id) : message.guid;
    // Ids are unique within a manifest even when the database repeats a GUID.
    for (int n = 2; m_eventIDs.contains(id); ++n)
        id = (message.guid.isEmpty() ? QStringLiteral("message-%1").arg(message.id) : message.guid) +
             QStringLiteral("#%1").arg(n);
    m_eventIDs.insert(id);
    e.insert(QStringLiteral("id"), id);
    e.insert(QStringLiteral("type"), kindOf(message));
    const QString participant = senderID(message);
    m_participants.add(participant);
    e.insert(QStringLiteral("participant"), participant);
    e.insert(QStringLiteral("conversation"), m_document.conversationGUID.isEmpty() ? QStringLiteral("conversation")
                                                                                    : m_document.conversationGUID);
    e.insert(QStringLiteral("direction"), message.isFromMe ? QStringLiteral("outgoing") : QStringLiteral("incoming"));
    if (message.date) {
        e.insert(QStringLiteral("timestamp"), RSMFExporter::timestamp(*message.date, m_zone));
        if (!m_first || *message.date < *m_first)
            m_first = message.date;
        if (!m_last || *m_last < *message.date)
            m_last = message.date;
    }
    if (message.text)
        e.insert(QStringLiteral("body"), *message.text);
    QJsonArray customs;
    if (message.wasUnsent()) {
        e.insert(QStringLiteral("deleted"), true);
        customs.append(custom(QStringLiteral("Unsent"), RSMFExporter::timestamp(*message.dateRetracted, m_zone)));
    }
    if (!message.date)
        customs.append(custom(QStringLiteral("Date"), QStringLiteral("The database records no date for this message.")));
    for (const Reaction& reaction : message.reactions)
        m_participants.add(reactorID(reaction));
    const QJsonArray reactions = reactionsOf(message);
    if (!reactions.isEmpty())
        e.insert(QStringLiteral("reactions"), reactions);
    if (const QJsonArray edits = editsOf(message, m_zone); !edits.isEmpty())
        e.insert(QStringLiteral("edits"), edits);
    if (const QJsonArray receipts = receiptsOf(message, m_document, m_zone); !receipts.isEmpty()) {
        for (const QJsonValue r : receipts)
            m_participants.add(r.toObject().value(QStringLiteral("participant")).toString());
        e.insert(QStringLiteral("read_receipts"), receipts);
    }
    if (const auto parent = parentOf(message))
        e.insert(QStringLiteral("parent"), *parent);

    QJsonArray attachments;
    for (const Attachment& attachment : message.attachments) {
        if (const auto known = m_attachmentsByID.constFind(attachment.id); known != m_attachmentsByID.cend()) {
            for (const QJsonValue v : *known)
                attachments.append(v);
            continue;
        }
        const auto url = AttachmentResolver::url(attachment, m_document.attachmentsRoot);
        const QFileInfo info(url.value_or(QString()));
        QFile probe(info.filePath());
        if (!url || !exportfolder::isRegularFile(*url) || !probe.open(QIODevice::ReadOnly)) {
            const QString what = attachment.displayName() + QStringLiteral(" (") +
                                 attachment.filename.value_or(QStringLiteral("no path recorded")) + u')';
            customs.append(custom(QStringLiteral("Missing attachment"),
                                  what + QStringLiteral(": no readable file was found")));
            missing.append(what);
            continue;
        }
        probe.close();
        QJsonArray entries;
        const QString name = QStringLiteral("%1_%2").arg(attachment.id).arg(safeFileName(attachment.displayName()));
        try {
            zip.addFile(name, *url, compressed(attachment, *url) ? ZipWriter::Method::stored : ZipWriter::Method::deflated);
        } catch (const ZipError& e) {
            fail(QString::fromUtf8(e.what()));
        }
        entries.append(QJsonObject{{QStringLiteral("id"), name},
                                   {QStringLiteral("display"), attachment.displayName()},
                                   {QStringLiteral("size"), info.size()}});
        if (isHeic(attachment, *url)) {
            const QByteArray jpeg = displayCopy(*url);
            if (jpeg.isEmpty()) {
                customs.append(custom(QStringLiteral("Display copy"),
                                      attachment.displayName() + QStringLiteral(": the picture could not be decoded")));
            } else {
                const QString stem = QFileInfo(safeFileName(attachment.displayName())).completeBaseName();
                const QString copy = QStringLiteral("%1_%2.display.jpg").arg(attachment.id).arg(stem);
                zip.add(copy, jpeg, ZipWriter::Method::stored);
                entries.append(QJsonObject{{QStringLiteral("id"), copy},
                                           {QStringLiteral("display"), stem + QStringLiteral(".jpg")},
                                           {QStringLiteral("size"), jpeg.size()}});
                customs.append(custom(QStringLiteral("Display copy"),
                                      copy + QStringLiteral(" is a JPEG made from ") + name));
            }
        }
        m_attachmentsByID.insert(attachment.id, entries);
        for (const QJsonValue v : entries)
            attachments.append(v);
    }
    if (!attachments.isEmpty())
        e.insert(QStringLiteral("attachments"), attachments);
    if (!message.text && message.attachments.isEmpty())
        customs.append(custom(QStringLiteral("Content"), QStringLiteral("No text could be recovered and no attachment is recorded.")));
    if (!customs.isEmpty())
        e.insert(QStringLiteral("custom"), customs);
    return e;
}

QJsonObject SliceWriter::manifest(const QJsonArray& events) const
{
    QJsonArray participants;
    for (const QString& id : m_participants.ids) {
        QJsonObject p{{QStringLiteral("id"), id}, {QStringLiteral("display"), displayOf(id)}};
        if (id != ownerID && id != unknownID) {
            if (id.contains(u'@'))
                p.insert(QStringLiteral("email"), id);
            else
                p.insert(QStringLiteral("account_id"), id);
        }
        participants.append(p);
    }
    QJsonArray customs{
        custom(QStringLiteral("Source database"), m_document.sourcePath.isEmpty() ? QStringLiteral("unknown") : m_document.sourcePath),
        custom(QStringLiteral("Case copy SHA-256"), m_document.sha256.isEmpty() ? QStringLiteral("unknown") : m_document.sha256),
        custom(QStringLiteral("Imported"), RSMFExporter::timestamp(m_document.importedAt, QTimeZone::utc())),
        custom(QStringLiteral("Exported"), RSMFExporter::timestamp(m_document.exportedAt, QTimeZone::utc())),
        custom(QStringLiteral("Time zone"), RSMFExporter::zoneName(m_zone)),
        custom(QStringLiteral("Export scope"), m_document.options.scope.rawValue()),
        custom(QStringLiteral("File"), m_slice.day + QStringLiteral(", part %1 of %2").arg(m_slice.part).arg(m_slice.parts)),
    };
    const QString conversationID =
        m_document.conversationGUID.isEmpty() ? QStringLiteral("conversation") : m_document.conversationGUID;
    const QJsonObject conversation{
        {QStringLiteral("id"), conversationID},
        {QStringLiteral("display"), m_document.conversationTitle.isEmpty() ? QStringLiteral("Messages") : m_document.conversationTitle},
        {QStringLiteral("platform"), RSMFExporter::platform(m_document.conversationGUID)},
        {QStringLiteral("type"), m_document.isGroup ? QStringLiteral("channel") : QStringLiteral("direct")},
        {QStringLiteral("participants"), QJsonArray::fromStringList(m_participants.ids)},
        {QStringLiteral("custodian"), ownerID},
        {QStringLiteral("custom"), customs},
    };
    return QJsonObject{{QStringLiteral("version"), QStringLiteral("2.0.0")},
                       {QStringLiteral("eventcollectionid"), conversationID},
                       {QStringLiteral("participants"), participants},
                       {QStringLiteral("conversations"), QJsonArray{conversation}},
                       {QStringLiteral("events"), events}};
}

QByteArray SliceWriter::plainText() const
{
    QString text = (m_document.conversationTitle.isEmpty() ? QStringLiteral("Messages") : m_document.conversationTitle) +
                   u'\n';
    QStringList names;
    for (const QString& id : m_participants.ids)
        names.append(displayOf(id));
    text += QStringLiteral("Participants: ") + names.join(QStringLiteral(", ")) + u'\n';
    text += QStringLiteral("Day: ") + m_slice.day + QStringLiteral(" (") + RSMFExporter::zoneName(m_zone) +
            QStringLiteral("), part %1 of %2\n").arg(m_slice.part).arg(m_slice.parts);
    for (const qsizetype index : m_slice.indices) {
        const Message& m = m_document.messages[index];
        text += u'\n';
        text += m.date ? m.date->toDateTime().toTimeZone(m_zone).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss t"))
                       : QStringLiteral("(no date)");
        text += QStringLiteral("  ") + displayOf(senderID(m)) + QStringLiteral(": ");
        if (m.text)
            text += *m.text;
        else if (m.attachments.isEmpty())
            text += QStringLiteral("(no text)");
        if (m.wasUnsent())
            text += QStringLiteral(" (unsent)");
        if (m.wasEdited())
            text += QStringLiteral(" (edited)");
        for (const Attachment& a : m.attachments)
            text += QStringLiteral("\n    Attachment: ") + a.displayName();
        text += u'\n';
    }
    return text.toUtf8();
}

QByteArray SliceWriter::headers(qint64 events) const
{
    QByteArray out = "X-RSMF-Version: 2.0.0\r\n";
    out += "X-RSMF-Generator: Trovane " TROVANE_VERSION "\r\n";
    if (m_first)
        out += "X-RSMF-BeginDate: " + RSMFExporter::timestamp(*m_first, m_zone).toLatin1() + "\r\n";
    if (m_last)
        out += "X-RSMF-EndDate: " + RSMFExporter::timestamp(*m_last, m_zone).toLatin1() + "\r\n";
    out += "X-RSMF-EventCount: " + QByteArray::number(events) + "\r\n";
    out += mime::foldHeader("From", mime::mailbox(displayOf(ownerID), {})) + "\r\n";
    QList<QByteArray> to;
    for (const QString& id : m_participants.ids)
        if (id != ownerID)
            to.append(mime::mailbox(displayOf(id), id.contains(u'@') ? id : QString()) );
    if (!to.isEmpty())
        out += mime::foldHeader("To", to.join(", ")) + "\r\n";
    const QString title = m_document.conversationTitle.isEmpty() ? QStringLiteral("Messages") : m_document.conversationTitle;
    QString subject = title + QStringLiteral(" — ") + m_slice.day;
    if (m_slice.parts > 1)
        subject += QStringLiteral(" (part %1 of %2)").arg(m_slice.part).arg(m_slice.parts);
    out += mime::foldHeader("Subject", mime::headerText(subject)) + "\r\n";
    out += "Date: " + m_document.exportedAt.toDateTime().toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    out += "MIME-Version: 1.0\r\n";
    return out;
}

RSMFExporter::File SliceWriter::write(const QString& folder, QStringList& missing)
{
    m_participants.add(ownerID);
    for (const QString& handle : m_document.participants)
        if (!handle.isEmpty())
            m_participants.add(handle);

    QTemporaryFile zipFile(QDir(folder).filePath(QStringLiteral(".rsmf.zip.XXXXXX")));
    if (!zipFile.open())
        fail(QStringLiteral("cannot write in ") + folder);
    QJsonArray events;
    try {
        ZipWriter zip(&zipFile, m_document.exportedAt.toDateTime().toTimeZone(m_zone));
        for (const qsizetype index : m_slice.indices)
            events.append(event(m_document.messages[index], zip, missing));
        zip.add(QStringLiteral("rsmf_manifest.json"), QJsonDocument(manifest(events)).toJson(QJsonDocument::Indented));
        zip.finish();
    } catch (const ZipError& e) {
        fail(QString::fromUtf8(e.what()));
    }
    if (!zipFile.flush())
        fail(QStringLiteral("the disk refused the archive"));

    // The boundary cannot occur in quoted-printable or base64 text: both never write "=_".
    const QByteArray boundary = "=_rsmf_" + QCryptographicHash::hash(m_slice.fileName.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    QFile out(QDir(folder).filePath(m_slice.fileName));
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        fail(QStringLiteral("cannot create ") + out.fileName());
    QByteArray head = headers(events.size());
    head += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    head += "This is an RSMF 2.0 file: its events are in the attached rsmf.zip.\r\n\r\n";
    head += "--" + boundary + "\r\n";
    head += "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
    head += mime::quotedPrintable(plainText());
    head += "\r\n--" + boundary + "\r\n";
    head += "Content-Type: application/zip; name=\"rsmf.zip\"\r\n";
    head += "Content-Disposition: attachment; filename=\"rsmf.zip\"\r\n";
    head += "Content-Transfer-Encoding: base64\r\n\r\n";
    if (out.write(head) != head.size())
        fail(QStringLiteral("cannot write ") + out.fileName());
    zipFile.seek(0);
    constexpr qint64 chunk = 57 * 1024; // whole lines of 76 base64 characters
    for (;;) {
        const QByteArray raw = zipFile.read(chunk);
        if (raw.isEmpty())
            break;
        const QByteArray encoded = raw.toBase64();
        QByteArray lines;
        lines.reserve(encoded.size() + encoded.size() / 38 + 2);
        for (qsizetype at = 0; at < encoded.size(); at += 76)
            lines += encoded.mid(at, 76) + "\r\n";
        if (out.write(lines) != lines.size())
            fail(QStringLiteral("cannot write ") + out.fileName());
    }
    const QByteArray tail = "--" + boundary + "--\r\n";
    if (out.write(tail) != tail.size() || !out.flush())
        fail(QStringLiteral("cannot write ") + out.fileName());
    return RSMFExporter::File{m_slice.fileName, events.size(), out.size()};
}

} // namespace

QString RSMFExporter::timestamp(Instant instant, const QTimeZone& zone)
{
    // Whole seconds, as the transcript prints them.
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::floor(instant.unixSeconds)), Qt::UTC);
    return utc.toTimeZone(zone).toString(Qt::ISODate);
}

QString RSMFExporter::platform(const QString& conversationGUID)
{
    const QString service = conversationGUID.section(u';', 0, 0);
    for (const char* known : {"iMessage", "SMS", "RCS"})
        if (service.compare(QLatin1String(known), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(known);
    return QStringLiteral("Messages");
}

QString RSMFExporter::fileNameStem(const QString& title)
{
    QString stem = safeFileName(title, u'-');
    if (title.trimmed().isEmpty())
        stem = QStringLiteral("Messages");
    if (stem.size() > 60) {
        qsizetype cut = 60;
        if (stem[cut].isLowSurrogate())
            --cut;
        stem = stem.left(cut).trimmed();
    }
    return stem;
}

QList<RsmfSlice> RSMFExporter::slices(const ExportDocument& document, RsmfSlicing slicing, const Settings& settings)
{
    const int limit = std::max(1, settings.maxEventsPerFile);
    const QString stem = fileNameStem(document.conversationTitle);
    // Days sort as text; "undated" after every date.
    std::map<QString, QList<qsizetype>> byKey;
    for (qsizetype i = 0; i < document.messages.size(); ++i)
        byKey[slicing == RsmfSlicing::day ? dayKey(document.messages[i], settings.timeZone) : QString()].append(i);
    if (slicing == RsmfSlicing::whole && byKey.empty())
        byKey[QString()] = {};

    QList<RsmfSlice> out;
    for (const auto& [key, indices] : byKey) {
        QString day = key;
        QString prefix = key + u'_';
        if (slicing == RsmfSlicing::whole) {
            QStringList days;
            for (const qsizetype i : indices)
                if (document.messages[i].date)
                    days.append(dayKey(document.messages[i], settings.timeZone));
            std::sort(days.begin(), days.end());
            if (days.isEmpty()) {
                day = QStringLiteral("undated");
                prefix = QString();
            } else {
                day = days.first() == days.last() ? days.first() : days.first() + QStringLiteral(" – ") + days.last();
                prefix = days.first() == days.last() ? days.first() + u'_'
                                                      : days.first() + QStringLiteral("_to_") + days.last() + u'_';
            }
        }
        const int parts = std::max<int>(1, int((indices.size() + limit - 1) / limit));
        const int width = int(QString::number(parts).size()) < 2 ? 2 : int(QString::number(parts).size());
        for (int part = 1; part <= parts; ++part) {
            RsmfSlice slice;
            slice.day = day;
            slice.part = part;
            slice.parts = parts;
            slice.indices = indices.mid(qsizetype(part - 1) * limit, limit);
            slice.fileName = prefix + stem +
                             (parts > 1 ? QStringLiteral("_part-%1-of-%2").arg(zeroPadded(part, width), zeroPadded(parts, width))
                                        : QString()) +
                             QStringLiteral(".rsmf");
            out.append(slice);
        }
    }
    return out;
}

RSMFExporter::Result RSMFExporter::writeInto(const ExportDocument& document, const QString& folder, const Settings& settings)
{
    Result result;
    for (const RsmfSlice& slice : slices(document, document.options.rsmfSlicing, settings)) {
        SliceWriter writer(document, slice, settings);
        const File file = writer.write(folder, result.missingAttachments);
        result.files.append(file);
        result.events += file.events;
        result.bytes += file.bytes;
    }
    return result;
}

RSMFExporter::Result RSMFExporter::write(const ExportDocument& document, const QString& folder)
{
    return write(document, folder, Settings{});
}

RSMFExporter::Result RSMFExporter::write(const ExportDocument& document, const QString& folder, const Settings& settings)
{
    try {
        Result result;
        exportfolder::create(folder, [&](const QString& temporary) { result = writeInto(document, temporary, settings); });
        return result;
    } catch (const std::exception& e) {
        throw ExportError::makeCannotCreateRSMF(folder, QString::fromUtf8(e.what()));
    }
}

} // namespace trovane
