// The schema part interprets the subset of JSON Schema (draft-07) that the RSMF 2.0.0 schema uses:
// type (object, array, string, boolean, integer), required, properties, items, minLength, enum and
// format "date-time". Keywords that draft-07 applies to other types (a "maximum" on a string) are
// ignored, as the standard says.

#include "rsmfvalidator.h"

#include "mime.h"
#include "zipfile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSet>

#include <optional>

namespace trovane {

// Only issues of severity error fail the report, so a report holding nothing but warnings, or no
// issues at all, passes.
bool RsmfReport::passed() const
{
    for (const RsmfIssue& issue : issues)
        if (issue.severity == RsmfIssue::Severity::error)
            return false;
    return true;
}

// In strict mode finish turns every warning into an error, so this is true only for reports made
// in lenient mode that hold at least one warning.
bool RsmfReport::hasWarnings() const
{
    for (const RsmfIssue& issue : issues)
        if (issue.severity == RsmfIssue::Severity::warning)
            return true;
    return false;
}

// Gives the issue codes in the order the issues were appended, repeats kept, so a code raised
// twice appears twice.
QStringList RsmfReport::codes() const
{
    QStringList out;
    for (const RsmfIssue& issue : issues)
        out.append(issue.code);
    return out;
}

namespace {

using Mode = RsmfValidator::Mode;
using Severity = RsmfIssue::Severity;

// Every error found by the schema walk carries this one code; the message text gives the path and
// the kind of violation.
const QString schemaCode = QStringLiteral("ManifestSchemaViolation");

// Loads the schema from the Qt resource once and keeps it in a function-local static. If the
// resource cannot be opened or parsed, the result is an empty object. With an empty object walk
// finds no "type" and checks nothing.
QJsonObject schema()
{
    static const QJsonObject loaded = [] {
        QFile file(QStringLiteral(":/trovane/rsmf/rsmf_schema_2_0_0.json"));
        file.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(file.readAll()).object();
    }();
    return loaded;
}

// ISO 8601 date and time, with optional fraction and optional offset.
const QRegularExpression dateTimePattern(
    QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2})(:(\d{2})(\.\d+)?)?(Z|z|[+-]\d{2}:?\d{2})?$)"));

// Walks a JSON value against a schema node and appends what it finds to the report it refers to,
// so the report must outlive the checker.
struct Checker
{
    // Decides whether a date-time string without a UTC offset is an error, which happens only in
    // strict mode.
    Mode mode;
    RsmfReport& report;

    void add(Severity severity, const QString& code, const QString& message)
    {
        report.issues.append(RsmfIssue{severity, code, message});
    }

