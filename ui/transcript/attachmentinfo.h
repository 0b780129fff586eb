#pragma once
// What an attachment's view shows, as plain values: whether it is drawn as a picture, the icon
// of its reference card, and the card's subtitle. Pure; any thread.

#include "messages/attachmentresolver.h"

#include <QString>
#include <QVariantMap>

namespace trovane {

struct AttachmentInfo
{
    // The card's icon, by the first rule that matches (case-sensitive; an absent MIME type counts as
    // empty): "video/…" video, "audio/…" waveform, an image photo, "pdf" doc.richtext, "vcard"
    // person.crop.rectangle, else paperclip. Names follow the system symbol set; the view maps them
    // to glyphs.
    static QString symbol(const Attachment& attachment);

    // "File not found" without a file; else the type (MIME type, else type identifier, else "file"),
    // " · ", and the size as fileSizeText gives it.
    static QString subtitle(const ResolvedAttachment& resolved);

    // A byte count in decimal units, as a file browser writes it: "Zero KB", "1 byte", "532 bytes",
    // "84 KB" (kilobytes whole), "2.3 MB" (one decimal), "1.25 GB" (two decimals, also for TB).
    // Negative counts are written as zero.
    static QString fileSizeText(qint64 bytes);

    // Shown as a picture: a file was found and the attachment is an image.
    static bool showsPicture(const ResolvedAttachment& resolved)
    {
        return resolved.url.has_value() && resolved.attachment.isImage();
    }

    // The values a QML AttachmentView reads: id, name, subtitle, symbol, missing (no file),
    // isPicture, source (the thumbnail URL of a picture, else empty).
    static QVariantMap toMap(const ResolvedAttachment& resolved);
};

} // namespace trovane
