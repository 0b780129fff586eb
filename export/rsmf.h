#pragma once
// RSMFExporter: the export for review platforms, a sibling of the PDF writer fed the same
// ExportDocument. It writes RSMF 2.0 files (the Relativity Short Message Format) into a new folder.
//
// One file (".rsmf") is an Internet mail message (RFC 5322, MIME): its first header is
// "X-RSMF-Version: 2.0.0", then X-RSMF-Generator, X-RSMF-BeginDate and X-RSMF-EndDate (the first and
// last dated event, ISO 8601 with the offset of the export's time zone), X-RSMF-EventCount, From
// (the account holder), To (the other participants), Subject, Date (the export time); a
// quoted-printable plain-text part listing the events in time order (what platforms index); and
// exactly one attachment, "rsmf.zip" (base64), holding "rsmf_manifest.json" and every attachment
// file the manifest names.
//
// Slicing: one file per calendar day of the export's time zone (messages without a date together in
// one "undated" file, those with an invalid date in one "invalid-date" file: their events carry no
// "timestamp", and a custom field "Date" gives "invalid date (raw value N)"), or one file for the
// whole scope; a file holds at most maxEventsPerFile events,
// more become numbered parts. File names start with the day, so they sort by date:
//   2024-03-07_Alice Baker.rsmf, 2024-03-08_Alice Baker_part-01-of-12.rsmf,
//   2024-03-07_to_2024-04-30_Alice Baker.rsmf (whole scope).
//
// Manifest: participants ("owner" for the account holder, the handle itself for everyone else,
// "unknown" for a message without one), one conversation (the chat GUID as id, platform from its
// service, type direct or channel, the owner as custodian; as custom fields the source and its
// files' own fingerprints as acquired, the case copy's fingerprint, when it was verified, the time
// zone with its offsets, the scope), and one event per message (its GUID as id): messages, join and
// leave for membership changes (the member as participant), other group events as "unknown" with
// their sentence; replies name their parent when it is in the same file; edits carry every earlier
// wording; delivered and read times are receipts when the database says whose they are, else custom
// fields, as are the service and an app message's kind. Every time is in the export's zone, with its
// offset. Attachments carry the annex numbers of the PDF of the same export and the SHA-256 of the
// file as zipped; a missing file is listed in the event's custom fields, never referenced; a HEIC
// picture travels with a JPEG display copy (longer side at most 2,048 pixels) beside the original.
//
// Memory: one file's messages, manifest and one attachment chunk at a time (the slices are made as
// they are written); the zip is written to a hidden temporary file in the folder, then copied into
// the message in base64 lines. What is kept for the whole export is one entry per file written
// (its name, events and size) and, for replies, an index of the messages they answer.

#include "exportoptions.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>

namespace trovane {

// The messages of one file: indices into ExportDocument::messages, in their order.
struct RsmfSlice
{
    QString fileName;
    QString day;   // "2024-03-07", "undated", "invalid-date", or "2024-03-07 – 2024-04-30" for the whole scope
    int part = 1;  // 1-based
    int parts = 1;
    QList<qsizetype> indices;
};

// Where the RSMF writer cuts: the most events one file holds. Days are cut, and every time is
// written, in the export's own time zone (ExportDocument::timeZoneID), as in the PDF.
struct RsmfSettings
{
    int maxEventsPerFile = 10'000;
};

struct RSMFExporter
{
    using Settings = RsmfSettings;
    struct File
    {
        QString name;
        qint64 events = 0;
        qint64 bytes = 0;
    };
    struct Result
    {
        QList<File> files;
        qint64 events = 0;
        qint64 bytes = 0;
        // How many attachments had no file that could be found or read, and "NAME (PATH)" for
        // the first namedMissing of them (each file's manifest lists all of its own).
        static constexpr int namedMissing = 100;
        qint64 missingAttachmentCount = 0;
        QStringList missingAttachments;
    };

    // How the document's messages are cut into files, with their names.
    static QList<RsmfSlice> slices(const ExportDocument& document, RsmfSlicing slicing, const Settings& settings);

    // Writes the files into a new folder at `folder`: written into a hidden temporary folder beside
    // it and renamed into place when complete. Throws ExportError::cannotCreateRSMF when the folder
    // cannot be made (it exists already, its parent is missing or refuses) or a file cannot be
    // written; nothing is left behind then.
    static Result write(const ExportDocument& document, const QString& folder, const Settings& settings);
    // The same with 10,000 events per file at most.
    static Result write(const ExportDocument& document, const QString& folder);
    // Writes the files into the existing folder `folder` (a production folder being made). Throws
    // std::runtime_error with the reason.
    static Result writeInto(const ExportDocument& document, const QString& folder, const Settings& settings);

    // An event timestamp: ISO 8601 with the zone's offset ("2024-03-07T10:05:00-05:00"; "Z" in UTC).
    // An invalid instant gives Format::invalid's words, for fields of free text only.
    static QString timestamp(Instant instant, const QTimeZone& zone);
    // The zone the document's times are written in (its options' zone, else this computer's).
    // Throws std::runtime_error naming the zone when the system does not know it.
    static QTimeZone zoneOf(const ExportDocument& document);
    // The RSMF platform of a conversation from its chat GUID's service: "iMessage", "SMS", "RCS";
    // "Messages" when the GUID names none.
    static QString platform(const QString& conversationGUID);
    // The file-name part made of the conversation title: characters that folders refuse or that
    // mislead ("/", "\", ":", control characters and the like) become "-"; at most 60 characters.
    static QString fileNameStem(const QString& title);
};

} // namespace trovane
