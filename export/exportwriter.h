#pragma once
// writeExport: the one place that turns an export's options into the writer that runs, for the
// application state and the probe alike (both through CaseExport, which verifies and logs).

#include "exportoptions.h"
#include "pdfexporter.h"
#include "production.h"
#include "rsmf.h"

#include <QString>

namespace trovane {

// What the writer that ran reports; the other members stay empty.
struct ExportWritten
{
    PDFExporter::Result pdf;               // a PDF alone
    RSMFExporter::Result rsmf;             // RSMF files alone
    ProductionExporter::Result production; // a production folder
};

// With options.productionFolder, the production folder at `path` (ProductionExporter); else with
// the RSMF format, a new folder of RSMF files at `path` (RSMFExporter); else the PDF at `path`
// (PDFExporter, with `seams`). Times follow the document's time zone. Throws ExportError with the
// writer's description.
ExportWritten writeExport(const ExportDocument& document, const QString& path,
                          const PDFExporter::Seams& seams = {});

} // namespace trovane
