#include "imagesource.h"

#include "platform/files.h"

#include <QFile>
#include <QImageReader>
#include <QTransform>

#include <libheif/heif.h>

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>
#include <unistd.h>

namespace trovane {

namespace {

void initHeif()
{
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

// An ISO base media file whose brand names a HEIF image ("ftyp" box first).
bool looksLikeHeif(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(32);
    if (head.size() < 12 || head.mid(4, 4) != "ftyp")
        return false;
    return heif_check_filetype(reinterpret_cast<const uint8_t*>(head.constData()), head.size()) ==
           heif_filetype_yes_supported;
}

// Only a regular file (or a link to one) can be a picture. A folder or a device is not one, and
// opening a named pipe would wait for a writer that never comes.
bool isRegularFile(const QString& path)
{
    return !path.isEmpty() && nonRegularKind(path).isEmpty() && QFile::exists(path);
}

// The kind of a picture Qt's readers read (HEIC goes through libheif instead).
ImageSource::Kind readerKind(const QImageReader& reader)
{
    return reader.format() == "jpeg" ? ImageSource::Kind::jpeg : ImageSource::Kind::other;
}

bool acceptable(QSize size, ImageSource::Kind kind)
{
    const qint64 limit = kind == ImageSource::Kind::jpeg ? ImageSource::maxPixels : ImageSource::maxFullDecodePixels;
    return size.width() > 0 && size.height() > 0 && size.width() <= ImageSource::maxSide &&
           size.height() <= ImageSource::maxSide && static_cast<qint64>(size.width()) * size.height() <= limit;
}

// The first step of scaling a decoded picture down: every `factor` × `factor` block of an 8-bit
// interleaved image (3 or 4 channels) averaged into one pixel of a new image. Smooth scaling
// straight from the decoder's pixels would first copy the whole picture into 32-bit pixels; this
// step allocates only its result. A last block narrower than `factor` at the right or bottom edge is
// left out: less than `factor` pixels of a picture many times wider.
QImage boxReduced(const uint8_t* plane, int stride, QSize size, int channels, int factor)
{
    const int width = size.width() / factor;
    const int height = size.height() / factor;
    QImage reduced(width, height, channels == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (reduced.isNull())
        return {};
    std::vector<quint32> sums(std::size_t(width) * channels);
    const quint32 area = quint32(factor) * quint32(factor);
    for (int y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int row = y * factor; row < (y + 1) * factor; ++row) {
            const uint8_t* in = plane + qsizetype(row) * stride;
            for (int x = 0; x < width; ++x) {
                quint32* sum = &sums[std::size_t(x) * channels];
                for (int i = 0; i < factor; ++i, in += channels) {
                    for (int c = 0; c < channels; ++c)
                        sum[c] += in[c];
                }
            }
        }
        uchar* out = reduced.scanLine(y);
        for (std::size_t i = 0; i < sums.size(); ++i)
            out[i] = uchar((sums[i] + area / 2) / area);
    }
    return reduced;
}

int exifOrientation(QImageIOHandler::Transformations t)
{
    // QImageReader reports the EXIF tag as the transformation that makes the picture upright.
    switch (static_cast<int>(t)) {
    case QImageIOHandler::TransformationMirror:
        return 2;
    case QImageIOHandler::TransformationRotate180:
        return 3;
    case QImageIOHandler::TransformationFlip:
        return 4;
    case QImageIOHandler::TransformationFlipAndRotate90:
        return 5;
    case QImageIOHandler::TransformationRotate90:
        return 6;
    case QImageIOHandler::TransformationMirrorAndRotate90:
        return 7;
    case QImageIOHandler::TransformationRotate270:
        return 8;
    default:
        return 1;
    }
}

struct HeifContext
{
    heif_context* context = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    ~HeifContext()
    {
        if (handle)
            heif_image_handle_release(handle);
        heif_context_free(context);
    }
    bool open(const QString& path)
    {
        initHeif();
        if (!context)
            return false;
        const QByteArray local = QFile::encodeName(path);
        if (heif_context_read_from_file(context, local.constData(), nullptr).code != heif_error_Ok)
            return false;
        return heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok;
    }
};

QSize fitted(QSize size, int maxSide)
{
    const int longer = std::max(size.width(), size.height());
    if (maxSide <= 0 || longer <= maxSide)
        return size;
    const double scale = double(maxSide) / longer;
    return QSize(std::max(1, qRound(size.width() * scale)), std::max(1, qRound(size.height() * scale)));
}

QImage decodeHeif(const QString& path, int maxSide)
{
    HeifContext heif;
    if (!heif.open(path))
        return {};
    const QSize size(heif_image_handle_get_width(heif.handle), heif_image_handle_get_height(heif.handle));
    if (!acceptable(size, ImageSource::Kind::heif))
        return {};
    const bool alpha = heif_image_handle_has_alpha_channel(heif.handle);
    heif_image* image = nullptr;
    // Decoding options left at their defaults keep the file's transformations (rotation, mirror).
    const heif_error error =
        heif_decode_image(heif.handle, &image, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
    if (error.code != heif_error_Ok || !image)
        return {};
    std::unique_ptr<heif_image, void (*)(const heif_image*)> owned(image, heif_image_release);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image, heif_channel_interleaved);
    const int height = heif_image_get_height(image, heif_channel_interleaved);
    if (!plane || width <= 0 || height <= 0)
        return {};
    // A view over libheif's plane; the copy or scaling below detaches from it before `image` goes.
    const QImage view(plane, width, height, stride, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    const QSize target = fitted(view.size(), maxSide);
    if (target == view.size())
        return view.copy();
    // Much larger than the target: whole blocks first, to at least twice the target's size, then
    // smoothly to the target.
    const int factor = std::max(width, height) / (2 * std::max(target.width(), target.height()));
    if (factor < 2)
        return view.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage reduced = boxReduced(plane, stride, view.size(), alpha ? 4 : 3, factor);
    if (reduced.isNull())
        return {};
    return reduced.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}


// ---- JPEG through libjpeg-turbo's own API, bounded.
// A progressive JPEG keeps every coefficient of the whole picture while its scans arrive, and may
// claim 14,142 × 14,142 pixels in a kilobyte or repeat a scan thousands of times; Qt's reader bounds
// neither. Here libjpeg's working memory is capped (the coefficient buffers of a picture too large
// for the cap are refused before any scan is read), the number of scans is capped, and so is the
// work of the scans together (scans × the picture's blocks): all three deterministic, so the same
// file always gives the same result. Damage that libjpeg papers over with grey (a truncated file,
// bad entropy data, an impossible progression) fails the decode instead: a partial picture is not
// the picture.

struct JpegDecode
{
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    std::jmp_buf failed;
    long long blocksPerScan = 0; // the picture's 8 × 8 blocks over all components
    // Whether the scans are still being read: a progressive file's all are before the first row.
    bool readingScans = true;
};

JpegDecode& decodeOf(j_common_ptr info)
{
    return *reinterpret_cast<JpegDecode*>(info->client_data);
}

[[noreturn]] void jpegFail(j_common_ptr info)
{
    std::longjmp(decodeOf(info).failed, 1);
}

void jpegMessage(j_common_ptr info, int level)
{
    if (level >= 0)
        return; // trace messages
    switch (info->err->msg_code) {
    case JWRN_JPEG_EOF:
        // The end of the file before the end marker. While rows are decoded, data missing from a
        // scan shows as JWRN_HIT_MARKER; with every bit there (only the end marker lacking) the
        // picture is whole. While a progressive file's scans are read, it means missing scans.
        if (!decodeOf(info).readingScans)
            return;
        jpegFail(info);
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
        jpegFail(info); // pixels lost or invented
    default:
        return; // stray bytes between markers, unknown JFIF revision, a bad ICC marker: pixels intact
    }
}

void jpegProgress(j_common_ptr info)
{
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    const JpegDecode& decode = decodeOf(info);
    const long long scans = decompress->input_scan_number;
    if (scans > JpegBudget::maxScans || scans * decode.blocksPerScan > JpegBudget::maxScanBlocks)
        jpegFail(info);
}

// CMYK as Adobe writes it (inverted) or plainly, to RGB; the simple conversion Qt's reader uses.
void cmykToRgbx(uchar* row, int width, bool inverted)
{
    for (int x = 0; x < width; ++x, row += 4) {
        int c = row[0], m = row[1], y = row[2], k = row[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        row[0] = uchar(c * k / 255);
        row[1] = uchar(m * k / 255);
        row[2] = uchar(y * k / 255);
        row[3] = 255;
    }
}

// Decodes into `out` at 1/denominator of the stored size (libjpeg scales in the inverse DCT);
// false when the file fails or is over budget. Only plain values live in this frame across the
// jumps back from libjpeg.
bool decodeJpegScaled(std::FILE* file, int denominator, QImage* out)
{
    JpegDecode decode;
    decode.info.err = jpeg_std_error(&decode.errors);
    decode.errors.error_exit = jpegFail;
    decode.errors.emit_message = jpegMessage;
    decode.info.client_data = &decode;
    if (setjmp(decode.failed)) {
        jpeg_destroy_decompress(&decode.info);
        return false;
    }
    jpeg_create_decompress(&decode.info);
    decode.info.mem->max_memory_to_use = JpegBudget::memoryBytes;
    decode.progress.progress_monitor = jpegProgress;
    decode.info.progress = &decode.progress;
    jpeg_stdio_src(&decode.info, file);
    if (jpeg_read_header(&decode.info, TRUE) != JPEG_HEADER_OK)
        jpegFail(reinterpret_cast<j_common_ptr>(&decode.info));
    for (int c = 0; c < decode.info.num_components; ++c) {
        const jpeg_component_info& component = decode.info.comp_info[c];
        decode.blocksPerScan += static_cast<long long>(component.width_in_blocks) * component.height_in_blocks;
    }
    const bool cmyk = decode.info.jpeg_color_space == JCS_CMYK || decode.info.jpeg_color_space == JCS_YCCK;
    decode.info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBX;
    decode.info.scale_num = 1;
    decode.info.scale_denom = static_cast<unsigned int>(denominator);
    decode.info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&decode.info); // reads every scan of a progressive file
    decode.readingScans = false;
    *out = QImage(static_cast<int>(decode.info.output_width), static_cast<int>(decode.info.output_height),
                  QImage::Format_RGBX8888);
    if (out->isNull())
        jpegFail(reinterpret_cast<j_common_ptr>(&decode.info));
    while (decode.info.output_scanline < decode.info.output_height) {
        JSAMPROW row = out->scanLine(static_cast<int>(decode.info.output_scanline));
        jpeg_read_scanlines(&decode.info, &row, 1);
        if (cmyk)
            cmykToRgbx(row, out->width(), decode.info.saw_Adobe_marker);
    }
    // Every pixel is decoded (a progressive file's scans were all read before the first row); what
    // follows the picture, even a missing end marker, takes nothing from it.
    jpeg_destroy_decompress(&decode.info);
    return true;
}

// The whole of a JPEG through decodeJpegScaled, at the largest DCT reduction that still gives at
// least `stored` × the wanted share; then smoothly to the exact size, turned upright.
QImage decodeJpeg(const QString& path, QSize storedTarget, QSize stored, QImageIOHandler::Transformations turn)
{
    int denominator = 1;
    while (denominator < 8 && stored.width() / (denominator * 2) >= storedTarget.width() &&
           stored.height() / (denominator * 2) >= storedTarget.height())
        denominator *= 2;
    int fd = -1;
    try {
        fd = openRegularFile(path);
    } catch (const FileError&) {
        return {};
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        ::close(fd);
        return {};
    }
    QImage image;
    const bool decoded = decodeJpegScaled(file, denominator, &image);
    std::fclose(file);
    if (!decoded || image.isNull())
        return {};
    if (image.size() != storedTarget)
        image = image.scaled(storedTarget, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // QImageReader's order for the EXIF turns: mirror and flip first, then a quarter turn clockwise;
    // all three together are a quarter turn anticlockwise.
    if (turn == QImageIOHandler::TransformationRotate270)
        return image.transformed(QTransform().rotate(270));
    image = image.mirrored(turn & QImageIOHandler::TransformationMirror, turn & QImageIOHandler::TransformationFlip);
    if (turn & QImageIOHandler::TransformationRotate90)
        image = image.transformed(QTransform().rotate(90));
    return image;
}

} // namespace

std::optional<ImageSource> ImageSource::open(const QString& path)
{
    if (!isRegularFile(path))
        return std::nullopt;
    ImageSource source;
    source.m_path = path;
    if (looksLikeHeif(path)) {
        HeifContext heif;
        if (!heif.open(path))
            return std::nullopt;
        source.m_kind = Kind::heif;
        source.m_storedSize =
            QSize(heif_image_handle_get_width(heif.handle), heif_image_handle_get_height(heif.handle));
    } else {
        QImageReader reader(path);
        if (!reader.canRead())
            return std::nullopt;
        source.m_kind = readerKind(reader);
        source.m_storedSize = reader.size();
        source.m_orientation = exifOrientation(reader.transformation());
    }
    if (!acceptable(source.m_storedSize, source.m_kind))
        return std::nullopt;
    return source;
}

QSize ImageSource::uprightSize() const
{
    return m_orientation >= 5 ? m_storedSize.transposed() : m_storedSize;
}

QImage ImageSource::decode(int maxSide) const
{
    // The file may have been replaced since it was opened.
    if (!isRegularFile(m_path))
        return {};
    if (m_kind == Kind::heif)
        return decodeHeif(m_path, maxSide);
    QImageReader reader(m_path);
    reader.setAutoTransform(true);
    if (!reader.canRead())
        return {};
    // The header is read again: the file may have changed since it was opened.
    const QSize stored = reader.size();
    if (!acceptable(stored, readerKind(reader)))
        return {};
    const int orientation = exifOrientation(reader.transformation());
    const QSize upright = fitted(orientation >= 5 ? stored.transposed() : stored, maxSide);
    if (readerKind(reader) == Kind::jpeg)
        return decodeJpeg(m_path, orientation >= 5 ? upright.transposed() : upright, stored, reader.transformation());
    // The reader scales before it turns the picture, so it takes the size as stored. JPEG decodes
    // straight to about that size.
    reader.setScaledSize(orientation >= 5 ? upright.transposed() : upright);
    QImage image = reader.read();
    if (image.isNull())
        return {};
    return image;
}

} // namespace trovane
