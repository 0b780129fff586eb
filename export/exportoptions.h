#pragma once
// What the user chooses for an export (ExportOptions with ExportScope, BatesConfig and
// DeclarationJurisdiction), the snapshot the PDF writer works from (ExportDocument), and the
// writer's one failure (ExportError). Plain values: copied freely between threads, none refers back
// to the application state.

#include "cases/importrecord.h"
#include "messages/records.h"
#include "platform/instant.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace trovane {

// Which messages of the conversation are exported. Cases in the order the export sheet lists them;
// each has a stable raw value equal to its name.
class ExportScope
{
public:
    enum Value {
        messageRange, // the messages selected in the transcript
        dateRange,    // the messages whose date lies in the options' start and end days
        all,          // every loaded message of the conversation
    };

    constexpr ExportScope(Value value = all) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    // "messageRange", "dateRange" or "all".
    QString rawValue() const;
    // The scope with exactly this raw value; absent for any other text.
    static std::optional<ExportScope> fromRawValue(QStringView raw);
    static constexpr std::array<ExportScope, 3> allCases() { return {messageRange, dateRange, all}; }

private:
    Value m_value;
};

// The form of the declaration page. Identified by its raw value (equal to its name).
class DeclarationJurisdiction
{
public:
    enum Value { generic, unitedStates, canada, unitedKingdom };

    constexpr DeclarationJurisdiction(Value value = generic) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    // "generic", "unitedStates", "canada" or "unitedKingdom".
    QString rawValue() const;
    // The picker's text: "Generic / international", "United States", "Canada", "United Kingdom".
    QString title() const;
    static std::optional<DeclarationJurisdiction> fromRawValue(QStringView raw);
    static constexpr std::array<DeclarationJurisdiction, 4> allCases()
    {
        return {generic, unitedStates, canada, unitedKingdom};
    }

private:
    Value m_value;
};

// The Bates numbering stamped on every page.
struct BatesConfig
{
    bool enabled = true;
    QString prefix;           // put in front of the number as typed; no separator is added
    std::int64_t start = 1;   // the number of the PDF's first page
    std::int64_t padding = 6; // minimum digits, zero-padded; below 2 means no padding

    bool operator==(const BatesConfig&) const = default;

    // prefix + n zero-padded to max(padding, 1) digits; a longer number is never cut.
    //   label(1) == "000001"; {prefix "BAKER", padding 4}: label(27) == "BAKER0027"
    QString label(std::int64_t n) const;
};

// What the export writes. The raw values are stable (they go into a production folder's manifest).
enum class ExportFormat {
    pdf,  // "pdf": the court transcript
    rsmf, // "rsmf": RSMF 2.0 files for review platforms
};
QString rawValue(ExportFormat format);
std::optional<ExportFormat> exportFormatFromRawValue(QStringView raw);

// How an RSMF export cuts the messages into files.
enum class RsmfSlicing {
    day,   // "day": one file per conversation per calendar day of the export's time zone
    whole, // "whole": one file for the whole scope
};
QString rawValue(RsmfSlicing slicing);
std::optional<RsmfSlicing> rsmfSlicingFromRawValue(QStringView raw);

struct ExportOptions
{
    ExportScope scope = ExportScope::all;
    // First and last day of a dateRange export; only their calendar days (current time zone)
    // count, and both days are whole. Kept whatever the scope; only dateRange reads them.
    std::optional<Instant> startDate;
    std::optional<Instant> endDate;
    bool includeCover = true;
    bool includeDeclaration = true;
    DeclarationJurisdiction declarationJurisdiction = DeclarationJurisdiction::generic;
    BatesConfig bates;
    double fontSize = 11.0; // body text of the transcript, in points
    // The IANA time zone the PDF's times are printed in and its days cut in ("America/New_York");
    // empty means this computer's zone. The picked start and end days stay the calendar days the
    // user chose; only where those days begin and end is taken in this zone.
    QString timeZone;
    // A detail line under each message: its service and its delivered and read times.
    bool includeDeliveryDetails = false;
    ExportFormat format = ExportFormat::pdf;
    RsmfSlicing rsmfSlicing = RsmfSlicing::day; // read by RSMF exports and production folders
    // Write a production folder (the PDF, the RSMF files, the attachments, a manifest and
    // checksums) instead of the one format.
    bool productionFolder = false;

