// Attachments a damaged or hostile database may point at, through the two readers of pictures: the
// PDF writer and the transcript's thumbnails. Pictures whose headers claim absurd sizes, HEIC grids
// of thousands of tiles (well-formed and not), a 2 GB file, a very long message, and paths that
// climb out of the case, reach folders, devices and pipes or carry control characters. Each is
// refused or drawn small, and says so where the screen has a place for it (the attachment line,
// the placeholder); nothing outside what the resolver allows is read.

#include "../export/exportfixture.h"

#include "ui/transcript/attachmentinfo.h"
#include "ui/transcript/thumbnailloader.h"

#include "export/imagesource.h"

#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace trovane;
using namespace exporttest;

namespace {

constexpr qint64 twoGigabytes = 2'147'483'648;

// A real JPEG whose frame header is made to claim width × height.
QByteArray jpegClaiming(quint16 width, quint16 height)
{
    return images::jpegDeclaring(images::jpeg(images::picture(QSize(64, 48), 1)), width, height);
}

// A real HEIC whose image-size properties are made to claim width × height.
QByteArray heicClaiming(quint32 width, quint32 height)
{
    QByteArray bytes = images::heic(images::picture(QSize(64, 48), 1));
    const auto be = [](quint32 v) {
        const char bytes[] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(bytes, 4);
    };
    int patched = 0;
    for (qsizetype at = bytes.indexOf("ispe"); at >= 0; at = bytes.indexOf("ispe", at + 4)) {
        bytes.replace(at + 8, 4, be(width));
        bytes.replace(at + 12, 4, be(height));
        ++patched;
    }
    if (patched == 0)
        qFatal("no image size in the test HEIC");
    return bytes;
}

// A grid picture of `columns` × `rows` tiles of `side` pixels, sky in the upper half of the rows and
// ground in the lower: drawn upright, it passes images::looksUpright. Every tile of a half points at
// the same coded bytes, so thousands of tiles make a file of a few hundred kilobytes.
QByteArray heicGrid(int columns, int rows, int side, QSize declared = {}, int tiles = -1, int dataless = 0)
{
    QImage sky(side, side, QImage::Format_RGB32), ground(side, side, QImage::Format_RGB32);
    sky.fill(QColor(60, 110, 210));
    ground.fill(QColor(60, 150, 60));
    images::HeicGrid grid;
    grid.tiles = {sky, ground};
    grid.columns = columns;
    grid.rows = rows;
    grid.declaredSize = declared;
    grid.tileCount = tiles;
    grid.tilesWithoutData = dataless;
    return images::heicGrid(grid);
}

// A file of `size` bytes starting with `head`, the rest a hole: no disk space is used.
QString sparseFile(const QString& path, const QByteArray& head, qint64 size)
{
    testsupport::writeFile(path, head);
    if (::truncate(QFile::encodeName(path).constData(), size) != 0)
        qFatal("cannot extend %s", qPrintable(path));
    return path;
}

// The PDF of one message carrying `attachment`, as text, and whether a picture was drawn.
struct Exported
{
    QString text;
    bool drawnPicture = false;
    QImage picture; // the drawn picture's area of the page
};

Exported exportOne(const Attachment& attachment, const std::optional<QString>& root)
{
    Message m = message(1, QStringLiteral("Look"), at(0));
    m.attachments = {attachment};
    ExportDocument doc = document({m});
    doc.options.includeCover = doc.options.includeDeclaration = false;
    doc.attachmentsRoot = root;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.pdf"));
    PDFExporter::write(doc, path);
    const Pdf pdf(path);
    const QImage page = pdf.render(0);
    const QRect area = colouredArea(page);
    return {pdf.plainText(0), !area.isEmpty(), area.isEmpty() ? QImage() : page.copy(area)};
}

QImage thumbnail(const QString& path)
{
    return ThumbnailLoader::shared().thumbnail(path, ThumbnailLoader::transcriptMaxPixel).result();
}

} // namespace

class TestHostileInputs : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_root; // the case's attachments folder
    QString m_home; // what "~" stands for

