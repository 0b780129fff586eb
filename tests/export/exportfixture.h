#pragma once
// Shared by the export tests: pictures written to a temporary folder, documents made of messages
// built in code, and a PDF read back through poppler.

#include "export/exportoptions.h"

#include "testhelpers.h"
#include "testimages.h"

#include <QDir>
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
