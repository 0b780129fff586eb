// The writer's entry point: lays the declaration and the transcript out into page ranges, counts the
// pages, then draws cover, declaration and transcript pages with their furniture into a temporary
// file that is renamed into place once complete.

#include "pdfexporter.h"

#include "custody.h"
#include "exportfolder.h"
#include "imagesource.h"
#include "pdfparts.h"
#include "picturedecoder.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cairo-pdf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace trovane {

// ---- Files ---------------------------------------------------------------------------------------

const ExportFiles& ExportFiles::local()
{
    static const ExportFiles files;
    return files;
}

std::unique_ptr<QIODevice> ExportFiles::createTemporary(const QString& destination, QString& tempPath) const
{
    const QFileInfo info(destination);
    if (!info.dir().exists())
        return nullptr;
    exportfolder::removeAbandonedParts(destination);
    // Hidden and beside the destination, so the final rename stays on one file system.
    auto file = std::make_unique<QTemporaryFile>(
        info.dir().filePath(QStringLiteral(".") + info.fileName() + QStringLiteral(".XXXXXX.part")));
    file->setAutoRemove(false);
    if (!file->open())
        return nullptr;
    // A temporary file is private to its owner; the finished PDF is an ordinary document.
    file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                         QFileDevice::ReadOther);
    tempPath = file->fileName();
    return file;
}

bool ExportFiles::replace(const QString& tempPath, const QString& destination) const
{
    return std::rename(QFile::encodeName(tempPath).constData(), QFile::encodeName(destination).constData()) ==
           0;
}

void ExportFiles::remove(const QString& path) const
{
    QFile::remove(path);
}

namespace pdf {

namespace {

const Font furniture{Font::sans, 9};
const Font furnitureBold{Font::sans, 9, true};

struct Stream
{
    QIODevice* device = nullptr;
    bool failed = false;
};

cairo_status_t writeChunk(void* closure, const unsigned char* data, unsigned int length)
{
    auto* stream = static_cast<Stream*>(closure);
    if (stream->failed ||
        stream->device->write(reinterpret_cast<const char*>(data), length) != static_cast<qint64>(length)) {
        stream->failed = true;
        return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
}

// Why the file could not be written, in words for the message ("No space left on device"); empty
// when the cause is not known.
struct Failed
{
    QString reason;
};

void check(cairo_surface_t* surface, const Stream& stream)
{
    if (stream.failed)
        throw Failed{stream.device->errorString()};
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
        throw Failed{QString::fromUtf8(cairo_status_to_string(cairo_surface_status(surface)))};
}

} // namespace

void drawHeader(cairo_t* cr, const QString& title, const Typesetter& ts, const QString& right)
{
    ts.drawText(cr, title, furniture, grey::mid, 54, 752);
    if (!right.isEmpty())
        ts.drawText(cr, right, furniture, grey::mid, 558 - ts.width(right, furniture), 752);
    cairo_set_source_rgb(cr, grey::light, grey::light, grey::light);
    cairo_set_line_width(cr, 0.5);
    cairo_move_to(cr, 54, pageHeight - 746);
    cairo_line_to(cr, 558, pageHeight - 746);
    cairo_stroke(cr);
}

void drawFooter(
    cairo_t* cr, int pageNumber, int totalPages, const std::optional<QString>& bates, const Typesetter& ts)
{
    const QString page = QStringLiteral("Page %1 of %2").arg(pageNumber).arg(totalPages);
    const double pageTextWidth = ts.width(page, furniture);
    double pageX = (pageWidth - pageTextWidth) / 2;
    // The label is an identifier and is never shortened. One too long to stand clear of the centred
    // page text moves that text to the left margin; one too long even then is set smaller until it
    // fits between the two.
    constexpr double gap = 12;
    Font batesFont = furnitureBold;
    double batesWidth = bates ? ts.width(*bates, batesFont) : 0;
    if (bates && 558 - batesWidth < pageX + pageTextWidth + gap) {
        pageX = 54;
        const double room = 558 - (pageX + pageTextWidth + gap);
        if (batesWidth > room) {
            batesFont.size = furnitureBold.size * room / batesWidth;
            batesWidth = ts.width(*bates, batesFont);
        }
    }
    ts.drawText(cr, page, furniture, grey::mid, pageX, 40);
    if (bates)
        ts.drawText(cr, *bates, batesFont, grey::black, 558 - batesWidth, 40);
}

namespace {

// In place of a picture that cannot be read when its page is drawn (gone, cut short, damaged): its
// cell, the same size, framed and labelled, so that the record shows an attachment stood there
// rather than an unexplained gap.
void drawUnreadable(cairo_t* cr, const ImageCell& cell, double x, double baseline, const Typesetter& ts)
{
    const double width = cell.size.width();
    const double height = cell.size.height();
    // The cell stands on the baseline; cairo's y grows downwards from the top of the page.
    cairo_save(cr);
    cairo_set_source_rgb(cr, grey::light, grey::light, grey::light);
    cairo_set_line_width(cr, 0.5);
    cairo_rectangle(cr, x + 0.25, pageHeight - baseline - height + 0.25, width - 0.5, height - 0.5);
    cairo_stroke(cr);
    cairo_restore(cr);
    const Font font{Font::sans, 9};
    if (height < ts.lineHeight(font) + 4 || width < 40)
        return;
    const QString label = ts.elided(
        QStringLiteral("[Image could not be read: ") + QFileInfo(cell.url).fileName() + u']', font, width - 8);
    // Centred; the text's baseline a third of a line below the cell's middle.
    ts.drawText(cr, label, font, grey::mid, x + (width - ts.width(label, font)) / 2,
                baseline + height / 2 - ts.lineHeight(font) / 3);
}

} // namespace

void drawPicture(cairo_t* cr, const ImageCell& cell, double x, double baseline, const Typesetter& ts)
{
    drawPicture(cr, cell, preparePicture(cell), x, baseline, ts);
}

void drawPicture(
    cairo_t* cr, const ImageCell& cell, const PreparedPicture& prepared, double x, double baseline, const Typesetter& ts)
{
    if (prepared.pixels.isNull()) {
        drawUnreadable(cr, cell, x, baseline, ts);
        return;
    }
    const QImage& pixels = prepared.pixels;
    const bool opaque = pixels.format() == QImage::Format_RGB32;
    cairo_surface_t* surface = cairo_image_surface_create(opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32,
                                                          pixels.width(), pixels.height());
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return;
    }
    cairo_surface_flush(surface);
    unsigned char* target = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int row = 0; row < pixels.height(); ++row)
        std::memcpy(target + row * stride, pixels.constScanLine(row),
                    static_cast<size_t>(pixels.width()) * 4);
    cairo_surface_mark_dirty(surface);

