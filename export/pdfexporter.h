#pragma once
// PDFExporter: the PDF writer of the export. A stateless group of functions that turns an
// ExportDocument into one PDF file: an optional chain-of-custody cover, optional declaration pages
// and the transcript pages, each with its footer (page number and, when enabled, a Bates label),
// transcript pages with a running header and their pictures.
//
// Written with cairo's PDF surface and Pango: every character of every message (emoji included)
// stays in the text layer, set in embedded, subset Noto fonts (Noto Sans and its script companions,
// Noto Sans Mono for the fingerprint, Noto Sans CJK, Noto Color Emoji with invisible text over each
// emoji). Only those fonts are admitted, through a private fontconfig configuration of the writer's
// own font map; the process's configuration is never touched.
//
// Geometry in PDF points on US Letter pages (612 × 792), origin at the bottom left; the text of
// declaration and transcript pages fills the rectangle x 54, y 72, 504 × 640 with whole lines.

#include "exportoptions.h"

#include <QIODevice>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace trovane {

// One embedded picture of the transcript: the file, the size (points) at which it is laid out and
// drawn, and the longer side (pixels) of the downsampled image decoded when its page is drawn.
struct ImageCell
{
    QString url;
    QSizeF size;
    double maxPixel = 0;

    bool operator==(const ImageCell&) const = default;
};

// Where the writer puts its file: a seam so that tests can stand in for a folder that refuses
// files or a disk that fills up (tests run as root, who may write anywhere).
class ExportFiles
{
public:
    virtual ~ExportFiles() = default;
    static const ExportFiles& local();

    // Creates a new, empty, uniquely named file in the folder of `destination` and opens it for
    // writing; sets `tempPath`. Null when it cannot be created (the folder is missing or refuses).
    virtual std::unique_ptr<QIODevice> createTemporary(const QString& destination, QString& tempPath) const;
    // Moves the finished file into place in one step, replacing a file already there.
    virtual bool replace(const QString& tempPath, const QString& destination) const;
    virtual void remove(const QString& path) const;
};

struct PDFExporter
{
    // Writes the PDF for `document` at `path`. The file appears only when complete: the pages are
    // written to a temporary file beside `path`, which is renamed into place at the end, replacing
    // a file already there. Throws ExportError::cannotCreate when the file cannot be created or
    // written; then no temporary file is left and a file already at `path` is untouched.
    struct Result
    {
        int pages = 0; // every page of the file: cover, declaration and transcript
    };
    static Result write(const ExportDocument& document, const QString& path);

    struct Seams
    {
        const ExportFiles* files = nullptr; // the real file system when null
        // Runs after every page is laid out and before the first page is drawn.
        std::function<void()> beforeDrawing;
    };
    static Result write(const ExportDocument& document, const QString& path, const Seams& seams);

    // The cell for a picture, from the image's header only (never its pixels): the upright size
    // shrunk (never enlarged) to fit maxWidth × maxHeight, and maxPixel twice its longer side, at most
    // 1600. Absent when the file cannot be opened as an image or has no usable size.
    //   4032 × 3024 → 360 × 270 points, maxPixel 720; 200 × 100 → 200 × 100 points, maxPixel 400.
    static std::optional<ImageCell> makeImageCell(const QString& url, double maxWidth, double maxHeight);

    // The byte count as the attachment lines print it: decimal units with the unit name
    // ("2 KB", "1.2 MB", "512 bytes", "Zero KB").
    static QString byteCount(qint64 bytes);
};

} // namespace trovane