    // Checks `value` against one schema node and recurses into properties and array items. `path`
    // grows as it goes, from "$" to "$.events" to "$.events[2].id", and names the place in every
    // message. A node whose type is none of the five handled ones, or has no type, accepts any
    // value.
    void walk(const QJsonValue& value, const QJsonObject& node, const QString& path)
    {
        const QString type = node.value(QStringLiteral("type")).toString();
        // Reports the type error. It returns void, so each branch can leave with `return
        // wrongType()` and skip its other checks.
        const auto wrongType = [&] {
            add(Severity::error, schemaCode, path + QStringLiteral(" must be of type ") + type);
        };
        if (type == u"object") {
            if (!value.isObject())
                return wrongType();
            const QJsonObject object = value.toObject();
            const QJsonObject properties = node.value(QStringLiteral("properties")).toObject();
            // Each absent required name gives its own error, and the object's other properties are
            // still checked.
            for (const QJsonValue required : node.value(QStringLiteral("required")).toArray())
                if (!object.contains(required.toString()))
                    add(Severity::error, schemaCode,
                        path + QStringLiteral(" lacks the required property \"") + required.toString() + u'"');
            // QJsonObject iterates its keys in sorted order, so these issues come out sorted by
            // key. A key the schema does not define only earns a warning and is not looked into
            // further.
            for (auto it = object.begin(); it != object.end(); ++it) {
                const QString child = path + u'.' + it.key();
                if (!properties.contains(it.key()))
                    add(Severity::warning, QStringLiteral("ManifestUndefinedProperty"),
                        child + QStringLiteral(" is not a property RSMF defines"));
                else
                    walk(it.value(), properties.value(it.key()).toObject(), child);
            }
        } else if (type == u"array") {
            // The one "items" schema applies to every element. When the node has no "items", each
            // element is walked against an empty node and so is not checked.
            if (!value.isArray())
                return wrongType();
            const QJsonArray array = value.toArray();
            const QJsonObject items = node.value(QStringLiteral("items")).toObject();
            for (qsizetype i = 0; i < array.size(); ++i)
                walk(array[i], items, path + QStringLiteral("[%1]").arg(i));
        } else if (type == u"string") {
            if (!value.isString())
                return wrongType();
            const QString text = value.toString();
            // The length is counted in Unicode code points, not UTF-16 units. "😀" therefore counts
            // as 1 and meets a minLength of 1.
            if (node.contains(QStringLiteral("minLength")) &&
                text.toUcs4().size() < node.value(QStringLiteral("minLength")).toInt())
                add(Severity::error, schemaCode, path + QStringLiteral(" is too short"));
            // The text is compared as a JSON string against the enum's values, so the match is
            // exact and case-sensitive.
            if (node.contains(QStringLiteral("enum")) &&
                !node.value(QStringLiteral("enum")).toArray().contains(QJsonValue(text)))
                add(Severity::error, schemaCode, path + QStringLiteral(" is not one of the allowed values"));
            // Seconds, fraction and offset are all optional in the pattern, and capture 9 is the
            // offset. "2024-03-07T10:05" matches with capture 9 empty: an error in strict mode,
            // accepted in lenient mode. "2024-03-07T10:05:00-05:00" passes both.
            if (node.value(QStringLiteral("format")).toString() == u"date-time") {
                const auto match = dateTimePattern.match(text);
                if (!match.hasMatch())
                    add(Severity::error, schemaCode, path + QStringLiteral(" is not an ISO 8601 date and time"));
                else if (match.captured(9).isEmpty() && mode == Mode::strict)
                    add(Severity::error, QStringLiteral("TimestampWithoutOffset"),
                        path + QStringLiteral(" carries no UTC offset"));
            }
        } else if (type == u"boolean") {
            if (!value.isBool())
                return wrongType();
        } else if (type == u"integer") {
            // QJsonValue keeps every number as a double. 3 and 3.0 count as integers, 3.5 fails,
            // and a numeric string fails too.
            if (!value.isDouble() || value.toDouble() != std::floor(value.toDouble()))
                return wrongType();
        }
    }
};

