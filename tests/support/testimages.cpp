/*
 * Draws a fixed scene with QPainter whose sky, ground, tree, arrow and seven-segment number show
 * which way is up, then encodes such pictures for tests. The encoders are Qt's JPEG and PNG
 * writers (JPEG optionally with an Exif orientation segment spliced in), libjpeg for progressive
 * JPEGs with custom scan scripts, and libheif for HEIC. Some helpers alter JPEG bytes to declare a
 * larger frame or repeat the last scan. The HEIF grid writer runs libheif on each distinct tile
 * picture and parses that file's boxes to extract the primary item's coded bytes and properties.
 * It then writes its own ftyp, meta and mdat so that many tile items share one copy of the data.
 */
#include "testimages.h"

#include <QBuffer>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTransform>

#include <libheif/heif.h>

#include <cstdio>
#include <cstdlib>
#include <vector>
#include <jpeglib.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace trovane::testsupport::testimages {

namespace {

// Seven-segment masks, bit 0 = top, then top-right, bottom-right, bottom, bottom-left, top-left,
// middle.
constexpr int segmentMasks[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};

// Adds the lit segments of one digit (0 to 9, as produced from a clamped non-negative number) to
// `path` as rounded rectangles inside `box`. Nothing is painted here: the caller fills and
// outlines all the digits in one call.
void drawDigit(QPainterPath& path, int digit, QRectF box)
{
    const qreal t = box.width() * 0.18; // segment thickness
    // Vertical segments are half - 1.5 t tall and sit between the horizontal bars, so the seven
    // pieces tile the box without overlapping.
    const qreal w = box.width(), h = box.height();
    const qreal x = box.left(), y = box.top();
    const qreal half = h / 2;
    const QRectF segments[7] = {
        {x + t, y, w - 2 * t, t},                           // top
        {x + w - t, y + t, t, half - 1.5 * t},              // top-right
        {x + w - t, y + half + 0.5 * t, t, half - 1.5 * t}, // bottom-right
        {x + t, y + h - t, w - 2 * t, t},                   // bottom
        {x, y + half + 0.5 * t, t, half - 1.5 * t},         // bottom-left
        {x, y + t, t, half - 1.5 * t},                      // top-left
        {x + t, y + half - 0.5 * t, w - 2 * t, t},          // middle
    };
    // Bit s of the digit's mask selects segments[s]; each rectangle is inset by one pixel so
    // neighbouring segments keep a visible gap, with corners rounded by a third of the thickness.
    for (int s = 0; s < 7; ++s) {
        if (segmentMasks[digit] & (1 << s))
            path.addRoundedRect(segments[s].adjusted(1, 1, -1, -1), t / 3, t / 3);
    }
}

// Rotates the hue by a number-dependent offset from -15 to +14 degrees: for number 5, (35 % 30) +
// 345 = 350, which is -10 degrees modulo 360.
QColor shifted(QColor colour, int number)
{
    // A small hue walk per picture number; saturation and value stay, so sky stays blue-ish.
    int h, s, v, a;
    colour.getHsv(&h, &s, &v, &a);
    return QColor::fromHsv((h + (number * 7) % 30 + 360 - 15) % 360, s, v, a);
}

// Runs heif_init once per process, guarded by std::call_once so concurrent tests do not race. It
// is only compiled in when the library version macro reports 1.13.0 or newer.
void ensureHeifInit()
{
#if LIBHEIF_HAVE_VERSION(1, 13, 0)
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
#endif
}

// Turns a libheif error result into std::runtime_error, prefixed with `what`, falling back to a
// generic text when libheif gives no message.
void check(const heif_error& error, const char* what)
{
    if (error.code != heif_error_Ok)
        throw std::runtime_error(std::string(what) + ": " +
                                 (error.message ? error.message : "libheif error"));
}

// ISO base media boxes, as far as the grid writer needs them: reading the file libheif's encoder
// writes, and writing big-endian fields and boxes.
struct Box
{
    // The four-character box type copied from the header.
    QByteArray type;
    qsizetype body = 0; // the first byte after the header (and, for a full box, before its version)
    // One past the box's last byte, so the next sibling starts here.
    qsizetype end = 0;
};

// Every parse failure in the grid writer goes through here, so callers see one exception type with
// a common prefix.
void fail(const char* what)
{
    throw std::runtime_error(std::string("HEIF grid: ") + what);
}

// Reads `size` bytes (at most 8 fit in the result) at `at` as a big-endian unsigned number,
// throwing rather than reading past the buffer: bytes 00 00 01 02 read with size 4 give 258.
quint64 readBig(const QByteArray& bytes, qsizetype at, int size)
{
    if (at < 0 || size < 0 || at + size > bytes.size())
        fail("the encoder's file ends early");
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The boxes between `from` and `to`.
QList<Box> boxesIn(const QByteArray& file, qsizetype from, qsizetype to)
{
    QList<Box> boxes;
    // Walks sibling boxes: a 32-bit size of 1 means a 64-bit size follows the type (16-byte
    // header), and 0 means the box runs to the end of its parent. A box of size 24 at offset 100
    // yields body 108 and end 124.
    while (from + 8 <= to) {
        quint64 size = readBig(file, from, 4);
        qsizetype header = 8;
        if (size == 1) {
            size = readBig(file, from + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = quint64(to - from);
        }
        // Rejects sizes smaller than their own header as well as boxes overrunning the parent,
        // which also stops a zero-length advance from looping forever.
        if (size < quint64(header) || from + qsizetype(size) > to)
            fail("a box runs past its parent");
        boxes.append({file.mid(from + 4, 4), from + header, from + qsizetype(size)});
        from += qsizetype(size);
    }
    return boxes;
}

// Returns the first box of that type; a missing box throws with the type as the message.
Box boxOf(const QList<Box>& boxes, const char* type)
{
    for (const Box& box : boxes) {
        if (box.type == type)
            return box;
    }
    fail(type);
    return {};
}

// Appends the low `size` bytes of `value`, most significant first; higher bits are dropped, so
// putBig(out, 0x4400, 2) appends 44 00.
void putBig(QByteArray& out, quint64 value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Wraps `body` in a plain box whose 32-bit size counts the 8-byte header: a 10-byte body gives
// size 18.
QByteArray box(const char* type, const QByteArray& body)
{
    QByteArray out;
    putBig(out, quint64(body.size()) + 8, 4);
    return out.append(type, 4).append(body);
}

// A full box: one version byte and 24 bits of flags precede the body inside the plain box.
QByteArray fullBox(const char* type, int version, int flags, const QByteArray& body)
{
    QByteArray head;
    putBig(head, quint64(version), 1);
    putBig(head, quint64(flags), 3);
    return box(type, head + body);
}

// An ispe property: version 0 with 32-bit width and height.
QByteArray imageSize(QSize size)
{
    QByteArray body;
    putBig(body, quint64(size.width()), 4);
    putBig(body, quint64(size.height()), 4);
    return fullBox("ispe", 0, 0, body);
}

// One picture as libheif's encoder stores it: the coded data of its primary item and the property
// boxes it is associated with (all but its size), each with the "essential" flag it carries.
struct EncodedItem
{
    // The primary item's coded bytes, all of its extents concatenated in file order.
    QByteArray data;
    // Each associated property as a complete box (header included) with its essential flag.
    QList<std::pair<QByteArray, bool>> properties;
};

// Encodes `image` with heic() and parses that file back to pull out what a grid tile needs, so
// libheif's output format is the only contract relied on.
EncodedItem encodedItem(const QImage& image)
{
    const QByteArray file = heic(image);
    const Box meta = boxOf(boxesIn(file, 0, file.size()), "meta");
    // meta is a full box, so its children start 4 bytes into the body, past version and flags.
    const QList<Box> inMeta = boxesIn(file, meta.body + 4, meta.end);

    const Box pitm = boxOf(inMeta, "pitm");
    // pitm version 0 stores a 16-bit item ID and later versions a 32-bit one.
    const bool wideId = readBig(file, pitm.body, 1) > 0;
    const quint64 primary = readBig(file, pitm.body + 4, wideId ? 4 : 2);

    // The location of the primary item's data: one or more extents in the file.
    const Box iloc = boxOf(inMeta, "iloc");
    const int ilocVersion = int(readBig(file, iloc.body, 1));
    qsizetype at = iloc.body + 4;
    // The first byte packs offset size and length size as nibbles, and the second packs base
    // offset size and, from version 1, index size.
    const int offsetSize = int(readBig(file, at, 1) >> 4), lengthSize = int(readBig(file, at, 1) & 15);
    const int baseSize = int(readBig(file, at + 1, 1) >> 4);
    const int indexSize = ilocVersion >= 1 ? int(readBig(file, at + 1, 1) & 15) : 0;
    at += 2;
    const int idSize = ilocVersion < 2 ? 2 : 4;
    const quint64 items = readBig(file, at, idSize);
    at += idSize;
    EncodedItem encoded;
    for (quint64 i = 0; i < items; ++i) {
        const quint64 id = readBig(file, at, idSize);
        at += idSize;
        if (ilocVersion >= 1) {
            // From version 1 each item carries a construction method in the low 4 bits; only 0
            // (offsets into this file) is supported.
            if ((readBig(file, at, 2) & 15) != 0)
                fail("item data not in the file's own bytes");
            at += 2;
        }
        at += 2; // data reference index: this file
        const quint64 base = readBig(file, at, baseSize);
        at += baseSize;
        const quint64 extents = readBig(file, at, 2);
        at += 2;
        // Extents of every item are walked to keep `at` aligned, but only the primary item's bytes
        // are collected.
        for (quint64 e = 0; e < extents; ++e) {
            at += indexSize;
            const quint64 offset = readBig(file, at, offsetSize),
                          length = readBig(file, at + offsetSize, lengthSize);
            at += offsetSize + lengthSize;
            if (id == primary) {
                // The offset check keeps file.mid from silently returning fewer bytes than the
                // item declares.
                if (base + offset + length > quint64(file.size()))
                    fail("item data past the end of the file");
                encoded.data += file.mid(qsizetype(base + offset), qsizetype(length));
            }
        }
    }
    if (encoded.data.isEmpty())
        fail("no data for the primary item");

    // Its properties: ipma indexes ipco's boxes from 1.
    const QList<Box> inIprp = [&] {
        const Box iprp = boxOf(inMeta, "iprp");
        return boxesIn(file, iprp.body, iprp.end);
    }();
    const QList<Box> properties = [&] {
        const Box ipco = boxOf(inIprp, "ipco");
        return boxesIn(file, ipco.body, ipco.end);
    }();
    const Box ipma = boxOf(inIprp, "ipma");
    const int ipmaVersion = int(readBig(file, ipma.body, 1));
    // ipma flag bit 0 selects 16-bit associations with a 15-bit index; otherwise each association
    // is one byte with a 7-bit index, and the top bit marks it essential.
    const bool wideIndex = readBig(file, ipma.body + 1, 3) & 1;
    at = ipma.body + 4;
    const quint64 entries = readBig(file, at, 4);
    at += 4;
    for (quint64 i = 0; i < entries; ++i) {
        const int entryIdSize = ipmaVersion < 1 ? 2 : 4;
        const quint64 id = readBig(file, at, entryIdSize);
        const quint64 count = readBig(file, at + entryIdSize, 1);
        at += entryIdSize + 1;
        for (quint64 a = 0; a < count; ++a) {
            const quint64 association = readBig(file, at, wideIndex ? 2 : 1);
            at += wideIndex ? 2 : 1;
            const quint64 essentialBit = wideIndex ? 0x8000 : 0x80;
            const qsizetype index = qsizetype(association & (essentialBit - 1));
            // Index 0 means no property, and associations of other items are not needed.
            if (id != primary || index == 0)
                continue;
            if (index > properties.size())
                fail("a property index past the properties");
            const Box& property = properties[index - 1];
            // ispe is dropped because the grid writer adds its own size property per tile. The
            // slice starting 8 bytes before the body assumes the property has a plain 8-byte
            // header.
            if (property.type != "ispe")
                encoded.properties.append({file.mid(property.body - 8, property.end - property.body + 8),
                                           (association & essentialBit) != 0});
        }
    }
    return encoded;
}

} // namespace

// The caller owns the returned image. Drawing order matters: sky, sun, hills, ground, tree, arrow,
// then the digits on top.
QImage picture(QSize size, int number)
{
    // Clamped so at most three digits are drawn and digitValue always sees 0 to 9.
    number = std::clamp(number, 0, 999);
    QImage image(size, QImage::Format_RGB32);
    // Format_RGB32 leaves pixels uninitialised, so antialiased edges would otherwise blend with
    // garbage.
    image.fill(Qt::black); // antialiased edges blend with what is there: never leave it uninitialised
    const qreal w = size.width(), h = size.height();
    const qreal horizon = h * 0.62;

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, 0, horizon);
    sky.setColorAt(0, shifted(QColor(40, 90, 200), number));
    sky.setColorAt(1, shifted(QColor(150, 200, 245), number));
    painter.fillRect(QRectF(0, 0, w, horizon), sky);

    // The sun fades to transparent at its rim, so the circle has no hard edge.
    QRadialGradient sun(QPointF(w * 0.8, h * 0.22), h * 0.12);
    sun.setColorAt(0, QColor(255, 250, 210));
    sun.setColorAt(0.7, QColor(255, 215, 90));
    sun.setColorAt(1, QColor(255, 215, 90, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(sun);
    painter.drawEllipse(QPointF(w * 0.8, h * 0.22), h * 0.12, h * 0.12);

    // Hills behind the horizon, then the ground.
    QPainterPath hills;
    hills.moveTo(0, horizon);
    for (int i = 0; i <= 8; ++i) {
        const qreal x = w * i / 8.0;
        // (i * 37 + number * 11) % 5 is 0 to 4, so each peak rises 0.06 h to 0.11 h above the
        // horizon: for i = 0 and number 0 it is 0.06 h.
        const qreal peak = horizon - h * (0.06 + 0.05 * ((i * 37 + number * 11) % 5) / 4.0);
        // Each arc ends 0.02 h above the horizon; the ground fill drawn next covers everything
        // below the horizon, including the closing edge.
        hills.quadTo(x - w / 16.0, peak, x, horizon - h * 0.02);
    }
    hills.lineTo(w, horizon);
    hills.closeSubpath();
    painter.setBrush(shifted(QColor(70, 130, 80), number));
    painter.drawPath(hills);

    QLinearGradient ground(0, horizon, 0, h);
    ground.setColorAt(0, shifted(QColor(90, 170, 70), number));
    ground.setColorAt(1, shifted(QColor(40, 110, 40), number));
    painter.fillRect(QRectF(0, horizon, w, h - horizon), ground);

    // A tree on the left so left and right differ too.
    painter.setBrush(QColor(100, 70, 40));
    // The trunk and crown stay within roughly 0.07 w to 0.19 w, left of the strip looksUpright
    // samples.
    painter.drawRect(QRectF(w * 0.12, horizon - h * 0.05, w * 0.025, h * 0.16));
    painter.setBrush(QColor(30, 100, 45));
    painter.drawEllipse(QPointF(w * 0.1325, horizon - h * 0.1), w * 0.06, h * 0.09);

    // The arrow: pointing to the top edge.
    const qreal ax = w * 0.5, aw = std::min(w, h) * 0.09;
    QPolygonF arrow;
    // The tip sits at 0.04 h; the head is 2 aw wide and aw tall, and the shaft is 0.8 aw wide down
    // to 0.04 h + 2.2 aw.
    arrow << QPointF(ax, h * 0.04) << QPointF(ax + aw, h * 0.04 + aw) << QPointF(ax + aw * 0.4, h * 0.04 + aw)
          << QPointF(ax + aw * 0.4, h * 0.04 + aw * 2.2) << QPointF(ax - aw * 0.4, h * 0.04 + aw * 2.2)
          << QPointF(ax - aw * 0.4, h * 0.04 + aw) << QPointF(ax - aw, h * 0.04 + aw);
    // The outline pen is never thinner than 2 pixels, so small pictures keep a visible edge.
    painter.setPen(QPen(QColor(60, 40, 0), std::max(2.0, aw / 10)));
    painter.setBrush(QColor(255, 200, 40));
    painter.drawPolygon(arrow);

    // The number, centred a little below the middle.
    const QString digits = QString::number(number);
    // With h = 400 and number 42, digits are 144 tall and 79.2 wide with a 19.8 gap, so the pair
    // spans 178.2 pixels centred on w.
    const qreal digitHeight = h * 0.36, digitWidth = digitHeight * 0.55, gap = digitWidth * 0.25;
    const qreal total = digits.size() * digitWidth + (digits.size() - 1) * gap;
    QPainterPath path;
    for (int i = 0; i < digits.size(); ++i) {
        const QRectF box((w - total) / 2 + i * (digitWidth + gap), h * 0.34, digitWidth, digitHeight);
        drawDigit(path, digits.at(i).digitValue(), box);
    }
    painter.setPen(QPen(QColor(20, 20, 30), std::max(2.0, digitHeight / 60)));
    painter.setBrush(QColor(255, 255, 255));
    painter.drawPath(path);
    painter.end();
    return image;
}

// Orientations other than 3, 6 and 8, including the mirrored ones, return `upright` unchanged.
QImage storedForOrientation(const QImage& upright, int orientation)
{
    // The viewer turns 6 clockwise and 8 anticlockwise, so the camera stored the opposite turn.
    switch (orientation) {
    case 3:
        return upright.transformed(QTransform().rotate(180));
    case 6:
        // Stored rotated anticlockwise, so the viewer's clockwise turn for 6 restores the upright
        // scene; 8 is the mirror case.
        return upright.transformed(QTransform().rotate(-90));
    case 8:
        return upright.transformed(QTransform().rotate(90));
    default:
        return upright;
    }
}

// Writes the image with Qt's JPEG writer and then splices in an APP1 Exif segment; an orientation
// outside 1 to 8, such as the default 0, leaves the bytes as written.
QByteArray jpeg(const QImage& stored, int exifOrientation, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    if (!writer.write(stored))
        throw std::runtime_error("JPEG encoding failed: " + writer.errorString().toStdString());
    buffer.close();
    if (exifOrientation < 1 || exifOrientation > 8)
        return bytes;

    // "Exif\0\0", a big-endian TIFF header, IFD0 with the one Orientation (0x0112, SHORT) entry.
    QByteArray exif("Exif\0\0MM\0\x2a\0\0\0\x08", 14);
    const unsigned char entry[] = {0x00, 0x01, // one entry
                                   0x01, 0x12,
                                   0x00, 0x03,
                                   0x00, 0x00,
                                   0x00, 0x01, // tag, SHORT, 1
                                   0x00, static_cast<unsigned char>(exifOrientation),
                                   0x00, 0x00,
                                   0x00, 0x00,
                                   0x00, 0x00}; // no next IFD
    exif.append(reinterpret_cast<const char*>(entry), sizeof entry);
    QByteArray segment("\xff\xe1", 2);
    // The segment length counts itself but not the marker: 14 + 18 bytes of Exif data give 34.
    const int length = static_cast<int>(exif.size()) + 2;
    segment.append(static_cast<char>(length >> 8)).append(static_cast<char>(length & 0xff)).append(exif);

    // JFIF wants its APP0 straight after SOI; the Exif segment goes right after it.
    qsizetype at = 2;
    // If an APP0 segment follows SOI, its length (counting its own two bytes) locates its end: a
    // length of 16 puts the insertion at 4 + 16 = 20. Otherwise the segment goes straight after
    // SOI.
    if (bytes.size() > 6 && static_cast<unsigned char>(bytes[2]) == 0xff &&
        static_cast<unsigned char>(bytes[3]) == 0xe0)
        at = 4 + ((static_cast<unsigned char>(bytes[4]) << 8) | static_cast<unsigned char>(bytes[5]));
    bytes.insert(at, segment);
    return bytes;
}

// Throws when Qt's PNG writer fails; otherwise returns the complete file.
QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        throw std::runtime_error("PNG encoding failed: " + writer.errorString().toStdString());
    return bytes;
}

QByteArray heic(const QImage& source, int quality)
{
    ensureHeifInit();
    // RGB888 gives 3 bytes per pixel, matching libheif's interleaved RGB plane, so rows can be
    // copied directly.
    const QImage image = source.convertToFormat(QImage::Format_RGB888);
    const int width = image.width(), height = image.height();

    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* frame = nullptr;
    QByteArray out;
    try {
        check(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder),
              "no HEVC encoder");
        check(heif_encoder_set_lossy_quality(encoder, quality), "encoder quality");
        // x265 otherwise prints its banner and statistics on stderr.
        heif_encoder_set_logging_level(encoder, 0);
        check(heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &frame),
              "heif image");
        check(heif_image_add_plane(frame, heif_channel_interleaved, width, height, 8), "heif plane");
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(frame, heif_channel_interleaved, &stride);
        // Rows are copied one at a time because libheif's stride and QImage's padded scanline
        // length can differ.
        for (int y = 0; y < height; ++y)
            std::memcpy(plane + static_cast<qsizetype>(y) * stride, image.constScanLine(y),
                        static_cast<size_t>(width) * 3);
        check(heif_context_encode_image(context, frame, encoder, nullptr, nullptr), "HEVC encoding");

        heif_writer writer{};
        writer.writer_api_version = 1;
        // A captureless lambda, so it converts to the C callback pointer; the output buffer
        // arrives as `userdata`.
        writer.write = [](heif_context*, const void* data, size_t size, void* userdata) {
            static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data),
                                                       static_cast<qsizetype>(size));
            return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
        };
        check(heif_context_write(context, &writer, &out), "HEIF writing");
    } catch (...) {
        heif_image_release(frame);
        if (encoder)
            heif_encoder_release(encoder);
        heif_context_free(context);
        throw;
    }
    heif_image_release(frame);
    heif_encoder_release(encoder);
    heif_context_free(context);
    return out;
}

