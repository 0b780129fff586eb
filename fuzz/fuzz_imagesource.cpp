// libFuzzer target: the image layer over a picture file of fuzzed bytes. Whatever the bytes, opening
// gives a header or nothing, and decoding a picture or a null image, within the JPEG bounds (memory,
// scans, their work); ASan and UBSan catch the rest. Seeds: any small JPEGs, PNGs and HEICs, for
// example those `trovane-bench-export picture KIND DIR` writes.

#include "export/imagesource.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("picture"));
    std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    if (const auto source = trovane::ImageSource::open(path))
        source->decode(256);
    return 0;
}