    // Photographs go into the PDF as JPEG data at the decoded size, not as raw pixels.
    if (!prepared.jpeg.isEmpty()) {
        void* copy = std::malloc(static_cast<size_t>(prepared.jpeg.size()));
        if (copy) {
            std::memcpy(copy, prepared.jpeg.constData(), static_cast<size_t>(prepared.jpeg.size()));
            cairo_surface_set_mime_data(surface, CAIRO_MIME_TYPE_JPEG, static_cast<unsigned char*>(copy),
                                        static_cast<unsigned long>(prepared.jpeg.size()), std::free, copy);
        }
    }

    const double w = cell.size.width();
    const double h = cell.size.height();
    cairo_save(cr);
    cairo_translate(cr, x, pageHeight - baseline - h);
    cairo_scale(cr, w / pixels.width(), h / pixels.height());
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(surface); // the PDF keeps its own reference until the page is written
}

} // namespace pdf

PDFExporter::Result PDFExporter::write(const ExportDocument& document, const QString& path)
{
    return write(document, path, Seams{});
}

PDFExporter::Result
PDFExporter::write(const ExportDocument& document, const QString& path, const Seams& seams)
{
    using namespace pdf;
    const ExportFiles& files = seams.files ? *seams.files : ExportFiles::local();
    QString tempPath;
    std::unique_ptr<QIODevice> device;
    try {
        const Typesetter ts;
        const ExportOptions& options = document.options;

        StyledText declaration;
        std::vector<Line> declarationLines;
        std::vector<PageRange> declarationPages;
        if (options.includeDeclaration) {
            declaration = buildDeclaration(document, ts);
            declarationLines = ts.layOut(declaration, textRect.width());
            declarationPages = Typesetter::pageRanges(declarationLines, textRect.height());
        }
        const StyledText transcript = buildTranscript(document);
        const std::vector<Line> transcriptLines = ts.layOut(transcript, textRect.width());
        std::vector<PageRange> transcriptPages = Typesetter::pageRanges(transcriptLines, textRect.height());
        if (transcriptPages.empty())
            transcriptPages.push_back(PageRange{0, 0}); // the transcript always has a page
        // The annex lists every attachment with the SHA-256 of the file as read now.
        const StyledText annex = buildAnnex(document, annexEntries(document));
        const std::vector<Line> annexLines = ts.layOut(annex, textRect.width());
        const std::vector<PageRange> annexPages = Typesetter::pageRanges(annexLines, textRect.height());
        const int total = (options.includeCover ? 1 : 0) + static_cast<int>(declarationPages.size()) +
                          static_cast<int>(transcriptPages.size()) + static_cast<int>(annexPages.size());
        // Every page of times names their zone, whatever pages the reader holds.
        const QString zone = QStringLiteral("Times in ") + document.timeZoneID();
        const QString header = ts.elided(document.conversationTitle, furniture,
                                         textRect.width() - ts.width(zone, furniture) - 18);
        if (seams.beforeDrawing)
            seams.beforeDrawing();

        device = files.createTemporary(path, tempPath);
        if (!device) {
            throw Failed{QFileInfo(path).dir().exists() ? QStringLiteral("its folder refuses new files")
                                                        : QStringLiteral("its folder does not exist")};
        }
        Stream stream{device.get()};
        cairo_surface_t* surface =
            cairo_pdf_surface_create_for_stream(writeChunk, &stream, pageWidth, pageHeight);
        // The file's own information agrees with its cover: the conversation's title, and the
        // export's time as the creation date (rather than the moment the writer ran).
        cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE,
                                       document.conversationTitle.toUtf8().constData());
        cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "Trovane");
        cairo_pdf_surface_set_metadata(
            surface, CAIRO_PDF_METADATA_CREATE_DATE,
            document.exportedAt.toDateTime().toUTC().toString(Qt::ISODate).toUtf8().constData());
        cairo_t* cr = cairo_create(surface);
        const auto release = [&] {
            cairo_destroy(cr);
            cairo_surface_destroy(surface);
        };
        try {
            int page = 0;
            const auto footer = [&] {
                ++page;
                std::optional<QString> label;
                if (options.bates.enabled)
                    label = options.bates.label(options.bates.start + page - 1);
                drawFooter(cr, page, total, label, ts);
                cairo_show_page(cr);
                check(surface, stream);
            };
            if (options.includeCover) {
                drawCover(cr, document, total, ts);
                footer();
            }
            for (const PageRange& range : declarationPages) {
                ts.drawLines(cr, declaration, declarationLines, range, textRect, nullptr);
                footer();
            }
            // The next pictures decode on the other cores while this page is drawn.
            PictureDecoder decoder(transcript);
            const auto picture = [cr, &ts, &decoder](const ImageCell& cell, double x, double baseline) {
                drawPicture(cr, cell, decoder.take(cell), x, baseline, ts);
            };
            for (const PageRange& range : transcriptPages) {
                ts.drawLines(cr, transcript, transcriptLines, range, textRect, picture);
                drawHeader(cr, header, ts, zone);
                footer();
            }
            for (const PageRange& range : annexPages) {
                ts.drawLines(cr, annex, annexLines, range, textRect, nullptr);
                drawHeader(cr, header, ts, zone);
                footer();
            }
            cairo_surface_finish(surface);
            check(surface, stream);
        } catch (...) {
            release();
            throw;
        }
        release();
        if (auto* file = qobject_cast<QFileDevice*>(device.get()); file && !file->flush())
            throw Failed{file->errorString()};
        device->close();
        device.reset();
        if (!files.replace(tempPath, path))
            throw Failed{QString::fromLocal8Bit(std::strerror(errno))};
        return Result{total};
    } catch (...) {
        // Whatever failed (the folder, the disk, the layout), nothing half-written stays behind;
        // the message names the cause when it is known.
        QString reason;
        try {
            throw;
        } catch (const Failed& failed) {
            reason = failed.reason;
        } catch (...) {
        }
        device.reset();
        if (!tempPath.isEmpty())
            files.remove(tempPath);
        throw ExportError::makeCannotCreate(path, reason);
    }
}

} // namespace trovane
