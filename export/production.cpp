// The production folder in the order it is made: the temporary folder, the PDF, the RSMF files, the
// attachments under their annex numbers, the manifest, the checksums, the rename into place.

#include "production.h"

#include "custody.h"
#include "exportfolder.h"
#include "pdfexporter.h"

#include "messages/attachmentresolver.h"
#include "messages/format.h"
#include "trovane/version.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <stdexcept>

namespace trovane {

namespace {

// Every failure inside fill() takes this path; write() catches the runtime_error and rethrows it
// as ExportError::makeCannotCreateProduction, with this text as the reason.
[[noreturn]] void fail(const QString& reason)
{
    throw std::runtime_error(reason.toStdString());
}

// The lowercase hex SHA-256 of the file as it now lies on disk. It fails when the file cannot be
// opened or a read fails. It checks each copied attachment and fingerprints every file for the
// manifest and SHA256SUMS.
QString sha256Of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read back ") + path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        fail(QStringLiteral("cannot read back ") + path);
    return QString::fromLatin1(hash.result().toHex());
}

using exportfolder::safeFileName;

// A picked day as the user picked it (this computer's calendar), as the scope statement reads it.
QJsonValue dayJSON(const std::optional<Instant>& picked)
{
    // A day that was not picked is written as JSON null, not as an empty string.
    if (!picked)
        return QJsonValue();
    // Local time is taken before the date. With the computer at UTC+2, a day picked at local
    // midnight is 22:00 of the previous day in UTC, yet it is still written as the picked day.
    return picked->toDateTime().toLocalTime().date().toString(Qt::ISODate);
}

QJsonObject optionsJSON(const ExportOptions& options, const QString& zoneID)
{
    return QJsonObject{
        {QStringLiteral("scope"), options.scope.rawValue()},
        {QStringLiteral("startDate"), dayJSON(options.startDate)},
        {QStringLiteral("endDate"), dayJSON(options.endDate)},
        {QStringLiteral("timeZone"), zoneID},
        {QStringLiteral("includeCover"), options.includeCover},
        {QStringLiteral("includeDeclaration"), options.includeDeclaration},
        {QStringLiteral("declarationJurisdiction"), options.declarationJurisdiction.rawValue()},
        {QStringLiteral("includeDeliveryDetails"), options.includeDeliveryDetails},
        {QStringLiteral("bates"), QJsonObject{{QStringLiteral("enabled"), options.bates.enabled},
                                             {QStringLiteral("prefix"), options.bates.prefix},
                                             {QStringLiteral("start"), qint64(options.bates.start)},
                                             {QStringLiteral("padding"), qint64(options.bates.padding)}}},
        {QStringLiteral("fontSize"), options.fontSize},
        {QStringLiteral("rsmfSlicing"), rawValue(options.rsmfSlicing)},
    };
}

// The custody facts, each named for what it is: the source's own files as the import read them,
// and the case's copy (log folded in) from which everything in the folder was produced.
QJsonObject caseJSON(const ExportDocument& document, const QTimeZone& zone)
{
    // One entry per source file, carrying the fingerprint and size recorded at import; the
    // timestamps are in the export's time zone.
    QJsonArray acquired;
    for (const SourceFile& file : document.sourceFiles)
        acquired.append(QJsonObject{{QStringLiteral("path"), file.path},
                                    {QStringLiteral("sha256"), file.sha256},
                                    {QStringLiteral("size"), file.sizeBytes},
                                    {QStringLiteral("modifiedAt"), RSMFExporter::timestamp(file.modifiedAt, zone)}});
    QJsonObject out{
        {QStringLiteral("sourcePath"), document.sourcePath},
        {QStringLiteral("sourceFilesAsAcquired"), acquired},
        {QStringLiteral("caseCopySHA256"), document.sha256},
        {QStringLiteral("caseCopyVerifiedAt"),
         document.verifiedAt ? QJsonValue(RSMFExporter::timestamp(*document.verifiedAt, zone)) : QJsonValue()},
        {QStringLiteral("importedAt"), RSMFExporter::timestamp(document.importedAt, zone)},
    };
    // Unlike verifiedAt, an unknown device leaves the key out altogether instead of writing null.
    if (document.sourceDevice)
        out.insert(QStringLiteral("sourceDevice"), *document.sourceDevice);
    return out;
}

} // namespace

