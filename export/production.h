#pragma once
// ProductionExporter: a production folder, what a firm hands to the other side or loads into a
// review platform. One new folder holding
//
//   NAME.pdf                      the transcript, as PDFExporter writes it
//   rsmf/*.rsmf                   the RSMF files, as RSMFExporter writes them (sliced as the options say)
//   attachments/ANNEX-0001_NAME   every attachment file found, byte for byte, under the number the
//                                 PDF's Attachments annex gives it (missing files keep their number
//                                 and are listed as missing, with the annex's reason)
//   manifest.json                 the export's options; the source files' own fingerprints as
//                                 acquired and the case copy's; the time zone with its offsets;
//                                 every attachment with its annex number and SHA-256; and every
//                                 other file of the folder with its size and SHA-256
//   SHA256SUMS                    "HEX  PATH" for every file but itself, so that `sha256sum -c
//                                 SHA256SUMS` run inside the folder verifies the production
//
// The folder is written as a hidden temporary folder beside the destination and renamed into place
// when complete; a failure leaves nothing behind, and an existing file or folder is never replaced.

#include "exportoptions.h"
#include "rsmf.h"

#include <QString>

namespace trovane {

struct ProductionExporter
{
    struct Result
    {
        int pages = 0;           // of the PDF
        qint64 rsmfFiles = 0;
        qint64 attachments = 0;  // copied
        qint64 missing = 0;      // attachments whose file was not found
        qint64 files = 0;        // every file listed in SHA256SUMS
    };

    // Throws ExportError::cannotCreateProduction with the reason.
    static Result write(const ExportDocument& document, const QString& folder,
                        const RsmfSettings& settings = RsmfSettings{});

    // "ANNEX-0001" and so on: the number an attachment carries in the folder.
    static QString annexLabel(int number);

private:
    static void fill(const ExportDocument& document, const QString& temp, const RsmfSettings& settings,
                     Result& result);
};

} // namespace trovane
