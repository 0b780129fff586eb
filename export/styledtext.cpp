/*
 * Builds the paragraph list from appended text and pictures, opening each paragraph lazily in the
 * style of whatever starts it and ending it at each line break.
 */
#include "styledtext.h"

namespace trovane::pdf {

Paragraph& StyledText::current(const ParagraphStyle& paragraph)
{
    // A paragraph opens only when content follows a break, so the style passed while one is
    // already open is ignored.
    if (!m_open) {
        m_paragraphs.push_back(Paragraph{paragraph, {}});
        m_open = true;
    }
    return m_paragraphs.back();
}

void StyledText::append(const QString& text, const Font& font, double grey, const ParagraphStyle& paragraph)
{
    qsizetype start = 0;
    while (start <= text.size()) {
        const qsizetype end = text.indexOf(u'\n', start);
        const QString piece = text.mid(start, (end < 0 ? text.size() : end) - start);
        // An empty piece before a "\n" becomes an empty run, so "\n\n" yields two blank
        // paragraphs; the empty tail after a final "\n" adds nothing.
        if (!piece.isEmpty() || end >= 0)
            current(paragraph).runs.push_back(Run{piece, font, grey, nullptr});
        if (end < 0)
            break;
        // Ending the paragraph here lets the next piece, or the next call, open a fresh one with
        // its own style.
        m_open = false;
        start = end + 1;
    }
}

void StyledText::appendPicture(std::shared_ptr<const ImageCell> cell, const ParagraphStyle& paragraph)
{
    current(paragraph).runs.push_back(Run{QString(), Font{}, grey::black, std::move(cell)});
}

QString StyledText::plainText() const
{
    QString out;
    for (std::size_t i = 0; i < m_paragraphs.size(); ++i) {
        if (i > 0)
            out += u'\n';
        for (const Run& run : m_paragraphs[i].runs)
            out += run.cell ? QString(QChar(0xFFFC)) : run.text;
    }
    return out;
}

} // namespace trovane::pdf