QString ProductionExporter::annexLabel(int number)
{
    // The number is zero-padded to at least four digits: 7 gives "ANNEX-0007". The width is a
    // minimum, so 12345 gives "ANNEX-12345".
    return QStringLiteral("ANNEX-%1").arg(number, 4, 10, QLatin1Char('0'));
}

ProductionExporter::Result
ProductionExporter::write(const ExportDocument& document, const QString& folder, const RSMFExporter::Settings& settings)
{
    Result result;
    try {
        // fill() runs with the temporary folder that exportfolder::create hands it and writes its
        // counts into `result` through the reference, so `result` is complete once create returns.
        exportfolder::create(folder, [&](const QString& temp) { fill(document, temp, settings, result); });
        return result;
    } catch (const std::exception& e) {
        // Any std::exception, whether it comes from creating the folder or from fill(), becomes
        // one error that names the destination folder and gives the reason.
        throw ExportError::makeCannotCreateProduction(folder, QString::fromUtf8(e.what()));
    }
}

void ProductionExporter::fill(const ExportDocument& document, const QString& temp, const RsmfSettings& settings,
                              Result& result)
{
    {
        const QDir root(temp);

        // The transcript.
        const QString pdfName = RSMFExporter::fileNameStem(document.conversationTitle) + QStringLiteral(".pdf");
        // The PDF is written first so that its page count is known for the manifest. Its
        // ExportError is replaced by a plain failure, and only this text survives as the reason.
        try {
            result.pages = PDFExporter::write(document, root.filePath(pdfName)).pages;
        } catch (const ExportError&) {
            fail(QStringLiteral("the PDF could not be written"));
        }

        // The RSMF files.
        if (!root.mkdir(QStringLiteral("rsmf")) || !root.mkdir(QStringLiteral("attachments")))
            fail(QStringLiteral("cannot make its subfolders"));
        // RSMFExporter writes into the subfolder made just above. Its file count goes into the
        // result, and its event count goes into the manifest.
        const RSMFExporter::Result rsmf = RSMFExporter::writeInto(document, root.filePath(QStringLiteral("rsmf")), settings);
        result.rsmfFiles = rsmf.files.size();

        // The attachments under the numbers the PDF's Attachments annex gives them, each copied
        // from the file the annex read and hashed; a file that changed since is an error, as the
        // PDF in this folder would no longer describe it.
        const QTimeZone zone = RSMFExporter::zoneOf(document);
        QJsonArray annex;
        // The entries carry the numbers the PDF's Attachments annex prints, so each file's number
        // and the PDF's agree.
        for (const pdf::AnnexEntry& found : pdf::annexEntries(document)) {
            const Attachment& attachment = found.attachment;
            QJsonObject entry{{QStringLiteral("annex"), found.number},
                              {QStringLiteral("attachmentID"), qint64(attachment.id)},
                              {QStringLiteral("name"), attachment.displayName()},
                              {QStringLiteral("sender"), found.sender},
                              {QStringLiteral("messageDate"), found.messageDate && found.messageDate->isValid()
                                                                  ? QJsonValue(RSMFExporter::timestamp(*found.messageDate, zone))
                                                                  : QJsonValue()},
                              {QStringLiteral("recordedPath"), attachment.filename ? QJsonValue(*attachment.filename) : QJsonValue()}};
            // No ISO date for an invalid one: null, and what the database holds beside it.
            if (found.messageDate && !found.messageDate->isValid())
                entry.insert(QStringLiteral("messageDateInvalid"), Format::invalid(*found.messageDate));
            // Each name is the annex label, an underscore and the display name made safe:
            // attachment 3 gets a name that starts "attachments/ANNEX-0003_".
            const QString relative =
                QStringLiteral("attachments/") + annexLabel(found.number) + u'_' + safeFileName(attachment.displayName());
            // A file is copied only when the annex found both its path and its hash. QFile::copy
            // does not overwrite, and a failed copy lands in the missing branch like an absent
            // file.
            if (found.sha256 && found.path && QFile::copy(*found.path, root.filePath(relative))) {
                // The copy is hashed again and compared with the hash the annex read. A mismatch
                // fails the whole production, because the PDF would describe different bytes.
                if (sha256Of(root.filePath(relative)) != *found.sha256)
                    fail(attachment.displayName() + QStringLiteral(" changed while the production was being made"));
                // The copy gets mode 0644 whatever the source file's permissions were.
                QFile::setPermissions(root.filePath(relative), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                    QFileDevice::ReadGroup | QFileDevice::ReadOther);
                entry.insert(QStringLiteral("file"), relative);
                entry.insert(QStringLiteral("size"), found.sizeBytes);
                entry.insert(QStringLiteral("sha256"), *found.sha256);
                ++result.attachments;
            } else {
                entry.insert(QStringLiteral("file"), QJsonValue());
                entry.insert(QStringLiteral("missing"), true);
                // The annex's own reason is kept; only an empty one becomes "could not be copied".
                entry.insert(QStringLiteral("absence"),
                             found.absence.isEmpty() ? QStringLiteral("could not be copied") : found.absence);
                ++result.missing;
            }
            annex.append(entry);
        }

        // Every file so far, with its size and fingerprint, in name order.
        QStringList paths;
        // This walks the whole temporary folder, hidden files and subfolders included. The
        // manifest and SHA256SUMS do not exist yet, so neither is listed.
        QDirIterator it(temp, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            paths.append(root.relativeFilePath(it.next()));
        // Sorting the relative paths makes the manifest and SHA256SUMS independent of the order in
        // which the directory is read.
        std::sort(paths.begin(), paths.end());
        QJsonArray files;
        QByteArray sums;
        for (const QString& path : paths) {
            const QString hash = sha256Of(root.filePath(path));
            files.append(QJsonObject{{QStringLiteral("path"), path},
                                     {QStringLiteral("size"), QFileInfo(root.filePath(path)).size()},
                                     {QStringLiteral("sha256"), hash}});
            // A hash, two spaces, then the path is the line format that `sha256sum -c` reads.
            sums += hash.toLatin1() + "  " + path.toUtf8() + "\n";
        }
        const QJsonObject manifest{
            {QStringLiteral("generator"), QStringLiteral("Trovane " TROVANE_VERSION)},
            {QStringLiteral("conversation"), document.conversationTitle},
            {QStringLiteral("conversationGUID"), document.conversationGUID},
            {QStringLiteral("participants"), QJsonArray::fromStringList(document.participants)},
            {QStringLiteral("messages"), qint64(document.messages.size())},
            {QStringLiteral("scope"), pdf::scopeStatement(document)},
            {QStringLiteral("exportedAt"), RSMFExporter::timestamp(document.exportedAt, zone)},
            {QStringLiteral("timeZone"), document.timeZoneID()},
            {QStringLiteral("timeZoneStatement"), pdf::timeZoneStatement(document)},
            {QStringLiteral("options"), optionsJSON(document.options, document.timeZoneID())},
            {QStringLiteral("case"), caseJSON(document, zone)},
            {QStringLiteral("pdf"), QJsonObject{{QStringLiteral("file"), pdfName}, {QStringLiteral("pages"), result.pages}}},
            {QStringLiteral("rsmf"), QJsonObject{{QStringLiteral("files"), result.rsmfFiles},
                                                 {QStringLiteral("events"), rsmf.events}}},
            {QStringLiteral("annexNumbering"),
             QStringLiteral("Each attachment carries the number the PDF's Attachments annex gives it: every "
                            "attachment of the exported messages in transcript order from 1.")},
            {QStringLiteral("attachments"), annex},
            {QStringLiteral("files"), files},
        };
        // NewOnly refuses a file that already exists; a short write or a failed flush also fails
        // the production.
        const auto writeFile = [&](const QString& name, const QByteArray& bytes) {
            QFile file(root.filePath(name));
            if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size() || !file.flush())
                fail(QStringLiteral("cannot write ") + name);
        };
        writeFile(QStringLiteral("manifest.json"), QJsonDocument(manifest).toJson(QJsonDocument::Indented));
        // The manifest cannot list its own hash, so its line is added to SHA256SUMS once it is
        // written. SHA256SUMS never lists itself.
        sums += sha256Of(root.filePath(QStringLiteral("manifest.json"))).toLatin1() + "  manifest.json\n";
        writeFile(QStringLiteral("SHA256SUMS"), sums);
        // This counts the files walked plus the manifest. A PDF, one RSMF file and two attachments
        // give 4 + 1 = 5.
        result.files = paths.size() + 1;
    }
}

} // namespace trovane