// Builds the whole file in memory: the grid descriptor and each tile picture's coded data once in
// mdat, and in meta one item per tile pointing at its band's bytes.
QByteArray heicGrid(const HeicGrid& grid)
{
    // Rows and columns are stored minus one in a single byte each, hence 256 at most.
    if (grid.tiles.isEmpty() || grid.columns < 1 || grid.columns > 256 || grid.rows < 1 || grid.rows > 256)
        throw std::invalid_argument("HEIF grid: one to 256 rows and columns of tiles");
    const int tileCount = grid.tileCount < 0 ? grid.rows * grid.columns : grid.tileCount;
    // Tile item IDs run up to tileCount + 1 and are written in 16 bits, so 65534 is the largest
    // count that fits.
    if (tileCount < 1 || tileCount > 65534 || grid.tilesWithoutData < 0 || grid.tilesWithoutData > tileCount)
        throw std::invalid_argument("HEIF grid: tile count out of range");
    const QSize tileSize = grid.tiles.first().size();
    // With no declared size, 3 columns and 2 rows of 64×48 tiles declare 192×96.
    const QSize output = grid.declaredSize.isEmpty()
                             ? QSize(grid.columns * tileSize.width(), grid.rows * tileSize.height())
                             : grid.declaredSize;
    // Maps a tile to the picture it shows via its row. Rows past the last one (when tileCount
    // exceeds rows × columns) reuse the last row: with 4 rows and 2 pictures, rows 0 and 1 show
    // picture 0, and rows 2 and 3 show picture 1.
    const auto bandOf = [&](int tile) {
        const int row = std::min(tile / grid.columns, grid.rows - 1);
        return row * int(grid.tiles.size()) / grid.rows;
    };

    // The property boxes, each distinct one once; associations index them from 1, the high bit
    // marking the ones a reader must understand.
    QList<QByteArray> properties;
    // Deduplicates identical property boxes by their bytes, so tiles sharing a picture share
    // properties. Indices must fit the 7 bits of a one-byte ipma association, hence the limit of
    // 127.
    const auto association = [&](const QByteArray& property, bool essential) {
        qsizetype index = properties.indexOf(property);
        if (index < 0) {
            properties.append(property);
            index = properties.size() - 1;
        }
        if (index + 1 > 127)
            fail("too many properties");
        return static_cast<char>((essential ? 0x80 : 0) | (index + 1));
    };

    // The grid: its descriptor first in the data, then each tile picture's coded data once.
    QByteArray data;
    // Sizes above 65535 need flag bit 0, which switches width and height to 32 bits, making the
    // descriptor 12 bytes instead of 8.
    const bool wide = output.width() > 0xffff || output.height() > 0xffff;
    putBig(data, 0, 1);            // version
    putBig(data, wide ? 1 : 0, 1); // flags: 32-bit sizes
    putBig(data, quint64(grid.rows - 1), 1);
    putBig(data, quint64(grid.columns - 1), 1);
    putBig(data, quint64(output.width()), wide ? 4 : 2);
    putBig(data, quint64(output.height()), wide ? 4 : 2);
    const qsizetype descriptorLength = data.size();
    // The grid's first association is its own declared size, not the tiles' combined size.
    QByteArray gridAssociations(1, association(imageSize(output), false));
    QList<std::pair<qsizetype, qsizetype>> bandData; // offset in the data, length
    QList<QByteArray> bandAssociations;
    for (qsizetype band = 0; band < grid.tiles.size(); ++band) {
        // Each distinct picture is encoded once; every tile in its band later points at this same
        // range of data.
        const EncodedItem encoded = encodedItem(grid.tiles[band]);
        bandData.append({data.size(), encoded.data.size()});
        data += encoded.data;
        // Each tile lists the tile size first, then the properties libheif gave the picture, with
        // their essential flags kept.
        QByteArray associations(1, association(imageSize(tileSize), false));
        for (const auto& [property, essential] : encoded.properties) {
            associations.append(association(property, essential));
            // The grid describes its colours as its tiles do.
            if (band == 0 && property.mid(4, 4) != "hvcC")
                gridAssociations.append(association(property, essential));
        }
        bandAssociations.append(associations);
    }

    // Item 1 is the grid, items 2 … tileCount + 1 its tiles in row-major order.
    const auto meta = [&](qsizetype dataStart) {
        QByteArray handler(4, '\0'); // pre_defined
        // After handler_type come 12 reserved bytes and an empty, null-terminated name: 13 zero
        // bytes.
        handler.append("pict", 4).append(13, '\0');
        QByteArray primary;
        putBig(primary, 1, 2);

        QByteArray infos, locations, references, associations;
        // infe version 2: a 16-bit item ID, a protection index, a four-character type and an empty
        // name. Flag 1 hides tiles so readers show only the grid.
        const auto info = [&](int id, const char* type, bool hidden) {
            QByteArray body;
            putBig(body, quint64(id), 2);
            putBig(body, 0, 2); // not protected
            body.append(type, 4).append('\0');
            infos += fullBox("infe", 2, hidden ? 1 : 0, body);
        };
        int located = 0;
        // One extent per item at 4-byte offset and length, matching the 0x4400 size header written
        // below; `located` becomes the iloc item count.
        const auto location = [&](int id, qsizetype offset, qsizetype length) {
            putBig(locations, quint64(id), 2);
            putBig(locations, 0, 2); // data in this file
            putBig(locations, 1, 2); // one extent
            putBig(locations, quint64(dataStart + offset), 4);
            putBig(locations, quint64(length), 4);
            ++located;
        };
        const auto associate = [&](int id, const QByteArray& list) {
            putBig(associations, quint64(id), 2);
            putBig(associations, quint64(list.size()), 1);
            associations += list;
        };
        info(1, "grid", false);
        location(1, 0, descriptorLength);
        associate(1, gridAssociations);
        // A single dimg reference from item 1 lists every tile ID in order, which gives the grid
        // its row-major layout.
        putBig(references, 1, 2);
        putBig(references, quint64(tileCount), 2);
        for (int tile = 0; tile < tileCount; ++tile) {
            const int id = tile + 2, band = bandOf(tile);
            info(id, "hvc1", true);
            // The last tilesWithoutData tiles keep their infe, references and properties but get
            // no iloc entry.
            if (tile < tileCount - grid.tilesWithoutData)
                location(id, bandData[band].first, bandData[band].second);
            associate(id, bandAssociations[band]);
            putBig(references, quint64(id), 2);
        }

        QByteArray infoList, locationList, associationList;
        putBig(infoList, quint64(tileCount + 1), 2);
        // Version 0 iloc: offset and length sizes 4 and 4, base offset size 0, index size 0.
        putBig(locationList, 0x4400, 2); // 4-byte offsets and lengths, no base offset
        putBig(locationList, quint64(located), 2);
        putBig(associationList, quint64(tileCount + 1), 4);
        QByteArray propertyBoxes;
        for (const QByteArray& property : properties)
            propertyBoxes += property;
        return fullBox("meta", 0, 0,
                       fullBox("hdlr", 0, 0, handler) + fullBox("pitm", 0, 0, primary) +
                           fullBox("iloc", 0, 0, locationList + locations) +
                           fullBox("iinf", 0, 0, infoList + infos) +
                           fullBox("iref", 0, 0, box("dimg", references)) +
                           box("iprp", box("ipco", propertyBoxes) +
                                           fullBox("ipma", 0, 0, associationList + associations)));
    };

    // Major brand heic with minor version 0, then compatible brands mif1 and heic.
    QByteArray brands("heic", 4);
    putBig(brands, 0, 4);
    brands.append("mif1heic", 8);
    const QByteArray head = box("ftyp", brands);
    // The boxes' sizes do not depend on where the data starts: lay them out once to learn it.
    const qsizetype dataStart = head.size() + meta(0).size() + 8;
    return head + meta(dataStart) + box("mdat", data);
}

