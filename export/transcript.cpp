// The transcript: one block per message (a header line with time and sender, then the text, the
// attachment lines and pictures, and the reactions), as styled text the writer cuts into pages.

#include "imagesource.h"
#include "pdfparts.h"

#include "messages/attachmentresolver.h"
#include "messages/format.h"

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

// The text of a line taken from the database, with control characters (line breaks among them)
// shown as U+FFFD: a name must not start a line of its own that would read as part of the record.
QString visible(QString text)
{
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QChar::ReplacementCharacter;
    }
    return text;
}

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

void appendMessage(StyledText& out, const Message& m, const ExportDocument& doc, const TranscriptStyles& st)
{
    if (m.isSystemMessage) {
        const QString text = m.text && !m.text->isEmpty() ? *m.text : QStringLiteral("(system message)");
        out.append(text + u'\n', st.italic, grey::dark, st.systemParagraph);
        return;
    }
    const QString time = m.date ? Format::timestamp().format(*m.date) : QStringLiteral("(no date)");
    out.append(time + QStringLiteral("   "), st.header, grey::dark, st.headerParagraph);
    const QString sender = m.isFromMe ? (doc.ownerName.isEmpty() ? QStringLiteral("Me") : doc.ownerName)
                                      : doc.displayName(m.sender);
    out.append(sender + u'\n', st.header, grey::black, st.headerParagraph);

    if (m.wasUnsent()) {
        out.append(QStringLiteral("[This message was unsent]\n"), st.italic, grey::dark, st.bodyParagraph);
    } else {
        // U+FFFC marks where an attachment sat in the text; the attachment has its own line below,
        // and no font has a glyph for the mark (it would print as a box).
        QString text = m.text.value_or(QString());
        text.remove(QChar(0xFFFC));
        const bool hasText = !text.isEmpty();
        if (hasText) {
            const QString edited = m.wasEdited() ? QStringLiteral("  (edited)") : QString();
            out.append(withBoundedParagraphs(text) + edited + u'\n', st.body, grey::black, st.bodyParagraph);
        }
        for (const Attachment& attachment : m.attachments)
            appendAttachment(out, attachment, doc, st.body, st.bodyParagraph);
        if (!hasText && m.attachments.isEmpty())
            out.append(QStringLiteral("[no text]\n"), st.body, grey::dark, st.bodyParagraph);
    }
    if (!m.reactions.isEmpty()) {
        QStringList emoji;
        for (const Reaction& r : m.reactions)
            emoji.append(r.emoji);
        out.append(QStringLiteral("↳ Reactions: ") + emoji.join(u' ') + u'\n', st.small, grey::dark,
                   st.bodyParagraph);
    }
}

} // namespace

void appendAttachment(StyledText& out,
                      const Attachment& attachment,
                      const ExportDocument& doc,
                      const Font& font,
                      const ParagraphStyle& bodyParagraph)
{
    const auto file = AttachmentResolver::url(attachment, doc.attachmentsRoot);
    if (attachment.isImage() && file) {
        if (auto cell = PDFExporter::makeImageCell(*file, pictureBox, pictureBox)) {
            out.appendPicture(std::make_shared<const ImageCell>(*cell), imageParagraphStyle());
            out.append(QStringLiteral("\n"), font, grey::black, bodyParagraph);
            return;
        }
    }
    QString line;
    if (attachment.isImage() && !file) {
        line = QStringLiteral("[Image not found: ") + attachment.displayName() + u']';
    } else {
        const QString type = attachment.mimeType ? *attachment.mimeType
                             : attachment.uti    ? *attachment.uti
                                                 : QStringLiteral("file");
        line = QStringLiteral("[Attachment: ") + attachment.displayName() + QStringLiteral(" — ") + type +
               QStringLiteral(", ") + PDFExporter::byteCount(attachment.totalBytes) + u']';
    }
    out.append(visible(line) + u'\n', font, grey::dark, bodyParagraph);
}

StyledText buildTranscript(const ExportDocument& document)
{
    const TranscriptStyles styles(document.options.fontSize);
    StyledText out;
    for (const Message& m : document.messages)
        appendMessage(out, m, document, styles);
    return out;
}

} // namespace pdf
} // namespace trovane
