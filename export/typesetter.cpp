#include "typesetter.h"

#include "pdfparts.h"

#include <QTextBoundaryFinder>

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <stdexcept>

namespace trovane::pdf {

namespace {

// The PDF takes its glyphs only from the fonts the package lists name: Noto Sans and its script
// companions (fonts-noto-core), Noto Sans Mono (fonts-noto-mono), Noto Sans CJK (fonts-noto-cjk)
// and Noto Color Emoji (fonts-noto-color-emoji). Every other font file on the machine is rejected,
// so what else happens to be installed never changes a PDF. Of the CJK collection's regional faces
// one is kept, so Han characters take the same face whatever the language settings; the face
// shapes the other regions' forms itself through the font's localised forms.
constexpr const char* fontSelection = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <selectfont>
    <acceptfont>
      <glob>/usr/share/fonts/truetype/noto/NotoSans*</glob>
      <glob>/usr/share/fonts/opentype/noto/NotoSansCJK-*</glob>
      <glob>/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf</glob>
    </acceptfont>
    <rejectfont>
      <glob>*.ttf</glob><glob>*.otf</glob><glob>*.ttc</glob><glob>*.otc</glob><glob>*.pfb</glob>
      <glob>*.pfa</glob><glob>*.pcf*</glob><glob>*.bdf*</glob><glob>*.woff*</glob><glob>*.t1</glob>
      <pattern><patelt name="family"><string>Noto Sans CJK KR</string></patelt></pattern>
      <pattern><patelt name="family"><string>Noto Sans CJK SC</string></patelt></pattern>
      <pattern><patelt name="family"><string>Noto Sans CJK TC</string></patelt></pattern>
      <pattern><patelt name="family"><string>Noto Sans CJK HK</string></patelt></pattern>
      <pattern><patelt name="family"><string>Noto Sans Mono CJK KR</string></patelt></pattern>
      <pattern><patelt name="family"><string>Noto Sans Mono CJK SC</string></patelt></pattern>
      <pattern><patelt name="family"><string>Noto Sans Mono CJK TC</string></patelt></pattern>
      <pattern><patelt name="family"><string>Noto Sans Mono CJK HK</string></patelt></pattern>
    </rejectfont>
  </selectfont>
</fontconfig>
)";

constexpr const char* colourEmojiFamily = "Noto Color Emoji";

double points(int pangoUnits)
{
    return double(pangoUnits) / PANGO_SCALE;
}

int units(double points)
{
    return static_cast<int>(points * PANGO_SCALE + (points >= 0 ? 0.5 : -0.5));
}

// UTF-8 for Pango, with every unpaired surrogate (text damaged before it reached us) as U+FFFD, so
// that it shows, and reads back, as the replacement character.
QByteArray utf8Of(const QString& text)
{
    QString clean = text;
    for (qsizetype i = 0; i < clean.size(); ++i) {
        if (clean.at(i).isHighSurrogate() && i + 1 < clean.size() && clean.at(i + 1).isLowSurrogate())
            ++i;
        else if (clean.at(i).isSurrogate())
            clean[i] = QChar::ReplacementCharacter;
    }
    return clean.toUtf8();
}

struct GObjectDeleter
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, GObjectDeleter>;

// The PDF's font map, one for the process, made on first use and never released. Pango's and
// cairo's font caches keep a font map, and with it its fontconfig configuration, alive after its
// last reference is dropped, so a map per export would strand a configuration per export. The
// configuration is private to this map: the choice of fonts is made here without touching the
// process's own fontconfig configuration, which the window uses.
PangoFontMap* makeFontMap()
{
    FcConfig* config = FcConfigCreate();
    if (!config || !FcConfigParseAndLoad(config, nullptr, FcTrue) ||
        !FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(fontSelection), FcTrue) ||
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

// An emoji's advance, in ems of its run's size (Noto Color Emoji: 2550 units of 2048).
constexpr double emojiAdvance = 2550.0 / 2048.0;

bool hasShape(const PangoGlyphItem* run)
{
    for (GSList* a = run->item->analysis.extra_attrs; a; a = a->next) {
        if (static_cast<PangoAttribute*>(a->data)->klass->type == PANGO_ATTR_SHAPE)
            return true;
    }
    return false;
}

} // namespace

struct Typesetter::Impl
{
    std::unique_lock<std::mutex> turn{fontMapTurn}; // first member: released after everything else
    PangoFontMap* fontMap = sharedFontMap();
    PangoContext* context = nullptr;
    mutable std::vector<std::pair<Font, PangoFontDescription*>> descriptions;
    mutable std::vector<std::pair<Font, double>> lineHeights;
    // The invisible glyph that carries the text of colour emoji (see showRun), by run size.
    mutable std::vector<std::pair<double, std::pair<cairo_scaled_font_t*, unsigned long>>> invisibleGlyphs;
    mutable bool invisibleMapped = false;

