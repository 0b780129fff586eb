#pragma once
// CaseExport: one PDF export of an open case, with its custody kept: the case's copy is re-hashed
// first (a copy that no longer matches its recorded fingerprint stops the export), the PDF is
// written and fingerprinted, and the export is added to the case's audit log. The application
// state and the probe both export through it, so both keep the same record.
//
// Synchronous; runs on the calling (background) thread over its own copy of the document.

#include "cases/importmanager.h"
#include "export/pdfexporter.h"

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
        PDFExporter::Result pdf;   // no pages for a folder
        QString sha256;            // of the finished PDF; empty for a folder
        Verification verification; // of the case's copy, made before writing
    };

    // Verifies the case's copy (logged as "verify"), writes `document` to `path` with
    // document.verifiedAt set to the check's time (a PDF, or what writeExport writes for the options:
    // an RSMF folder, a production folder), hashes a finished PDF and logs an "export" line. Throws CustodyError when the copy does not match or cannot be read (nothing is written)
    // and when the audit log refuses the export's line (the PDF is then already in place);
    // ExportError from the writer.
    static Result write(const ImportManager& manager,
                        const CaseLocation& location,
                        ExportDocument document,
                        const QString& path,
                        const PDFExporter::Seams& seams = {});

    // The message of a copy that fails its check: names the recorded and the current value.
    static QString mismatchText(const Verification& verification);
};

} // namespace trovane
