#include "thumbnailprovider.h"

#include "thumbnailloader.h"

#include <QFutureWatcher>
#include <QQmlEngine>
#include <QQuickTextureFactory>

namespace trovane {

namespace {

// One request. It lives on the engine's image-reader thread, which runs an event loop, so the
// watcher reports there; when the engine drops the request, the watcher goes with it and the decode
// still fills the cache.
class ThumbnailResponse : public QQuickImageResponse
{
public:
    explicit ThumbnailResponse(QFuture<QImage> future)
    {
        connect(&m_watcher, &QFutureWatcher<QImage>::finished, this, [this] {
            m_image = m_watcher.result();
            emit finished();
        });
        m_watcher.setFuture(std::move(future));
    }

    QQuickTextureFactory* textureFactory() const override
    {
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }

    QString errorString() const override
    {
        return m_watcher.isFinished() && m_image.isNull()
                   ? QStringLiteral("The picture could not be decoded.")
                   : QString();
    }

private:
    QFutureWatcher<QImage> m_watcher;
    QImage m_image;
};

} // namespace

ThumbnailProvider::ThumbnailProvider(ThumbnailLoader* loader)
    : m_loader(loader ? loader : &ThumbnailLoader::shared())
{
}

void ThumbnailProvider::install(QQmlEngine* engine)
{
    engine->addImageProvider(QString::fromLatin1(providerId), new ThumbnailProvider);
}

QString ThumbnailProvider::sourceFor(const QString& path)
{
    return QStringLiteral("image://%1/%2")
        .arg(QLatin1StringView(providerId),
             QString::fromLatin1(
                 path.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
}

QString ThumbnailProvider::pathFor(const QString& id)
{
    const auto decoded = QByteArray::fromBase64Encoding(
        id.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? QString::fromUtf8(*decoded) : QString();
}

QQuickImageResponse* ThumbnailProvider::requestImageResponse(const QString& id, const QSize& requestedSize)
{
    Q_UNUSED(requestedSize); // the transcript always asks for its one size
    return new ThumbnailResponse(m_loader->thumbnail(pathFor(id), ThumbnailLoader::transcriptMaxPixel));
}

} // namespace trovane