    // The paragraph drawn last, kept while its lines run on over later pages: a message of a
    // hundred thousand characters is laid out once for its pages, not once per page.
    struct Drawn
    {
        const StyledText* text = nullptr;
        int paragraph = -1;
        double width = 0;
        LayoutPtr layout;
        PangoLayoutIter* iter = nullptr;
        int index = 0;
        double xOffset = 0;
    };
    mutable Drawn drawn;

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
        for (auto& [size, glyph] : invisibleGlyphs)
            cairo_scaled_font_destroy(glyph.first);
        if (drawn.iter)
            pango_layout_iter_free(drawn.iter);
        drawn.layout.reset();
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
        const QByteArray utf8 = utf8Of(text);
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
            utf8 += utf8Of(run.text);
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
        // A line break inside a word adds nothing: no hyphen is ever inserted.
        pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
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

    // The carrier: Noto Sans's dotted circle (U+25CC, rare in messages) at an emoji's size, the
    // glyph that carries the characters of colour emoji. cairo paints a colour glyph as a picture
    // and leaves its characters out of the PDF's text, so each emoji cluster also gets this glyph,
    // in white under the picture, with the cluster's characters as its text (written as
    // ActualText: skin tones, joiners, selectors, tags and keycaps included). It has ink, or cairo
    // would skip it as drawing nothing; a font of the line's own kind keeps readers' line and word
    // finding as for any other text.
    std::pair<cairo_scaled_font_t*, unsigned long> invisibleGlyph(PangoFont* font) const
    {
        PangoFontDescription* d = pango_font_describe(font);
        const double size = points(pango_font_description_get_size(d));
        pango_font_description_free(d);
        return invisibleGlyphOfSize(size);
    }

    std::pair<cairo_scaled_font_t*, unsigned long> invisibleGlyphOfSize(double size) const
    {
        for (const auto& [known, glyph] : invisibleGlyphs) {
            if (known == size)
                return glyph;
        }
        std::pair<cairo_scaled_font_t*, unsigned long> glyph{nullptr, 0};
        PangoFont* loaded =
            pango_font_map_load_font(fontMap, context, description(Font{Font::sans, size * emojiAdvance}));
        if (loaded) {
            cairo_scaled_font_t* scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(loaded));
            cairo_glyph_t* glyphs = nullptr;
            int count = 0;
            if (scaled &&
                cairo_scaled_font_text_to_glyphs(scaled, 0, 0, "\u25CC", -1, &glyphs, &count, nullptr, nullptr,
                                                 nullptr) == CAIRO_STATUS_SUCCESS &&
                count == 1 && glyphs[0].index != 0)
                glyph = {cairo_scaled_font_reference(scaled), glyphs[0].index};
            cairo_glyph_free(glyphs);
            g_object_unref(loaded);
        }
        invisibleGlyphs.emplace_back(size, glyph);
        return glyph;
    }

    static bool isColour(PangoFont* font)
    {
        PangoFontDescription* d = pango_font_describe(font);
        const char* family = pango_font_description_get_family(d);
        const bool colour = family && std::strcmp(family, colourEmojiFamily) == 0;
        pango_font_description_free(d);
        return colour;
    }

