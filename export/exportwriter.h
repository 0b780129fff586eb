#pragma once
// writeExport: the one place that turns an export's options into the writer that runs, for the
// application state and the probe alike.

#include "exportoptions.h"

#include <QString>

namespace trovane {

// With options.productionFolder, the production folder at `path` (ProductionExporter); else with
// the RSMF format, a new folder of RSMF files at `path` (RSMFExporter); else the PDF at `path`
// (PDFExporter). The time zone is the current one. Throws ExportError with the writer's description.
void writeExport(const ExportDocument& document, const QString& path);

} // namespace trovane
