#include "typesetter.h"

#include "pdfparts.h"

#include <QTextBoundaryFinder>

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <mutex>
#include <stdexcept>

namespace trovane::pdf {

namespace {

// Rejects colour-emoji fonts, so emoji come from an outline font (Symbola) and stay in the text layer
// as characters instead of becoming small bitmaps.
constexpr const char* rejectColourFonts = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <selectfont>
    <rejectfont>
      <glob>*NotoColorEmoji*</glob>
      <pattern><patelt name="color"><bool>true</bool></patelt></pattern>
    </rejectfont>
  </selectfont>
</fontconfig>
)";

double points(int pangoUnits)
{
    return double(pangoUnits) / PANGO_SCALE;
}

int units(double points)
{
    return static_cast<int>(points * PANGO_SCALE + (points >= 0 ? 0.5 : -0.5));
}

struct GObjectDeleter
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, GObjectDeleter>;

// The PDF's font map, one for the process, made on first use and never released. Pango's and
// cairo's font caches keep a font map, and with it its fontconfig configuration, alive after its
// last reference is dropped, so a map per export would strand a configuration per export. The
// configuration is private to this map: colour-emoji fonts are rejected here without touching the
// process's own fontconfig configuration, which the window uses.
PangoFontMap* makeFontMap()
{
    FcConfig* config = FcConfigCreate();
    if (!config || !FcConfigParseAndLoad(config, nullptr, FcTrue) ||
        !FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(rejectColourFonts), FcTrue) ||
        !FcConfigBuildFonts(config)) {
        if (config)
            FcConfigDestroy(config);
        throw std::runtime_error("the fonts of the PDF could not be configured");
    }
    PangoFontMap* fontMap = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(fontMap), config); // takes its own reference
    FcConfigDestroy(config);
    return fontMap;
}

// Pango's objects may not be used from two threads at once: typesetters take turns with the shared
// map, each holding it for its whole life (one PDF).
std::mutex fontMapTurn;

PangoFontMap* sharedFontMap()
{
    static PangoFontMap* const fontMap = makeFontMap(); // a failure throws and is tried again next time
    return fontMap;
}

} // namespace

struct Typesetter::Impl
{
    std::unique_lock<std::mutex> turn{fontMapTurn}; // first member: released after everything else
    PangoFontMap* fontMap = sharedFontMap();
    PangoContext* context = nullptr;
    mutable std::vector<std::pair<Font, PangoFontDescription*>> descriptions;
    mutable std::vector<std::pair<Font, double>> lineHeights;

    Impl()
    {
        context = pango_font_map_create_context(fontMap);
        pango_cairo_context_set_resolution(context, 72);
        pango_context_set_round_glyph_positions(context, FALSE);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        pango_cairo_context_set_font_options(context, options);
        cairo_font_options_destroy(options);
    }

    ~Impl()
    {
        for (auto& [font, description] : descriptions)
            pango_font_description_free(description);
        g_object_unref(context);
    }

