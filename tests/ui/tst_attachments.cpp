// Attachment views' values (icon rules, subtitles, sizes) and the thumbnail cache: keys, a second
// request served without decoding, failures not remembered, decodes that finish for nobody, and
// image URLs that survive any file name.

#include "ui/transcript/attachmentinfo.h"
#include "ui/transcript/thumbnailloader.h"
#include "ui/transcript/thumbnailprovider.h"

#include <QFuture>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace trovane;

namespace {

// An attachment with a fixed id and path; only the type fields and size vary between tests.
Attachment
attachment(std::optional<QString> mime, std::optional<QString> uti = std::nullopt, qint64 bytes = 0)
{
    Attachment a;
    a.id = 1;
    a.filename = QStringLiteral("~/Library/Messages/Attachments/ab/12/G/file.bin");
    a.mimeType = std::move(mime);
    a.uti = std::move(uti);
    a.totalBytes = bytes;
    return a;
}

// RGB32 takes 4 bytes a pixel, so 512 by 512 is 1 MiB, the unit cacheStaysBounded counts in.
QImage solid(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return image;
}

} // namespace

class TestAttachments : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives a MIME type, a type identifier, or neither, and the symbol name expected.
    void symbolRules_data()
    {
        QTest::addColumn<std::optional<QString>>("mime");
        QTest::addColumn<std::optional<QString>>("uti");
        QTest::addColumn<QString>("symbol");
        using O = std::optional<QString>;
        QTest::addRow("video") << O(u"video/mp4"_qs) << O() << "video";
        // MIME matching is case-sensitive: upper-case VIDEO falls through to the default
        // paperclip.
        QTest::addRow("capital video is no video") << O(u"VIDEO/MP4"_qs) << O() << "paperclip";
        QTest::addRow("audio") << O(u"audio/x-m4a"_qs) << O() << "waveform";
        QTest::addRow("image by mime") << O(u"image/heic"_qs) << O() << "photo";
        // With no MIME type, the identifier public.jpeg alone still gives the photo symbol.
        QTest::addRow("image by type identifier") << O() << O(u"public.jpeg"_qs) << "photo";
        QTest::addRow("pdf") << O(u"application/pdf"_qs) << O() << "doc.richtext";
        QTest::addRow("vcard") << O(u"text/vcard"_qs) << O() << "person.crop.rectangle";
        QTest::addRow("x-vcard") << O(u"text/x-vcard"_qs) << O() << "person.crop.rectangle";
        QTest::addRow("other") << O(u"application/zip"_qs) << O() << "paperclip";
        QTest::addRow("nothing") << O() << O() << "paperclip";
        // A present but empty MIME type with com.adobe.pdf gives paperclip, not the document
        // symbol.
        QTest::addRow("empty mime, pdf identifier") << O(u""_qs) << O(u"com.adobe.pdf"_qs) << "paperclip";
    }

    void symbolRules()
    {
        QFETCH(std::optional<QString>, mime);
        QFETCH(std::optional<QString>, uti);
        QTEST(AttachmentInfo::symbol(attachment(mime, uti)), "symbol");
    }

    // The subtitle is the MIME type, else the identifier, else "file", then a middle dot and the
    // size. A missing file shows only "File not found".
    void subtitles_data()
    {
        QTest::addColumn<std::optional<QString>>("mime");
        QTest::addColumn<std::optional<QString>>("uti");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("subtitle");
        using O = std::optional<QString>;
        QTest::addRow("missing file")
            << O(u"image/jpeg"_qs) << O() << qint64(5000) << false << "File not found";
        QTest::addRow("pdf") << O(u"application/pdf"_qs) << O() << qint64(84000) << true
                             << "application/pdf · 84 KB";
        QTest::addRow("type identifier")
            << O() << O(u"public.data"_qs) << qint64(2300000) << true << "public.data · 2.3 MB";
        QTest::addRow("neither") << O() << O() << qint64(532) << true << "file · 532 bytes";
        QTest::addRow("zero") << O() << O() << qint64(0) << true << "file · Zero KB";
    }

    void subtitles()
    {
        QFETCH(std::optional<QString>, mime);
        QFETCH(std::optional<QString>, uti);
        QFETCH(qint64, bytes);
        QFETCH(bool, found);
        // found decides whether a resolved path is set; toMap's missing flag must be its opposite.
        const ResolvedAttachment r{attachment(mime, uti, bytes),
                                   found ? std::optional<QString>(u"/tmp/x"_qs) : std::nullopt};
        QTEST(AttachmentInfo::subtitle(r), "subtitle");
        QCOMPARE(AttachmentInfo::toMap(r).value("missing").toBool(), !found);
    }

    // Sizes use units of 1000 and round to the value shown.
    void fileSizes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // A negative size reads as "Zero KB", like a size of 0.
        QTest::addRow("negative") << qint64(-1) << "Zero KB";
        // A single byte is written in the singular.
        QTest::addRow("one") << qint64(1) << "1 byte";
        QTest::addRow("999") << qint64(999) << "999 bytes";
        QTest::addRow("1000") << qint64(1000) << "1 KB";
        // 1499 bytes is 1.499 KB, shown as 1 KB.
        QTest::addRow("1499") << qint64(1499) << "1 KB";
        QTest::addRow("84 KB") << qint64(84000) << "84 KB";
        // 999600 bytes is 999.6 KB, which rounds to 1000 KB and so is shown as 1 MB.
        QTest::addRow("rounds into MB") << qint64(999600) << "1 MB";
        QTest::addRow("2.3 MB") << qint64(2300000) << "2.3 MB";
        QTest::addRow("whole MB") << qint64(5000000) << "5 MB";
        // Two decimals are kept: 1250000000 bytes gives 1.25 GB.
        QTest::addRow("GB") << qint64(1250000000) << "1.25 GB";
    }

    void fileSizes()
    {
        QFETCH(qint64, bytes);
        QTEST(AttachmentInfo::fileSizeText(bytes), "text");
    }

    // Only a resolved image counts as a picture with a thumbnail source. A missing image keeps the
    // photo symbol, and a PDF gets no source.
    void pictureOnlyForFoundImages()
    {
        const ResolvedAttachment found{attachment(u"image/png"_qs), u"/a/b.png"_qs};
        const ResolvedAttachment missing{attachment(u"image/png"_qs), std::nullopt};
        const ResolvedAttachment document{attachment(u"application/pdf"_qs), u"/a/b.pdf"_qs};
        QVERIFY(AttachmentInfo::toMap(found).value("isPicture").toBool());
        QCOMPARE(AttachmentInfo::toMap(found).value("source").toString(),
                 ThumbnailProvider::sourceFor(u"/a/b.png"_qs));
        QVERIFY(!AttachmentInfo::toMap(missing).value("isPicture").toBool());
        QCOMPARE(AttachmentInfo::toMap(missing).value("symbol").toString(), u"photo"_qs);
        QVERIFY(!AttachmentInfo::toMap(document).value("isPicture").toBool());
        QCOMPARE(AttachmentInfo::toMap(document).value("source").toString(), QString());
    }

    // Paths with URL-special characters, spaces and non-Latin text.
    void imageURLsSurviveAnyName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addRow("plain") << "/cases/Attachments/ab/IMG_0001.HEIC";
        QTest::addRow("url characters") << "/tmp/a #1?x=%41&y/b c.jpg";
        QTest::addRow("non-latin") << "/tmp/фото/写真 😀.jpeg";
    }

    void imageURLsSurviveAnyName()
    {
        QFETCH(QString, path);
        // sourceFor must encode the path so that QUrl leaves the id unchanged and pathFor returns
        // the exact path.
        const QString source = ThumbnailProvider::sourceFor(path);
        QVERIFY(source.startsWith(u"image://thumbnail/"_qs));
        const QString id = source.mid(QStringLiteral("image://thumbnail/").size());
        QCOMPARE(QUrl(source).path().mid(1), id); // nothing the engine decodes on the way
        QCOMPARE(ThumbnailProvider::pathFor(id), path);
        // An id that does not decode gives an empty path.
        QCOMPARE(ThumbnailProvider::pathFor(u"%%%"_qs), QString());
    }

    void cacheKeys()
    {
        // The key is path@size with the size truncated, so 720.9 gives the same key as 720.
        QCOMPARE(ThumbnailLoader::cacheKey(u"/a/b.heic"_qs, 720), u"/a/b.heic@720"_qs);
        QCOMPARE(ThumbnailLoader::cacheKey(u"/a/b.heic"_qs, 720.9), u"/a/b.heic@720"_qs);
    }

    void secondRequestDecodesNothing()
    {
        std::atomic<int> calls{0};
        // The decoder counts its calls and returns an image maxPixel wide and half as tall, or a
        // null image for .bad paths.
        ThumbnailLoader loader([&](const QString& path, int maxPixel) {
            ++calls;
            return path.endsWith(u".bad") ? QImage() : solid(maxPixel, maxPixel / 2);
        });
        const QImage first = loader.thumbnail(u"/p/one.jpg"_qs, 720).result();
        QCOMPARE(first.size(), QSize(720, 360));
        QCOMPARE(calls.load(), 1);
        // The same file again (another message showing it): from the cache, ready at once.
        QFuture<QImage> again = loader.thumbnail(u"/p/one.jpg"_qs, 720);
        QVERIFY(again.isFinished());
        QCOMPARE(again.result(), first);
        QCOMPARE(calls.load(), 1);
        QCOMPARE(loader.decodeCount(), 1);
        // Another size is another entry.
        QCOMPARE(loader.thumbnail(u"/p/one.jpg"_qs, 100).result().size(), QSize(100, 50));
        QCOMPARE(calls.load(), 2);

        // A failure is not remembered: each request tries again.
        QVERIFY(loader.thumbnail(u"/p/two.bad"_qs, 720).result().isNull());
        QVERIFY(loader.thumbnail(u"/p/two.bad"_qs, 720).result().isNull());
        // The two .bad requests each decode, bringing calls to 4; only the two good sizes are
        // cached.
        QCOMPARE(calls.load(), 4);
        QCOMPARE(loader.cachedCount(), 2);
    }

    void decodesFinishForNobody()
    {
        // A decode whose view went away (the conversation changed) still fills the cache; decoding
        // never runs on the thread that asked.
        QSemaphore gate;
        std::atomic<bool> onCaller{false};
        QThread* const caller = QThread::currentThread();
        ThumbnailLoader loader([&](const QString&, int) {
            onCaller = onCaller || QThread::currentThread() == caller;
            gate.acquire();
            return solid(10, 10);
        });
        // The returned futures are discarded, yet the decodes must still complete.
        for (int i = 0; i < 3; ++i)
            loader.thumbnail(QStringLiteral("/p/%1.jpg").arg(i), 720); // futures dropped at once
        // All three decodes are held at the gate, so nothing is cached yet.
        QCOMPARE(loader.cachedCount(), 0);
        gate.release(3);
        // Waits for the three released decodes to finish.
        loader.waitForDone();
        QCOMPARE(loader.cachedCount(), 3);
        QVERIFY(!onCaller);
        // Served from the cache, so decodeCount stays at 3.
        QVERIFY(loader.thumbnail(u"/p/1.jpg"_qs, 720).isFinished());
        QCOMPARE(loader.decodeCount(), 3);
    }

    void cacheStaysBounded()
    {
        // 1 MiB of pixels each, 4 MiB allowed: the oldest go, the newest stay.
        ThumbnailLoader loader([](const QString&, int) { return solid(512, 512); }, 4 * 1024 * 1024);
        for (int i = 0; i < 12; ++i)
            loader.thumbnail(QStringLiteral("/p/%1.jpg").arg(i), 720).waitForFinished();
        QVERIFY(loader.cachedCount() <= 4);
        // The most recent entry, 11, is among those kept.
        QVERIFY(loader.thumbnail(u"/p/11.jpg"_qs, 720).isFinished());
    }
};

QTEST_MAIN(TestAttachments)
#include "tst_attachments.moc"
