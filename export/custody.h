#pragma once
// What the PDF states about its own making, shared by the cover, the declaration, the header and
// the attachments annex: the scope exported, the time zone of its times with the UTC offsets in
// force, the source's fingerprints, and the attachments with the SHA-256 of each file as the export
// read it. Every text here must be true of the document it is computed from.

#include "exportoptions.h"
#include "styledtext.h"

#include <QList>
#include <QString>

#include <optional>

namespace trovane::pdf {

// The cover's statement of what was exported:
//   all                           "Entire conversation"
//   dateRange, both days          "Messages from Mar 3, 2025 through Mar 9, 2025"
//   dateRange, one day            "Messages from Mar 3, 2025 onward" / "Messages through Mar 9, 2025"
//   dateRange, no day             "Entire conversation"
//   messageRange                  "3 messages selected by hand from a conversation of 120 messages"
QString scopeStatement(const ExportDocument& document);
// True when the document is a hand-picked selection (and no statement may claim completeness).
bool isSelection(const ExportDocument& document);

// "UTC−05:00" (with the minus sign U+2212), "UTC+00:00", "UTC+05:30".
QString utcOffsetText(int offsetSeconds);
// "Times are in America/New_York (UTC−05:00, UTC−04:00 during daylight saving time)": the zone
// and every offset in force from the earliest to the latest message (at the export time when no
// message has a date), standard offsets first, each once.
QString timeZoneStatement(const ExportDocument& document);

// The label over the source's own fingerprints: "Source backup files SHA-256 (as acquired)" for a
// case made from a device backup (its files are the backup's, not one database's), else "Source
// database SHA-256 (as acquired)".
QString sourceFingerprintLabel(const ExportDocument& document);
QString sourceFingerprintLabel(bool fromDeviceBackup);

// One line per source file, its name and SHA-256 as acquired ("chat.db-wal  28dc…"), names padded
// to one width so the digests align; empty when the case recorded none.
QStringList sourceFingerprintLines(const ExportDocument& document);

// The sender as the transcript names it: the owner's name (or "Me") for the account holder's
// messages, else ExportDocument::displayName.
QString senderName(const ExportDocument& document, const Message& message);

// One attachment of the exported messages, numbered in transcript order from 1.
struct AnnexEntry
{
    int number = 0;
    Attachment attachment;
    std::optional<Instant> messageDate;
    QString sender;                // as the transcript names the message's sender
    std::optional<QString> path;   // the file found for it
    std::optional<QString> sha256; // of the bytes read now; absent when it could not be read
    qint64 sizeBytes = 0;          // bytes read; the database's count when the file was not read
    QString absence;               // why there is no digest: "not found", "never downloaded",
                                   // "not a regular file", "unreadable (…)", or why none of the
                                   // files resembling the name was chosen; empty when read
    QString fileNote;              // which file was read when its name differs from the recorded one
};

// Finds and reads every attachment file of the document's messages (each read once, whole, and
// hashed). Runs on the export's thread.
QList<AnnexEntry> annexEntries(const ExportDocument& document);
// The "Attachments" annex: a heading, then one paragraph per entry. Empty without attachments.
StyledText buildAnnex(const ExportDocument& document, const QList<AnnexEntry>& entries);

} // namespace trovane::pdf