private slots:
    void initTestCase()
    {
        m_root = m_dir.filePath(QStringLiteral("cases/X/Attachments"));
        m_home = m_dir.filePath(QStringLiteral("home"));
        const QByteArray picture = images::png(images::picture(QSize(80, 60), 2));
        testsupport::writeFile(m_root + QStringLiteral("/ab/inside.png"), picture);
        testsupport::writeFile(m_root + QStringLiteral("/ab/line\nbreak\x01\x1b.png"), picture);
        testsupport::writeFile(m_dir.filePath(QStringLiteral("cases/outside.png")), picture);
        QVERIFY(QDir().mkpath(m_root + QStringLiteral("/ab/folder.png")));
        QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("cases/outside.png")), m_root + "/ab/out.png"));
        QVERIFY(QDir().mkpath(m_home));
        // The export resolves "~" to the process's home folder.
        qputenv("HOME", QFile::encodeName(m_home));
        // Opening a pipe for reading waits for a writer: a reader that tried would hang here.
        QCOMPARE(::mkfifo(QFile::encodeName(m_root + QStringLiteral("/ab/pipe.png")).constData(), 0600), 0);
    }

    // Headers claiming more pixels than any picture sent in a message, and a 2 GB file: refused from
    // the header, before any pixel is decoded, and listed by the attachment line; a huge file
    // holding a small picture is drawn from its first bytes.
    void resourceBounds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<qint64>("size");  // 0: the head's own size
        QTest::addColumn<QString>("line"); // empty: drawn as a picture
        QTest::addRow("PNG claiming 60,000 x 60,000")
            << "big.png"
            << "image/png" << pngHeader(60000, 60000) << 0ll << "[Attachment: big.png — image/png, 2 KB]";
        QTest::addRow("JPEG claiming 60,000 x 60,000") << "big.jpg"
                                                       << "image/jpeg" << jpegClaiming(60000, 60000) << 0ll
                                                       << "[Attachment: big.jpg — image/jpeg, 2 KB]";
        QTest::addRow("HEIC claiming 60,000 x 60,000") << "big.heic"
                                                       << "image/heic" << heicClaiming(60000, 60000) << 0ll
                                                       << "[Attachment: big.heic — image/heic, 2 KB]";
        QTest::addRow("2 GB of nothing") << "huge.jpg"
                                         << "image/jpeg" << QByteArray("\0", 1) << twoGigabytes
                                         << "[Attachment: huge.jpg — image/jpeg, 2.15 GB]";
        QTest::addRow("2 GB beginning with a picture")
            << "huge.png"
            << "image/png" << images::png(images::picture(QSize(80, 60), 3)) << twoGigabytes << "";
    }

    void resourceBounds()
    {
        QFETCH(QString, name);
        QFETCH(QString, mime);
        QFETCH(QByteArray, head);
        QFETCH(qint64, size);
        QFETCH(QString, line);
        QTemporaryDir dir;
        const QString path = sparseFile(dir.filePath(name), head, size ? size : head.size());
        const bool drawn = line.isEmpty();

        QCOMPARE(ImageSource::open(path).has_value(), drawn);
        const QImage small = thumbnail(path);
        QCOMPARE(small.isNull(), !drawn);
        if (drawn)
            QVERIFY(std::max(small.width(), small.height()) <= ThumbnailLoader::transcriptMaxPixel);
        // Refused pictures keep their place in the transcript as the placeholder.
        const ResolvedAttachment resolved{attachment(1, path, mime, size ? size : 2048), path};
        QVERIFY(AttachmentInfo::toMap(resolved).value(QStringLiteral("isPicture")).toBool());

        const Exported pdf = exportOne(resolved.attachment, std::nullopt);
        QCOMPARE(pdf.drawnPicture, drawn);
        if (!drawn)
            QVERIFY2(pdf.text.contains(line), qPrintable(pdf.text));
    }

    // Grid pictures, the way cameras store large photographs: one picture made of many separately
    // coded tiles, which libheif decodes into one full-size image before it can be scaled down.
    // Thousands of tiles within the size bounds are drawn small and upright; a grid whose size is
    // over the bounds is refused from its header, before any tile is decoded; grids whose tiles
    // do not match their declarations are refused when libheif reads the file, or fail to decode
    // (the transcript keeps its placeholder and the PDF the picture's cell, framed and labelled).
    // A hang or a runaway allocation ends at CTest's timeout.
    void heicGrids_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // "drawn", "upright" (drawn and checked), "refused", "undecodable", or "either" where
        // libheif's answer differs between its Debian updates (drawn or undecodable, the same in
        // both readers).
        QTest::addColumn<QString>("fate");
        QTest::addRow("4,096 tiles of 64 px, 4,096 px square") << heicGrid(64, 64, 64) << "upright";
        QTest::addRow("4,096 tiles of 512 px, 32,768 px square") << heicGrid(64, 64, 512) << "refused";
        // libheif decodes a grid whole before it can be scaled: over one full decode's budget.
        QTest::addRow("324 tiles of 512 px, 9,216 px square") << heicGrid(18, 18, 512) << "refused";
        // libheif itself refuses files of more than about 20,000 items.
        QTest::addRow("40,000 tiles of 512 px, 102,400 px square") << heicGrid(200, 200, 512) << "refused";
        QTest::addRow("4,096 tiles declared, 4,000 referenced")
            << heicGrid(64, 64, 64, {}, 4000) << "undecodable";
        QTest::addRow("4,096 tiles declared, 4,100 referenced")
            << heicGrid(64, 64, 64, {}, 4100) << "undecodable";
        QTest::addRow("10 of 4,096 tiles without data") << heicGrid(64, 64, 64, {}, -1, 10) << "refused";
        // libheif leaves the part no tile covers black.
        QTest::addRow("4 tiles of 64 px declaring 2,048 px square")
            << heicGrid(2, 2, 64, QSize(2048, 2048)) << "drawn";
        // Drawn, cropped, by libheif 1.15.1-1+deb12u3; 1.15.1-1+deb12u1 fails the decode.
        QTest::addRow("tiles covering more than the declared size")
            << heicGrid(64, 64, 64, QSize(1000, 1000)) << "either";
    }

    void heicGrids()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, fate);
        QVERIFY2(bytes.size() < 2'000'000, "thousands of tiles share one tile's data");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("grid.heic"));
        testsupport::writeFile(path, bytes);
        const bool refused = fate == u"refused";

        QCOMPARE(ImageSource::open(path).has_value(), !refused);
        const QImage small = thumbnail(path);
        const bool drawn = fate == u"either" ? !small.isNull() : fate == u"drawn" || fate == u"upright";
        QCOMPARE(small.isNull(), !drawn);
        const ResolvedAttachment resolved{attachment(1, path, "image/heic", bytes.size()), path};
        QVERIFY(AttachmentInfo::toMap(resolved).value(QStringLiteral("isPicture")).toBool());

        const Exported pdf = exportOne(resolved.attachment, std::nullopt);
        QCOMPARE(pdf.drawnPicture, drawn);
        // Only a picture refused when it is measured is listed by the attachment line; one that
        // fails to decode keeps the space it was given, framed and labelled.
        QCOMPARE(pdf.text.contains(QStringLiteral("[Image could not be read: grid.heic]")), !refused && !drawn);
        const QString line = QStringLiteral("[Attachment: grid.heic — image/heic, ") +
                             PDFExporter::byteCount(bytes.size()) + u']';
        QVERIFY2(pdf.text.contains(line) == refused, qPrintable(pdf.text));
        if (!drawn)
            return;
        QVERIFY(std::max(small.width(), small.height()) <= ThumbnailLoader::transcriptMaxPixel);
        if (fate == u"upright") {
            QVERIFY(images::looksUpright(small));
            QVERIFY(images::looksUpright(pdf.picture));
        }
    }

    // JPEGs whose headers and scans claim more than they give: a kilobyte declaring 14,142 × 14,142
    // progressive pixels (its coefficients alone would need 600 MB), the same repeating a scan
    // 2,000 times, a real picture repeating its last scan 20,000 times, a valid file of 192 scans,
    // data cut short. Each opens (its header is sound) and then fails to decode within libjpeg's
    // bounds: the thumbnail stays the labelled frame, the PDF keeps the picture's cell, framed and
    // labelled. A runaway decode ends at CTest's timeout; the time and memory are benchmarked.
    void boundedJpegs_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray small = images::progressiveJpeg(images::picture(QSize(64, 48), 1));
        const QByteArray claiming = images::jpegDeclaring(small, 14142, 14142);
        const QByteArray real = images::progressiveJpeg(images::picture(QSize(1000, 750), 2));
        QTest::addRow("1 KB claiming 14142 x 14142") << claiming;
        QTest::addRow("the same repeating a scan 2,000 times") << images::jpegRepeatingLastScan(claiming, 2000);
        QTest::addRow("a picture repeating a scan 20,000 times")
            << images::jpegRepeatingLastScan(images::progressiveJpeg(images::picture(QSize(64, 48), 2)), 20000);
        QTest::addRow("a valid file of 192 scans")
            << images::progressiveJpeg(images::picture(QSize(400, 300), 4), 189);
        QTest::addRow("a picture cut short") << real.left(real.size() / 2);
    }

    void boundedJpegs()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("bomb.jpg"));
        testsupport::writeFile(path, bytes);
        QVERIFY(ImageSource::open(path));
        QVERIFY(thumbnail(path).isNull());
        const ResolvedAttachment resolved{attachment(1, path, "image/jpeg", bytes.size()), path};
        const Exported pdf = exportOne(resolved.attachment, std::nullopt);
        QVERIFY(!pdf.drawnPicture);
        // The cell of a 64 × 48 picture is too narrow for the whole label, which then ends in "…".
        QVERIFY2(pdf.text.contains(QStringLiteral("[Image could not be read: bomb.jpg]")) ||
                     pdf.text.contains(QStringLiteral("[Image cou\u2026")),
                 qPrintable(pdf.text));
    }

    // A message body of 10 MB: the export completes with every character in the text layer.
    void longMessage()
    {
        QString body;
        body.reserve(10'000'000);
        for (int i = 0; body.size() < 10'000'000; ++i)
            body += QStringLiteral("word%1 ").arg(i % 1000, 3, 10, QLatin1Char('0'));
        ExportDocument doc = document({message(1, body, at(0))});
        doc.options.includeCover = doc.options.includeDeclaration = false;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("long.pdf"));
        const int pages = PDFExporter::write(doc, path).pages;
        QVERIFY(pages > 1000);
        const Pdf pdf(path);
        QCOMPARE(pdf.pages(), pages);
        QVERIFY(pdf.plainText(pages - 1).contains(body.simplified().right(40)));
    }

    // Hostile attachment paths. The PDF draws a picture only from a regular file the resolver
    // allows; otherwise the attachment line stands in its place, printed with control characters
    // made visible so that a name cannot start a line of its own. The transcript shows a picture
    // only from such a file: no file gives the "File not found" card, anything else found (a
    // folder, a device, a pipe) the placeholder.
    void hostilePaths_data()
    {
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<int>("found");    // 0 nothing, 1 a picture, 2 something that is not one
        QTest::addColumn<QString>("line"); // the PDF's line; empty when the picture is drawn
        QTest::addRow("inside the root") << "/x/Attachments/ab/inside.png"
                                         << "image/png" << 1 << "";
        QTest::addRow("\"..\" climbing out of the root")
            << "/x/Attachments/../../outside.png"
            << "image/png" << 0 << "[Image not found: outside.png]";
        QTest::addRow("absolute path outside, the recorded fallback")
            << m_dir.filePath(QStringLiteral("cases/outside.png")) << "image/png" << 1 << "";
        QTest::addRow("link in the root to a file outside")
            << "/x/Attachments/ab/out.png"
            << "image/png" << 0 << "[Image not found: out.png]";
        QTest::addRow("newline and control characters in a picture's name")
            << "/x/Attachments/ab/line\nbreak\x01\x1b.png"
            << "image/png" << 1 << "";
        QTest::addRow("newline and control characters in a file's name")
            << "/x/Attachments/ab/line\nbreak\x01\x1b.png"
            << "text/plain" << 1 << "[Attachment: line\uFFFDbreak\uFFFD\uFFFD.png — text/plain, 2 KB]";
        QTest::addRow("very long name") << "/x/Attachments/ab/" + QString(300, u'n') + ".png"
                                        << "image/png" << 0 << "[Image not found: nnnnnnnn";
        QTest::addRow("bare ~, the home folder") << "~"
                                                 << "image/png" << 2 << "[Attachment: ~ — image/png, 2 KB]";
        QTest::addRow("folder named as a picture")
            << "/x/Attachments/ab/folder.png"
            << "image/png" << 2 << "[Attachment: folder.png — image/png, 2 KB]";
        QTest::addRow("device") << "/dev/zero"
                                << "image/jpeg" << 2 << "[Attachment: zero — image/jpeg, 2 KB]";
        QTest::addRow("named pipe in the root")
            << "/x/Attachments/ab/pipe.png"
            << "image/png" << 2 << "[Attachment: pipe.png — image/png, 2 KB]";
    }

    void hostilePaths()
    {
        QFETCH(QString, filename);
        QFETCH(QString, mime);
        QFETCH(int, found);
        QFETCH(QString, line);
        Attachment a = attachment(1, filename, mime);
        a.transferName.reset();
        const auto url = AttachmentResolver::url(a, m_root, m_home);
        QCOMPARE(url.has_value(), found > 0);

        const QVariantMap view = AttachmentInfo::toMap({a, url});
        QCOMPARE(view.value(QStringLiteral("missing")).toBool(), found == 0);
        if (url && a.isImage()) {
            QVERIFY(view.value(QStringLiteral("isPicture")).toBool());
            QCOMPARE(thumbnail(*url).isNull(), found != 1);
        }

        const Exported pdf = exportOne(a, m_root);
        QCOMPARE(pdf.drawnPicture, line.isEmpty());
        if (!line.isEmpty())
            QVERIFY2(pdf.text.contains(line), qPrintable(pdf.text));
        QVERIFY(!pdf.text.contains(u'\x01') && !pdf.text.contains(u'\x1b'));
    }
};

QTEST_MAIN(TestHostileInputs)
#include "tst_hostileinputs.moc"