    const PangoFontDescription* description(const Font& font) const
    {
        for (const auto& [known, description] : descriptions) {
            if (known == font)
                return description;
        }
        PangoFontDescription* d = pango_font_description_new();
        pango_font_description_set_family(d, font.family == Font::mono ? "Noto Sans Mono" : "Noto Sans");
        pango_font_description_set_weight(d, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        pango_font_description_set_style(d, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
        pango_font_description_set_absolute_size(d, font.size * PANGO_SCALE);
        descriptions.emplace_back(font, d);
        return d;
    }

    LayoutPtr line(const QString& text, const Font& font) const
    {
        LayoutPtr layout(pango_layout_new(context));
        const QByteArray utf8 = text.toUtf8();
        pango_layout_set_text(layout.get(), utf8.constData(), utf8.size());
        pango_layout_set_font_description(layout.get(), description(font));
        return layout;
    }

    // The paragraph laid out in `width`; `xOffset` is where its layout's left edge goes.
    LayoutPtr paragraph(const Paragraph& p, double width, double& xOffset) const
    {
        LayoutPtr layout(pango_layout_new(context));
        QByteArray utf8;
        PangoAttrList* attributes = pango_attr_list_new();
        for (const Run& run : p.runs) {
            const auto start = static_cast<guint>(utf8.size());
            if (run.cell) {
                utf8 += "\xEF\xBF\xBC"; // U+FFFC, which takes the picture's place
                // Ascent = the picture's height, no descent: the picture stands on the baseline.
                PangoRectangle box{0, -units(run.cell->size.height()), units(run.cell->size.width()),
                                   units(run.cell->size.height())};
                PangoAttribute* shape = pango_attr_shape_new_with_data(
                    &box, &box, const_cast<ImageCell*>(run.cell.get()), nullptr, nullptr);
                shape->start_index = start;
                shape->end_index = static_cast<guint>(utf8.size());
                pango_attr_list_insert(attributes, shape);
                continue;
            }
            utf8 += run.text.toUtf8();
            const auto end = static_cast<guint>(utf8.size());
            PangoAttribute* font = pango_attr_font_desc_new(description(run.font));
            font->start_index = start;
            font->end_index = end;
            pango_attr_list_insert(attributes, font);
            const auto level = static_cast<guint16>(run.grey * 65535 + 0.5);
            PangoAttribute* colour = pango_attr_foreground_new(level, level, level);
            colour->start_index = start;
            colour->end_index = end;
            pango_attr_list_insert(attributes, colour);
        }
        pango_layout_set_text(layout.get(), utf8.constData(), utf8.size());
        pango_layout_set_attributes(layout.get(), attributes);
        pango_attr_list_unref(attributes);
        // The font of the paragraph's first text run sets the height of an empty paragraph.
        for (const Run& run : p.runs) {
            if (!run.cell) {
                pango_layout_set_font_description(layout.get(), description(run.font));
                break;
            }
        }
        const ParagraphStyle& s = p.style;
        xOffset = std::min(s.firstLineHeadIndent, s.headIndent);
        pango_layout_set_width(layout.get(), units(width - xOffset));
        // Positive: the first line is indented further; negative: the lines after it (hanging).
        pango_layout_set_indent(layout.get(), units(s.firstLineHeadIndent - s.headIndent));
        pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
        if (s.lineHeightMultiple > 0)
            pango_layout_set_line_spacing(layout.get(), static_cast<float>(s.lineHeightMultiple));
        else
            pango_layout_set_spacing(layout.get(), units(s.lineSpacing));
        if (s.tabStop) {
            PangoTabArray* tabs =
                pango_tab_array_new_with_positions(1, FALSE, PANGO_TAB_LEFT, units(*s.tabStop - xOffset));
            pango_layout_set_tabs(layout.get(), tabs);
            pango_tab_array_free(tabs);
        }
        return layout;
    }
};

Typesetter::Typesetter() : m_impl(std::make_unique<Impl>()) {}

Typesetter::~Typesetter() = default;

double Typesetter::width(const QString& text, const Font& font) const
{
    const LayoutPtr layout = m_impl->line(text, font);
    PangoRectangle logical;
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    return points(logical.width);
}

QStringList Typesetter::wrap(const QString& text, const Font& font, double maxWidth) const
{
    if (width(text, font) <= maxWidth)
        return {text};
    QStringList lines;
    QString current;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = graphemes.toNextBoundary(); end > 0; end = graphemes.toNextBoundary()) {
        const QString character = text.mid(start, end - start);
        start = end;
        if (!current.isEmpty() && width(current + character, font) > maxWidth) {
            lines.append(current);
            current = character;
        } else {
            current += character;
        }
    }
    if (!current.isEmpty())
        lines.append(current);
    return lines;
}

QString Typesetter::elided(const QString& text, const Font& font, double maxWidth) const
{
    if (width(text, font) <= maxWidth)
        return text;
    QList<qsizetype> boundaries;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype b = graphemes.toNextBoundary(); b > 0; b = graphemes.toNextBoundary())
        boundaries.append(b);
    // The longest beginning that fits with the ellipsis, found by bisection.
    qsizetype low = 0;
    qsizetype high = boundaries.size() - 1;
    while (low < high) {
        const qsizetype mid = (low + high + 1) / 2;
        if (width(text.left(boundaries[mid]) + u'…', font) <= maxWidth)
            low = mid;
        else
            high = mid - 1;
    }
    return text.left(boundaries.isEmpty() ? 0 : boundaries[low]).trimmed() + u'…';
}

double Typesetter::lineHeight(const Font& font) const
{
    for (const auto& [known, height] : m_impl->lineHeights) {
        if (known == font)
            return height;
    }
    PangoFont* loaded = pango_font_map_load_font(m_impl->fontMap, m_impl->context, m_impl->description(font));
    double height = font.size * 1.362; // Noto Sans, should the font not load
    if (loaded) {
        PangoFontMetrics* metrics = pango_font_get_metrics(loaded, nullptr);
        height = points(pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics));
        pango_font_metrics_unref(metrics);
        g_object_unref(loaded);
    }
    m_impl->lineHeights.emplace_back(font, height);
    return height;
}

