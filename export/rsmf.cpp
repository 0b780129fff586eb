// The RSMF writer, in the order it works: cut the document's messages into slices (one file each),
// then per slice build the manifest event by event while the attachment files go into a temporary
// zip, add the manifest to the zip, and wrap the zip into the mail message.
//
// Each field of an event comes from one small function over the Message (kindOf, participantOf,
// reactionsOf, editsOf, receiptsOf), each following the rule messages/messagekinds.h gives the
// transcript and the PDF, so that all of them say the same thing.

#include "rsmf.h"

#include "custody.h"
#include "exportfolder.h"
#include "imagesource.h"
#include "mime.h"
#include "zipfile.h"

#include "messages/attachmentresolver.h"
#include "messages/format.h"
#include "messages/messagekinds.h"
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

#include <algorithm>
#include <functional>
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

// An event's "timestamp" when its date is valid. An invalid date has no ISO 8601 form: the field is
// left out and `customs` says what the database holds, under `name`.
void putTimestamp(QJsonObject& event, Instant when, const QTimeZone& zone, QJsonArray& customs, const QString& name)
{
    if (when.isValid())
        event.insert(QStringLiteral("timestamp"), RSMFExporter::timestamp(when, zone));
    else
        customs.append(custom(name, Format::invalid(when)));
}

QString dayKey(const Message& message, const QTimeZone& zone)
{
    if (!message.date)
        return QStringLiteral("undated");
    if (!message.date->isValid())
        return QStringLiteral("invalid-date");
    return message.date->toDateTime().toTimeZone(zone).date().toString(Qt::ISODate);
}

QString zeroPadded(int n, int width)
{
    return QStringLiteral("%1").arg(n, width, 10, QLatin1Char('0'));
}

// ---- The fields of one event ------------------------------------------------------------------

