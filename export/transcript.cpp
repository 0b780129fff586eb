// The transcript: one block per message (a header line with time and sender, then the text, the
// attachment lines and pictures, and the reactions), as styled text the writer cuts into pages.

#include "custody.h"
#include "imagesource.h"
#include "pdfparts.h"

#include "messages/attachmentresolver.h"
#include "messages/format.h"
#include "messages/messagekinds.h"

#include <QHash>
#include <QLocale>

#include <cmath>

namespace trovane {

namespace {

// Pictures are shrunk to fit this box, in points, and decoded at twice their size, at most this
// many pixels on the longer side.
constexpr double pictureBox = 360;
constexpr double maxPictureSide = 1600;

} // namespace

std::optional<ImageCell> PDFExporter::makeImageCell(const QString& url, double maxWidth, double maxHeight)
{
    const auto source = ImageSource::open(url);
    if (!source)
        return std::nullopt;
    const QSize upright = source->uprightSize();
    const double width = upright.width();
    const double height = upright.height();
    if (width <= 0 || height <= 0)
        return std::nullopt;
    const double scale = std::min({maxHeight / height, maxWidth / width, 1.0});
    const QSizeF size(width * scale, height * scale);
    return ImageCell{url, size, std::min(2 * std::max(size.width(), size.height()), maxPictureSide)};
}

QString PDFExporter::byteCount(qint64 bytes)
{
    // Decimal units, as a file manager counts. A size below zero only comes from a damaged
    // database and reads as nothing.
    if (bytes <= 0)
        return QStringLiteral("Zero KB");
    if (bytes == 1)
        return QStringLiteral("1 byte");
    if (bytes < 1000)
        return QStringLiteral("%1 bytes").arg(bytes);
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    // Kilobytes are whole, megabytes carry one decimal, larger units two; a value that rounds up
    // to 1000 of its unit is written in the next one (999.6 KB is 1 MB), trailing zeros dropped.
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
    return number + u' ' + QLatin1String(units[unit]);
}

namespace pdf {

namespace {

// Paragraphs longer than this are broken, far beyond any message a person types: Pango measures a
// paragraph in 32-bit units of 1/1024 point, so one of megabytes (some two million points tall)
// would overflow them. Every paragraph up to this length is set exactly as typed.
constexpr qsizetype maxParagraph = 200'000;

// `text` with a line break after the last space before every maxParagraph characters of a
// paragraph (or at that count, kept off the middle of a surrogate pair, when there is no space).
// Every character stays.
QString withBoundedParagraphs(const QString& text)
{
    if (text.size() <= maxParagraph)
        return text;
    QString out;
    out.reserve(text.size() + text.size() / maxParagraph + 1);
    qsizetype start = 0; // of the paragraph not yet copied
    while (start < text.size()) {
        const qsizetype newline = text.indexOf(u'\n', start);
        const qsizetype end = newline < 0 ? text.size() : newline;
        if (end - start <= maxParagraph) {
            out += QStringView(text).mid(start, end - start + (newline < 0 ? 0 : 1));
            start = end + 1;
            continue;
        }
        qsizetype cut = text.lastIndexOf(u' ', start + maxParagraph - 1) + 1;
        if (cut <= start) {
            cut = start + maxParagraph;
            if (text.at(cut - 1).isHighSurrogate())
                --cut;
        }
        out += QStringView(text).mid(start, cut - start);
        out += u'\n';
        start = cut;
    }
    return out;
}

} // namespace

QString visibleText(QString text)
{
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QChar::ReplacementCharacter;
    }
    return text;
}

namespace {

ParagraphStyle imageParagraphStyle()
{
    ParagraphStyle style;
    style.spaceBefore = 4;
    style.spaceAfter = 2;
    return style;
}

struct TranscriptStyles
{
    Font body, header, italic, small;
    ParagraphStyle headerParagraph, systemParagraph, bodyParagraph, imageParagraph;

