#pragma once
// Pictures generated from code for attachment fixtures: a landscape scene (sky above, ground below,
// a large number and an arrow pointing up) so that a viewer, or a test, can tell which way is up.
// Drawn with shapes only, no fonts, so the pixels are the same on every machine.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>

namespace trovane::testsupport::testimages {

// The scene upright, `size` pixels, showing `number` (0 … 999) in seven-segment digits. `number`
// also shifts the colours, so pictures in one conversation look different.
QImage picture(QSize size, int number);

// The pixels a camera stores for EXIF orientation 1, 3, 6 or 8 so that a viewer applying the
// orientation shows `upright`. For 6 and 8 the stored size is the transpose of the upright one.
QImage storedForOrientation(const QImage& upright, int orientation);

// JPEG bytes; with `exifOrientation` in 1 … 8 an APP1 Exif segment carrying that Orientation tag
// follows the JFIF header.
QByteArray jpeg(const QImage& stored, int exifOrientation = 0, int quality = 88);
QByteArray png(const QImage& image);

// Progressive JPEG bytes written by libjpeg. With `singleCoefficientScans` 0, libjpeg's usual script
// (about 10 scans). Otherwise a DC scan per component, then the first that-many AC coefficients (Y's
// 63, then Cb's, then Cr's) each in a scan of its own and each component's remaining ones in one
// scan: 189 gives 3 + 189 = 192 scans, a valid file no encoder writes.
QByteArray progressiveJpeg(const QImage& image, int singleCoefficientScans = 0, int quality = 88);
// The JPEG's frame header patched to declare width × height (the data stays the small picture's).
QByteArray jpegDeclaring(QByteArray jpeg, quint16 width, quint16 height);
// The JPEG with its last scan (header and data) repeated `times` more times before the end marker.
QByteArray jpegRepeatingLastScan(const QByteArray& jpeg, int times);
// HEIC bytes from libheif's HEVC encoder. Throws std::runtime_error when no encoder is available.
QByteArray heic(const QImage& image, int quality = 60);

// A HEIF grid picture: `columns` × `rows` tiles forming one picture, as cameras store large
// photographs (libheif writes no grids, so the boxes are written here). Each distinct tile picture
// is encoded once with libheif's HEVC encoder and every tile showing it points at the same bytes,
// so thousands of tiles cost one tile's data plus about 45 bytes of boxes each. The other fields
// make hostile variants.
struct HeicGrid
{
    // The tile pictures, all of one size: the tile size. Row r shows tiles[r * tiles.size() / rows]
    // in every column, so {sky, ground} gives a picture with a top and a bottom.
    QList<QImage> tiles;
    int columns = 1; // 1 … 256
    int rows = 1;    // 1 … 256
    // The output size the grid declares (its descriptor and its size property); empty: the size
    // the tiles cover.
    QSize declaredSize;
    // The tile images the grid has and references, in row-major order; -1: rows × columns.
    int tileCount = -1;
    // The last this-many tiles have no data: their location entries are left out.
    int tilesWithoutData = 0;
};
// The file's bytes. Throws std::runtime_error when no encoder is available or the encoder's own
// file cannot be read.
QByteArray heicGrid(const HeicGrid& grid);
// Decodes HEIC bytes back (for checks); a null image when they do not decode.
QImage decodeHeic(const QByteArray& bytes);

// True when the image shows the scene upright: a blue-dominant band at the top and a
// green-dominant band at the bottom. A picture shown rotated or upside down fails.
bool looksUpright(const QImage& image);

} // namespace trovane::testsupport::testimages
