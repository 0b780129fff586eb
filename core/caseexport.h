#pragma once
// CaseExport: one export of an open case (a PDF, RSMF files or a production folder), with its
// custody kept: the case's copy is re-hashed first (a copy that no longer matches its recorded
// fingerprint stops the export), what is written is fingerprinted, and the export is added to the
// case's audit log. The application
// state and the probe both export through it, so both keep the same record.
//
// Synchronous; runs on the calling (background) thread over its own copy of the document.

#include "cases/importmanager.h"
#include "export/exportwriter.h"

#include <QString>

#include <stdexcept>

namespace trovane {

// Why an export was refused before anything was written, or why its record could not be kept.
class CustodyError : public std::runtime_error
{
public:
    CustodyError(const QString& description, const Verification& verification)
        : std::runtime_error(description.toStdString())
        , m_verification(verification)
    {
    }
    QString description() const { return QString::fromUtf8(what()); }
    // The check of the case's copy this export made.
    const Verification& verification() const { return m_verification; }

private:
    Verification m_verification;
};

struct CaseExport
{
    struct Result
    {
        PDFExporter::Result pdf;               // a PDF alone
        RSMFExporter::Result rsmf;             // RSMF files alone
        ProductionExporter::Result production; // a production folder
        // The finished PDF's SHA-256; for a production folder, that of its SHA256SUMS (which lists
        // every other file of the folder with its own); empty for RSMF files (each is in the log).
        QString sha256;
        Verification verification; // of the case's copy, made before writing
    };

    // Verifies the case's copy (logged as "verify"), writes `document` to `path` with
    // document.verifiedAt set to the check's time (what writeExport writes for the options: a PDF,
    // a folder of RSMF files or a production folder), hashes what was written and logs an "export"
    // line. Throws CustodyError when the copy does not match or cannot be read (nothing is written)
    // and when the audit log refuses the export's line (the export is then already in place);
    // ExportError from the writer.
    static Result write(const ImportManager& manager,
                        const CaseLocation& location,
                        ExportDocument document,
                        const QString& path,
                        const PDFExporter::Seams& seams = {});

    // What a document says of the case it comes from, taken from the case's record: the source's
    // path and own fingerprints, the copy's fingerprint, the import time, the attachments folder,
    // and for a case made from a device backup the device and the backup's date in the document's
    // time zone (so set document.options first). The window and the probe both describe a case
    // through this, so their covers agree.
    static void describeCase(ExportDocument& document, const ImportRecord& record);

    // The message of a copy that fails its check: names the recorded and the current value.
    static QString mismatchText(const Verification& verification);
};

} // namespace trovane
