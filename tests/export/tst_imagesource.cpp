// The image layer: header facts without decoding, upright downsampled decoding of JPEG (with EXIF
// orientation), PNG and HEIC, the files it refuses; the image cells the transcript makes from it.

#include "exportfixture.h"

#include "export/imagesource.h"
#include "export/pdfexporter.h"
#include "export/picturedecoder.h"
#include "testhelpers.h"
#include "testimages.h"

#include <QTemporaryDir>

#include <QTest>

using namespace exporttest;

namespace {

// The mean difference of two pictures of one size, per channel, in 0 … 255.
double meanDifference(const QImage& a, const QImage& b)
{
    // Converting both images to RGB32 compares colour channels whatever formats the decoder
    // produced; alpha plays no part.
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    // The loops run over x's size, so b must have the same dimensions as a.
    for (int row = 0; row < x.height(); ++row) {
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    // The sum covers three channels of every pixel. If every pixel differed by 6 in red only, the
    // result would be 6 / 3 = 2.
    return sum / (3.0 * x.width() * x.height());
}

} // namespace

// Pictures come from exporttest helpers that write files into a per-test location; each test
// builds its own set.
class TestImageSource : public QObject
{
    Q_OBJECT

private slots:
    void headerAndDecoding_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<ImageSource::Kind>("kind");
        // storedSize is the pixel grid in the file. Orientations 6 and 8 turn the picture a
        // quarter turn, so a 400 × 300 scene is stored as 300 × 400. Orientation 3 is a half turn
        // and keeps the stored dimensions.
        QTest::addRow("jpeg upright") << "jpeg" << 1 << QSize(400, 300) << ImageSource::Kind::jpeg;
        QTest::addRow("jpeg orientation 3") << "jpeg" << 3 << QSize(400, 300) << ImageSource::Kind::jpeg;
        QTest::addRow("jpeg orientation 6") << "jpeg" << 6 << QSize(300, 400) << ImageSource::Kind::jpeg;
        QTest::addRow("jpeg orientation 8") << "jpeg" << 8 << QSize(300, 400) << ImageSource::Kind::jpeg;
        QTest::addRow("png") << "png" << 1 << QSize(400, 300) << ImageSource::Kind::other;
        QTest::addRow("heic") << "heic" << 1 << QSize(400, 300) << ImageSource::Kind::heif;
    }

    // Every picture is a 400 × 300 landscape scene seen upright.
    void headerAndDecoding()
    {
        QFETCH(QString, format);
        QFETCH(int, orientation);
        QFETCH(QSize, stored);
        QFETCH(ImageSource::Kind, kind);
        Pictures pictures;
        const QSize upright(400, 300);
        QString file;
        // Only the JPEG helper takes an orientation; PNG and HEIC are written upright, so
        // orientation 1 is expected for them.
        if (format == u"jpeg")
            file = pictures.jpeg("p.jpg", upright, orientation);
        else if (format == u"png")
            file = pictures.png("p.png", upright);
        else
            file = pictures.heic("p.heic", upright);

        const auto source = ImageSource::open(file);
        QVERIFY(source);
        QCOMPARE(source->kind(), kind);
        QCOMPARE(source->storedSize(), stored);
        QCOMPARE(source->orientation(), orientation);
        QCOMPARE(source->uprightSize(), upright);
        QCOMPARE(source->isPhotograph(), kind != ImageSource::Kind::other);

        // The argument bounds the longer upright side while keeping the aspect ratio, so 400 × 300
        // becomes 100 × 75.
        const QImage small = source->decode(100);
        QCOMPARE(small.size(), QSize(100, 75));
        QVERIFY(images::looksUpright(small));
        // Never enlarged.
        const QImage whole = source->decode(4000);
        QCOMPARE(whole.size(), upright);
        // Scaled while decoding (or in blocks first), yet the same picture as the whole one scaled.
        const QImage reference = whole.scaled(small.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const double difference = meanDifference(small, reference);
        QVERIFY2(difference < 6, qPrintable(QString::number(difference)));
    }

    void refusedFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addRow("missing file") << QByteArray();
        QTest::addRow("not an image") << QByteArray("%PDF-1.4 not a picture");
        // Only a PNG header is written, so open must refuse on the declared size alone. At 700 000
        // pixels, 70000 × 10 has a small area, so it is refused for the length of its longer side.
        QTest::addRow("30000 x 30000 header") << pngHeader(30000, 30000);
        QTest::addRow("70000 x 10 header") << pngHeader(70000, 10);
        // Decoded whole before it can be scaled: held to one full decode's budget.
        QTest::addRow("PNG of 9000 x 9000") << pngHeader(9000, 9000);
        // A declared width of zero is refused just as an oversized one is.
        QTest::addRow("zero width") << pngHeader(0, 10);
        // The explicit length of 31 keeps the embedded NUL bytes, which a plain C string would end
        // at. The first 24 bytes form a file-type box whose leading length field says 24, followed
        // by 7 bytes the decoder cannot use.
        QTest::addRow("heic the decoder rejects") << QByteArray("\0\0\0\x18"
                                                                "ftypheic\0\0\0\0mif1heic"
                                                                "garbage",
                                                                31);
    }

