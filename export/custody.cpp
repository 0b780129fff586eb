// The export's statements about itself: scope, time zone with its offsets, source fingerprints,
// and the attachments annex (files found, read and hashed while the export runs).

#include "custody.h"

#include "pdfparts.h"

#include "messages/attachmentresolver.h"
#include "messages/format.h"
#include "platform/digest.h"
#include "platform/files.h"

#include <QFileInfo>
#include <QTimeZone>

#include <sys/stat.h>

#include <cstring>
#include <set>

namespace trovane::pdf {

bool isSelection(const ExportDocument& document)
{
    return document.options.scope == ExportScope::messageRange;
}

// Only messageRange counts the selection against the whole conversation. A date range with neither
// day set falls through to "Entire conversation", as does every other scope.
QString scopeStatement(const ExportDocument& doc)
{
    const ExportOptions& options = doc.options;
    if (options.scope == ExportScope::messageRange) {
        const qsizetype n = doc.messages.size();
        const qsizetype m = doc.conversationMessageCount;
        // Each count takes its own plural ending: 3 picked from 120 gives "3 messages … of 120
        // messages", and 1 picked from 1 gives "1 message … of 1 message".
        return QStringLiteral("%1 message%2 selected by hand from a conversation of %3 message%4")
            .arg(n)
            .arg(n == 1 ? QString() : QStringLiteral("s"))
            .arg(m)
            .arg(m == 1 ? QString() : QStringLiteral("s"));
    }
    if (options.scope == ExportScope::dateRange && (options.startDate || options.endDate)) {
        // The days the user picked, as picked (this computer's calendar).
        const auto day = [](Instant picked) { return Format::shortDate().format(picked); };
        if (options.startDate && options.endDate)
            return QStringLiteral("Messages from ") + day(*options.startDate) + QStringLiteral(" through ") +
                   day(*options.endDate);
        if (options.startDate)
            return QStringLiteral("Messages from ") + day(*options.startDate) + QStringLiteral(" onward");
        return QStringLiteral("Messages through ") + day(*options.endDate);
    }
    return QStringLiteral("Entire conversation");
}

// Works in whole minutes of the absolute offset, so leftover seconds are dropped. For example,
// -18000 gives 300 minutes, hours 5 and minutes 0, printed "UTC−05:00"; 19800 gives 330 minutes,
// printed "UTC+05:30".
QString utcOffsetText(int offsetSeconds)
{
    const int minutes = std::abs(offsetSeconds) / 60;
    // Zero takes the plus sign, because only a negative offset gets U+2212.
    return QStringLiteral("UTC") + (offsetSeconds < 0 ? QChar(0x2212) : QChar(u'+')) +
           QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QChar(u'0')).arg(minutes % 60, 2, 10, QChar(u'0'));
}

// Collects distinct (daylight, offset) pairs: the zone's offset at the first valid date, then each
// transition up to the last. A span crossing a change lists both the standard and the daylight
// offset, each once.
QString timeZoneStatement(const ExportDocument& doc)
{
    const QString id = doc.timeZoneID();
    const QTimeZone zone(id.toUtf8());
    // An invalid date has no offset.
    const auto bounds = dateBounds(doc.messages, DatesCounted::validOnly);
    // Without any valid date, both ends are the export time, so only the offset in force then is
    // stated.
    const Instant first = bounds ? bounds->first : doc.exportedAt;
    const Instant last = bounds ? bounds->second : doc.exportedAt;
    // (is daylight saving, offset): standard offsets sort first, then by offset.
    std::set<std::pair<bool, int>> offsets;
    if (zone.isValid()) {
        const QDateTime start = first.toDateTime();
        offsets.insert({zone.isDaylightTime(start), zone.offsetFromUtc(start)});
        // Zones without rules (UTC) list no transitions; an unknown daylight part counts as none.
        for (const QTimeZone::OffsetData& change : zone.transitions(start, last.toDateTime()))
            offsets.insert({change.daylightTimeOffset > 0, change.offsetFromUtc});
    } else {
        // An ID that QTimeZone does not recognize is still named in the text, but is stated as
        // UTC+00:00 with no daylight part.
        offsets.insert({false, 0});
    }
    QStringList parts;
    for (const auto& [daylight, offset] : offsets)
        parts.append(utcOffsetText(offset) +
                     (daylight ? QStringLiteral(" during daylight saving time") : QString()));
    return QStringLiteral("Times are in ") + id + QStringLiteral(" (") + parts.join(QStringLiteral(", ")) +
           u')';
}

QString sourceFingerprintLabel(const ExportDocument& doc)
{
    return doc.sourceDevice ? QStringLiteral("Source backup files SHA-256 (as acquired)")
                            : QStringLiteral("Source database SHA-256 (as acquired)");
}

// Works in two passes. The first finds the longest file name, and the second pads every name to
// that width plus two spaces before its digest. Names of 7 and 11 characters are both padded to
// 13.
QStringList sourceFingerprintLines(const ExportDocument& doc)
{
    qsizetype width = 0;
    for (const SourceFile& file : doc.sourceFiles)
        width = std::max(width, QFileInfo(file.path).fileName().size());
    QStringList lines;
    for (const SourceFile& file : doc.sourceFiles)
        lines.append(QFileInfo(file.path).fileName().leftJustified(width + 2, u' ') + file.sha256);
    return lines;
}

