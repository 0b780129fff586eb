/*
 * Decodes the transcript's pictures on a thread pool of its own, a bounded number ahead of the
 * page that draws them. The constructor collects the cells in text order and starts the first
 * decodes. Each take() hands back one result, drops it from the started queue and starts the next,
 * so at most m_ahead run or wait at once.
 */
#include "picturedecoder.h"

#include "imagesource.h"

#include <QBuffer>
#include <QImageWriter>
#include <QThread>

#include <algorithm>

namespace trovane::pdf {

PreparedPicture preparePicture(const ImageCell& cell)
{
    const auto source = ImageSource::open(cell.url);
    const QImage decoded = source ? source->decode(static_cast<int>(cell.maxPixel)) : QImage();
    if (decoded.isNull())
        return {};
    const bool opaque = !decoded.hasAlphaChannel();
    PreparedPicture out;
    // Only opaque images get the JPEG below, because JPEG stores no alpha channel.
    out.pixels = decoded.convertToFormat(opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    if (source->isPhotograph() && opaque) {
        QBuffer buffer(&out.jpeg);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(85);
        // A failed encoding clears the partial bytes, leaving only the pixels.
        if (!writer.write(out.pixels))
            out.jpeg.clear();
    }
    return out;
}

PictureDecoder::PictureDecoder(const StyledText& text, int ahead)
{
    for (const Paragraph& paragraph : text.paragraphs()) {
        for (const Run& run : paragraph.runs) {
            if (run.cell)
                m_cells.push_back(run.cell);
        }
    }
    const int cores = std::max(1, QThread::idealThreadCount());
    // An `ahead` of 0 or below means twice the cores: on 4 cores, 8 pictures in flight.
    m_ahead = static_cast<std::size_t>(ahead > 0 ? ahead : 2 * cores);
    m_pool.setMaxThreadCount(cores);
    topUp();
}

PictureDecoder::~PictureDecoder()
{
    m_pool.waitForDone();
}

void PictureDecoder::topUp()
{
    while (m_started.size() < m_ahead && m_next < m_cells.size()) {
        std::shared_ptr<const ImageCell> cell = m_cells[m_next++];
        // The task sits in a shared_ptr so that the copyable lambda given to the pool can own it
        // while the future stays here; the captured cell pointer keeps the cell alive until the
        // task has run.
        auto task = std::make_shared<std::packaged_task<PreparedPicture()>>([cell] { return preparePicture(*cell); });
        m_started.emplace_back(cell.get(), task->get_future());
        m_pool.start([task] { (*task)(); });
    }
}

PreparedPicture PictureDecoder::take(const ImageCell& cell)
{
    // Matches by address, so `cell` must be the very object held in the text; an equal copy is not
    // found and is decoded on the calling thread.
    const auto found = std::find_if(m_started.begin(), m_started.end(),
                                    [&](const auto& started) { return started.first == &cell; });
    if (found == m_started.end())
        return preparePicture(cell);
    PreparedPicture picture = found->second.get();
    m_started.erase(found);
    topUp();
    return picture;
}

} // namespace trovane::pdf