std::vector<Line> Typesetter::layOut(const StyledText& text, double width) const
{
    std::vector<Line> lines;
    double spaceAfterPrevious = 0;
    const auto& paragraphs = text.paragraphs();
    for (std::size_t p = 0; p < paragraphs.size(); ++p) {
        double xOffset = 0;
        const LayoutPtr layout = m_impl->paragraph(paragraphs[p], width, xOffset);
        PangoLayoutIter* iter = pango_layout_get_iter(layout.get());
        int index = 0;
        do {
            int top = 0;
            int bottom = 0;
            pango_layout_iter_get_line_yrange(iter, &top, &bottom);
            const int baseline = pango_layout_iter_get_baseline(iter);
            Line line;
            line.paragraph = static_cast<int>(p);
            line.index = index;
            line.advance = index == 0 ? spaceAfterPrevious + paragraphs[p].style.spaceBefore : 0;
            line.height = points(bottom - top);
            line.baseline = points(baseline - top);
            lines.push_back(line);
            ++index;
        } while (pango_layout_iter_next_line(iter));
        pango_layout_iter_free(iter);
        spaceAfterPrevious = paragraphs[p].style.spaceAfter;
    }
    return lines;
}

std::vector<PageRange> Typesetter::pageRanges(const std::vector<Line>& lines, double height)
{
    std::vector<PageRange> ranges;
    double y = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        const bool fits =
            !ranges.empty() && ranges.back().count > 0 && y + line.advance + line.height <= height;
        if (fits) {
            y += line.advance + line.height;
            ++ranges.back().count;
        } else {
            // A new page opens with this line, without the spacing above it. A line taller than the
            // page still gets a page of its own.
            ranges.push_back(PageRange{static_cast<int>(i), 1});
            y = line.height;
        }
    }
    return ranges;
}

void Typesetter::drawLines(cairo_t* cr,
                           const StyledText& text,
                           const std::vector<Line>& lines,
                           PageRange range,
                           const QRectF& rect,
                           const PictureSink& picture) const
{
    const double top = rect.y() + rect.height(); // the rectangle's upper edge, PDF coordinates
    double y = 0;                                // from that edge downwards
    LayoutPtr layout;
    PangoLayoutIter* iter = nullptr;
    int layoutParagraph = -1;
    int iterIndex = 0;
    double xOffset = 0;
    for (int k = range.first; k < range.first + range.count && k < static_cast<int>(lines.size()); ++k) {
        const Line& line = lines[k];
        if (k != range.first)
            y += line.advance;
        const double baseline = top - (y + line.baseline);
        y += line.height;
        if (line.paragraph != layoutParagraph) {
            if (iter)
                pango_layout_iter_free(iter);
            layout = m_impl->paragraph(text.paragraphs()[line.paragraph], rect.width(), xOffset);
            iter = pango_layout_get_iter(layout.get());
            layoutParagraph = line.paragraph;
            iterIndex = 0;
        }
        while (iterIndex < line.index && pango_layout_iter_next_line(iter))
            ++iterIndex;
        PangoLayoutLine* pangoLine = pango_layout_iter_get_line_readonly(iter);
        PangoRectangle inLayout;
        PangoRectangle own;
        pango_layout_iter_get_line_extents(iter, nullptr, &inLayout);
        pango_layout_line_get_extents(pangoLine, nullptr, &own);
        const double x = rect.x() + xOffset + points(inLayout.x - own.x);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_move_to(cr, x, pageHeight - baseline);
        pango_cairo_show_layout_line(cr, pangoLine);
        if (!picture)
            continue;
        // Runs are in visual order, left to right.
        double runX = x;
        for (GSList* node = pangoLine->runs; node; node = node->next) {
            const auto* run = static_cast<PangoGlyphItem*>(node->data);
            for (GSList* a = run->item->analysis.extra_attrs; a; a = a->next) {
                const auto* attribute = static_cast<PangoAttribute*>(a->data);
                if (attribute->klass->type == PANGO_ATTR_SHAPE) {
                    const auto* shape = reinterpret_cast<const PangoAttrShape*>(attribute);
                    if (shape->data)
                        picture(*static_cast<const ImageCell*>(shape->data), runX, baseline);
                }
            }
            runX += points(pango_glyph_string_get_width(run->glyphs));
        }
    }
    if (iter)
        pango_layout_iter_free(iter);
}

void Typesetter::drawText(
    cairo_t* cr, const QString& text, const Font& font, double grey, double x, double y) const
{
    const LayoutPtr layout = m_impl->line(text, font);
    const double baseline = points(pango_layout_get_baseline(layout.get()));
    cairo_set_source_rgb(cr, grey, grey, grey);
    cairo_move_to(cr, x, pageHeight - y - baseline);
    pango_cairo_show_layout(cr, layout.get());
}

} // namespace trovane::pdf
