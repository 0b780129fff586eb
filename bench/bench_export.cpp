// trovane-bench-export: the PDF export of a long generated conversation with photographs.
//
//   trovane-bench-export photos DIR              writes the 12-megapixel photographs once (JPEG, HEIC)
//   trovane-bench-export run DIR --messages N [--photos P] [--text latin|scripts] [--long CHARS]
//   trovane-bench-export picture KIND DIR
//
// `--text scripts` sets every message in a mix of the world's writing systems and emoji forms
// (Latin, Greek, Cyrillic, Armenian, Georgian, Hebrew, Arabic, Persian, Devanagari, Bengali, Tamil,
// Thai, Khmer, Ethiopic, Chinese, Japanese, Korean, colour emoji sequences); `--text latin` sets
// words of the same lengths in Latin letters only, its reference. `--long CHARS` adds one message
// of CHARS characters without a line break, which flows over many pages.
//
// `run` builds a document of N messages of varied length (every N/P-th with a photograph, JPEG and
// HEIC in turn), writes its PDF with cover and declaration, and prints time, pages, file size and the
// process's peak memory as JSON. Each run is its own process, so the peak is the export's alone.
// Peak memory should not grow with the number of pictures (only one page's pictures are decoded at
// a time) and time should grow linearly with messages: bench/run compares two sizes.
//
// `picture` exports one message carrying one picture of KIND, written once into DIR: "reference" (a
// 12-megapixel baseline photograph), "claiming" (a kilobyte of progressive JPEG declaring
// 14142 × 14142), "claiming-repeated" (the same repeating a scan 2,000 times), "repeated-scans" (a
// 64 × 48 progressive picture repeating a scan 20,000 times), "scans-192" (a valid file of 192
// scans), "largest-within-budget" (9000 × 9000 progressive with 98 scans: the most decoding work the
// JPEG bounds let through). It prints the process's CPU time and peak memory.

#include "benchtiming.h"

#include "export/pdfexporter.h"
#include "testimages.h"

#include <QDir>
#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>

using namespace trovane;
namespace images = trovane::testsupport::testimages;