// The caller owns the result. Each step runs only if the previous one succeeded, and cleanup runs
// on every path.
QImage decodeHeic(const QByteArray& bytes)
{
    ensureHeifInit();
    heif_context* context = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_image* decoded = nullptr;
    QImage result;
    if (heif_context_read_from_memory_without_copy(context, bytes.constData(),
                                                   static_cast<size_t>(bytes.size()), nullptr)
                .code == heif_error_Ok &&
        heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok &&
        heif_decode_image(handle, &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code ==
            heif_error_Ok) {
        int stride = 0;
        const uint8_t* plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
        const int width = heif_image_get_width(decoded, heif_channel_interleaved);
        const int height = heif_image_get_height(decoded, heif_channel_interleaved);
        // Copied because the plane belongs to `decoded`, which is released just below.
        result = QImage(plane, width, height, stride, QImage::Format_RGB888).copy();
    }
    heif_image_release(decoded);
    heif_image_handle_release(handle);
    heif_context_free(context);
    return result;
}

// Samples columns from 25% to 40% of the width, which the scene's tree, arrow and sun avoid.
bool looksUpright(const QImage& source)
{
    if (source.isNull())
        return false;
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    // Average a band along the left third of the top and bottom edges (clear of arrow and sun).
    auto average = [&](qreal top, qreal bottom) {
        qint64 r = 0, g = 0, b = 0, n = 0;
        for (int y = int(image.height() * top); y < int(image.height() * bottom); ++y) {
            for (int x = int(image.width() * 0.25); x < int(image.width() * 0.4); ++x) {
                const QRgb p = image.pixel(x, y);
                r += qRed(p), g += qGreen(p), b += qBlue(p), ++n;
            }
        }
        // An empty band, possible in very small images, yields an invalid colour rather than
        // dividing by zero.
        return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
    };
    const QColor top = average(0.02, 0.12), bottom = average(0.88, 0.98);
    // The top must be clearly blue and the bottom clearly green. Rotated by 90 or 180 degrees, the
    // sampled bands land on other content and one of the tests fails.
    return top.blue() > top.red() + 30 && top.blue() > top.green() + 10 &&
           bottom.green() > bottom.red() + 30 && bottom.green() > bottom.blue() + 30;
}

} // namespace trovane::testsupport::testimages

