#include "exportwriter.h"

#include "pdfexporter.h"
#include "production.h"
#include "rsmf.h"

namespace trovane {

void writeExport(const ExportDocument& document, const QString& path)
{
    if (document.options.productionFolder)
        ProductionExporter::write(document, path);
    else if (document.options.format == ExportFormat::rsmf)
        RSMFExporter::write(document, path);
    else
        PDFExporter::write(document, path);
}

} // namespace trovane
