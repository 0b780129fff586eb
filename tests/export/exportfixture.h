#pragma once
// Shared by the export tests: pictures written to a temporary folder, documents made of messages
// built in code, and a PDF read back through poppler.

#include "export/exportoptions.h"

#include "testhelpers.h"
#include "testimages.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace exporttest {

using namespace trovane;
namespace images = trovane::testsupport::testimages;

// A CRC-32 as PNG chunks need it.
inline quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= static_cast<quint8>(byte);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose header declares width × height pixels, followed by a few bytes of data: the size a
// reader sees without decoding anything.
inline QByteArray pngHeader(quint32 width, quint32 height)
{
    const auto be = [](quint32 v) {
        const char bytes[] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(bytes, 4);
    };
    const QByteArray ihdr =
        QByteArray("IHDR") + be(width) + be(height) + QByteArray("\x08\x02\x00\x00\x00", 5);
    const QByteArray idat = QByteArray("IDAT") + QByteArray("\x78\x9c\x01\x00", 4);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + be(13) + ihdr + be(crc32(ihdr)) + be(4) + idat +
           be(crc32(idat));
}

// A folder of pictures for one test.
class Pictures
{
public:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString write(const QString& name, const QByteArray& bytes) const
    {
        testsupport::writeFile(path(name), bytes);
        return path(name);
    }
    // A landscape scene stored as a camera stores it for `orientation`.
    QString jpeg(const QString& name, QSize upright, int orientation = 1, int number = 1) const
    {
        return write(name,
                     images::jpeg(images::storedForOrientation(images::picture(upright, number), orientation),
                                  orientation));
    }
    QString heic(const QString& name, QSize size, int number = 1) const
    {
        return write(name, images::heic(images::picture(size, number)));
    }
    QString png(const QString& name, QSize size, int number = 1) const
    {
        return write(name, images::png(images::picture(size, number)));
    }

private:
    QTemporaryDir m_dir;
};

} // namespace exporttest

#include "export/pdfexporter.h"
#include "messages/format.h"

#include <poppler-qt6.h>

#include <QTest>

#include <memory>

namespace exporttest {

inline const QString fingerprint =
    QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");

// 2024-03-07 15:05:00 UTC plus `minutes`.
inline Instant at(int minutes)
{
    return Instant{1709823900.0 + minutes * 60.0};
}

inline Message message(qint64 id,
                       const std::optional<QString>& text,
                       std::optional<Instant> date = at(0),
                       bool fromMe = false,
                       const std::optional<QString>& sender = QStringLiteral("+15551234567"))
{
    Message m;
    m.id = id;
    m.guid = QStringLiteral("G%1").arg(id);
    m.text = text;
    m.date = date;
    m.isFromMe = fromMe;
    m.sender = fromMe ? std::nullopt : sender;
    return m;
}

inline Attachment attachment(qint64 id, const QString& file, const QString& mime, qint64 bytes = 2048)
{
    Attachment a;
    a.id = id;
    a.filename = file;
    a.mimeType = mime;
    a.transferName = QFileInfo(file).fileName();
    a.totalBytes = bytes;
    return a;
}

inline ExportDocument document(const QList<Message>& messages)
{
    ExportDocument doc;
    doc.conversationTitle = QStringLiteral("Alex Rivera");
    doc.participants = {QStringLiteral("+15551234567")};
    doc.messages = messages;
    doc.sourcePath = QStringLiteral("/Users/dana/Library/Messages/chat.db");
    doc.sha256 = fingerprint;
    doc.importedAt = at(60 * 24 * 30);
    doc.exportedAt = at(60 * 24 * 31);
    doc.names = {{QStringLiteral("+15551234567"), QStringLiteral("Alex Rivera")}};
    return doc;
}

// Text with runs of blanks made single and U+FE0F removed, so that expectations read as the quoted
// texts.
inline QString plain(const QString& text)
{
    QString out = text;
    out.remove(QChar(0xFE0F));
    return out.simplified();
}

struct Word
{
    QString text;
    QRectF box; // points, origin at the top left (PDF y = 792 − y)
};

// A written PDF read back.
class Pdf
{
public:
    explicit Pdf(const QString& path) : m_doc(Poppler::Document::load(path))
    {
        if (!m_doc)
            qFatal("cannot read %s", qPrintable(path));
    }
    int pages() const { return m_doc->numPages(); }
    QString text(int page) const { return m_doc->page(page)->text(QRectF()); }
    QString plainText(int page) const { return plain(text(page)); }
    QString allText() const
    {
        QString all;
        for (int p = 0; p < pages(); ++p)
            all += text(p) + u'\n';
        return all;
    }
    QList<Word> words(int page) const
    {
        QList<Word> out;
        for (const auto& box : m_doc->page(page)->textList())
            out.append(Word{box->text(), box->boundingBox()});
        return out;
    }
    QSizeF pageSize(int page) const { return m_doc->page(page)->pageSizeF(); }
    // The document information: "Title", "Creator", …; dates ("CreationDate") as times.
    QString info(const QString& key) const { return m_doc->info(key); }
    QDateTime date(const QString& key) const { return m_doc->date(key); }
    // One pixel per point.
    QImage render(int page) const { return m_doc->page(page)->renderToImage(72, 72); }

private:
    std::unique_ptr<Poppler::Document> m_doc;
};

// True when `haystack` holds every needle, in this order.
inline bool inOrder(const QString& haystack, const QStringList& needles, QString* missing = nullptr)
{
    qsizetype from = 0;
    for (const QString& needle : needles) {
        const qsizetype at = haystack.indexOf(needle, from);
        if (at < 0) {
            if (missing)
                *missing = needle;
            return false;
        }
        from = at + needle.size();
    }
    return true;
}

// The rows and columns of a rendered page holding strongly coloured pixels (the test pictures'
// sky and grass; text is grey or black). Empty when there are none.
inline QRect colouredArea(const QImage& page)
{
    QRect area;
    const QImage image = page.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = QColor::fromRgb(row[x]);
            if (c.saturation() > 90 && c.value() > 60)
                area |= QRect(x, y, 1, 1);
        }
    }
    return area;
}

} // namespace exporttest