    // Draws one run with its left edge at x and its baseline at y (cairo coordinates), handing
    // cairo every character of the run as clusters, so that the PDF's text is the run's text:
    // - a cluster that shapes to no glyph (a joiner, a variation selector, a tag) joins the cluster
    //   before it (or, at the run's start, the one after), since cairo drops the characters of a
    //   cluster without glyphs;
    // - a colour-emoji run also gets its clusters as invisible glyphs (see invisibleGlyph).
    void showRun(cairo_t* cr, const char* text, const PangoGlyphItem* run, double x, double y) const
    {
        const PangoGlyphString* gs = run->glyphs;
        std::vector<double> glyphX(static_cast<std::size_t>(gs->num_glyphs));
        std::vector<cairo_glyph_t> glyphs;
        int advance = 0;
        for (int i = 0; i < gs->num_glyphs; ++i) {
            const PangoGlyphInfo& g = gs->glyphs[i];
            glyphX[i] = x + points(advance + g.geometry.x_offset);
            advance += g.geometry.width;
            if (g.glyph == PANGO_GLYPH_EMPTY)
                continue;
            // A character no font has (a control character) shows the font's missing-glyph box.
            const unsigned long index = (g.glyph & PANGO_GLYPH_UNKNOWN_FLAG) ? 0 : g.glyph;
            glyphs.push_back(cairo_glyph_t{index, glyphX[i], y + points(g.geometry.y_offset)});
        }
        struct Cluster
        {
            int start = 0; // byte range of the text
            int end = 0;
            double x = 0;
        };
        const bool backward = run->item->analysis.level & 1;
        std::vector<cairo_text_cluster_t> clusters;
        std::vector<Cluster> spans;
        int pendingStart = -1;
        PangoGlyphItemIter it;
        // Logical order; in right-to-left runs the glyph indices fall as the text advances.
        for (gboolean more = pango_glyph_item_iter_init_start(&it, const_cast<PangoGlyphItem*>(run), text);
             more; more = pango_glyph_item_iter_next_cluster(&it)) {
            const int low = backward ? it.end_glyph + 1 : it.start_glyph;
            const int high = backward ? it.start_glyph + 1 : it.end_glyph;
            int count = 0;
            double left = x + points(advance);
            for (int i = low; i < high; ++i) {
                if (gs->glyphs[i].glyph != PANGO_GLYPH_EMPTY)
                    ++count;
                left = std::min(left, glyphX[i]);
            }
            if (count == 0) {
                if (!clusters.empty()) {
                    clusters.back().num_bytes += it.end_index - it.start_index;
                    spans.back().end = it.end_index;
                } else if (pendingStart < 0) {
                    pendingStart = it.start_index;
                }
                continue;
            }
            const int start = pendingStart >= 0 ? pendingStart : it.start_index;
            pendingStart = -1;
            clusters.push_back(cairo_text_cluster_t{it.end_index - start, count});
            spans.push_back(Cluster{start, it.end_index, left});
        }
        const int runStart = run->item->offset;
        const int runLength = run->item->length;
        cairo_scaled_font_t* scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(run->item->analysis.font));
        const auto showGlyphs = [&] {
            if (clusters.empty() || !scaled)
                return;
            cairo_set_scaled_font(cr, scaled);
            cairo_show_text_glyphs(cr, text + runStart, runLength, glyphs.data(), static_cast<int>(glyphs.size()),
                                   clusters.data(), static_cast<int>(clusters.size()),
                                   backward ? CAIRO_TEXT_CLUSTER_FLAG_BACKWARD : cairo_text_cluster_flags_t(0));
        };
        const bool colour = isColour(run->item->analysis.font);
        if (!colour && !clusters.empty()) {
            showGlyphs();
            return;
        }
        // Characters with no glyph at all (a text of only joiners or selectors) are kept the same
        // way as the characters of colour emoji: as one invisible cluster.
        if (clusters.empty())
            spans = {Cluster{runStart, runStart + runLength, x}};
        const auto [invisibleFont, carrier] = invisibleGlyph(run->item->analysis.font);
        if (invisibleFont) {
            std::vector<cairo_glyph_t> invisible;
            std::vector<cairo_text_cluster_t> invisibleClusters;
            for (const Cluster& span : spans) {
                invisible.push_back(cairo_glyph_t{carrier, span.x, y});
                invisibleClusters.push_back(cairo_text_cluster_t{span.end - span.start, 1});
            }
            if (backward)
                std::reverse(invisible.begin(), invisible.end());
            // White, and under the picture drawn next: seen nowhere on the white page.
            cairo_save(cr);
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_set_scaled_font(cr, invisibleFont);
            cairo_show_text_glyphs(cr, text + runStart, runLength, invisible.data(), static_cast<int>(invisible.size()),
                                   invisibleClusters.data(), static_cast<int>(invisibleClusters.size()),
                                   backward ? CAIRO_TEXT_CLUSTER_FLAG_BACKWARD : cairo_text_cluster_flags_t(0));
            cairo_restore(cr);
        }
        showGlyphs();
    }

    // Gives the carrier glyph its character map entry, a blank, by using it first (see
    // invisibleGlyph): a reader that ignores ActualText then reads every emoji as a blank, never
    // as another character. Done before the first text of the PDF, in a corner of its first page.
    void mapCarrier(cairo_t* cr) const
    {
        if (invisibleMapped)
            return;
        invisibleMapped = true;
        const auto [font, carrier] = invisibleGlyphOfSize(6);
        if (!font)
            return;
        cairo_save(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_set_scaled_font(cr, font);
        const cairo_glyph_t blank{carrier, 2, pageHeight - 2};
        const cairo_text_cluster_t one{1, 1};
        cairo_show_text_glyphs(cr, " ", 1, &blank, 1, &one, 1, cairo_text_cluster_flags_t(0));
        cairo_restore(cr);
    }

    // Draws a laid-out line with its left edge at x and its baseline at y (cairo coordinates). Runs
    // with their own foreground take it; others keep the source already set. Pictures are drawn
    // by the caller.
    void showLine(cairo_t* cr, const char* text, PangoLayoutLine* line, double x, double y) const
    {
        mapCarrier(cr);
        double runX = x;
        for (GSList* node = line->runs; node; node = node->next) {
            const auto* run = static_cast<const PangoGlyphItem*>(node->data);
            if (!hasShape(run)) {
                cairo_save(cr);
                for (GSList* a = run->item->analysis.extra_attrs; a; a = a->next) {
                    const auto* attribute = static_cast<PangoAttribute*>(a->data);
                    if (attribute->klass->type == PANGO_ATTR_FOREGROUND) {
                        const PangoColor& c = reinterpret_cast<const PangoAttrColor*>(attribute)->color;
                        cairo_set_source_rgb(cr, c.red / 65535.0, c.green / 65535.0, c.blue / 65535.0);
                    }
                }
                showRun(cr, text, run, runX, y);
                cairo_restore(cr);
            }
            runX += points(pango_glyph_string_get_width(run->glyphs));
        }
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

QStringList Typesetter::wrapWords(const QString& text, const Font& font, double maxWidth) const
{
    const LayoutPtr layout = m_impl->line(text, font);
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
    pango_layout_set_attributes(layout.get(), attributes);
    pango_attr_list_unref(attributes);
    pango_layout_set_width(layout.get(), units(maxWidth));
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    const QByteArray utf8 = utf8Of(text);
    QStringList lines;
    for (GSList* node = pango_layout_get_lines_readonly(layout.get()); node; node = node->next) {
        const auto* line = static_cast<PangoLayoutLine*>(node->data);
        lines.append(QString::fromUtf8(utf8.constData() + line->start_index, line->length));
    }
    // Pango drops the line break characters that end its paragraphs: such a text is broken
    // between characters instead, so that no character is lost.
    if (lines.join(QString()) != text)
        return wrap(text, font, maxWidth);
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

int Typesetter::missingGlyphs(const QString& text, const Font& font) const
{
    const LayoutPtr layout = m_impl->line(text, font);
    int missing = 0;
    PangoLayoutIter* iter = pango_layout_get_iter(layout.get());
    do {
        const PangoGlyphItem* run = pango_layout_iter_get_run_readonly(iter);
        if (!run)
            continue;
        for (int i = 0; i < run->glyphs->num_glyphs; ++i) {
            const PangoGlyph glyph = run->glyphs->glyphs[i].glyph;
            if (glyph != PANGO_GLYPH_EMPTY && ((glyph & PANGO_GLYPH_UNKNOWN_FLAG) || glyph == 0))
                ++missing;
        }
    } while (pango_layout_iter_next_run(iter));
    pango_layout_iter_free(iter);
    return missing;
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
        const ParagraphStyle& style = paragraphs[p].style;
        const int lineCount = pango_layout_get_line_count(layout.get());
        do {
            int top = 0;
            int bottom = 0;
            pango_layout_iter_get_line_yrange(iter, &top, &bottom);
            const int baseline = pango_layout_iter_get_baseline(iter);
            Line line;
            line.paragraph = static_cast<int>(p);
            line.index = index;
            line.advance = index == 0 ? spaceAfterPrevious + style.spaceBefore : 0;
            // A line-height multiple makes every line that much taller, the extra space below the
            // text (Pango spaces the baselines by it but leaves it out of the lines' ranges).
            line.height = points(bottom - top) * (style.lineHeightMultiple > 0 ? style.lineHeightMultiple : 1.0);
            line.baseline = points(baseline - top);
            line.keepWithNext = style.keepWithNext && index == lineCount - 1;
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
        // A paragraph kept with the next one (a message's header line) goes to the next page
        // unless the first line after it fits below it too; its own lines and the following line
        // are measured together.
        double needed = line.advance + line.height;
        if (line.index == 0) {
            std::size_t last = i;
            while (last + 1 < lines.size() && lines[last + 1].paragraph == line.paragraph)
                ++last;
            if (lines[last].keepWithNext && last + 1 < lines.size()) {
                for (std::size_t k = i + 1; k <= last; ++k)
                    needed += lines[k].height;
                needed += lines[last + 1].advance + lines[last + 1].height;
            }
        }
        const bool fits = !ranges.empty() && ranges.back().count > 0 && y + needed <= height;
        const bool continues = !ranges.empty() && ranges.back().count > 0 && line.index > 0 &&
                               y + line.advance + line.height <= height;
        if (fits || continues) {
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
    Impl::Drawn& drawn = m_impl->drawn;
    for (int k = range.first; k < range.first + range.count && k < static_cast<int>(lines.size()); ++k) {
        const Line& line = lines[k];
        if (k != range.first)
            y += line.advance;
        const double baseline = top - (y + line.baseline);
        y += line.height;
        const bool same = drawn.text == &text && drawn.paragraph == line.paragraph && drawn.width == rect.width();
        if (!same || line.index < drawn.index) {
            if (drawn.iter)
                pango_layout_iter_free(drawn.iter);
            if (!same)
                drawn.layout = m_impl->paragraph(text.paragraphs()[line.paragraph], rect.width(), drawn.xOffset);
            drawn.iter = pango_layout_get_iter(drawn.layout.get());
            drawn.text = &text;
            drawn.paragraph = line.paragraph;
            drawn.width = rect.width();
            drawn.index = 0;
        }
        while (drawn.index < line.index && pango_layout_iter_next_line(drawn.iter))
            ++drawn.index;
        PangoLayoutLine* pangoLine = pango_layout_iter_get_line_readonly(drawn.iter);
        PangoRectangle inLayout;
        PangoRectangle own;
        pango_layout_iter_get_line_extents(drawn.iter, nullptr, &inLayout);
        pango_layout_line_get_extents(pangoLine, nullptr, &own);
        const double x = rect.x() + drawn.xOffset + points(inLayout.x - own.x);
        cairo_set_source_rgb(cr, 0, 0, 0);
        m_impl->showLine(cr, pango_layout_get_text(drawn.layout.get()), pangoLine, x, pageHeight - baseline);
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
}

void Typesetter::drawText(
    cairo_t* cr, const QString& text, const Font& font, double grey, double x, double y) const
{
    const LayoutPtr layout = m_impl->line(text, font);
    cairo_set_source_rgb(cr, grey, grey, grey);
    PangoLayoutIter* iter = pango_layout_get_iter(layout.get());
    const char* characters = pango_layout_get_text(layout.get());
    const double top = pageHeight - y - points(pango_layout_get_baseline(layout.get())); // cairo's y
    do {
        PangoRectangle inLayout;
        PangoRectangle own;
        pango_layout_iter_get_line_extents(iter, nullptr, &inLayout);
        pango_layout_line_get_extents(pango_layout_iter_get_line_readonly(iter), nullptr, &own);
        m_impl->showLine(cr, characters, pango_layout_iter_get_line_readonly(iter), x + points(inLayout.x - own.x),
                         top + points(pango_layout_iter_get_baseline(iter)));
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
}

} // namespace trovane::pdf
