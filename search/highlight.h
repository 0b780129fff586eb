#pragma once
// Styled text for searched terms, as plain values the screens render: a list of runs, each either
// plain or highlighted. A highlighted run is drawn in bold on a yellow as strong as its strength
// (markBackground), in a text colour of its own (markText); plain runs carry no attributes. Not
// used for the PDF.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace trovane {

// How strongly highlighted runs stand out: both are bold on the standard yellow background, at
// the opacity backgroundOpacity() gives.
enum class HighlightStrength {
    snippet, // a search hit's snippet: opacity 0.35
    message, // search terms inside a message body: opacity 0.45
};

double backgroundOpacity(HighlightStrength strength);

// What the screens draw a highlighted run in, "#rrggbb" each: the yellow at its strength's opacity
// over white, opaque, and a near-black text colour of its own, so that the marked words read at
// 4.5:1 or more on any row or bubble in either palette (a translucent mark under the row's own
// text colour fell to about 2.5:1 on the accent-coloured rows and the dark palette's bubbles).
QString markBackground(HighlightStrength strength);
QString markText();

struct StyledRun
{
    QString text;             // never empty
    bool highlighted = false; // background and bold; otherwise no attributes

    bool operator==(const StyledRun&) const = default;
};

struct StyledText
{
    // In text order. Neighbouring runs differ in `highlighted`, so equal styling gives equal runs.
    // Empty exactly when the text is empty.
    QList<StyledRun> runs;
    HighlightStrength strength = HighlightStrength::message;

    bool operator==(const StyledText&) const = default;

    // The characters of all runs, in order.
    QString plainText() const;
};

struct Highlight
{
    // A search hit's snippet without its markers: U+0002 opens a highlighted run, U+0003 closes it.
    // An unbalanced U+0002 highlights the rest; a U+0003 without an opening marker only ends a plain
    // run. Strength `snippet`. Pure; any thread.
    static StyledText snippet(QStringView text);
    // The same snippet marked again as `text` marks a message with these terms, so that the list of
    // hits and the opened message mark the same characters (the index marks whole tokens: a pair of
    // Chinese or Japanese characters where one was typed). Without terms, the snippet's own marks.
    static StyledText snippet(QStringView text, const QStringList& terms);

    // `text` with every place a term matches highlighted, strength `message`: the places the search
    // itself matches (searchtext::matchedRanges), whole words found by their beginning ("pizza"
    // marks "Pizzas"), ignoring case and diacritics and apostrophes inside words, a run of Chinese
    // or Japanese wherever the term's characters occur in a row. Terms are independent; terms
    // without a searchable word are skipped. Pure; any thread.
    static StyledText text(QStringView text, const QStringList& terms);
};

} // namespace trovane
