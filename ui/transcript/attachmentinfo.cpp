#include "attachmentinfo.h"

#include "thumbnailprovider.h"

#include <QLocale>

#include <cmath>

namespace trovane {

QString AttachmentInfo::symbol(const Attachment& attachment)
{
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
    if (!resolved.url)
        return QStringLiteral("File not found");
    const Attachment& a = resolved.attachment;
    const QString type = a.mimeType ? *a.mimeType : a.uti ? *a.uti : QStringLiteral("file");
    return type + QStringLiteral(" · ") + fileSizeText(a.totalBytes);
}

QString AttachmentInfo::fileSizeText(qint64 bytes)
{
    if (bytes <= 0)
        return QStringLiteral("Zero KB");
    if (bytes == 1)
        return QStringLiteral("1 byte");
    if (bytes < 1000)
        return QStringLiteral("%1 bytes").arg(bytes);
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    // Kilobytes are whole, megabytes carry one decimal, larger units two; a value that rounds up
    // to 1000 of its unit is written in the next one (999.6 KB is 1 MB).
    const auto decimalsOf = [](int unit) { return unit == 0 ? 0 : unit == 1 ? 1 : 2; };
    const auto carriesOver = [&](double value, int unit) {
        return value >= 1000.0 - 0.5 * std::pow(10.0, -decimalsOf(unit));
    };
    double value = double(bytes) / 1000.0;
    int unit = 0;
    while (unit < 5 && carriesOver(value, unit)) {
        value /= 1000.0;
        ++unit;
    }
    const int decimals = decimalsOf(unit);
    QString number = QLocale::c().toString(value, 'f', decimals);
    if (decimals > 0) {
        while (number.endsWith(u'0'))
            number.chop(1);
        if (number.endsWith(u'.'))
            number.chop(1);
    }
    return number + u' ' + QLatin1StringView(units[unit]);
}

QVariantMap AttachmentInfo::toMap(const ResolvedAttachment& resolved)
{
    const bool picture = showsPicture(resolved);
    return {
        {QStringLiteral("id"), QVariant::fromValue<qint64>(resolved.attachment.id)},
        {QStringLiteral("name"), resolved.attachment.displayName()},
        {QStringLiteral("subtitle"), subtitle(resolved)},
        {QStringLiteral("symbol"), symbol(resolved.attachment)},
        {QStringLiteral("missing"), !resolved.url.has_value()},
        {QStringLiteral("isPicture"), picture},
        {QStringLiteral("source"), picture ? ThumbnailProvider::sourceFor(*resolved.url) : QString()},
    };
}

} // namespace trovane