// Both the transcript and the annex name senders through this, so the two agree.
QString senderName(const ExportDocument& doc, const Message& message)
{
    if (message.isFromMe)
        return doc.ownerName.isEmpty() ? QStringLiteral("Me") : doc.ownerName;
    return doc.displayName(message.sender);
}

// Numbers entries by message order, then by attachment order within a message, so an entry's
// number is its position plus one. Each entry ends with either a sha256 or a reason in absence,
// never both.
QList<AnnexEntry> annexEntries(const ExportDocument& doc)
{
    QList<AnnexEntry> entries;
    for (const Message& message : doc.messages) {
        for (const Attachment& attachment : message.attachments) {
            AnnexEntry entry;
            entry.number = static_cast<int>(entries.size()) + 1;
            entry.attachment = attachment;
            entry.messageDate = message.date;
            entry.sender = senderName(doc, message);
            // Starts from the database's recorded size. It is replaced by the bytes actually read
            // only when hashing succeeds.
            entry.sizeBytes = attachment.totalBytes;
            // A missing or empty filename means no file was recorded, so no lookup is tried.
            if (!attachment.filename || attachment.filename->isEmpty()) {
                entry.absence = QStringLiteral("never downloaded (no file recorded)");
            } else if (const auto found = AttachmentResolver::lookup(attachment, doc.attachmentsRoot); !found.url) {
                // Uses the resolver's own problem text when it gives one, and a plain "not found"
                // otherwise.
                entry.absence = found.problem.isEmpty() ? QStringLiteral("not found") : found.problem;
            } else {
                const auto& path = found.url;
                entry.path = path;
                entry.fileNote = found.note;
                struct stat info
                {
                };
                // Only a regular file is read: a folder, a device or a pipe could never end.
                if (::stat(QFile::encodeName(*path).constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
                    // A failed stat also lands here, so a path that cannot be examined after
                    // lookup reads as "not a regular file".
                    entry.absence = QStringLiteral("not a regular file");
                } else {
                    try {
                        std::int64_t read = 0;
                        // ofFile reports the bytes it read through `read`, and that becomes the
                        // size shown, so the size and the digest describe the same read.
                        entry.sha256 = Sha256::ofFile(*path, FileSystem::local(), &read);
                        entry.sizeBytes = read;
                    } catch (const FileError& e) {
                        entry.absence = QStringLiteral("unreadable (") +
                                        QString::fromLocal8Bit(std::strerror(e.code())) + u')';
                    }
                }
            }
            entries.append(entry);
        }
    }
    return entries;
}

// Builds the annex as one StyledText: a title and an intro, then for each entry a bold number with
// the name, a detail line, an optional note, and either the digest or the reason there is none. It
// takes entries already made by annexEntries, so the files are not read again here.
StyledText buildAnnex(const ExportDocument& doc, const QList<AnnexEntry>& entries)
{
    StyledText out;
    if (entries.isEmpty())
        return out;
    const Font title{Font::sans, 18, true};
    const Font body{Font::sans, 10};
    const Font bold{Font::sans, 10, true};
    const Font mono{Font::mono, 8.5};
    ParagraphStyle titleParagraph;
    titleParagraph.spaceAfter = 6;
    ParagraphStyle introParagraph;
    introParagraph.spaceAfter = 12;
    ParagraphStyle entryParagraph;
    entryParagraph.spaceBefore = 8;
    entryParagraph.headIndent = 18;
    ParagraphStyle detailParagraph;
    detailParagraph.headIndent = 18;
    detailParagraph.firstLineHeadIndent = 18;

    const QString zone = doc.timeZoneID();
    out.append(QStringLiteral("Attachments\n"), title, grey::black, titleParagraph);
    out.append(QStringLiteral("Every attachment of the messages in this record, numbered as in the "
                              "transcript. Each SHA-256 is that of the file as it was read while this "
                              "record was produced.\n"),
               body, grey::dark, introParagraph);
    for (const AnnexEntry& e : entries) {
        // Times are formatted in the document's zone, the same zone the cover states.
        const QString when = e.messageDate ? Format::timestamp(zone).format(*e.messageDate)
                                           : QStringLiteral("(no date)");
        out.append(QStringLiteral("Attachment %1").arg(e.number) + QStringLiteral("   "), bold, grey::black,
                   entryParagraph);
        out.append(visibleText(e.attachment.displayName()) + u'\n', body, grey::black, entryParagraph);
        // The type falls back from the MIME type, to the UTI, to the word "file".
        const QString type = e.attachment.mimeType ? *e.attachment.mimeType
                             : e.attachment.uti    ? *e.attachment.uti
                                                   : QStringLiteral("file");
        out.append(QStringLiteral("Sent ") + when + QStringLiteral(" by ") + visibleText(e.sender) +
                       QStringLiteral(" · ") + visibleText(type) + QStringLiteral(" · ") +
                       PDFExporter::byteCount(e.sizeBytes) + u'\n',
                   body, grey::dark, detailParagraph);
        if (!e.fileNote.isEmpty())
            out.append(visibleText(e.fileNote) + u'\n', body, grey::dark, detailParagraph);
        // An entry with a digest shows it in monospace. Otherwise its absence reason follows "No
        // file: " in the body font.
        if (e.sha256)
            out.append(QStringLiteral("SHA-256 ") + *e.sha256 + u'\n', mono, grey::black, detailParagraph);
        else
            out.append(QStringLiteral("No file: ") + e.absence + u'\n', body, grey::black, detailParagraph);
    }
    return out;
}

} // namespace trovane::pdf
