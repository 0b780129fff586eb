/*
 * Turns a resolved attachment into plain values for the transcript's attachment view. toMap
 * gathers the icon from symbol, the subtitle, the missing flag, a detail line and, for pictures, a
 * thumbnail source from ThumbnailProvider.
 */
#include "attachmentinfo.h"

#include "thumbnailprovider.h"

#include "export/pdfexporter.h"

namespace trovane {

QString AttachmentInfo::symbol(const Attachment& attachment)
{
    // An absent MIME type becomes empty, so only the image check and the paperclip fallback can
    // match it.
    const QString mime = attachment.mimeType.value_or(QString());
    if (mime.startsWith(QLatin1StringView("video/")))
        return QStringLiteral("video");
    if (mime.startsWith(QLatin1StringView("audio/")))
        return QStringLiteral("waveform");
    if (attachment.isImage())
        return QStringLiteral("photo");
    if (mime.contains(QLatin1StringView("pdf")))
        return QStringLiteral("doc.richtext");
    if (mime.contains(QLatin1StringView("vcard")))
        return QStringLiteral("person.crop.rectangle");
    return QStringLiteral("paperclip");
}

QString AttachmentInfo::subtitle(const ResolvedAttachment& resolved)
{
    // Without a file, any recorded problem gives the fixed ambiguity text; with no problem
    // recorded, the card reads as not found.
    if (!resolved.url && !resolved.problem.isEmpty())
        return QStringLiteral("Not read: more than one file matches its name");
    if (!resolved.url)
        return QStringLiteral("File not found");
    const Attachment& a = resolved.attachment;
    // The type falls back from MIME type to type identifier to the word file, and the size text
    // from fileSizeText follows the separator.
    const QString type = a.mimeType ? *a.mimeType : a.uti ? *a.uti : QStringLiteral("file");
    return type + QStringLiteral(" · ") + fileSizeText(a.totalBytes);
}

QString AttachmentInfo::fileSizeText(qint64 bytes)
{
    // The same text the PDF's attachment lines print, so a file reads alike on screen and on paper.
    return PDFExporter::byteCount(bytes);
}

QVariantMap AttachmentInfo::toMap(const ResolvedAttachment& resolved)
{
    // Computed once so that isPicture and source agree; source dereferences the URL only after
    // showsPicture has confirmed that it exists.
    const bool picture = showsPicture(resolved);
    return {
        {QStringLiteral("id"), QVariant::fromValue<qint64>(resolved.attachment.id)},
        {QStringLiteral("name"), resolved.attachment.displayName()},
        {QStringLiteral("subtitle"), subtitle(resolved)},
        {QStringLiteral("symbol"), symbol(resolved.attachment)},
        {QStringLiteral("missing"), !resolved.url.has_value()},
        // The whole reason, or which file was used when its name differs from the recorded one.
        {QStringLiteral("detail"), resolved.url ? resolved.note : resolved.problem},
        {QStringLiteral("isPicture"), picture},
        {QStringLiteral("source"), picture ? ThumbnailProvider::sourceFor(*resolved.url) : QString()},
    };
}

} // namespace trovane
