#pragma once
// The one image layer of the application: the PDF export and the thumbnails read pictures through
// it. Opening reads only the file's header (size, orientation, format); pixels are decoded on
// request, downsampled at decode time and turned upright.
//
// Formats: whatever QImageReader reads (JPEG, PNG, GIF, WebP, TIFF with the image-formats plugins)
// and HEIC/HEIF through libheif.
//
// Threads: an ImageSource is a plain value holding only the path and the header facts; every call
// opens the file afresh, so any number of threads may use the layer at once. No global state but
// libheif's one-time initialisation.

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace trovane {

// The bounds of decoding one JPEG, whatever its header and scans claim (see imagesource.cpp).
struct JpegBudget
{
    // libjpeg's working memory: the coefficients a progressive picture keeps while its scans arrive.
    static constexpr long memoryBytes = 256L * 1024 * 1024;
    // Scans in one file: ordinary progressive files have about 10, optimising encoders a few dozen.
    static constexpr int maxScans = 100;
    // Scans × 8 × 8 blocks over all components: the entropy decoding work of the scans together.
    static constexpr long long maxScanBlocks = 400'000'000;
};

class ImageSource
{
public:
    enum class Kind {
        jpeg,  // JPEG: a photograph
        heif,  // HEIC/HEIF through libheif: a photograph
        other, // PNG, GIF, WebP, TIFF, …: drawings and screenshots, often with transparency
    };

    // Headers declaring more than this many pixels (30,000 × 30,000 and the like) are refused
    // when the file is opened, before anything is allocated for the pixels. JPEG decodes straight
    // to a reduced size and may declare up to maxPixels. Every other format is decoded whole before
    // it can be scaled (libheif decodes every tile of a grid; Qt's readers allocate the full
    // picture), so those may declare at most maxFullDecodePixels: 256 MiB of 32-bit pixels, the
    // allocation limit of Qt's readers, and room for the largest camera photographs (48 MP).
    static constexpr qint64 maxPixels = 200'000'000;
    static constexpr qint64 maxFullDecodePixels = 64 * 1024 * 1024;
    static constexpr int maxSide = 65'535;

    // Reads the header of the first image. Absent when the path is not a regular file (a folder, a
    // device, a pipe: nothing is read from those), when the file cannot be read, is not an image
    // of a known format, lacks a size, or declares an absurd size (see maxPixels).
    // Such a picture is listed, never drawn.
    static std::optional<ImageSource> open(const QString& path);

    const QString& path() const { return m_path; }
    Kind kind() const { return m_kind; }
    bool isPhotograph() const { return m_kind != Kind::other; }
    // The pixel size as stored, before orientation. For HEIC the file's rotation is already applied.
    QSize storedSize() const { return m_storedSize; }
    // EXIF orientation 1 … 8; 1 when absent. Always 1 for HEIC: libheif turns those itself and
    // never reads the EXIF tag (an iPhone writes both; applying both would turn it twice).
    int orientation() const { return m_orientation; }
    // The size the picture shows upright: storedSize with width and height swapped for the
    // quarter-turn orientations 5 to 8.
    QSize uprightSize() const;

    // Decodes the first image from its full data (never from an embedded thumbnail), upright, scaled
    // down so that its longer side is at most `maxSide` pixels (never enlarged). A null image when
    // decoding fails (truncated or damaged data that would decode only in part, a decoder that
    // rejects the file, a file gone since opening) or a JPEG exceeds its JpegBudget.
    QImage decode(int maxSide) const;

private:
    ImageSource() = default;
    QString m_path;
    Kind m_kind = Kind::other;
    QSize m_storedSize;
    int m_orientation = 1;
};

} // namespace trovane
