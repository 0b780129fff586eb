#pragma once
// The styled text the PDF writer lays out: paragraphs of runs, each run with its font and grey
// level, each paragraph with its spacing, indents and tab stop; a picture is a run holding an
// ImageCell in place of characters. Appending text splits it into paragraphs at line breaks, and a
// paragraph takes the paragraph style of the text that opens it, so the transcript and the
// declaration are written as one stream of styled pieces.

#include "pdfexporter.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace trovane::pdf {

struct Font
{
    enum Family { sans, mono };
    Family family = sans;
    double size = 11;
    bool bold = false;
    bool italic = false;

    bool operator==(const Font&) const = default;
};

// Every colour of the PDF is a grey: 0 black, 1 white.
namespace grey {
inline constexpr double black = 0;
inline constexpr double dark = 1.0 / 3.0;
inline constexpr double mid = 0.5;
inline constexpr double light = 2.0 / 3.0;
} // namespace grey

struct ParagraphStyle
{
    double spaceBefore = 0;
    double spaceAfter = 0;
    double lineSpacing = 0;        // extra points between the lines of the paragraph
    double lineHeightMultiple = 0; // 0: the font's own line height; takes precedence over lineSpacing
    double firstLineHeadIndent = 0;
    double headIndent = 0; // lines after the first
    std::optional<double> tabStop;
    bool keepWithNext = false; // never the last thing on a page: it goes with the line after it

    bool operator==(const ParagraphStyle&) const = default;
};

struct Run
{
    QString text; // without line breaks; empty for a picture
    Font font;
    double grey = grey::black;
    std::shared_ptr<const ImageCell> cell; // a picture laid out at cell->size on the baseline
};

struct Paragraph
{
    ParagraphStyle style;
    std::vector<Run> runs;
};

class StyledText
{
public:
    // Appends `text`; every "\n" ends the current paragraph. A paragraph begun by this text takes
    // `paragraph` as its style.
    void append(const QString& text, const Font& font, double grey, const ParagraphStyle& paragraph);
    // Appends a picture (a paragraph begun by it takes `paragraph`).
    void appendPicture(std::shared_ptr<const ImageCell> cell, const ParagraphStyle& paragraph);

    const std::vector<Paragraph>& paragraphs() const { return m_paragraphs; }
    bool isEmpty() const { return m_paragraphs.empty(); }
    // The text with "\n" between paragraphs and U+FFFC for each picture (for tests and debugging).
    QString plainText() const;

private:
    Paragraph& current(const ParagraphStyle& paragraph);
    std::vector<Paragraph> m_paragraphs;
    bool m_open = false; // the last paragraph has not been ended by a line break
};

} // namespace trovane::pdf