namespace {

const QSize photoSize(4032, 3024); // 12 megapixels
const QStringList photoNames{"photo-1.jpg", "photo-2.HEIC", "photo-3.jpg", "photo-4.HEIC"};

int usage()
{
    std::fputs("usage: trovane-bench-export photos DIR | run DIR --messages N [--photos P] [--text latin|scripts] "
               "[--long CHARS] | picture KIND DIR\n", stderr);
    return 2;
}

int writePhotos(const QString& dir)
{
    QDir().mkpath(dir);
    for (int i = 0; i < photoNames.size(); ++i) {
        const QString path = dir + u'/' + photoNames[i];
        if (QFileInfo::exists(path))
            continue;
        const QImage picture = images::picture(photoSize, i + 1);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(photoNames[i].endsWith(".jpg") ? images::jpeg(picture, 1, 90) : images::heic(picture, 50));
    }
    return 0;
}

const QStringList defaultWords{"meeting", "tomorrow", "okay", "the", "photos", "from", "Saturday", "sure",
                               "call", "me", "when", "you", "land", "😂", "thanks", "again", "dinner"};
const QStringList scriptWords{"Café", "naïve", "Ελληνικά", "Русский", "Հայերեն", "ქართული", "שלום", "العربية",
                              "می‌خواهم", "हिन्दी", "বাংলা", "தமிழ்", "ภาษาไทย", "ភាសាខ្មែរ", "ኢትዮጵያ", "简体中文",
                              "繁體中文", "日本語のテキスト", "한국어", "🤷‍♀️", "👍🏽", "🇺🇸", "🏴󠁧󠁢󠁳󠁣󠁴󠁿", "1️⃣", "🫠", "❤️"};

// Latin words as long, in UTF-16 units, as the given ones.
QStringList latinLike(const QStringList& words)
{
    QStringList out;
    for (const QString& w : words)
        out.append(QString(w.size(), u'a'));
    return out;
}

ExportDocument makeDocument(const QString& dir, int count, int photos, const QStringList& words, int longChars)
{
    ExportDocument doc;
    doc.conversationTitle = QStringLiteral("Alex Rivera");
    doc.participants = {QStringLiteral("+15551234567")};
    doc.sourcePath = QStringLiteral("/Users/dana/Library/Messages/chat.db");
    doc.sha256 = QString(64, u'a');
    doc.importedAt = Instant::now();
    doc.exportedAt = Instant::now();
    doc.names = {{"+15551234567", "Alex Rivera"}};
    doc.ownerName = QStringLiteral("Dana Whitfield");
    const int every = photos > 0 ? std::max(1, count / photos) : 0;
    int placed = 0;
    doc.messages.reserve(count);
    for (int i = 0; i < count; ++i) {
        Message m;
        m.id = i + 1;
        m.date = Instant{1.7e9 + i * 97.0};
        m.isFromMe = i % 3 == 0;
        if (!m.isFromMe)
            m.sender = QStringLiteral("+15551234567");
        QStringList text;
        const int length = 3 + (i * 7919) % 40; // 3 to 42 words
        for (int w = 0; w < length; ++w)
            text.append(words[(i + w * 31) % words.size()]);
        m.text = text.join(u' ');
        if (every > 0 && i % every == every / 2 && placed < photos) {
            const QString name = photoNames[placed % photoNames.size()];
            Attachment a;
            a.id = placed + 1;
            a.filename = dir + u'/' + name;
            a.mimeType = name.endsWith(".jpg") ? QStringLiteral("image/jpeg") : QStringLiteral("image/heic");
            a.transferName = name;
            a.totalBytes = QFileInfo(*a.filename).size();
            m.attachments = {a};
            ++placed;
        }
        if (i % 11 == 0)
            m.reactions = {Reaction{QStringLiteral("❤️")}};
        doc.messages.append(m);
    }
    if (longChars > 0) {
        Message m;
        m.id = count + 1;
        m.date = Instant{1.7e9 + count * 97.0};
        m.isFromMe = true;
        QString text;
        for (int w = 0; text.size() < longChars; ++w)
            text += words[w % words.size()] + u' ';
        m.text = text.left(longChars);
        doc.messages.append(m);
    }
    return doc;
}

long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The bytes of a hostile (or reference) picture; empty for an unknown kind.
QByteArray pictureOfKind(const QString& kind)
{
    if (kind == u"reference")
        return images::jpeg(images::picture(photoSize, 1), 1, 90);
    const QByteArray claiming =
        images::jpegDeclaring(images::progressiveJpeg(images::picture(QSize(64, 48), 1)), 14142, 14142);
    if (kind == u"claiming")
        return claiming;
    if (kind == u"claiming-repeated")
        return images::jpegRepeatingLastScan(claiming, 2000);
    if (kind == u"repeated-scans")
        return images::jpegRepeatingLastScan(images::progressiveJpeg(images::picture(QSize(64, 48), 2)), 20000);
    if (kind == u"scans-192")
        return images::progressiveJpeg(images::picture(QSize(4032, 3024), 3), 189);
    if (kind == u"largest-within-budget")
        return images::progressiveJpeg(images::picture(QSize(9000, 9000), 4), 93);
    return {};
}

int exportPicture(const QString& kind, const QString& dir)
{
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/hostile-") + kind + QStringLiteral(".jpg");
    if (!QFileInfo::exists(path)) {
        const QByteArray bytes = pictureOfKind(kind);
        QFile file(path);
        if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return usage();
    }
    ExportDocument doc = makeDocument(dir, 1, 0, defaultWords, 0);
    Attachment a;
    a.id = 1;
    a.filename = path;
    a.mimeType = QStringLiteral("image/jpeg");
    a.transferName = QFileInfo(path).fileName();
    a.totalBytes = QFileInfo(path).size();
    doc.messages[0].attachments = {a};
    const long before = peakKilobytes();
    QTemporaryDir out;
    const QString pdf = out.filePath(QStringLiteral("export.pdf"));
    const double cpuBefore = bench::cpuSeconds();
    const double seconds = bench::secondsOf([&] { PDFExporter::write(doc, pdf); });
    const QJsonObject json{
        {"benchmark", "export-picture"},
        {"kind", kind},
        {"fileBytes", QFileInfo(path).size()},
        {"seconds", seconds},
        {"cpuSeconds", bench::cpuSeconds() - cpuBefore},
        {"peakMemoryMB", double(peakKilobytes()) / 1024.0},
        {"peakMemoryBeforeExportMB", double(before) / 1024.0},
    };
    std::fputs(QJsonDocument(json).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputs("\n", stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == u"photos")
        return writePhotos(args[1]);
    if (args.size() == 3 && args[0] == u"picture")
        return exportPicture(args[1], QFileInfo(args[2]).absoluteFilePath());
    if (args.size() < 4 || args[0] != u"run" || args[2] != u"--messages")
        return usage();
    const QString dir = QFileInfo(args[1]).absoluteFilePath();
    const int count = args[3].toInt();
    int photos = 300;
    QStringList words = defaultWords;
    QString text = QStringLiteral("default");
    int longChars = 0;
    for (qsizetype i = 4; i < args.size(); i += 2) {
        if (i + 1 >= args.size())
            return usage();
        if (args[i] == u"--photos")
            photos = args[i + 1].toInt();
        else if (args[i] == u"--text" && (args[i + 1] == u"scripts" || args[i + 1] == u"latin"))
            text = args[i + 1];
        else if (args[i] == u"--long")
            longChars = args[i + 1].toInt();
        else
            return usage();
    }
    if (text == u"scripts")
        words = scriptWords;
    else if (text == u"latin")
        words = latinLike(scriptWords);
    if (count <= 0 || writePhotos(dir) != 0)
        return usage();

    const long before = peakKilobytes();
    const ExportDocument doc = makeDocument(dir, count, photos, words, longChars);
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("export.pdf"));
    PDFExporter::Result result;
    const double cpuBefore = bench::cpuSeconds();
    const double seconds = bench::secondsOf([&] { result = PDFExporter::write(doc, path); });
    const QJsonObject json{
        {"benchmark", "export"},
        {"messages", count},
        {"photos", photos},
        {"text", text},
        {"longMessageChars", longChars},
        {"seconds", seconds},
        {"cpuSeconds", bench::cpuSeconds() - cpuBefore},
        {"pages", result.pages},
        {"pdfBytes", QFileInfo(path).size()},
        {"peakMemoryMB", double(peakKilobytes()) / 1024.0},
        {"peakMemoryBeforeExportMB", double(before) / 1024.0},
    };
    std::fputs(QJsonDocument(json).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputs("\n", stdout);
    return 0;
}
