/*
 * Picks exactly one writer per export, with productionFolder taking precedence over the chosen
 * format.
 */
#include "exportwriter.h"

namespace trovane {

ExportWritten writeExport(const ExportDocument& document, const QString& path, const PDFExporter::Seams& seams)
{
    ExportWritten written;
    // Only the member for the writer that ran is filled; the writers' exceptions pass straight
    // through.
    if (document.options.productionFolder)
        written.production = ProductionExporter::write(document, path);
    else if (document.options.format == ExportFormat::rsmf)
        written.rsmf = RSMFExporter::write(document, path);
    else
        written.pdf = PDFExporter::write(document, path, seams);
    return written;
}

} // namespace trovane
