#pragma once
// ThumbnailLoader: downsampled pictures for the transcript, decoded off the UI thread and kept in
// one in-memory cache keyed "<path>@<max pixel size>" (for 720: "/a/b.heic@720").
//
// Threads: any thread may ask. Cache reads and writes are serialised by one lock; decoding runs on
// the loader's own pool, several files at once, and never under the lock. A decode once started
// runs to completion and fills the cache even when nobody waits for it any more, so a row that
// comes back finds its picture ready. Two requests for the same key at the same moment may both
// decode; the later result replaces an equal one.
//
// Failures: a file that cannot be decoded yields a null image, which is not cached, so the next
// request tries the file again.
//
// Memory: the cache holds at most `cacheBytes` of decoded pixels (least recently used entries go
// first), so paging through a long conversation with many pictures stays bounded.

#include <QCache>
#include <QFuture>
#include <QImage>
#include <QMutex>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>

namespace trovane {

class ThumbnailLoader
{
public:
    // Decodes `path` with orientation applied and the longer side at most `maxPixel` pixels; a null
    // image when it cannot. Called on the loader's pool, never on the UI thread.
    using Decoder = std::function<QImage(const QString& path, int maxPixel)>;

    static constexpr int transcriptMaxPixel = 720;
    static constexpr qint64 defaultCacheBytes = 384ll * 1024 * 1024;

    // The one loader of the process, decoding through the image layer; made on first use and kept.
    static ThumbnailLoader& shared();

    explicit ThumbnailLoader(Decoder decoder, qint64 cacheBytes = defaultCacheBytes);
    // Waits for the decodes still running.
    ~ThumbnailLoader();
    ThumbnailLoader(const ThumbnailLoader&) = delete;
    ThumbnailLoader& operator=(const ThumbnailLoader&) = delete;

    static QString cacheKey(const QString& path, double maxPixel);

    // The cached picture at once, or a decode on the pool. The future gives a null image on failure.
    QFuture<QImage> thumbnail(const QString& path, double maxPixel);

    // Decodes started since the loader was made.
    int decodeCount() const { return m_decodes.load(); }
    // Pictures now held.
    int cachedCount() const;
    // Blocks until every decode started so far has ended (tests, shutdown).
    void waitForDone();

private:
    Decoder m_decoder;
    mutable QMutex m_lock;
    QCache<QString, QImage> m_cache; // cost: bytes of pixels
    std::atomic<int> m_decodes{0};
    QThreadPool m_pool;
};

} // namespace trovane
