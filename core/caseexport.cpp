/*
 * Writes an export only after checking the case's copy against its recorded fingerprint, then
 * records the export in the case's audit log. write calls manager.verify first and throws a
 * CustodyError built by mismatchText when the copy does not match. Otherwise it stamps verifiedAt,
 * hands the document to writeExport, fingerprints what was written, and appends an "export" entry
 * built by exportFields. describeCase fills a document's provenance fields from an import record.
 * A failure to hash or log after the files exist is thrown as a CustodyError that names the
 * written path.
 */
#include "caseexport.h"

#include "cases/auditlog.h"
#include "cases/isojson.h"
#include "platform/digest.h"
#include "platform/files.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace trovane {

namespace {

// Builds the audit entry's fields for one export. productionFolder outranks options.format here
// and in the branches below, so a production folder is logged as "production" whatever format is
// set.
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
    if (options.productionFolder) {
        fields.insert(QStringLiteral("pages"), result.production.pages);
        fields.insert(QStringLiteral("rsmfFiles"), result.production.rsmfFiles);
        fields.insert(QStringLiteral("attachments"), result.production.attachments);
        fields.insert(QStringLiteral("missingAttachments"), result.production.missing);
        fields.insert(QStringLiteral("files"), result.production.files);
        fields.insert(QStringLiteral("sha256sumsSha256"), result.sha256);
    } else if (options.format == ExportFormat::rsmf) {
        fields.insert(QStringLiteral("rsmfSlicing"), rawValue(options.rsmfSlicing));
        fields.insert(QStringLiteral("events"), result.rsmf.events);
        QJsonArray files; // each file's fingerprint, so that any one of them can be traced here
        for (const RSMFExporter::File& file : result.rsmf.files)
            files.append(QJsonObject{{QStringLiteral("name"), file.name},
                                     {QStringLiteral("sha256"), Sha256::ofFile(QDir(path).filePath(file.name),
                                                                               FileSystem::local())}});
        fields.insert(QStringLiteral("files"), files);
    } else { // a PDF: its pages and the finished file's fingerprint
        fields.insert(QStringLiteral("pages"), result.pdf.pages);
        fields.insert(QStringLiteral("sha256"), result.sha256);
    }
    // Start and end dates are logged only when set, as date text without a time.
    if (options.startDate)
        fields.insert(QStringLiteral("startDate"), iso::dateText(*options.startDate));
    if (options.endDate)
        fields.insert(QStringLiteral("endDate"), iso::dateText(*options.endDate));
    const int pages = options.productionFolder ? result.production.pages : result.pdf.pages;
    // Bates labels run over consecutive page numbers: with start 100 and 3 pages, batesFirst is
    // label(100) and batesLast is label(102). Zero pages logs no labels.
    if (options.bates.enabled && pages > 0) {
        fields.insert(QStringLiteral("batesFirst"), options.bates.label(options.bates.start));
        fields.insert(QStringLiteral("batesLast"), options.bates.label(options.bates.start + pages - 1));
    }
    return fields;
}

} // namespace

// Copies the record's provenance into the document. sourceDevice is reset first, so a document
// reused for a case without a backup keeps no earlier device. A backup's device and date are
// rendered in the document's own time zone.
void CaseExport::describeCase(ExportDocument& document, const ImportRecord& record)
{
    document.sourcePath = record.sourcePath;
    document.sha256 = record.sha256;
    document.sourceFiles = record.sourceFiles;
    document.importedAt = record.importedAt;
    document.attachmentsRoot = record.attachmentsRoot;
    document.sourceDevice.reset();
    if (record.backup)
        document.sourceDevice = record.backup->deviceAndDate(document.timeZoneID());
}

// An absent actual hash means the copy could not be read, and v.error gives the reason. Otherwise
// both the recorded and the current SHA-256 are quoted.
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
    // The check comes before any writing, so a mismatch or an unreadable copy throws with nothing
    // written at `path`.
    result.verification = manager.verify(location);
    if (!result.verification.matches())
        throw CustodyError(mismatchText(result.verification), result.verification);
    // The time of this check goes into the document, so the export shows when its source was last
    // verified.
    document.verifiedAt = result.verification.at;

    const ExportOptions& options = document.options;
    ExportWritten written = writeExport(document, path, seams);
    result.pdf = written.pdf;
    result.rsmf = std::move(written.rsmf);
    result.production = written.production;
    // The audit log lives in the folder that holds the case's copy of the database.
    const QString folder = QFileInfo(location.dbURL).absolutePath();
    try {
        // A production folder is fingerprinted through its SHA256SUMS file and a PDF through the
        // file itself. RSMF gets no single hash here; exportFields hashes its files one by one.
        if (options.productionFolder)
            result.sha256 = Sha256::ofFile(QDir(path).filePath(QStringLiteral("SHA256SUMS")), FileSystem::local());
        else if (options.format == ExportFormat::pdf)
            result.sha256 = Sha256::ofFile(path, FileSystem::local());
        AuditLog(folder).append(QStringLiteral("export"), exportFields(document, path, result));
    } catch (const std::exception& e) {
        // The export already exists on disk at this point, so the error names what was written and
        // where. It carries the passing verification along with it.
        const QString what = options.productionFolder              ? QStringLiteral("The production folder was")
                             : options.format == ExportFormat::rsmf ? QStringLiteral("The RSMF files were")
                                                                    : QStringLiteral("The PDF was");
        throw CustodyError(what + QStringLiteral(" written to ") + path +
                           QStringLiteral(", but the case's audit log could not record it: ") +
                           QString::fromUtf8(e.what()),
                           result.verification);
    }
    return result;
}

} // namespace trovane