// The RSMF event type of a message: group membership changes are join and leave; every other event
// of the chat is "unknown" with its sentence as body.
QString kindOf(const Message& message)
{
    if (!message.isSystemMessage)
        return QStringLiteral("message");
    if (const auto change = kinds::membershipChange(message))
        return change->joined ? QStringLiteral("join") : QStringLiteral("leave");
    return QStringLiteral("unknown");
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

QString handleID(const std::optional<QString>& handle)
{
    return handle && !handle->isEmpty() ? *handle : unknownID;
}

QString senderID(const Message& message)
{
    return message.isFromMe ? ownerID : handleID(message.sender);
}

QString reactorID(const Reaction& reaction)
{
    return reaction.fromMe ? ownerID : handleID(reaction.sender);
}

// The source of an event: the member who joined or left for a membership change, else the sender.
QString participantOf(const Message& message)
{
    if (const auto change = kinds::membershipChange(message))
        return change->memberIsMe ? ownerID : handleID(change->member);
    return senderID(message);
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

// Every earlier wording as the edit that replaced it: the wording before ("previous"), the one
// after ("new": the next earlier wording, or the message's own words after the last edit of a
// message in one part) and when the change was made (the next wording's time; the last edit's time,
// or the unsend's, for the last). Without a history, one edit at the last edit's time. What cannot be read is said
// in `customs`, never left out in silence.
QJsonArray editsOf(const Message& message, const QTimeZone& zone, const QString& zoneID, QJsonArray& customs)
{
    QJsonArray out;
    const QList<EditVersion>& versions = message.editHistory;
    const bool onePart = std::all_of(versions.cbegin(), versions.cend(),
                                     [&](const EditVersion& v) { return v.part == versions.first().part; });
    const QString standing = kinds::shownText(message.text);
    for (qsizetype i = 0; i < versions.size(); ++i) {
        const EditVersion& version = versions[i];
        const bool lastOfPart = i + 1 == versions.size() || versions[i + 1].part != version.part;
        // A history that still holds the wording that stands has no edit after it.
        if (lastOfPart && onePart && message.text && version.text == standing)
            continue;
        QJsonObject edit{{QStringLiteral("participant"), senderID(message)}};
        // The last wording gave way at the last edit, or at the unsend of a message unsent since.
        const std::optional<Instant> when =
            !lastOfPart ? versions[i + 1].date : message.dateEdited ? message.dateEdited : message.dateRetracted;
        if (when)
            putTimestamp(edit, *when, zone, customs, QStringLiteral("Edit time"));
        if (version.text)
            edit.insert(QStringLiteral("previous"), *version.text);
        else
            customs.append(custom(QStringLiteral("Earlier version"),
                                  kinds::earlierVersionLabel(version, zoneID) + kinds::earlierVersionText(version)));
        if (!lastOfPart) {
            if (versions[i + 1].text)
                edit.insert(QStringLiteral("new"), *versions[i + 1].text);
        } else if (onePart && message.text) {
            edit.insert(QStringLiteral("new"), standing);
        }
        out.append(edit);
    }
    if (out.isEmpty() && message.dateEdited) {
        QJsonObject edit{{QStringLiteral("participant"), senderID(message)}};
        putTimestamp(edit, *message.dateEdited, zone, customs, QStringLiteral("Edit time"));
        out.append(edit);
    }
    if (message.editHistoryUnreadable)
        customs.append(custom(QStringLiteral("Edit history"),
                              QStringLiteral("The database holds an edit history that could not be read; "
                                             "earlier wordings it may hold are not included.")));
    return out;
}

// Delivered and read times. A receipt names whose it is: the account holder's for a message
// received, the other party's for one sent in a direct conversation. In a group the database does
// not say who, so the times go into `customs` instead.
QJsonArray receiptsOf(const Message& message, const ExportDocument& document, const QTimeZone& zone,
                      QJsonArray& customs)
{
    QString recipient;
    if (!message.isFromMe)
        recipient = ownerID;
    else if (!document.isGroup && document.participants.size() == 1)
        recipient = document.participants.first();
    QJsonArray out;
    const auto add = [&](const std::optional<Instant>& when, const QString& action, const QString& name) {
        if (!when)
            return;
        const QString at = RSMFExporter::timestamp(*when, zone);
        if (recipient.isEmpty() || !when->isValid())
            customs.append(custom(name, at));
        else
            out.append(QJsonObject{{QStringLiteral("participant"), recipient},
                                   {QStringLiteral("action"), action},
                                   {QStringLiteral("timestamp"), at}});
    };
    add(message.dateDelivered, QStringLiteral("delivered"), QStringLiteral("Delivered"));
    add(message.dateRead, QStringLiteral("read"), QStringLiteral("Read"));
    return out;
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

// What every file of one export shares. It holds nothing per message or per day, so that an
// export of many days needs no more memory than one of a few; only replies' originals are indexed.
struct ExportContext
{
    // Annex numbers are found from a running count kept every this many messages.
    static constexpr qsizetype annexStride = 1024;

    explicit ExportContext(const ExportDocument& doc)
        : document(doc)
        , zone(RSMFExporter::zoneOf(doc))
        , zoneID(doc.timeZoneID())
        , zoneStatement(pdf::timeZoneStatement(doc))
    {
        QSet<QString> answered;
        for (const Message& m : doc.messages)
            if (m.replyToGuid && !m.replyToGuid->isEmpty())
                answered.insert(*m.replyToGuid);
        int attachments = 0;
        for (qsizetype i = 0; i < doc.messages.size(); ++i) {
            const Message& m = doc.messages[i];
            if (i % annexStride == 0)
                attachmentsBefore.append(attachments);
            attachments += int(m.attachments.size());
            if (answered.contains(m.guid) && !byGuid.contains(m.guid))
                byGuid.insert(m.guid, i);
        }
    }

    // The number a message's first attachment has in the PDF's Attachments annex, which numbers
    // every attachment of the exported messages in transcript order from 1.
    int firstAnnex(qsizetype index) const
    {
        const qsizetype checkpoint = index / annexStride;
        int before = attachmentsBefore.value(checkpoint);
        for (qsizetype i = checkpoint * annexStride; i < index; ++i)
            before += int(document.messages[i].attachments.size());
        return before + 1;
    }

    const ExportDocument& document;
    QTimeZone zone;
    QString zoneID;
    QString zoneStatement; // "Times are in … (UTC−05:00, …)", as the PDF's cover says it
    QList<int> attachmentsBefore; // [k]: the attachments of the messages before message k × annexStride
    QHash<QString, qsizetype> byGuid; // the originals of replies, which may be in another file
};

// Attachments whose file could not be read: every one counted, the first few named (each file's
// manifest names all of its own), so that the list does not grow with the export.
struct MissingFiles
{
    RSMFExporter::Result& result;
    void add(const QString& what)
    {
        if (result.missingAttachments.size() < RSMFExporter::Result::namedMissing)
            result.missingAttachments.append(what);
        ++result.missingAttachmentCount;
    }
};

// An attachment put into this file's zip: its manifest entries (the file, and a display copy) and
// the SHA-256 of the bytes zipped.
struct Zipped
{
    QJsonArray entries;
    QString name;
    QString sha256;
};

class SliceWriter
{
public:
    SliceWriter(const ExportContext& context, const RsmfSlice& slice)
        : m_context(context), m_document(context.document), m_slice(slice), m_zone(context.zone)
    {
    }

    RSMFExporter::File write(const QString& folder, MissingFiles& missing);

private:
    void assignIDs();
    QJsonObject event(qsizetype index, ZipWriter& zip, MissingFiles& missing);
    void addAttachments(qsizetype index, ZipWriter& zip, MissingFiles& missing, QJsonObject& event,
                        QJsonArray& customs);
    QJsonObject manifest(const QJsonArray& events) const;
    QByteArray plainText() const;
    QString displayOf(const QString& id) const;
    QString nameOf(const std::optional<QString>& handle, bool fromMe) const;
    QByteArray headers(qint64 events) const;

    const ExportContext& m_context;
    const ExportDocument& m_document;
    const RsmfSlice& m_slice;
    QTimeZone m_zone;
    Participants m_participants;
    QHash<qsizetype, QString> m_ids;      // message index to event id
    QHash<QString, QString> m_idByGuid;   // a GUID to the first event of this file carrying it
    QHash<std::int64_t, Zipped> m_zipped; // an attachment of two messages goes in once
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

QString SliceWriter::nameOf(const std::optional<QString>& handle, bool fromMe) const
{
    return displayOf(fromMe ? ownerID : handleID(handle));
}

// Event ids are the GUIDs, made unique within the file when the database repeats one.
void SliceWriter::assignIDs()
{
    QSet<QString> taken;
    for (const qsizetype index : m_slice.indices) {
        const Message& message = m_document.messages[index];
        const QString base = message.guid.isEmpty() ? QStringLiteral("message-%1").arg(message.id) : message.guid;
        QString id = base;
        for (int n = 2; taken.contains(id); ++n)
            id = base + QStringLiteral("#%1").arg(n);
        taken.insert(id);
        m_ids.insert(index, id);
        if (!message.guid.isEmpty() && !m_idByGuid.contains(message.guid))
            m_idByGuid.insert(message.guid, id);
    }
}

QJsonObject SliceWriter::event(qsizetype index, ZipWriter& zip, MissingFiles& missing)
{
    const Message& message = m_document.messages[index];
    const auto names = [this](const std::optional<QString>& handle, bool fromMe) { return nameOf(handle, fromMe); };
    QJsonObject e;
    const QString id = m_ids.value(index);
    e.insert(QStringLiteral("id"), id);
    e.insert(QStringLiteral("type"), kindOf(message));
    const QString participant = participantOf(message);
    m_participants.add(participant);
    e.insert(QStringLiteral("participant"), participant);
    e.insert(QStringLiteral("conversation"), m_document.conversationGUID.isEmpty() ? QStringLiteral("conversation")
                                                                                    : m_document.conversationGUID);
    e.insert(QStringLiteral("direction"), message.isFromMe ? QStringLiteral("outgoing") : QStringLiteral("incoming"));
    QJsonArray customs;
    if (message.date)
        putTimestamp(e, *message.date, m_zone, customs, QStringLiteral("Date"));
    if (message.date && message.date->isValid()) {
        if (!m_first || *message.date < *m_first)
            m_first = message.date;
        if (!m_last || *m_last < *message.date)
            m_last = message.date;
    }
    // The words as the transcript shows them: an inline attachment's placeholder character is left
    // out (each attachment is listed), every other character kept.
    const QString words = kinds::shownText(message.text);
    if (message.isSystemMessage) {
        const QString line = kinds::systemLine(message, names);
        e.insert(QStringLiteral("body"), line);
        if (!words.isEmpty() && words != line)
            customs.append(custom(QStringLiteral("Text as recorded"), words));
        if (!kinds::eventSentence(message, names))
            customs.append(custom(QStringLiteral("Event kind"),
                                  QStringLiteral("item type %1, action %2").arg(message.itemType).arg(message.groupActionType)));
        if (const auto change = kinds::membershipChange(message); change && !change->onTheirOwn)
            customs.append(custom(change->joined ? QStringLiteral("Added by") : QStringLiteral("Removed by"),
                                  change->byMe ? displayOf(ownerID) + QStringLiteral(" (owner)")
                                               : displayOf(handleID(change->by)) + QStringLiteral(" (") +
                                                     handleID(change->by) + u')'));
    } else if (!words.isEmpty()) {
        e.insert(QStringLiteral("body"), words);
    }
    if (const auto kind = kinds::appKind(message))
        customs.append(custom(QStringLiteral("App message"), *kind));
    if (message.service && !message.service->isEmpty())
        customs.append(custom(QStringLiteral("Service"), *message.service));
    if (message.wasUnsent()) {
        e.insert(QStringLiteral("deleted"), true);
        customs.append(custom(QStringLiteral("Unsent"), RSMFExporter::timestamp(*message.dateRetracted, m_zone)));
    }
    if (!message.date)
        customs.append(custom(QStringLiteral("Date"), QStringLiteral("The database records no date for this message.")));
    for (const Reaction& reaction : message.reactions)
        m_participants.add(reactorID(reaction));
    if (const QJsonArray reactions = reactionsOf(message); !reactions.isEmpty())
        e.insert(QStringLiteral("reactions"), reactions);
    if (const QJsonArray edits = editsOf(message, m_zone, m_context.zoneID, customs); !edits.isEmpty())
        e.insert(QStringLiteral("edits"), edits);
    if (const QJsonArray receipts = receiptsOf(message, m_document, m_zone, customs); !receipts.isEmpty()) {
        for (const QJsonValue r : receipts)
            m_participants.add(r.toObject().value(QStringLiteral("participant")).toString());
        e.insert(QStringLiteral("read_receipts"), receipts);
    }
    // A reply names its parent when the original is in this file; it always says what it answers.
    if (message.replyToGuid && !message.replyToGuid->isEmpty()) {
        if (const QString parent = m_idByGuid.value(*message.replyToGuid); !parent.isEmpty() && parent != id)
            e.insert(QStringLiteral("parent"), parent);
        const qsizetype original = m_context.byGuid.value(*message.replyToGuid, -1);
        customs.append(custom(QStringLiteral("Reply to"),
                              kinds::replyLine(original >= 0 ? &m_document.messages[original] : nullptr, names,
                                               QString::fromUtf8(kinds::notInExport))));
        customs.append(custom(QStringLiteral("Reply to message"), *message.replyToGuid));
    }
    addAttachments(index, zip, missing, e, customs);
    if (!message.text && message.attachments.isEmpty() && !message.isSystemMessage)
        customs.append(custom(QStringLiteral("Content"), QStringLiteral("No text could be recovered and no attachment is recorded.")));
    if (!customs.isEmpty())
        e.insert(QStringLiteral("custom"), customs);
    return e;
}

// Each attachment: the file and, for HEIC, a JPEG display copy in the zip, named in "attachments";
// its annex number and SHA-256 as a custom field; a file that cannot be read is listed as missing.
void SliceWriter::addAttachments(qsizetype index, ZipWriter& zip, MissingFiles& missing, QJsonObject& e,
                                 QJsonArray& customs)
{
    const Message& message = m_document.messages[index];
    QJsonArray attachments;
    int annex = m_context.firstAnnex(index);
    for (const Attachment& attachment : message.attachments) {
        const QString number = QStringLiteral("Annex %1: ").arg(annex++);
        if (const auto known = m_zipped.constFind(attachment.id); known != m_zipped.cend()) {
            for (const QJsonValue v : known->entries)
                attachments.append(v);
            customs.append(custom(QStringLiteral("Attachment"),
                                  number + known->name + QStringLiteral(", SHA-256 ") + known->sha256));
            continue;
        }
        const auto url = AttachmentResolver::url(attachment, m_document.attachmentsRoot);
        const QFileInfo info(url.value_or(QString()));
        QFile probe(info.filePath());
        if (!url || !exportfolder::isRegularFile(*url) || !probe.open(QIODevice::ReadOnly)) {
            const QString what = attachment.displayName() + QStringLiteral(" (") +
                                 attachment.filename.value_or(QStringLiteral("no path recorded")) + u')';
            customs.append(custom(QStringLiteral("Missing attachment"),
                                  number + what + QStringLiteral(": no readable file was found")));
            missing.add(what);
            continue;
        }
        probe.close();
        Zipped zipped;
        zipped.name = QStringLiteral("%1_%2").arg(attachment.id).arg(safeFileName(attachment.displayName()));
        try {
            zipped.sha256 = zip.addFile(zipped.name, *url,
                                        compressed(attachment, *url) ? ZipWriter::Method::stored : ZipWriter::Method::deflated);
        } catch (const ZipError& error) {
            fail(QString::fromUtf8(error.what()));
        }
        zipped.entries.append(QJsonObject{{QStringLiteral("id"), zipped.name},
                                          {QStringLiteral("display"), attachment.displayName()},
                                          {QStringLiteral("size"), info.size()}});
        customs.append(custom(QStringLiteral("Attachment"), number + zipped.name + QStringLiteral(", SHA-256 ") + zipped.sha256));
        if (isHeic(attachment, *url)) {
            const QByteArray jpeg = displayCopy(*url);
            if (jpeg.isEmpty()) {
                customs.append(custom(QStringLiteral("Display copy"),
                                      attachment.displayName() + QStringLiteral(": the picture could not be decoded")));
            } else {
                const QString stem = QFileInfo(safeFileName(attachment.displayName())).completeBaseName();
                const QString copy = QStringLiteral("%1_%2.display.jpg").arg(attachment.id).arg(stem);
                zip.add(copy, jpeg, ZipWriter::Method::stored);
                zipped.entries.append(QJsonObject{{QStringLiteral("id"), copy},
                                                  {QStringLiteral("display"), stem + QStringLiteral(".jpg")},
                                                  {QStringLiteral("size"), jpeg.size()}});
                customs.append(custom(QStringLiteral("Display copy"),
                                      copy + QStringLiteral(" is a JPEG made from ") + zipped.name));
            }
        }
        for (const QJsonValue v : zipped.entries)
            attachments.append(v);
        m_zipped.insert(attachment.id, zipped);
    }
    if (!attachments.isEmpty())
        e.insert(QStringLiteral("attachments"), attachments);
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
    // The custody facts, named as the PDF's cover names them, so that neither fingerprint is taken
    // for the other: the source's own files as the import read them, and the case's copy with the
    // log folded in, from which this file was produced.
    const QString unknown = QStringLiteral("unknown");
    QJsonArray customs;
    if (m_document.sourceDevice) {
        customs.append(custom(QStringLiteral("Source backup"), m_document.sourcePath.isEmpty() ? unknown : m_document.sourcePath));
        customs.append(custom(QStringLiteral("Source device"), *m_document.sourceDevice));
    } else {
        customs.append(custom(QStringLiteral("Source database"), m_document.sourcePath.isEmpty() ? unknown : m_document.sourcePath));
    }
    const QString acquired = pdf::sourceFingerprintLabel(m_document);
    if (m_document.sourceFiles.isEmpty())
        customs.append(custom(acquired, QStringLiteral("Not recorded (imported before source fingerprints were kept)")));
    for (const SourceFile& file : m_document.sourceFiles)
        customs.append(custom(acquired, QFileInfo(file.path).fileName() + QStringLiteral(": ") + file.sha256 +
                                            QStringLiteral(", %1 bytes, modified ").arg(file.sizeBytes) +
                                            RSMFExporter::timestamp(file.modifiedAt, m_zone)));
    customs.append(custom(QStringLiteral("Case copy SHA-256 (log folded in)"), m_document.sha256.isEmpty() ? unknown : m_document.sha256));
    if (m_document.verifiedAt)
        customs.append(custom(QStringLiteral("Case copy verified"),
                              QStringLiteral("Re-hashed ") + RSMFExporter::timestamp(*m_document.verifiedAt, m_zone) +
                                  QStringLiteral("; matches the fingerprint recorded at import")));
    customs.append(custom(QStringLiteral("Imported"), RSMFExporter::timestamp(m_document.importedAt, m_zone)));
    customs.append(custom(QStringLiteral("Exported"), RSMFExporter::timestamp(m_document.exportedAt, m_zone)));
    customs.append(custom(QStringLiteral("Time zone"), m_context.zoneStatement));
    customs.append(custom(QStringLiteral("Export scope"), pdf::scopeStatement(m_document)));
    customs.append(custom(QStringLiteral("Annex numbers"),
                          QStringLiteral("Attachments are numbered in message order across the whole export, as the "
                                         "Attachments annex of this export's PDF numbers them.")));
    customs.append(custom(QStringLiteral("File"), m_slice.day + QStringLiteral(", part %1 of %2").arg(m_slice.part).arg(m_slice.parts)));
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
    const auto names = [this](const std::optional<QString>& handle, bool fromMe) { return nameOf(handle, fromMe); };
    QString text = (m_document.conversationTitle.isEmpty() ? QStringLiteral("Messages") : m_document.conversationTitle) +
                   u'\n';
    QStringList people;
    for (const QString& id : m_participants.ids)
        people.append(displayOf(id));
    text += QStringLiteral("Participants: ") + people.join(QStringLiteral(", ")) + u'\n';
    text += QStringLiteral("Day: ") + m_slice.day + QStringLiteral(", part %1 of %2\n").arg(m_slice.part).arg(m_slice.parts);
    text += m_context.zoneStatement + u'\n';
    for (const qsizetype index : m_slice.indices) {
        const Message& m = m_document.messages[index];
        text += u'\n';
        text += !m.date             ? QStringLiteral("(no date)")
                : !m.date->isValid() ? Format::invalid(*m.date)
                                     : m.date->toDateTime().toTimeZone(m_zone).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss t"));
        if (m.isSystemMessage) {
            text += QStringLiteral("  ") + kinds::systemLine(m, names) + u'\n';
            continue;
        }
        text += QStringLiteral("  ") + displayOf(senderID(m)) + QStringLiteral(": ");
        QStringList parts;
        if (const auto kind = kinds::appKind(m))
            parts.append(u'[' + *kind + u']');
        if (const QString words = kinds::shownText(m.text); !words.isEmpty())
            parts.append(words);
        else if (!m.text && m.attachments.isEmpty())
            parts.append(QStringLiteral("(no text)"));
        text += parts.join(u' ');
        if (m.wasUnsent())
            text += QStringLiteral(" (unsent)");
        if (m.wasEdited())
            text += QStringLiteral(" (edited)");
        if (m.replyToGuid && !m.replyToGuid->isEmpty()) {
            const qsizetype original = m_context.byGuid.value(*m.replyToGuid, -1);
            text += QStringLiteral("\n    ") +
                    kinds::replyLine(original >= 0 ? &m_document.messages[original] : nullptr, names,
                                     QString::fromUtf8(kinds::notInExport));
        }
        for (const EditVersion& version : m.editHistory)
            text += QStringLiteral("\n    ") + kinds::earlierVersionLabel(version, m_context.zoneID) +
                    kinds::earlierVersionText(version);
        if (m.wasUnsent())
            text += QStringLiteral("\n    ") + kinds::unsentLine(m, m_context.zoneID);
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
    out += "Date: " + m_document.exportedAt.toDateTime().toTimeZone(m_zone).toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    out += "MIME-Version: 1.0\r\n";
    return out;
}

RSMFExporter::File SliceWriter::write(const QString& folder, MissingFiles& missing)
{
    m_participants.add(ownerID);
    for (const QString& handle : m_document.participants)
        if (!handle.isEmpty())
            m_participants.add(handle);

    QTemporaryFile zipFile(QDir(folder).filePath(QStringLiteral(".rsmf.zip.XXXXXX")));
    if (!zipFile.open())
        fail(QStringLiteral("cannot write in ") + folder);
    assignIDs();
    QJsonArray events;
    try {
        ZipWriter zip(&zipFile, m_document.exportedAt.toDateTime().toTimeZone(m_zone));
        for (const qsizetype index : m_slice.indices)
            events.append(event(index, zip, missing));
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
    // Whole seconds, as the transcript prints them. Never a false date: an invalid one is said so.
    if (!instant.isValid())
        return Format::invalid(instant);
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::floor(instant.unixSeconds)), Qt::UTC);
    return utc.toTimeZone(zone).toString(Qt::ISODate);
}

QTimeZone RSMFExporter::zoneOf(const ExportDocument& document)
{
    if (document.options.timeZone.isEmpty())
        return QTimeZone::systemTimeZone();
    const QString id = document.options.timeZone;
    const QTimeZone zone(id.toUtf8());
    if (!zone.isValid())
        fail(QStringLiteral("the time zone ") + id + QStringLiteral(" is not known to this computer"));
    return zone;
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

namespace {

using SliceSink = std::function<void(const RsmfSlice&)>;

// Hands `count` messages to `sink` in numbered parts of at most `limit`, each part's indices taken
// by `fill` (which appends the next ones, up to the number it is given), named after `prefix`.
void emitParts(const QString& day, const QString& prefix, const QString& stem, int limit, qsizetype count,
               const std::function<void(QList<qsizetype>&, qsizetype)>& fill, const SliceSink& sink)
{
    const int parts = std::max<int>(1, int((count + limit - 1) / limit));
    const int width = std::max<int>(2, int(QString::number(parts).size()));
    for (int part = 1; part <= parts; ++part) {
        RsmfSlice slice;
        slice.day = day;
        slice.part = part;
        slice.parts = parts;
        fill(slice.indices, std::min<qsizetype>(limit, count - qsizetype(part - 1) * limit));
        slice.fileName = prefix + stem +
                         (parts > 1 ? QStringLiteral("_part-%1-of-%2").arg(zeroPadded(part, width), zeroPadded(parts, width))
                                    : QString()) +
                         QStringLiteral(".rsmf");
        sink(slice);
    }
}

// The slices in file order, one at a time, so that only the slice being written holds its messages'
// indices. Days sort as text, "undated" after every date. The messages of a transcript come in time
// order, so each day is one run of them and is cut as it is met; when a day comes back after a
// later one (a clock turned back over midnight, a document put together out of order), the
// messages are grouped by day first instead, holding every index.
void forEachSlice(const ExportDocument& document, RsmfSlicing slicing, const RSMFExporter::Settings& settings,
                  const SliceSink& sink)
{
    const int limit = std::max(1, settings.maxEventsPerFile);
    const QTimeZone zone = RSMFExporter::zoneOf(document);
    const QString stem = RSMFExporter::fileNameStem(document.conversationTitle);
    const QList<Message>& messages = document.messages;
    const qsizetype total = messages.size();
    // A message with a date that is a day of the calendar (not none, not an invalid value).
    const auto dated = [](const Message& m) { return m.date && m.date->isValid(); };
    // The next `wanted` messages from `next` on that `belongs` accepts.
    const auto taking = [&](qsizetype& next, const std::function<bool(const Message&)>& belongs) {
        return [&messages, total, &next, belongs](QList<qsizetype>& into, qsizetype wanted) {
            into.reserve(wanted);
            for (; next < total && into.size() < wanted; ++next)
                if (belongs(messages[next]))
                    into.append(next);
        };
    };

    if (slicing == RsmfSlicing::whole) {
        QString first, last;
        for (const Message& m : messages) {
            if (!dated(m))
                continue;
            const QString key = dayKey(m, zone);
            if (first.isNull() || key < first)
                first = key;
            if (last.isNull() || last < key)
                last = key;
        }
        QString day = QStringLiteral("undated");
        QString prefix;
        if (!first.isNull()) {
            day = first == last ? first : first + QStringLiteral(" – ") + last;
            prefix = first == last ? first + u'_' : first + QStringLiteral("_to_") + last + u'_';
        }
        qsizetype next = 0;
        emitParts(day, prefix, stem, limit, total, taking(next, [](const Message&) { return true; }), sink);
        return;
    }

    bool inOrder = true;
    qsizetype undated = 0, invalid = 0;
    QString previous;
    for (const Message& m : messages) {
        if (!m.date) {
            ++undated;
            continue;
        }
        if (!m.date->isValid()) {
            ++invalid;
            continue;
        }
        const QString key = dayKey(m, zone);
        if (!previous.isNull() && key < previous) {
            inOrder = false;
            break;
        }
        previous = key;
    }

    if (!inOrder) {
        std::map<QString, QList<qsizetype>> byKey;
        for (qsizetype i = 0; i < total; ++i)
            byKey[dayKey(messages[i], zone)].append(i);
        for (const auto& [key, indices] : byKey) {
            qsizetype next = 0;
            const QList<qsizetype>& list = indices;
            emitParts(key, key + u'_', stem, limit, list.size(),
                      [&](QList<qsizetype>& into, qsizetype wanted) {
                          into = list.mid(next, wanted);
                          next += wanted;
                      },
                      sink);
        }
        return;
    }

    // Each day's run: its first and last message and how many dated messages it holds (messages
    // without a valid date may lie between them and go to files of their own).
    QString runKey;
    qsizetype runFirst = 0, runLast = 0, runCount = 0;
    const auto flush = [&] {
        if (runCount == 0)
            return;
        qsizetype next = runFirst;
        const qsizetype end = runLast + 1;
        emitParts(runKey, runKey + u'_', stem, limit, runCount,
                  [&](QList<qsizetype>& into, qsizetype wanted) {
                      into.reserve(wanted);
                      for (; next < end && into.size() < wanted; ++next)
                          if (dated(messages[next]))
                              into.append(next);
                  },
                  sink);
        runCount = 0;
    };
    for (qsizetype i = 0; i < total; ++i) {
        if (!dated(messages[i]))
            continue;
        const QString key = dayKey(messages[i], zone);
        if (runCount > 0 && key != runKey)
            flush();
        if (runCount == 0) {
            runKey = key;
            runFirst = i;
        }
        runLast = i;
        ++runCount;
    }
    flush();
    // Invalid dates share one file after the days ("invalid-date" sorts after them), then the undated.
    if (invalid > 0) {
        const auto first = std::find_if(messages.cbegin(), messages.cend(),
                                        [](const Message& m) { return m.date && !m.date->isValid(); });
        const QString key = dayKey(*first, zone);
        qsizetype next = 0;
        emitParts(key, key + u'_', stem, limit, invalid,
                  taking(next, [](const Message& m) { return m.date && !m.date->isValid(); }), sink);
    }
    if (undated > 0) {
        const QString key = QStringLiteral("undated");
        qsizetype next = 0;
        emitParts(key, key + u'_', stem, limit, undated, taking(next, [](const Message& m) { return !m.date; }), sink);
    }
}

} // namespace

QList<RsmfSlice> RSMFExporter::slices(const ExportDocument& document, RsmfSlicing slicing, const Settings& settings)
{
    QList<RsmfSlice> out;
    forEachSlice(document, slicing, settings, [&](const RsmfSlice& slice) { out.append(slice); });
    return out;
}

RSMFExporter::Result RSMFExporter::writeInto(const ExportDocument& document, const QString& folder, const Settings& settings)
{
    Result result;
    const ExportContext context(document);
    forEachSlice(document, document.options.rsmfSlicing, settings, [&](const RsmfSlice& slice) {
        SliceWriter writer(context, slice);
        MissingFiles missing{result};
        const File file = writer.write(folder, missing);
        result.files.append(file);
        result.events += file.events;
        result.bytes += file.bytes;
    });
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