    void refusedFiles()
    {
        QFETCH(QByteArray, bytes);
        Pictures pictures;
        // An empty row writes no file, so open is given a path where nothing exists.
        const QString file = bytes.isEmpty() ? pictures.path("absent.jpg") : pictures.write("f", bytes);
        QVERIFY(!ImageSource::open(file));
        // makeImageCell refuses the same files, so a refused picture never becomes a transcript
        // cell.
        QVERIFY(!PDFExporter::makeImageCell(file, 360, 360));
    }

    // The header is read afresh at decoding: a file gone or cut short since gives no image, or at
    // most the part that decodes; never a crash.
    void changedSinceOpening()
    {
        Pictures pictures;
        const QString file = pictures.jpeg("p.jpg", QSize(800, 600));
        const auto source = ImageSource::open(file);
        QVERIFY(source);
        // The source outlives its file; because decode rereads the file, the decode must come back
        // null rather than use stale header facts.
        QFile::remove(file);
        QVERIFY(source->decode(200).isNull());

        const QString heic = pictures.heic("p.heic", QSize(320, 240));
        const auto heicSource = ImageSource::open(heic);
        QVERIFY(heicSource);
        // Rewriting the HEIC with only its first 200 bytes leaves a file that opened earlier but
        // can no longer decode.
        testsupport::writeFile(heic, testsupport::readFile(heic).left(200));
        QVERIFY(heicSource->decode(200).isNull());
    }

