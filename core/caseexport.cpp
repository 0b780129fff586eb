#include "caseexport.h"

#include "cases/auditlog.h"
#include "cases/isojson.h"
#include "export/exportwriter.h"
#include "platform/digest.h"
#include "platform/files.h"

#include <QFileInfo>
#include <QJsonObject>

namespace trovane {

namespace {

QJsonObject exportFields(const ExportDocument& doc, const QString& path, const CaseExport::Result& result)
{
    const ExportOptions& options = doc.options;
    QJsonObject fields{
        {QStringLiteral("format"), options.productionFolder ? QStringLiteral("production")
                                   : options.format == ExportFormat::rsmf ? QStringLiteral("rsmf")
                                                                          : QStringLiteral("pdf")},
        {QStringLiteral("conversation"), doc.conversationTitle},
        {QStringLiteral("scope"), options.scope.rawValue()},
        {QStringLiteral("messages"), static_cast<qint64>(doc.messages.size())},
        {QStringLiteral("conversationMessages"), static_cast<qint64>(doc.conversationMessageCount)},
        {QStringLiteral("timeZone"), doc.timeZoneID()},
        {QStringLiteral("includeCover"), options.includeCover},
        {QStringLiteral("includeDeclaration"), options.includeDeclaration},
        {QStringLiteral("declarationJurisdiction"), options.declarationJurisdiction.rawValue()},
        {QStringLiteral("destination"), QFileInfo(path).absoluteFilePath()},
        {QStringLiteral("caseSha256"), doc.sha256},
    };
    if (!result.sha256.isEmpty()) { // a PDF: its pages and the finished file's fingerprint
        fields.insert(QStringLiteral("pages"), result.pdf.pages);
        fields.insert(QStringLiteral("sha256"), result.sha256);
    }
    if (options.startDate)
        fields.insert(QStringLiteral("startDate"), iso::dateText(*options.startDate));
    if (options.endDate)
        fields.insert(QStringLiteral("endDate"), iso::dateText(*options.endDate));
    if (options.bates.enabled && !result.sha256.isEmpty()) {
        fields.insert(QStringLiteral("batesFirst"), options.bates.label(options.bates.start));
        fields.insert(QStringLiteral("batesLast"), options.bates.label(options.bates.start + result.pdf.pages - 1));
    }
    return fields;
}

} // namespace

QString CaseExport::mismatchText(const Verification& v)
{
    if (!v.actual)
        return QStringLiteral("The case's copy of the database could not be read to check its fingerprint, so "
                              "nothing was exported: ") +
               v.error;
    return QStringLiteral("The case's copy of the database no longer matches the fingerprint recorded when it "
                          "was imported, so nothing was exported. Recorded SHA-256: ") +
           v.expected + QStringLiteral(". SHA-256 now: ") + *v.actual + u'.';
}

CaseExport::Result CaseExport::write(const ImportManager& manager,
                                     const CaseLocation& location,
                                     ExportDocument document,
                                     const QString& path,
                                     const PDFExporter::Seams& seams)
{
    Result result;
    result.verification = manager.verify(location);
    if (!result.verification.matches())
        throw CustodyError(mismatchText(result.verification), result.verification);
    document.verifiedAt = result.verification.at;

    const bool pdf = !document.options.productionFolder && document.options.format == ExportFormat::pdf;
    if (pdf)
        result.pdf = PDFExporter::write(document, path, seams);
    else
        writeExport(document, path); // a folder: RSMF files, or a production folder with its SHA256SUMS
    const QString folder = QFileInfo(location.dbURL).absolutePath();
    try {
        if (pdf)
            result.sha256 = Sha256::ofFile(path, FileSystem::local());
        AuditLog(folder).append(QStringLiteral("export"), exportFields(document, path, result));
    } catch (const std::exception& e) {
        throw CustodyError(QStringLiteral("The PDF was written to ") + path +
                           QStringLiteral(", but the case's audit log could not record it: ") +
                           QString::fromUtf8(e.what()),
                           result.verification);
    }
    return result;
}

} // namespace trovane