// Tries the ISO form with milliseconds first, then the plain ISO form. Empty or malformed text
// gives nullopt, so callers can tell "no time" from a time.
std::optional<QDateTime> parseTimestamp(const QString& text)
{
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

// Checks the links inside a manifest that the schema cannot express: unique ids, participants and
// conversations that exist, parents, and files in the zip. `zipEntries` is null when a manifest is
// checked on its own, and then every file-presence check is skipped. The first and last event
// times are left in report.manifest under "__first" and "__last" for the caller.
void checkReferences(const QJsonObject& manifest, Mode mode, const QStringList* zipEntries, RsmfReport& report)
{
    const auto warn = [&](const QString& code, const QString& message) {
        report.issues.append(RsmfIssue{Severity::warning, code, message});
    };
    const auto error = [&](const QString& code, const QString& message) {
        report.issues.append(RsmfIssue{Severity::error, code, message});
    };
    // Every file name the manifest points at (avatars, icons, attachment ids) is gathered here for
    // the final check of unreferenced zip entries.
    QSet<QString> referenced;
    QSet<QString> participants;
    const QJsonArray participantList = manifest.value(QStringLiteral("participants")).toArray();
    for (qsizetype i = 0; i < participantList.size(); ++i) {
        const QJsonObject p = participantList[i].toObject();
        const QString id = p.value(QStringLiteral("id")).toString();
        // Each repeat of an id is reported once; the set keeps a single copy.
        if (participants.contains(id))
            error(QStringLiteral("ManifestDuplicateId"), QStringLiteral("participant id \"%1\" is used twice").arg(id));
        participants.insert(id);
        if (p.contains(QStringLiteral("avatar"))) {
            const QString avatar = p.value(QStringLiteral("avatar")).toString();
            referenced.insert(avatar);
            if (zipEntries && !zipEntries->contains(avatar))
                warn(QStringLiteral("ManifestMissingAvatar"),
                     QStringLiteral("participants[%1].avatar \"%2\" is not in the zip").arg(i).arg(avatar));
        }
    }
    // Maps each conversation id to its participant ids. A duplicated conversation id has its
    // members merged into one set.
    QHash<QString, QSet<QString>> members;
    const QJsonArray conversations = manifest.value(QStringLiteral("conversations")).toArray();
    for (qsizetype i = 0; i < conversations.size(); ++i) {
        const QJsonObject c = conversations[i].toObject();
        const QString id = c.value(QStringLiteral("id")).toString();
        if (members.contains(id))
            error(QStringLiteral("ManifestDuplicateId"), QStringLiteral("conversation id \"%1\" is used twice").arg(id));
        // operator[] creates the entry, so a conversation with no participants list still counts
        // as defined when events name it.
        QSet<QString>& set = members[id];
        for (const QJsonValue v : c.value(QStringLiteral("participants")).toArray()) {
            set.insert(v.toString());
            if (!participants.contains(v.toString()))
                warn(QStringLiteral("ManifestInvalidConversationParticipant"),
                     QStringLiteral("conversations[%1] names undefined participant \"%2\"").arg(i).arg(v.toString()));
        }
        if (c.contains(QStringLiteral("custodian")) && !participants.contains(c.value(QStringLiteral("custodian")).toString()))
            warn(QStringLiteral("ManifestInvalidConversationParticipant"),
                 QStringLiteral("conversations[%1].custodian names an undefined participant").arg(i));
        if (c.contains(QStringLiteral("icon"))) {
            const QString icon = c.value(QStringLiteral("icon")).toString();
            referenced.insert(icon);
            if (zipEntries && !zipEntries->contains(icon))
                warn(QStringLiteral("ManifestMissingIcon"), QStringLiteral("conversations[%1].icon is not in the zip").arg(i));
        }
    }
    const QJsonArray events = manifest.value(QStringLiteral("events")).toArray();
    // This first pass collects the ids of every event before any parent is looked up, so a reply
    // may name a parent listed after it.
    QHash<QString, QSet<QString>> eventIDs; // per conversation
    for (qsizetype i = 0; i < events.size(); ++i) {
        const QJsonObject e = events[i].toObject();
        // An event without an id is skipped in both passes of id handling and can never be a
        // parent. Lenient mode does not mention it.
        if (!e.contains(QStringLiteral("id"))) {
            if (mode == Mode::strict)
                error(QStringLiteral("EventWithoutId"), QStringLiteral("events[%1] has no id").arg(i));
            continue;
        }
        // An event with no "conversation" has its id grouped under the empty string. Two such
        // events with one id therefore clash.
        const QString conversation = e.value(QStringLiteral("conversation")).toString();
        QSet<QString>& ids = eventIDs[conversation];
        const QString id = e.value(QStringLiteral("id")).toString();
        if (ids.contains(id))
            error(QStringLiteral("ManifestDuplicateId"), QStringLiteral("event id \"%1\" is used twice").arg(id));
        ids.insert(id);
    }
    std::optional<QDateTime> first, last;
    for (qsizetype i = 0; i < events.size(); ++i) {
        const QJsonObject e = events[i].toObject();
        const QString where = QStringLiteral("events[%1]").arg(i);
        const QString conversation = e.value(QStringLiteral("conversation")).toString();
        // Only a conversation that is named and defined counts as known. For an unknown one the
        // participant check below falls back to asking only whether the participant is defined at
        // all.
        const bool known = e.contains(QStringLiteral("conversation")) && members.contains(conversation);
        if (e.contains(QStringLiteral("conversation")) && !known)
            warn(QStringLiteral("ManifestInvalidEventConversation"),
                 where + QStringLiteral(" names undefined conversation \"") + conversation + u'"');
        // Warns when the id is not a defined participant, or when the event's conversation is
        // known and does not list the id among its participants.
        const auto participantCheck = [&](const QString& id, const QString& at) {
            if (!participants.contains(id) || (known && !members.value(conversation).contains(id)))
                warn(QStringLiteral("ManifestInvalidEventParticipant"),
                     at + QStringLiteral(" names participant \"") + id +
                         QStringLiteral("\", undefined or not in its conversation"));
        };
        if (e.contains(QStringLiteral("participant")))
            participantCheck(e.value(QStringLiteral("participant")).toString(), where + QStringLiteral(".participant"));
        // Reactions, edits and read receipts may each name one "participant" or a "participants"
        // list. Both forms are checked item by item, and paths look like "events[4].reactions[0]".
        for (const char* list : {"reactions", "edits", "read_receipts"}) {
            const QJsonArray items = e.value(QLatin1String(list)).toArray();
            for (qsizetype k = 0; k < items.size(); ++k) {
                const QJsonObject item = items[k].toObject();
                const QString at = where + u'.' + QLatin1String(list) + QStringLiteral("[%1]").arg(k);
                if (item.contains(QStringLiteral("participant")))
                    participantCheck(item.value(QStringLiteral("participant")).toString(), at);
                for (const QJsonValue p : item.value(QStringLiteral("participants")).toArray())
                    participantCheck(p.toString(), at);
            }
        }
        // The parent is looked up only among ids of the same conversation. A parent id that exists
        // only in another conversation is still reported.
        if (e.contains(QStringLiteral("parent")) &&
            !eventIDs.value(conversation).contains(e.value(QStringLiteral("parent")).toString()))
            warn(QStringLiteral("ManifestInvalidEventParent"),
                 where + QStringLiteral(".parent names no event of its conversation"));
        const QJsonArray attachments = e.value(QStringLiteral("attachments")).toArray();
        for (qsizetype k = 0; k < attachments.size(); ++k) {
            const QString id = attachments[k].toObject().value(QStringLiteral("id")).toString();
            referenced.insert(id);
            if (zipEntries && !zipEntries->contains(id))
                warn(QStringLiteral("ManifestMissingAttachment"),
                     where + QStringLiteral(".attachments[%1] \"%2\" is not in the zip").arg(k).arg(id));
        }
        // An absent or unparseable timestamp is left out of the first and last times. QDateTime
        // compares instants, so "10:00-05:00" is later than "14:00Z".
        if (const auto at = parseTimestamp(e.value(QStringLiteral("timestamp")).toString())) {
            if (!first || *at < *first)
                first = at;
            if (!last || *last < *at)
                last = at;
        }
    }
    // Every zip entry except the manifest must be named somewhere in the manifest; any other entry
    // gets a warning.
    if (zipEntries)
        for (const QString& name : *zipEntries)
            if (name != u"rsmf_manifest.json" && !referenced.contains(name))
                warn(QStringLiteral("ZipUnreferencedFile"), name + QStringLiteral(" in the zip is named by nothing"));
    // An empty string here means no event carried a usable timestamp.
    report.manifest.insert(QStringLiteral("__first"), first ? first->toString(Qt::ISODate) : QString());
    report.manifest.insert(QStringLiteral("__last"), last ? last->toString(Qt::ISODate) : QString());
}

// Warnings count as errors for our own files.
void finish(RsmfReport& report, Mode mode)
{
    // Lenient reports are left as they are. In strict mode this runs after all checks, so passed()
    // then also fails on what were warnings.
    if (mode != Mode::strict)
        return;
    for (RsmfIssue& issue : report.issues)
        issue.severity = Severity::error;
}

// One header: the name trimmed and lowercased, the value trimmed, with folded continuation lines
// already appended.
struct Header
{
    QByteArray name;
    QByteArray value;
};

// Splits `text` (LF line ends) into its unfolded headers and the body after the blank line.
QList<Header> parseHeaders(const QByteArray& text, QByteArray& body)
{
    QList<Header> headers;
    qsizetype at = 0;
    while (at < text.size()) {
        // A last line without a newline still counts as a line.
        qsizetype end = text.indexOf('\n', at);
        if (end < 0)
            end = text.size();
        const QByteArray line = text.mid(at, end - at);
        at = end + 1;
        // The first empty line ends the headers. Without one, `body` is not assigned and keeps
        // whatever the caller passed in.
        if (line.isEmpty()) {
            body = text.mid(at);
            return headers;
        }
        // A continuation line is appended with its leading whitespace, so "multipart/mixed;"
        // followed by " boundary=x" becomes "multipart/mixed; boundary=x".
        if ((line.startsWith(' ') || line.startsWith('\t')) && !headers.isEmpty()) {
            headers.last().value += line;
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // A line with no colon, or one that starts with a colon, is dropped instead of ending the
        // header block.
        if (colon <= 0)
            continue;
        headers.append(Header{line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    }
    return headers;
}

// The first header with the name wins. An absent header and an empty value both give an empty
// result.
QByteArray headerValue(const QList<Header>& headers, const QByteArray& name)
{
    for (const Header& h : headers)
        if (h.name == name)
            return h.value;
    return {};
}

// A parameter of a structured header ("boundary", "name", "filename"), quotes removed.
QByteArray parameter(const QByteArray& value, const QByteArray& name)
{
    // Pieces without "=" are skipped, such as the leading "attachment" in `attachment;
    // filename="rsmf.zip"`, which yields rsmf.zip. Parameter names are matched after lowercasing,
    // so callers pass them in lowercase.
    for (const QByteArray& piece : value.split(';')) {
        const QByteArray trimmed = piece.trimmed();
        const qsizetype eq = trimmed.indexOf('=');
        if (eq > 0 && trimmed.left(eq).trimmed().toLower() == name) {
            QByteArray v = trimmed.mid(eq + 1).trimmed();
            if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"'))
                v = v.mid(1, v.size() - 2);
            return v;
        }
    }
    return {};
}

} // namespace

// Parses the manifest, walks the schema, checks the version in strict mode, and checks references
// only when no error has been found so far.
RsmfReport RsmfValidator::validateManifest(const QByteArray& json, Mode mode, const QStringList* zipEntries)
{
    RsmfReport report;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        report.issues.append(RsmfIssue{Severity::error, QStringLiteral("ManifestInvalidJson"),
                                       QStringLiteral("rsmf_manifest.json is not a JSON object: ") +
                                           parseError.errorString()});
        return report;
    }
    const QJsonObject manifest = document.object();
    Checker checker{mode, report};
    checker.walk(manifest, schema(), QStringLiteral("$"));
    if (mode == Mode::strict && manifest.value(QStringLiteral("version")).toString() != u"2.0.0")
        report.issues.append(RsmfIssue{Severity::error, QStringLiteral("ManifestVersion"),
                                       QStringLiteral("the manifest's version is not 2.0.0")});
    // This is evaluated before finish, so in strict mode warnings such as
    // ManifestUndefinedProperty do not yet block the reference checks; only real errors do.
    const bool schemaFailed = !report.passed();
    if (!schemaFailed)
        checkReferences(manifest, mode, zipEntries, report);
    // checkReferences left the times in the still-empty report.manifest. They are read out before
    // the parsed manifest replaces it, then put back only when a first time exists.
    const QString first = report.manifest.value(QStringLiteral("__first")).toString();
    const QString last = report.manifest.value(QStringLiteral("__last")).toString();
    report.manifest = manifest;
    if (!first.isEmpty()) {
        report.manifest.insert(QStringLiteral("__first"), first);
        report.manifest.insert(QStringLiteral("__last"), last);
    }
    finish(report, mode);
    return report;
}

// Lists the entries, requires the manifest, reads every entry, and then validates the manifest
// against the entry names. Any ZipError thrown on the way becomes a single ZipInvalid issue.
RsmfReport RsmfValidator::validateZip(const QByteArray& zip, Mode mode)
{
    RsmfReport report;
    try {
        const ZipReader reader(zip);
        QStringList names;
        for (const ZipEntry& entry : reader.entries())
            names.append(entry.name);
        // This early return skips finish; the report holds only this error plus the entry names.
        if (!reader.contains(QStringLiteral("rsmf_manifest.json"))) {
            report.issues.append(RsmfIssue{Severity::error, QStringLiteral("ZipMissingManifest"),
                                           QStringLiteral("rsmf.zip holds no rsmf_manifest.json")});
            report.zipEntries = names;
            return report;
        }
        for (const QString& name : names)
            reader.read(name); // every entry must inflate and match its CRC-32
        report = validateManifest(reader.read(QStringLiteral("rsmf_manifest.json")), mode, &names);
        report.zipEntries = names;
    } catch (const ZipError& e) {
        report.issues.append(RsmfIssue{Severity::error, QStringLiteral("ZipInvalid"),
                                       QStringLiteral("rsmf.zip cannot be read: ") + QString::fromUtf8(e.what())});
    }
    return report;
}

// Checks the mail wrapper: the version header, exactly one attachment named rsmf.zip in base64,
// then the zip inside it. Last, the X-RSMF-EventCount, BeginDate and EndDate headers are compared
// with the manifest.
RsmfReport RsmfValidator::validateMessage(const QByteArray& message, Mode mode)
{
    RsmfReport report;
    const auto error = [&](const QString& code, const QString& text) {
        report.issues.append(RsmfIssue{Severity::error, code, text});
    };
    QByteArray text = message;
    // CRLF line ends become LF so that parseHeaders and the boundary search handle both kinds.
    text.replace("\r\n", "\n");
    QByteArray body;
    const QList<Header> headers = parseHeaders(text, body);
    const QByteArray version = headerValue(headers, "x-rsmf-version");
    if (version.isEmpty())
        error(QStringLiteral("MissingVersionHeader"), QStringLiteral("the X-RSMF-Version header is missing"));
    if (mode == Mode::strict && (headers.isEmpty() || headers.first().name != "x-rsmf-version"))
        error(QStringLiteral("VersionHeaderNotFirst"), QStringLiteral("X-RSMF-Version is not the first header"));
    if (mode == Mode::strict && !version.isEmpty() && version != "2.0.0")
        error(QStringLiteral("VersionHeaderValue"), QStringLiteral("X-RSMF-Version is not 2.0.0"));

    const QByteArray contentType = headerValue(headers, "content-type");
    const QByteArray boundary = parameter(contentType, "boundary");
    QList<QPair<QList<Header>, QByteArray>> attachments;
    // A message that is not multipart, or has no boundary, yields no attachments and ends with
    // AttachmentCount reporting 0.
    if (contentType.toLower().startsWith("multipart/") && !boundary.isEmpty()) {
        // Prefixing the body with a newline lets a delimiter on the body's very first line match
        // "\n--boundary" like the others.
        const QByteArray delimiter = "\n--" + boundary;
        QByteArray rest = "\n" + body;
        qsizetype at = rest.indexOf(delimiter);
        while (at >= 0) {
            qsizetype start = at + delimiter.size();
            // "--" right after the boundary marks the closing delimiter, so the search stops
            // there.
            if (rest.mid(start, 2) == "--")
                break;
            start = rest.indexOf('\n', start);
            if (start < 0)
                break;
            const qsizetype next = rest.indexOf(delimiter, start);
            // The part runs from the line after its delimiter up to the newline before the next
            // delimiter, or to the end when no delimiter follows.
            const QByteArray part = rest.mid(start + 1, (next < 0 ? rest.size() : next) - start - 1);
            QByteArray partBody;
            const QList<Header> partHeaders = parseHeaders(part, partBody);
            const QByteArray disposition = headerValue(partHeaders, "content-disposition");
            const QByteArray type = headerValue(partHeaders, "content-type");
            // A part counts as an attachment by an "attachment" disposition, a filename, or a
            // content-type name. An inline text part with none of these is not counted.
            if (disposition.toLower().startsWith("attachment") || !parameter(disposition, "filename").isEmpty() ||
                !parameter(type, "name").isEmpty())
                attachments.append({partHeaders, partBody});
            at = next;
        }
    }
    // Anything but one attachment ends validation here, since there is no single zip to open.
    if (attachments.size() != 1) {
        error(QStringLiteral("AttachmentCount"),
              QStringLiteral("the message has %1 attachments; an RSMF file has exactly one, rsmf.zip")
                  .arg(attachments.size()));
        finish(report, mode);
        return report;
    }
    const auto& [partHeaders, partBody] = attachments.first();
    // The disposition's filename is preferred and the content-type name is the fallback. The name
    // is compared after mime::decodeHeaderText.
    QByteArray name = parameter(headerValue(partHeaders, "content-disposition"), "filename");
    if (name.isEmpty())
        name = parameter(headerValue(partHeaders, "content-type"), "name");
    if (mime::decodeHeaderText(name) != u"rsmf.zip")
        error(QStringLiteral("AttachmentName"), QStringLiteral("the attachment is not named rsmf.zip"));
    if (headerValue(partHeaders, "content-transfer-encoding").toLower() != "base64")
        error(QStringLiteral("AttachmentEncoding"), QStringLiteral("rsmf.zip is not base64-encoded"));
    // Folding whitespace is stripped before decoding; any other character outside the base64
    // alphabet then makes decoding fail.
    QByteArray compact;
    for (const char c : partBody)
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t')
            compact += c;
    const auto decoded = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        error(QStringLiteral("AttachmentBase64"), QStringLiteral("rsmf.zip is not valid base64"));
        finish(report, mode);
        return report;
    }
    // validateZip returns a fresh report, so the issues found so far are saved and placed ahead of
    // its own.
    const QList<RsmfIssue> own = report.issues;
    report = validateZip(*decoded, mode);
    report.issues = own + report.issues;

    // The headers agree with the manifest.
    const QJsonArray events = report.manifest.value(QStringLiteral("events")).toArray();
    const QByteArray count = headerValue(headers, "x-rsmf-eventcount");
    // This runs after finish has already been applied inside the zip check, so the strict-mode
    // severity is chosen here directly.
    const auto warn = [&](const QString& message) {
        report.issues.append(RsmfIssue{mode == Mode::strict ? Severity::error : Severity::warning,
                                       QStringLiteral("HeaderMismatch"), message});
    };
    // The manifest is empty only when the zip or its JSON could not be read; then there is nothing
    // to compare the headers with.
    if (!report.manifest.isEmpty()) {
        // "X-RSMF-EventCount: 12" against 11 events is reported. A value that is not a number
        // reads as 0.
        if (!count.isEmpty() && count.toLongLong() != events.size())
            warn(QStringLiteral("X-RSMF-EventCount says %1, the manifest holds %2 events")
                     .arg(QString::fromLatin1(count))
                     .arg(events.size()));
        // Compares instants to the millisecond, so "2024-03-07T10:05:00-05:00" and
        // "2024-03-07T15:05:00Z" agree. A missing or unparseable side never agrees, so a BeginDate
        // header is reported when no event has a time.
        const auto sameMoment = [](const QByteArray& header, const QString& manifestTime) {
            const auto a = parseTimestamp(QString::fromLatin1(header));
            const auto b = parseTimestamp(manifestTime);
            return a && b && a->toMSecsSinceEpoch() == b->toMSecsSinceEpoch();
        };
        const QByteArray begin = headerValue(headers, "x-rsmf-begindate");
        const QByteArray end = headerValue(headers, "x-rsmf-enddate");
        const QString first = report.manifest.value(QStringLiteral("__first")).toString();
        const QString last = report.manifest.value(QStringLiteral("__last")).toString();
        if (!begin.isEmpty() && !sameMoment(begin, first))
            warn(QStringLiteral("X-RSMF-BeginDate is not the first event's time"));
        if (!end.isEmpty() && !sameMoment(end, last))
            warn(QStringLiteral("X-RSMF-EndDate is not the last event's time"));
    }
    // The helper keys are dropped so the caller sees the manifest as it was in the file.
    report.manifest.remove(QStringLiteral("__first"));
    report.manifest.remove(QStringLiteral("__last"));
    return report;
}

// The suffix picks the check: ".json" as a bare manifest, ".zip" as the zip, anything else as a
// message. A file that cannot be opened gives an error in either mode.
RsmfReport RsmfValidator::validateFile(const QString& path, Mode mode)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        RsmfReport report;
        report.issues.append(RsmfIssue{Severity::error, QStringLiteral("Unreadable"), path + QStringLiteral(" cannot be read")});
        return report;
    }
    const QByteArray bytes = file.readAll();
    const QString suffix = QFileInfo(path).suffix().toLower();
    RsmfReport report;
    if (suffix == u"json")
        report = validateManifest(bytes, mode);
    else if (suffix == u"zip")
        report = validateZip(bytes, mode);
    else
        return validateMessage(bytes, mode);
    // validateMessage removes the helper keys itself and is returned directly above; the other two
    // paths remove them here.
    report.manifest.remove(QStringLiteral("__first"));
    report.manifest.remove(QStringLiteral("__last"));
    return report;
}

} // namespace trovane
