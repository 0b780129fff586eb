#pragma once
// ThumbnailProvider: offers ThumbnailLoader's pictures to QML as "image://thumbnail/<path>", decoded
// at 720 pixels on the longer side. The engine's request returns at once; the picture arrives when
// the loader's future ends, so the UI thread never decodes. A picture that cannot be decoded ends
// the request with an error: the Image stays unready and its placeholder stays.

#include <QQuickAsyncImageProvider>
#include <QString>

class QQmlEngine;

namespace trovane {

class ThumbnailLoader;

class ThumbnailProvider : public QQuickAsyncImageProvider
{
public:
    static constexpr const char* providerId = "thumbnail";

    // `loader` must outlive the provider; the shared loader when none is given.
    explicit ThumbnailProvider(ThumbnailLoader* loader = nullptr);

    // Registers a provider over the shared loader with `engine` (which takes ownership).
    static void install(QQmlEngine* engine);

    // The image source for a file: the UTF-8 path in URL-safe base64, since the engine decodes some
    // percent escapes of an image URL before the provider sees it and any name must survive.
    static QString sourceFor(const QString& path);
    // The file a request's id names (the inverse of sourceFor); empty for an id that is not base64.
    static QString pathFor(const QString& id);

    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;

private:
    ThumbnailLoader* m_loader;
};

} // namespace trovane
