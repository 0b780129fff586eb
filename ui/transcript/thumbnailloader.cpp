#include "thumbnailloader.h"

#include "export/imagesource.h"
#include "platform/handover.h"

#include <QPromise>

#include <QMutexLocker>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <limits>

namespace trovane {

namespace {

// The application's one image layer: header first, then a decode from the full image (never an
// embedded preview), downsampled while decoding and turned upright.
QImage decodeWithImageLayer(const QString& path, int maxPixel)
{
    const std::optional<ImageSource> source = ImageSource::open(path);
    return source ? source->decode(maxPixel) : QImage();
}

// The hand-over mark of decodes given to a pool (platform/handover.h). Not a member: the task
// would have to read `this`, which it captured, to find it, before the mark orders that read.
char toPool = 0;

} // namespace

ThumbnailLoader& ThumbnailLoader::shared()
{
    // Never destroyed: decodes may still be finishing while the process exits.
    static ThumbnailLoader* const loader = new ThumbnailLoader(decodeWithImageLayer);
    return *loader;
}

ThumbnailLoader::ThumbnailLoader(Decoder decoder, qint64 cacheBytes) : m_decoder(std::move(decoder))
{
    // QCache counts cost in int; a kibibyte unit keeps large budgets in range.
    m_cache.setMaxCost(int(std::min<qint64>(cacheBytes / 1024, std::numeric_limits<int>::max())));
    m_pool.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
}

ThumbnailLoader::~ThumbnailLoader()
{
    m_pool.waitForDone();
}

QString ThumbnailLoader::cacheKey(const QString& path, double maxPixel)
{
    return path + u'@' + QString::number(qint64(maxPixel));
}

QFuture<QImage> ThumbnailLoader::thumbnail(const QString& path, double maxPixel)
{
    const QString key = cacheKey(path, maxPixel);
    {
        QMutexLocker locker(&m_lock);
        if (const QImage* hit = m_cache.object(key))
            return QtFuture::makeReadyFuture(*hit);
    }
    ++m_decodes;
    auto promise = std::make_shared<QPromise<QImage>>();
    QFuture<QImage> future = promise->future();
    promise->start();
    // Made before the hand-over is marked; the pool then moves it inside Qt (platform/handover.h).
    std::function<void()> task = [this, path, key, maxPixel, promise] {
        handOverReceived(toPool);
        QImage image = m_decoder(path, int(maxPixel));
        if (!image.isNull()) {
            const qint64 kib = std::max<qint64>(1, image.sizeInBytes() / 1024);
            QMutexLocker locker(&m_lock);
            m_cache.insert(key, new QImage(image), int(std::min<qint64>(kib, m_cache.maxCost())));
        }
        promise->addResult(std::move(image));
        promise->finish();
    };
    handOverSent(toPool);
    m_pool.start(std::move(task));
    return future;
}

int ThumbnailLoader::cachedCount() const
{
    QMutexLocker locker(&m_lock);
    return int(m_cache.size());
}

void ThumbnailLoader::waitForDone()
{
    m_pool.waitForDone();
}

} // namespace trovane