    explicit TranscriptStyles(double s)
        : body{Font::sans, s}
        , header{Font::sans, s - 1, true}
        , italic{Font::sans, s, false, true}
        , small{Font::sans, s - 2}
    {
        headerParagraph.spaceBefore = 10;
        headerParagraph.lineSpacing = 1;
        systemParagraph = headerParagraph;
        headerParagraph.keepWithNext = true; // a header line never ends a page without its message
        bodyParagraph.spaceAfter = 2;
        bodyParagraph.lineSpacing = 1.5;
        imageParagraph = imageParagraphStyle();
    }
};

// People as the document names them: the owner's name (or "Me") for the account holder.
kinds::NameOf documentNames(const ExportDocument& doc)
{
    return [&doc](const std::optional<QString>& handle, bool fromMe) {
        if (fromMe)
            return doc.ownerName.isEmpty() ? QStringLiteral("Me") : doc.ownerName;
        return doc.displayName(handle);
    };
}

void appendMessage(StyledText& out,
                   const Message& m,
                   const ExportDocument& doc,
                   const TranscriptStyles& st,
                   const QHash<QString, const Message*>& byGuid,
                   int& annexNumber)
{
    const kinds::NameOf nameOf = documentNames(doc);
    if (m.isSystemMessage) {
        // A group event keeps its time: who added whom, and when, is the point of the record.
        QString line = kinds::systemLine(m, nameOf);
        if (m.date)
            line = Format::timestamp(doc.timeZoneID()).format(*m.date) + QStringLiteral("   ") + line;
        out.append(visibleText(line) + u'\n', st.italic, grey::dark, st.systemParagraph);
        // The annex lists every attachment of every exported message; keep the numbers in step.
        annexNumber += static_cast<int>(m.attachments.size());
        return;
    }
    const QString time =
        m.date ? Format::timestamp(doc.timeZoneID()).format(*m.date) : QStringLiteral("(no date)");
    out.append(time + QStringLiteral("   "), st.header, grey::dark, st.headerParagraph);
    const QString sender = nameOf(m.sender, m.isFromMe);
    out.append(sender + u'\n', st.header, grey::black, st.headerParagraph);

    if (m.replyToGuid) {
        const Message* original = byGuid.value(*m.replyToGuid);
        out.append(visibleText(QStringLiteral("↪ ") +
                           kinds::replyLine(original, nameOf, QString::fromUtf8(kinds::notInExport))) +
                       u'\n',
                   st.small, grey::dark, st.bodyParagraph);
    }
    const auto appKind = kinds::appKind(m);
    if (m.wasUnsent()) {
        out.append(kinds::unsentLine(m, doc.timeZoneID()) + u'\n', st.italic, grey::dark, st.bodyParagraph);
        annexNumber += static_cast<int>(m.attachments.size());
    } else {
        if (appKind)
            out.append(u'[' + visibleText(*appKind) + QStringLiteral("]\n"), st.italic, grey::dark,
                       st.bodyParagraph);
        // U+FFFC marks where an attachment sat in the text; the attachment has its own line below,
        // and no font has a glyph for the mark (it would print as a box).
        const QString text = kinds::shownText(m.text);
        const bool hasText = !text.isEmpty();
        if (hasText) {
            const QString edited = m.wasEdited() ? QStringLiteral("  (edited)") : QString();
            out.append(withBoundedParagraphs(text) + edited + u'\n', st.body, grey::black, st.bodyParagraph);
        }
        for (const Attachment& attachment : m.attachments)
            appendAttachment(out, attachment, doc, st.body, st.bodyParagraph, ++annexNumber);
        if (!hasText && m.attachments.isEmpty() && !appKind)
            out.append(QStringLiteral("[no text]\n"), st.body, grey::dark, st.bodyParagraph);
    }
    // Earlier wordings, oldest first, each marked as such with its time; also under an unsent
    // message, where they are all that is known of what it said.
    for (const EditVersion& version : m.editHistory) {
        out.append(kinds::earlierVersionLabel(version, doc.timeZoneID()), st.small, grey::dark, st.bodyParagraph);
        out.append(withBoundedParagraphs(kinds::earlierVersionText(version)) + u'\n', st.small, grey::dark,
                   st.bodyParagraph);
    }
    if (m.editHistoryUnreadable)
        out.append(QStringLiteral("[The edit history of this message could not be read]\n"), st.small,
                   grey::dark, st.bodyParagraph);
    if (!m.reactions.isEmpty()) {
        out.append(QStringLiteral("↳ Reactions: ") + visibleText(kinds::reactionSummary(m.reactions, nameOf)) +
                       u'\n',
                   st.small, grey::dark, st.bodyParagraph);
    }
    if (doc.options.includeDeliveryDetails) {
        const QString details = kinds::deliveryLine(m, doc.timeZoneID());
        if (!details.isEmpty())
            out.append(visibleText(details) + u'\n', st.small, grey::dark, st.bodyParagraph);
    }
}

} // namespace

void appendAttachment(StyledText& out,
                      const Attachment& attachment,
                      const ExportDocument& doc,
                      const Font& font,
                      const ParagraphStyle& bodyParagraph,
                      int annexNumber)
{
    // The number under which the annex lists the file, with its SHA-256.
    const QString annex = annexNumber > 0 ? QStringLiteral(" (annex %1)").arg(annexNumber) : QString();
    const AttachmentLookup found = AttachmentResolver::lookup(attachment, doc.attachmentsRoot);
    const auto& file = found.url;
    if (attachment.isImage() && file) {
        if (auto cell = PDFExporter::makeImageCell(*file, pictureBox, pictureBox)) {
            out.appendPicture(std::make_shared<const ImageCell>(*cell), imageParagraphStyle());
            out.append(QStringLiteral("\n"), font, grey::black, bodyParagraph);
            if (annexNumber > 0)
                out.append(visibleText(attachment.displayName()) + annex + u'\n',
                           Font{Font::sans, font.size - 2}, grey::dark, bodyParagraph);
            return;
        }
    }
    QString line;
    if (attachment.isImage() && !file && !found.problem.isEmpty()) {
        // More than one file matches the recorded name; the annex names them.
        line = QStringLiteral("[Image not read, more than one file matches its name: ") + attachment.displayName() +
               u']';
    } else if (attachment.isImage() && !file) {
        line = QStringLiteral("[Image not found: ") + attachment.displayName() + u']';
    } else {
        const QString type = attachment.mimeType ? *attachment.mimeType
                             : attachment.uti    ? *attachment.uti
                                                 : QStringLiteral("file");
        line = QStringLiteral("[Attachment: ") + attachment.displayName() + QStringLiteral(" — ") + type +
               QStringLiteral(", ") + PDFExporter::byteCount(attachment.totalBytes) + u']';
    }
    out.append(visibleText(line) + annex + u'\n', font, grey::dark, bodyParagraph);
}

StyledText buildTranscript(const ExportDocument& document)
{
    const TranscriptStyles styles(document.options.fontSize);
    StyledText out;
    int annexNumber = 0; // numbered in the order annexEntries() lists them
    // A reply names its original only when the original is among the exported messages.
    QHash<QString, const Message*> byGuid;
    for (const Message& m : document.messages) {
        if (!m.guid.isEmpty())
            byGuid.insert(m.guid, &m);
    }
    for (const Message& m : document.messages)
        appendMessage(out, m, document, styles, byGuid, annexNumber);
    return out;
}

} // namespace pdf
} // namespace trovane