    // A picture that decodes only in part is not the picture: libjpeg and Qt's readers fill what is
    // missing with grey, so such a decode fails instead. Whole files in the same forms decode upright.
    void partialPictures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("whole");
        const QImage scene = images::picture(QSize(800, 600), 3);
        const QByteArray baseline = images::jpeg(scene);
        const QByteArray progressive = images::progressiveJpeg(scene);
        const QByteArray png = images::png(scene);
        QByteArray damaged = baseline;
        // Markers in the middle of the entropy-coded data: a scan that ends early.
        for (qsizetype i = baseline.size() / 2; i < baseline.size() / 2 + 64; i += 2) {
            damaged[i] = '\xff';
            damaged[i + 1] = '\xd9';
        }
        QTest::addRow("baseline JPEG") << baseline << true;
        QTest::addRow("progressive JPEG") << progressive << true;
        QTest::addRow("PNG") << png << true;
        QTest::addRow("baseline JPEG cut at a third") << baseline.left(baseline.size() / 3) << false;
        // Dropping only the final two bytes keeps all the scan data, so the decode still counts as
        // whole.
        QTest::addRow("baseline JPEG without its end marker") << baseline.chopped(2) << true;
        QTest::addRow("progressive JPEG cut at a half") << progressive.left(progressive.size() / 2) << false;
        // Cutting at the last FF DA marker removes the final progressive scan, leaving a picture
        // that is only partly refined, which must fail.
        QTest::addRow("progressive JPEG without its last scan")
            << progressive.left(progressive.lastIndexOf(QByteArray("\xff\xda", 2))) << false;
        QTest::addRow("JPEG with markers inside its data") << damaged << false;
        QTest::addRow("PNG cut at a half") << png.left(png.size() / 2) << false;
    }

    void partialPictures()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, whole);
        Pictures pictures;
        const QString file = pictures.write("picture", bytes);
        const auto source = ImageSource::open(file);
        QVERIFY(source); // every header is intact
        const QImage image = source->decode(200);
        QCOMPARE(image.isNull(), !whole);
        if (whole) {
            // An 800 × 600 scene decoded to 200 comes out as 200 × 150.
            QCOMPARE(image.size(), QSize(200, 150));
            QVERIFY(images::looksUpright(image));
        }
    }

    void imageCells_data()
    {
        QTest::addColumn<QSize>("upright");
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<double>("maxPixel");
        // The cell fits the upright picture inside the 360 × 360 box without enlarging it, and
        // maxPixel is twice the cell's longer side. For example, 900 × 340 scales by 360 / 900 to
        // 360 × 136, giving 720, while 200 × 100 stays at its own size, giving 400.
        QTest::addRow("photograph") << QSize(4032, 3024) << 1 << QSizeF(360, 270) << 720.0;
        QTest::addRow("portrait, orientation 6") << QSize(3024, 4032) << 6 << QSizeF(270, 360) << 720.0;
        QTest::addRow("small, not enlarged") << QSize(200, 100) << 1 << QSizeF(200, 100) << 400.0;
        QTest::addRow("maxPixel capped") << QSize(900, 340) << 1 << QSizeF(360, 136) << 720.0;
        QTest::addRow("tall") << QSize(100, 1000) << 1 << QSizeF(36, 360) << 720.0;
        QTest::addRow("cap at 1600") << QSize(1000, 1000) << 1 << QSizeF(360, 360) << 720.0;
    }

    void imageCells()
    {
        QFETCH(QSize, upright);
        QFETCH(int, orientation);
        QFETCH(QSizeF, size);
        QFETCH(double, maxPixel);
        Pictures pictures;
        // Solid pixels compress to little even at 12 megapixels.
        QImage stored(orientation >= 5 ? upright.transposed() : upright, QImage::Format_RGB32);
        stored.fill(Qt::darkCyan);
        const QString file = pictures.write("p.jpg", images::jpeg(stored, orientation));
        const auto cell = PDFExporter::makeImageCell(file, 360, 360);
        QVERIFY(cell);
        // The cell keeps the file path exactly as it was given.
        QCOMPARE(cell->url, file);
        QCOMPARE(cell->size, size);
        QCOMPARE(cell->maxPixel, maxPixel);
        // A larger box: twice the longer side, but never more than 1600.
        QCOMPARE(PDFExporter::makeImageCell(file, 2000, 2000)->maxPixel,
                 std::min(1600.0, 2.0 * std::max(upright.width(), upright.height())));
    }

    // Real camera files: EXIF orientation 6 and 8 in JPEG, an iPhone HEIC whose rotation libheif
    // applies (its EXIF tag must not turn it a second time).
    void corpusPictures()
    {
        const auto corpus = testsupport::corpusDir();
        // Without the corpus directory, the test is skipped with the reason the helper gives,
        // rather than failing.
        if (!corpus)
            QSKIP(qPrintable(testsupport::corpusMissingReason()));
        const QString dir = *corpus + QStringLiteral("/images/");
        for (const QString name :
             {"Landscape_6.jpg", "Landscape_8.jpg", "Portrait_6.jpg", "Portrait_8.jpg"}) {
            const auto source = ImageSource::open(dir + name);
            QVERIFY2(source, qPrintable(name));
            QVERIFY(source->orientation() == 6 || source->orientation() == 8);
            const QSize upright = source->uprightSize();
            QCOMPARE(upright.width() > upright.height(), name.startsWith(u"Landscape"));
            const QImage image = source->decode(300);
            QCOMPARE(image.width() > image.height(), name.startsWith(u"Landscape"));
            // Decoding to 300 makes the longer side exactly 300, whichever of width or height that
            // is after the turn.
            QCOMPARE(std::max(image.width(), image.height()), 300);
        }
        for (const QString name : {"iphone_13_pro_max.HEIC", "arrow.heic"}) {
            const auto source = ImageSource::open(dir + name);
            QVERIFY2(source, qPrintable(name));
            QCOMPARE(source->kind(), ImageSource::Kind::heif);
            // The HEIC must report orientation 1, and the shape of the decoded image must match
            // the upright size, so the rotation is applied exactly once.
            QCOMPARE(source->orientation(), 1);
            const QImage image = source->decode(400);
            QVERIFY(!image.isNull());
            const QSize upright = source->uprightSize();
            QCOMPARE(image.width() > image.height(), upright.width() > upright.height());
        }
    }

    void byteCount_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // Zero reads "Zero KB", and one byte is singular. Larger counts use decimal units: 999 600
        // is 999.6 KB, which rounds to "1 MB", and 1 234 567 gives "1.2 MB".
        QTest::addRow("zero") << qint64(0) << "Zero KB";
        QTest::addRow("one") << qint64(1) << "1 byte";
        QTest::addRow("bytes") << qint64(999) << "999 bytes";
        QTest::addRow("kilobytes") << qint64(2048) << "2 KB";
        QTest::addRow("rounds up to a megabyte") << qint64(999'600) << "1 MB";
        QTest::addRow("megabytes") << qint64(1'234'567) << "1.2 MB";
        QTest::addRow("gigabytes") << qint64(2'500'000'000) << "2.5 GB";
    }

    void byteCount()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(PDFExporter::byteCount(bytes), text);
    }

    // Pictures decoded ahead on other threads are exactly those decoded when their page is drawn,
    // whatever order they are taken in; one that cannot be read comes back null.
    void picturesDecodedAhead()
    {
        namespace images = trovane::testsupport::testimages;
        QTemporaryDir dir;
        std::vector<std::shared_ptr<const trovane::ImageCell>> cells;
        trovane::pdf::StyledText text;
        // Even indexes are JPEG and odd ones PNG, and each is 10 pixels wider than the last so no
        // two pictures match. Index 7 names a file that is never written.
        for (int i = 0; i < 7; ++i) {
            const bool png = i % 2 == 1;
            const QString path = dir.filePath(QStringLiteral("p%1.%2").arg(i).arg(png ? "png" : "jpg"));
            const QImage image = images::picture(QSize(400 + 10 * i, 300), i);
            trovane::testsupport::writeFile(path, png ? images::png(image) : images::jpeg(image));
            // Each cell is 100 × 75 points with a maxPixel of 200.
            cells.push_back(std::make_shared<trovane::ImageCell>(trovane::ImageCell{path, QSizeF(100, 75), 200}));
        }
        cells.push_back(std::make_shared<trovane::ImageCell>(
            trovane::ImageCell{dir.filePath(QStringLiteral("gone.jpg")), QSizeF(100, 75), 200}));
        for (const auto& cell : cells)
            text.appendPicture(cell, trovane::pdf::ParagraphStyle{});

        trovane::pdf::PictureDecoder decoder(text, 3);
        // The order differs from the order of appending, and every index, including the missing
        // file at 7, is taken exactly once.
        for (const int i : {0, 2, 1, 3, 4, 7, 6, 5}) {
            const trovane::pdf::PreparedPicture taken = decoder.take(*cells[i]);
            // preparePicture decodes on the spot and serves as the reference the decoded-ahead
            // result must equal bit for bit.
            const trovane::pdf::PreparedPicture direct = trovane::pdf::preparePicture(*cells[i]);
            QCOMPARE(taken.pixels, direct.pixels);
            QCOMPARE(taken.jpeg, direct.jpeg);
            QCOMPARE(taken.pixels.isNull(), i == 7);
            // Only JPEG files keep their JPEG bytes; PNGs and the missing file leave them empty.
            QCOMPARE(taken.jpeg.isEmpty(), i % 2 == 1 || i == 7); // photographs only
        }
    }
};

QTEST_GUILESS_MAIN(TestImageSource)
#include "tst_imagesource.moc"
