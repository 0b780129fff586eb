#include "highlight.h"

#include "search/searchtext.h"

#include <vector>

namespace trovane {

namespace {

constexpr char16_t openMarker = 0x0002;
constexpr char16_t closeMarker = 0x0003;

// Appends a run, joining it to the last one when both are styled alike.
void append(StyledText& styled, QStringView text, bool highlighted)
{
    if (text.isEmpty())
        return;
    if (!styled.runs.isEmpty() && styled.runs.last().highlighted == highlighted)
        styled.runs.last().text += text;
    else
        styled.runs.append(StyledRun{text.toString(), highlighted});
}

} // namespace

double backgroundOpacity(HighlightStrength strength)
{
    return strength == HighlightStrength::snippet ? 0.35 : 0.45;
}

QString markBackground(HighlightStrength strength)
{
    const double a = backgroundOpacity(strength);
    const auto over = [a](int c) { return qRound(c * a + 255 * (1 - a)); };
    return QStringLiteral("#%1%2%3")
        .arg(over(255), 2, 16, QLatin1Char('0'))
        .arg(over(214), 2, 16, QLatin1Char('0'))
        .arg(over(10), 2, 16, QLatin1Char('0'));
}

QString markText()
{
    return QStringLiteral("#1d1d1f");
}

QString StyledText::plainText() const
{
    QString out;
    for (const StyledRun& run : runs)
        out += run.text;
    return out;
}

StyledText Highlight::snippet(QStringView text)
{
    // The markers are control characters, so each is a whole character of its own: walking UTF-16
    // units meets them exactly where a walk over whole characters would.
    StyledText styled{{}, HighlightStrength::snippet};
    bool highlighted = false;
    qsizetype bufferStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit != openMarker && unit != closeMarker)
            continue;
        append(styled, text.sliced(bufferStart, i - bufferStart), highlighted);
        bufferStart = i + 1;
        highlighted = unit == openMarker;
    }
    append(styled, text.sliced(bufferStart), highlighted);
    return styled;
}

StyledText Highlight::snippet(QStringView text, const QStringList& terms)
{
    if (terms.isEmpty())
        return snippet(text);
    StyledText styled = Highlight::text(snippet(text).plainText(), terms);
    styled.strength = HighlightStrength::snippet;
    return styled;
}

StyledText Highlight::text(QStringView text, const QStringList& terms)
{
    StyledText styled{{}, HighlightStrength::message};
    const QByteArray utf8 = text.toUtf8();
    const auto ranges = terms.isEmpty() ? std::vector<std::pair<std::size_t, std::size_t>>()
                                        : searchtext::matchedRanges(
                                              std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())),
                                              terms);
    // Byte offsets of the UTF-8 form become UTF-16 offsets of `text`, walking both once: a unit
    // that UTF-8 cannot hold (a lone surrogate) became one byte, so the two stay in step.
    std::size_t byte = 0;
    qsizetype unit = 0;
    const auto unitAt = [&](std::size_t target) {
        while (byte < target && unit < text.size()) {
            const char16_t c = text[unit].unicode();
            if (QChar::isHighSurrogate(c) && unit + 1 < text.size() && QChar::isLowSurrogate(text[unit + 1].unicode())) {
                byte += 4;
                unit += 2;
            } else {
                byte += c < 0x80 ? 1 : c < 0x800 ? 2 : (QChar::isSurrogate(c) ? 1 : 3);
                unit += 1;
            }
        }
        return unit;
    };
    qsizetype done = 0;
    for (const auto& [start, end] : ranges) {
        const qsizetype begin = unitAt(start);
        const qsizetype finish = unitAt(end);
        append(styled, text.sliced(done, begin - done), false);
        append(styled, text.sliced(begin, finish - begin), true);
        done = finish;
    }
    append(styled, text.sliced(done), false);
    return styled;
}

} // namespace trovane