namespace trovane::testsupport::testimages {

// Encodes through libjpeg directly so the progressive scan script can be chosen. Its error manager
// aborts on failure rather than throwing.
QByteArray progressiveJpeg(const QImage& image, int singleCoefficientScans, int quality)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(rgb.width());
    info.image_height = JDIMENSION(rgb.height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Defaults are set before the scan script is attached, because jpeg_set_defaults resets the
    // scan settings.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    std::vector<jpeg_scan_info> script;
    if (singleCoefficientScans > 0) {
        for (int c = 0; c < 3; ++c)
            script.push_back(jpeg_scan_info{1, {c, 0, 0, 0}, 0, 0, 0, 0});
        int singles = singleCoefficientScans;
        // Single-coefficient scans are spent component by component. With 70, Y gets 63, Cb gets 7
        // singles plus one scan for 8 to 63, and Cr gets one scan for 1 to 63: 75 scans in all.
        for (int c = 0; c < 3; ++c) {
            int k = 1;
            for (; k < 64 && singles > 0; ++k, --singles)
                script.push_back(jpeg_scan_info{1, {c, 0, 0, 0}, k, k, 0, 0});
            if (k < 64)
                script.push_back(jpeg_scan_info{1, {c, 0, 0, 0}, k, 63, 0, 0});
        }
        // libjpeg keeps a pointer into `script`, so the vector must not change until compression
        // finishes.
        info.scan_info = script.data();
        info.num_scans = int(script.size());
        info.progressive_mode = TRUE;
    } else {
        jpeg_simple_progression(&info);
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // libjpeg's row type is non-const, but it only reads the rows passed in.
        auto* row = const_cast<JSAMPROW>(rgb.constScanLine(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    QByteArray bytes(reinterpret_cast<const char*>(buffer), qsizetype(size));
    // The memory destination allocates the output with malloc, so it is freed only after copying.
    std::free(buffer);
    return bytes;
}

// Finds the first SOF0 or SOF2 marker and overwrites its height and width fields, which follow the
// 2-byte length and 1-byte precision at offsets 5 to 8. The loop bound keeps i + 8 in range.
QByteArray jpegDeclaring(QByteArray jpeg, quint16 width, quint16 height)
{
    for (qsizetype i = 0; i + 9 < jpeg.size(); ++i) {
        const auto marker = static_cast<unsigned char>(jpeg[i + 1]);
        if (jpeg[i] == '\xff' && (marker == 0xc0 || marker == 0xc2)) {
            jpeg[i + 5] = char(height >> 8);
            jpeg[i + 6] = char(height);
            jpeg[i + 7] = char(width >> 8);
            jpeg[i + 8] = char(width);
            return jpeg;
        }
    }
    throw std::runtime_error("no frame header in the JPEG");
}

// Copies everything from the last SOS marker up to the last EOI and inserts `times` copies just
// before EOI; times 0 returns the input unchanged.
QByteArray jpegRepeatingLastScan(const QByteArray& jpeg, int times)
{
    const qsizetype scan = jpeg.lastIndexOf(QByteArray("\xff\xda", 2));
    const qsizetype end = jpeg.lastIndexOf(QByteArray("\xff\xd9", 2));
    if (scan < 0 || end < scan)
        throw std::runtime_error("no scan in the JPEG");
    const QByteArray last = jpeg.mid(scan, end - scan);
    return jpeg.left(end) + last.repeated(times) + jpeg.mid(end);
}

} // namespace trovane::testsupport::testimages