    bool operator==(const ExportOptions& other) const
    {
        return scope == other.scope && startDate == other.startDate && endDate == other.endDate &&
               includeCover == other.includeCover && includeDeclaration == other.includeDeclaration &&
               declarationJurisdiction == other.declarationJurisdiction && bates == other.bates &&
               fontSize == other.fontSize && timeZone == other.timeZone &&
               includeDeliveryDetails == other.includeDeliveryDetails && format == other.format &&
               rsmfSlicing == other.rsmfSlicing && productionFolder == other.productionFolder;
    }
};

// The snapshot handed to the PDF writer: built once per export on the main thread, then only read.
struct ExportDocument
{
    QString conversationTitle;
    // The conversation's chat GUID (such as "iMessage;-;+15551234567"; "SMS;+;chat123" for a
    // group); empty when unknown. Its service prefix names the RSMF platform.
    QString conversationGUID;
    bool isGroup = false;
    QStringList participants; // the conversation's handles, in their order
    QList<Message> messages;  // chosen by the scope, in transcript order
    QString sourcePath;       // the case's source database
    // For a case made from an iPhone or iPad backup: the device and the backup's date, one line;
    // sourcePath is then the backup folder.
    std::optional<QString> sourceDevice;
    QString sha256;           // 64 lower-case hex digits of the case's copy (log folded in)
    // The source's own files as the import read them (database, -wal, -shm), with their SHA-256;
    // empty for a case imported before they were recorded.
    QList<SourceFile> sourceFiles;
    // How many messages the conversation holds: the "M" of a hand-picked selection of N messages.
    qsizetype conversationMessageCount = 0;
    // When the case's copy was last re-hashed and found to match `sha256`; absent when it was not
    // checked for this export.
    std::optional<Instant> verifiedAt;
    Instant importedAt;
    Instant exportedAt;
    ExportOptions options;
    // Handle (as written, and in canonical form) to a non-empty, trimmed name.
    QHash<QString, QString> names;
    QString ownerName; // trimmed; may be empty
    std::optional<QString> attachmentsRoot;

    // The IANA id of the zone every time of the PDF is printed in: options.timeZone, or this
    // computer's zone when that is empty.
    QString timeZoneID() const;

    // "Unknown" for an absent or empty handle; else its non-empty name under the handle as
    // written, else under its canonical form (PhoneNumber::canonical); else the handle itself.
    QString displayName(const std::optional<QString>& handle) const;
};

// The one failure of each writer: the PDF, the RSMF files, the production folder.
class ExportError : public std::runtime_error
{
public:
    enum Kind { cannotCreate, cannotCreateRSMF, cannotCreateProduction };

    // "Couldn't create the PDF at <path>: <reason>." (the reason may be empty)
    static ExportError makeCannotCreate(const QString& path, const QString& reason = {});
    // "Couldn't create the RSMF files at <path>: <reason>." (the reason may be empty)
    static ExportError makeCannotCreateRSMF(const QString& path, const QString& reason = {});
    // "Couldn't create the production folder at <path>: <reason>."
    static ExportError makeCannotCreateProduction(const QString& path, const QString& reason = {});

    Kind kind() const { return m_kind; }
    const QString& path() const { return m_path; }
    // "Couldn't create the PDF at <path>." and the like.
    QString description() const { return QString::fromUtf8(what()); }

private:
    ExportError(Kind kind, const QString& path, const QString& description);
    Kind m_kind;
    QString m_path;
};

} // namespace trovane
