#pragma once
// The transcript's pictures decoded ahead of the page being drawn, on all cores: the pages are
// still drawn one after another in order, each picture taken when its page needs it, while the
// next ones decode (and photographs re-encode as JPEG) on a pool of their own. At most `ahead`
// pictures are decoded or decoding at once, so memory stays bounded by a few pages of pictures
// however long the transcript. The result does not depend on timing: every picture is prepared by
// the same function, ahead or not.

#include "styledtext.h"

#include <QByteArray>
#include <QImage>
#include <QThreadPool>

#include <deque>
#include <future>
#include <memory>
#include <vector>

namespace trovane::pdf {

// A picture ready to draw: its pixels upright at the decoded size, in RGB32 when opaque, else
// premultiplied ARGB32; for an opaque photograph also its JPEG encoding (quality 85), which the
// PDF stores instead of raw pixels. Null pixels: the file could not be opened or decoded.
struct PreparedPicture
{
    QImage pixels;
    QByteArray jpeg;
};

// Opens and decodes the cell's file (downsampled to its maxPixel). Any thread.
PreparedPicture preparePicture(const ImageCell& cell);

class PictureDecoder
{
public:
    // `text`'s pictures in text order, the order their pages draw them. `ahead` 0: twice the cores.
    explicit PictureDecoder(const StyledText& text, int ahead = 0);
    // Waits for the decodes still running.
    ~PictureDecoder();
    PictureDecoder(const PictureDecoder&) = delete;
    PictureDecoder& operator=(const PictureDecoder&) = delete;

    // The prepared picture of `cell`, waiting for it when it is still decoding; a cell that was not
    // decoded ahead (out of order) is prepared on the calling thread. Starts the next decodes.
    PreparedPicture take(const ImageCell& cell);

private:
    void topUp();

    std::vector<std::shared_ptr<const ImageCell>> m_cells;
    std::size_t m_next = 0;
    std::size_t m_ahead = 0;
    std::deque<std::pair<const ImageCell*, std::future<PreparedPicture>>> m_started;
    QThreadPool m_pool; // last: destroyed first, waiting for its tasks
};

} // namespace trovane::pdf
