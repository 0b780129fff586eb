#pragma once
// The writer's typesetting over Pango: one private font map (its own fontconfig configuration that
// admits only the Noto fonts the package lists name), a 72-dpi context with unrounded glyph
// positions, measuring (`width`, `wrap`, line heights), laying styled text out into lines (never
// inserting a hyphen), and drawing lines onto a cairo context so that the PDF's text layer holds
// exactly the characters laid out, colour emoji included. One Typesetter per export; not shared
// between threads.
//
// Coordinates given to the drawing calls are PDF points with the origin at the bottom left.

#include "styledtext.h"

#include <QRectF>
#include <QStringList>

#include <cairo.h>

#include <functional>
#include <memory>
#include <vector>

namespace trovane::pdf {

// One laid-out line of a styled text.
struct Line
{
    int paragraph = 0;   // index into StyledText::paragraphs()
    int index = 0;       // line number within its paragraph
    double advance = 0;  // space above it when it does not open a page (paragraph spacing)
    double height = 0;   // its own height, from its top to the next line's top
    double baseline = 0; // from its top down to its baseline
    bool keepWithNext = false; // the last line of a paragraph kept on a page with the next line
};

// The lines one page shows: [first, first + count) of a text's lines.
struct PageRange
{
    int first = 0;
    int count = 0;

    bool operator==(const PageRange&) const = default;
};

class Typesetter
{
public:
    Typesetter();
    ~Typesetter();
    Typesetter(const Typesetter&) = delete;
    Typesetter& operator=(const Typesetter&) = delete;

    // Typographic width of `text` set as one line (trailing blanks included).
    double width(const QString& text, const Font& font) const;
    // Breaks between characters (grapheme clusters), not words, so that no line is wider than
    // maxWidth unless one character alone is; for short unbroken values (hashes, paths, names). A
    // text that fits, the empty text included, is the only line.
    QStringList wrap(const QString& text, const Font& font, double maxWidth) const;
    // Breaks at word boundaries where the text has them and between characters only inside a word
    // wider than maxWidth, adding nothing: the lines, joined, are `text` (a blank at a break ends
    // its line). For titles.
    QStringList wrapWords(const QString& text, const Font& font, double maxWidth) const;
    // `text` when it fits in maxWidth; otherwise its longest beginning that fits with "…" after
    // it, cut at a character (grapheme cluster) boundary.
    QString elided(const QString& text, const Font& font, double maxWidth) const;
    // Ascent plus descent (plus leading, which these fonts do not have).
    double lineHeight(const Font& font) const;
    // How many glyphs of `text`, set as one line, are a font's missing-glyph box: characters none
    // of the PDF's fonts can draw.
    int missingGlyphs(const QString& text, const Font& font) const;

    // Lays every paragraph out in `width` points and lists the lines in order.
    std::vector<Line> layOut(const StyledText& text, double width) const;
    // Fills page after page of `height` points with whole lines; the paragraph spacing above the
    // first line of a page is dropped. A paragraph whose style keeps it with the next starts a new
    // page unless the line after it fits on the page too. A text without lines has no pages.
    static std::vector<PageRange> pageRanges(const std::vector<Line>& lines, double height);

    // Draws the lines of `range` from the top of `rect`. For every picture on them calls
    // `picture(cell, x, baseline)`.
    using PictureSink = std::function<void(const ImageCell&, double x, double baseline)>;
    void drawLines(cairo_t* cr,
                   const StyledText& text,
                   const std::vector<Line>& lines,
                   PageRange range,
                   const QRectF& rect,
                   const PictureSink& picture) const;
    // Draws `text` as one line, neither wrapped nor shortened, with its baseline at (x, y).
    void drawText(cairo_t* cr, const QString& text, const Font& font, double grey, double x, double y) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace trovane::pdf
