#include "imagesource.h"

#include <QFile>
#include <QImageReader>

#include <libheif/heif.h>

#include <memory>
#include <mutex>
#include <vector>

#include <sys/stat.h>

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
    struct stat info = {};
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &info) == 0 &&
           S_ISREG(info.st_mode);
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
    // The reader scales before it turns the picture, so it takes the size as stored. JPEG decodes
    // straight to about that size.
    reader.setScaledSize(orientation >= 5 ? upright.transposed() : upright);
    QImage image = reader.read();
    if (image.isNull())
        return {};
    return image;
}

} // namespace trovane
