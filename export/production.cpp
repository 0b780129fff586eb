// The production folder in the order it is made: the temporary folder, the PDF, the RSMF files, the
// attachments under their annex numbers, the manifest, the checksums, the rename into place.

#include "production.h"

#include "exportfolder.h"
#include "pdfexporter.h"

#include "messages/attachmentresolver.h"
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

[[noreturn]] void fail(const QString& reason)
{
    throw std::runtime_error(reason.toStdString());
}

QString isoUTC(Instant instant)
{
    return RSMFExporter::timestamp(instant, QTimeZone::utc());
}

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

QJsonObject optionsJSON(const ExportOptions& options)
{
    QJsonObject o{
        {QStringLiteral("scope"), options.scope.rawValue()},
        {QStringLiteral("includeCover"), options.includeCover},
        {QStringLiteral("includeDeclaration"), options.includeDeclaration},
        {QStringLiteral("declarationJurisdiction"), options.declarationJurisdiction.rawValue()},
        {QStringLiteral("bates"), QJsonObject{{QStringLiteral("enabled"), options.bates.enabled},
                                             {QStringLiteral("prefix"), options.bates.prefix},
                                             {QStringLiteral("start"), qint64(options.bates.start)},
                                             {QStringLiteral("padding"), qint64(options.bates.padding)}}},
        {QStringLiteral("fontSize"), options.fontSize},
        {QStringLiteral("rsmfSlicing"), rawValue(options.rsmfSlicing)},
    };
    o.insert(QStringLiteral("startDate"), options.startDate ? QJsonValue(isoUTC(*options.startDate)) : QJsonValue());
    o.insert(QStringLiteral("endDate"), options.endDate ? QJsonValue(isoUTC(*options.endDate)) : QJsonValue());
    return o;
}

} // namespace

QString ProductionExporter::annexLabel(int number)
{
    return QStringLiteral("ANNEX-%1").arg(number, 4, 10, QLatin1Char('0'));
}

ProductionExporter::Result
ProductionExporter::write(const ExportDocument& document, const QString& folder, const RSMFExporter::Settings& settings)
{
    Result result;
    try {
        exportfolder::create(folder, [&](const QString& temp) { fill(document, temp, settings, result); });
        return result;
    } catch (const std::exception& e) {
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
        try {
            result.pages = PDFExporter::write(document, root.filePath(pdfName)).pages;
        } catch (const ExportError&) {
            fail(QStringLiteral("the PDF could not be written"));
        }

        // The RSMF files.
        if (!root.mkdir(QStringLiteral("rsmf")) || !root.mkdir(QStringLiteral("attachments")))
            fail(QStringLiteral("cannot make its subfolders"));
        const RSMFExporter::Result rsmf = RSMFExporter::writeInto(document, root.filePath(QStringLiteral("rsmf")), settings);
        result.rsmfFiles = rsmf.files.size();

        // The attachments, numbered in the order the messages carry them.
        QJsonArray annex;
        QHash<std::int64_t, QString> labelByID; // an attachment of two messages keeps one number
        int number = 0;
        for (const Message& message : document.messages) {
            for (const Attachment& attachment : message.attachments) {
                if (labelByID.contains(attachment.id))
                    continue;
                const QString label = annexLabel(++number);
                labelByID.insert(attachment.id, label);
                QJsonObject entry{{QStringLiteral("annex"), label},
                                  {QStringLiteral("attachmentID"), qint64(attachment.id)},
                                  {QStringLiteral("messageGUID"), message.guid},
                                  {QStringLiteral("name"), attachment.displayName()},
                                  {QStringLiteral("recordedPath"), attachment.filename ? QJsonValue(*attachment.filename) : QJsonValue()}};
                const auto url = AttachmentResolver::url(attachment, document.attachmentsRoot);
                const QString relative =
                    QStringLiteral("attachments/") + label + u'_' + safeFileName(attachment.displayName());
                if (url && exportfolder::isRegularFile(*url) && QFile::copy(*url, root.filePath(relative))) {
                    QFile::setPermissions(root.filePath(relative), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                        QFileDevice::ReadGroup | QFileDevice::ReadOther);
                    entry.insert(QStringLiteral("file"), relative);
                    ++result.attachments;
                } else {
                    entry.insert(QStringLiteral("file"), QJsonValue());
                    entry.insert(QStringLiteral("missing"), true);
                    ++result.missing;
                }
                annex.append(entry);
            }
        }

        // Every file so far, with its size and fingerprint, in name order.
        QStringList paths;
        QDirIterator it(temp, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            paths.append(root.relativeFilePath(it.next()));
        std::sort(paths.begin(), paths.end());
        QJsonArray files;
        QByteArray sums;
        for (const QString& path : paths) {
            const QString hash = sha256Of(root.filePath(path));
            files.append(QJsonObject{{QStringLiteral("path"), path},
                                     {QStringLiteral("size"), QFileInfo(root.filePath(path)).size()},
                                     {QStringLiteral("sha256"), hash}});
            sums += hash.toLatin1() + "  " + path.toUtf8() + "\n";
        }
        const QJsonObject manifest{
            {QStringLiteral("generator"), QStringLiteral("Trovane " TROVANE_VERSION)},
            {QStringLiteral("conversation"), document.conversationTitle},
            {QStringLiteral("conversationGUID"), document.conversationGUID},
            {QStringLiteral("participants"), QJsonArray::fromStringList(document.participants)},
            {QStringLiteral("messages"), qint64(document.messages.size())},
            {QStringLiteral("exportedAt"), isoUTC(document.exportedAt)},
            {QStringLiteral("timeZone"), RSMFExporter::zoneName(settings.timeZone)},
            {QStringLiteral("options"), optionsJSON(document.options)},
            {QStringLiteral("case"), QJsonObject{{QStringLiteral("sourcePath"), document.sourcePath},
                                                 {QStringLiteral("copySHA256"), document.sha256},
                                                 {QStringLiteral("importedAt"), isoUTC(document.importedAt)}}},
            {QStringLiteral("pdf"), QJsonObject{{QStringLiteral("file"), pdfName}, {QStringLiteral("pages"), result.pages}}},
            {QStringLiteral("rsmf"), QJsonObject{{QStringLiteral("files"), result.rsmfFiles},
                                                 {QStringLiteral("events"), rsmf.events}}},
            {QStringLiteral("attachments"), annex},
            {QStringLiteral("files"), files},
        };
        const auto writeFile = [&](const QString& name, const QByteArray& bytes) {
            QFile file(root.filePath(name));
            if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size() || !file.flush())
                fail(QStringLiteral("cannot write ") + name);
        };
        writeFile(QStringLiteral("manifest.json"), QJsonDocument(manifest).toJson(QJsonDocument::Indented));
        sums += sha256Of(root.filePath(QStringLiteral("manifest.json"))).toLatin1() + "  manifest.json\n";
        writeFile(QStringLiteral("SHA256SUMS"), sums);
        result.files = paths.size() + 1;
    }
}

} // namespace trovane
