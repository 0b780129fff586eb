/*
 * Splits UTF-8 text into word, spaceless-script and symbol segments and their folded tokens in one
 * pass, walk, which every entry point here reuses so that the FTS5 index, the parsing of typed
 * terms and the highlighting agree byte for byte. walk reports segments and tokens through two
 * callbacks, and either can stop it early. runTokenizer hands tokens to SQLite, and tokenize and
 * segments forward them to std::function sinks. terms, matchedRanges and windowSnippet build on
 * those. Matching keeps a sliding deque of the latest tokens, as long as the longest term, and at
 * each new token asks whether some term ends there. registerTokenizer installs runTokenizer on a
 * connection under tokenizerName.
 */
#include "searchtext.h"

#include <sqlite3.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <stdexcept>
#include <vector>

namespace trovane::searchtext {

namespace {

// How one code point acts in walk: a separator is dropped and ends a segment, word and mark extend
// a word run, spaceless extends a pair run, symbol starts a cluster, and an apostrophe is kept
// only between a word run and a following word character.
enum class Class { separator, word, spaceless, symbol, mark, apostrophe };

bool isSpacelessScript(UChar32 c)
{
    if (c == 0x30FC || c == 0x3005) // the prolonged sound mark and the iteration mark
        return true;
    UErrorCode status = U_ZERO_ERROR;
    // Only letters of these scripts become pair tokens; any other letter is a word character.
    switch (uscript_getScript(c, &status)) {
    case USCRIPT_HAN:
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_KATAKANA_OR_HIRAGANA:
    case USCRIPT_THAI:
    case USCRIPT_LAO:
    case USCRIPT_KHMER:
    case USCRIPT_MYANMAR:
        return true;
    default:
        return false;
    }
}

bool isVariationSelector(UChar32 c)
{
    return c == 0xFE0E || c == 0xFE0F;
}

bool isRegionalIndicator(UChar32 c)
{
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}

// ASCII is decided by hand: letters and digits are words, and the listed signs are symbols. All
// other ASCII punctuation and blanks separate, so "e-mail" gives two tokens. Above ASCII the
// general category decides, with letters split by script.
Class classify(UChar32 c)
{
    if (c < 0)
        return Class::separator; // not valid UTF-8
    if (c < 0x80) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            return Class::word;
        if (c == '\'')
            return Class::apostrophe;
        switch (c) {
        // These ASCII signs are in the Unicode Symbol categories, so they agree with the non-ASCII
        // symbol branch below.
        case '$': case '+': case '<': case '=': case '>': case '^': case '`': case '|': case '~':
            return Class::symbol;
        default:
            return Class::separator;
        }
    }
    // ’ has a punctuation category and would fall to the default separator case, so it is caught
    // first to act like ASCII '.
    if (c == 0x2019)
        return Class::apostrophe;
    switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
        return isSpacelessScript(c) ? Class::spaceless : Class::word;
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
        return Class::mark;
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
        return Class::word;
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
        return Class::symbol;
    default:
        // Catches pictographs outside the Symbol categories, such as ‼, whose category is
        // punctuation, so they still become symbol tokens.
        return u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC) ? Class::symbol : Class::separator;
    }
}

// U8_APPEND flags negative, surrogate or out-of-range values as errors, and then nothing is
// appended, so callers may pass any decoded value.
void appendUtf8(std::string& out, UChar32 c)
{
    char buffer[U8_MAX_LENGTH];
    int length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, U8_MAX_LENGTH, c, error);
    if (!error)
        out.append(buffer, static_cast<std::size_t>(length));
}

// Appends `c` lower-cased and without diacritics.
void appendFolded(std::string& out, UChar32 c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
        return;
    }
    // A non-spacing mark standing alone folds to nothing; this is how "e" followed by U+0301 in
    // the text becomes "e".
    if (u_charType(c) == U_NON_SPACING_MARK)
        return;
    UErrorCode status = U_ZERO_ERROR;
    // Fetched once and reused. NFD splits a precomposed letter into base plus marks, for example É
    // into E and U+0301. Only the parts that are not non-spacing marks are kept and case-folded,
    // so É gives "e".
    static const icu::Normalizer2* const nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString decomposed;
    if (nfd && nfd->getDecomposition(c, decomposed)) {
        for (int32_t i = 0; i < decomposed.length();) {
            const UChar32 part = decomposed.char32At(i);
            // The decomposition is UTF-16, so the index advances by one or two code units.
            i += U16_LENGTH(part);
            if (u_charType(part) != U_NON_SPACING_MARK)
                appendUtf8(out, u_foldCase(part, U_FOLD_CASE_DEFAULT));
        }
        return;
    }
    // Characters without a decomposition are only case-folded.
    appendUtf8(out, u_foldCase(c, U_FOLD_CASE_DEFAULT));
}

// A decoded code point and the byte just past it; c is negative when the bytes there are not valid
// UTF-8.
struct CodePoint
{
    UChar32 c = -1;
    std::size_t end = 0; // the byte after it
};

// U8_NEXT advances at least one byte even on malformed input, so every loop over decodeAt makes
// progress.
CodePoint decodeAt(std::string_view utf8, std::size_t at)
{
    int32_t i = static_cast<int32_t>(at);
    UChar32 c = 0;
    U8_NEXT(utf8.data(), i, static_cast<int32_t>(utf8.size()), c);
    return CodePoint{c, static_cast<std::size_t>(i)};
}

// Walks `utf8` once: `onSegment(kind, start, end)` for each segment, `onToken(text, start, end)` for
// each of its tokens; either returning false stops the walk.
template <class OnSegment, class OnToken>
void walk(std::string_view utf8, bool indexing, OnSegment&& onSegment, OnToken&& onToken)
{
    // Longer inputs are cut at 2 GiB by the int offsets of the decoder; no message comes near it.
    if (utf8.size() > 0x7FFFFFFF)
        utf8 = utf8.substr(0, 0x7FFFFFFF);
    // Both buffers are reused across segments. units holds, for a spaceless run, each character's
    // byte range including the marks that follow it.
    std::string folded;
    std::vector<std::pair<std::size_t, std::size_t>> units;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const CodePoint first = decodeAt(utf8, i);
        const Class kind = classify(first.c);
        // A leading apostrophe starts nothing, so "'tis" gives the token "tis".
        if (kind == Class::separator || kind == Class::apostrophe) {
            i = first.end;
            continue;
        }
        const std::size_t start = i;
        // A segment may start with a mark that follows a separator. Alone it folds to nothing, so
        // it yields a segment but no token.
        if (kind == Class::word || kind == Class::mark) {
            folded.clear();
            appendFolded(folded, first.c);
            std::size_t end = first.end;
            while (end < utf8.size()) {
                const CodePoint next = decodeAt(utf8, end);
                const Class nextKind = classify(next.c);
                if (nextKind == Class::word || nextKind == Class::mark) {
                    appendFolded(folded, next.c);
                    end = next.end;
                } else if (nextKind == Class::apostrophe && next.end < utf8.size() &&
                           classify(decodeAt(utf8, next.end).c) == Class::word) {
                    end = next.end; // inside the word; the letter after it comes next
                } else {
                    break;
                }
            }
            if (!onSegment(SegmentKind::word, start, end))
                return;
            if (!folded.empty() && !onToken(std::string_view(folded), start, end))
                return;
            i = end;
        } else if (kind == Class::spaceless) {
            // Each spaceless letter opens a unit and a mark extends the current unit, so a mark
            // never leaves its base character.
            units.clear();
            units.emplace_back(start, first.end);
            std::size_t end = first.end;
            while (end < utf8.size()) {
                const CodePoint next = decodeAt(utf8, end);
                const Class nextKind = classify(next.c);
                if (nextKind == Class::mark)
                    units.back().second = next.end;
                else if (nextKind == Class::spaceless)
                    units.emplace_back(end, next.end);
                else
                    break;
                end = next.end;
            }
            if (!onSegment(SegmentKind::spaceless, start, end))
                return;
            const auto bytes = [&](std::size_t from, std::size_t to) { return utf8.substr(from, to - from); };
            // Pair tokens are the raw bytes of the text, not folded, marks included.
            if (units.size() == 1) {
                if (!onToken(bytes(start, end), start, end))
                    return;
            } else {
                // For 東京都 the units are 東, 京 and 都. This emits 東京 and 京都, each spanning from one
                // unit's start to the next unit's end.
                for (std::size_t k = 0; k + 1 < units.size(); ++k) {
                    if (!onToken(bytes(units[k].first, units[k + 1].second), units[k].first, units[k + 1].second))
                        return;
                }
                // Only the index gets the last character alone (都 above). A query that added it
                // would put 都 after 京都, but stored text like 東京都で has 都で there, so the phrase
                // would fail.
                if (indexing && !onToken(bytes(units.back().first, units.back().second), units.back().first,
                                         units.back().second))
                    return;
            }
            i = end;
        } else { // a symbol and what belongs to it
            folded.clear();
            if (!isVariationSelector(first.c))
                appendUtf8(folded, first.c);
            const bool regional = isRegionalIndicator(first.c);
            bool pairedRegional = false;
            std::size_t end = first.end;
            while (end < utf8.size()) {
                const CodePoint next = decodeAt(utf8, end);
                if (isVariationSelector(next.c)) {
                    end = next.end;
                    continue;
                }
                // Marks, emoji modifiers U+1F3FB–U+1F3FF and tag characters U+E0020–U+E007F stay
                // in the cluster, so 👍🏽 is one token.
                const bool joins = classify(next.c) == Class::mark || (next.c >= 0x1F3FB && next.c <= 0x1F3FF) ||
                                   (next.c >= 0xE0020 && next.c <= 0xE007F);
                if (joins) {
                    appendUtf8(folded, next.c);
                    end = next.end;
                } else if (next.c == 0x200D && next.end < utf8.size()) {
                    const CodePoint joined = decodeAt(utf8, next.end);
                    if (classify(joined.c) != Class::symbol)
                        break;
                    appendUtf8(folded, next.c);
                    appendUtf8(folded, joined.c);
                    end = joined.end;
                } else if (regional && !pairedRegional && isRegionalIndicator(next.c)) {
                    appendUtf8(folded, next.c);
                    pairedRegional = true;
                    end = next.end;
                } else {
                    break;
                }
            }
            if (!onSegment(SegmentKind::symbol, start, end))
                return;
            if (!folded.empty() && !onToken(std::string_view(folded), start, end))
                return;
            i = end;
        }
    }
}

// ---- the FTS5 tokenizer -----------------------------------------------------------------------

int createTokenizer(void*, const char**, int, Fts5Tokenizer** out)
{
    static int instance = 0; // stateless: every table shares this one
    *out = reinterpret_cast<Fts5Tokenizer*>(&instance);
    return SQLITE_OK;
}

void deleteTokenizer(Fts5Tokenizer*) {}

// FTS5's tokenize callback. The first non-OK code from the token callback stops the walk and is
// returned.
int runTokenizer(Fts5Tokenizer*,
                 void* context,
                 int flags,
                 const char* text,
                 int length,
                 int (*token)(void*, int, const char*, int, int, int))
{
    // Null or empty text produces no tokens.
    if (!text || length <= 0)
        return SQLITE_OK;
    // Snippets and highlights (FTS5_TOKENIZE_AUX) read the stored text as the index did.
    const bool indexing = (flags & FTS5_TOKENIZE_QUERY) == 0;
    int rc = SQLITE_OK;
    walk(
        std::string_view(text, static_cast<std::size_t>(length)), indexing,
        [](SegmentKind, std::size_t, std::size_t) { return true; },
        [&](std::string_view folded, std::size_t start, std::size_t end) {
            // tflags 0 marks no token as a colocated synonym; offsets are the token's byte range
            // in text.
            rc = token(context, 0, folded.data(), static_cast<int>(folded.size()), static_cast<int>(start),
                       static_cast<int>(end));
            return rc == SQLITE_OK;
        });
    return rc;
}

} // namespace

// walk's token stream alone; segments are ignored and the sink cannot stop the walk.
void tokenize(std::string_view utf8, bool indexing, const TokenSink& sink)
{
    walk(
        utf8, indexing, [](SegmentKind, std::size_t, std::size_t) { return true; },
        [&](std::string_view text, std::size_t start, std::size_t end) {
            sink(text, start, end);
            return true;
        });
}

// Query mode; only the segment ranges are forwarded, and those do not depend on the mode.
void segments(std::string_view utf8,
              const std::function<void(SegmentKind kind, std::size_t start, std::size_t end)>& sink)
{
    walk(
        utf8, false,
        [&](SegmentKind kind, std::size_t start, std::size_t end) {
            sink(kind, start, end);
            return true;
        },
        [](std::string_view, std::size_t, std::size_t) { return true; });
}

// Each segment is a candidate term, identified by its folded tokens, so "Cafe" and "café" count
// once and the spelling typed first is kept.
Terms terms(QStringView typed, int maxTerms)
{
    const QByteArray utf8 = typed.toUtf8();
    const std::string_view all(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    Terms out;
    std::vector<std::string> seen; // each term's tokens, joined by U+0000
    segments(all, [&](SegmentKind, std::size_t start, std::size_t end) {
        const std::string_view piece = all.substr(start, end - start);
        std::string key;
        tokenize(piece, false, [&](std::string_view text, std::size_t, std::size_t) {
            key.append(text);
            // The NUL between tokens keeps the key of "ab","c" apart from that of "a","bc".
            key.push_back('\0');
        });
        // A segment without a token, such as a lone mark, gives no term.
        if (key.empty())
            return;
        for (const std::string& earlier : seen) {
            if (earlier == key)
                return;
        }
        seen.push_back(key);
        // Duplicates are filtered before the limit. With maxTerms 2, "a b a c" keeps a and b and
        // drops only c, so dropped is 1.
        if (out.terms.size() >= maxTerms)
            ++out.dropped;
        else
            out.terms.append(QString::fromUtf8(piece.data(), static_cast<qsizetype>(piece.size())));
    });
    return out;
}

namespace {

// A token seen in the text. Its text is copied because walk's folded buffer is reused for the next
// segment.
struct Found
{
    std::string text;
    std::size_t start = 0;
    std::size_t end = 0;
};

// Each term's tokens as a query reads them.
std::vector<std::vector<std::string>> compile(const QStringList& terms)
{
    std::vector<std::vector<std::string>> out;
    for (const QString& term : terms) {
        const QByteArray utf8 = term.toUtf8();
        std::vector<std::string> tokens;
        // Query mode, so a spaceless term gives its pairs only; a term with no token is left out.
        tokenize(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), false,
                 [&](std::string_view text, std::size_t, std::size_t) { tokens.emplace_back(text); });
        if (!tokens.empty())
            out.push_back(std::move(tokens));
    }
    return out;
}

// The window length that can hold any term's tokens. It is at least 1, so the latest token is
// always kept.
std::size_t longest(const std::vector<std::vector<std::string>>& compiled)
{
    std::size_t most = 1;
    for (const auto& tokens : compiled)
        most = std::max(most, tokens.size());
    return most;
}

// The earliest-starting term that ends at the last token of `recent`, if any: the index in
// `recent` of its first token, and the term's tokens.
struct Match
{
    std::size_t first = 0;
    const std::vector<std::string>* tokens = nullptr;
};

// For each term of k tokens, the last k entries of recent are compared: the final one only as a
// prefix, so "caf" meets "cafe", and the earlier ones exactly. The smallest first wins, which is
// the longest matching term; on a tie the earlier term in compiled is kept.
template <class Tokens>
std::optional<Match> matchEndingAtLast(const Tokens& recent, const std::vector<std::vector<std::string>>& compiled)
{
    std::optional<Match> best;
    const std::size_t n = recent.size();
    for (const auto& tokens : compiled) {
        const std::size_t k = tokens.size();
        if (k > n)
            continue;
        const std::size_t first = n - k;
        if (!std::string_view(recent[n - 1].text).starts_with(tokens[k - 1]))
            continue;
        bool all = true;
        for (std::size_t j = 0; j + 1 < k && all; ++j)
            all = recent[first + j].text == tokens[j];
        if (all && (!best || first < best->first))
            best = Match{first, &tokens};
    }
    return best;
}

// Where a match ending at `last` ends in `utf8`: the end of that token, except that one character
// of a script without spaces, typed alone, matches the pairs it begins, and then the match is that
// character (with its marks), not the pair ("京" in "東京都" is found in the pair "京都" and marks 京).
std::size_t matchEnd(std::string_view utf8, const Found& last, const std::string& typed)
{
    UChar32 c = 0;
    std::size_t at = 0;
    U8_NEXT(typed.data(), at, typed.size(), c);
    // Applies only when the typed last token is one spaceless character and the found token is
    // longer, that is a pair. Otherwise the whole token matches.
    if (last.text.size() <= typed.size() || at != typed.size() || classify(c) != Class::spaceless)
        return last.end;
    at = last.start;
    // Skips the first character, then any marks or variation selectors after it, stopping at the
    // pair's second character.
    U8_NEXT(utf8.data(), at, last.end, c);
    while (at < last.end) {
        std::size_t next = at;
        U8_NEXT(utf8.data(), next, last.end, c);
        if (classify(c) != Class::mark && !isVariationSelector(c))
            break;
        at = next;
    }
    return at;
}

// A range that starts at or before the last range's end widens it instead of being appended; [0,3)
// then [3,5) becomes [0,5).
void addRange(std::vector<std::pair<std::size_t, std::size_t>>& ranges, std::size_t start, std::size_t end)
{
    if (!ranges.empty() && start <= ranges.back().second) {
        ranges.back().first = std::min(ranges.back().first, start);
        ranges.back().second = std::max(ranges.back().second, end);
    } else {
        ranges.emplace_back(start, end);
    }
}

} // namespace

// The text is tokenized in indexing mode, as it was stored. Tokens older than keep cannot be part
// of any match. Example: the term "new york" over "in New York" gives one range from the N of New
// to the end of York.
std::vector<std::pair<std::size_t, std::size_t>> matchedRanges(std::string_view utf8, const QStringList& terms)
{
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    const auto compiled = compile(terms);
    if (compiled.empty())
        return ranges;
    const std::size_t keep = longest(compiled);
    std::deque<Found> recent;
    tokenize(utf8, true, [&](std::string_view text, std::size_t start, std::size_t end) {
        recent.push_back(Found{std::string(text), start, end});
        if (recent.size() > keep)
            recent.pop_front();
        if (const auto match = matchEndingAtLast(recent, compiled))
            addRange(ranges, recent[match->first].start, matchEnd(utf8, recent.back(), match->tokens->back()));
    });
    return ranges;
}

// One pass in indexing mode. Before a match, recent slides over the last window tokens. At the
// first match it is cut to the match plus up to before tokens of context, then grows until it
// holds window tokens, and the walk stops. Later matches in that window add ranges.
QString windowSnippet(std::string_view utf8, const QStringList& terms, int tokens)
{
    const auto compiled = compile(terms);
    const std::size_t keep = longest(compiled);
    // A tokens value of zero or less is treated as 1.
    const std::size_t window = static_cast<std::size_t>(std::max(tokens, 1));
    // Up to three tokens of context, fewer when the window is smaller; with window 1, none.
    const std::size_t before = std::min<std::size_t>(3, window - 1); // context ahead of the match
    std::deque<Found> recent; // the window so far: at most `window` tokens
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    bool matched = false;
    bool cutBefore = false;
    bool cutAfter = false;
    std::size_t count = 0;
    walk(
        utf8, true, [](SegmentKind, std::size_t, std::size_t) { return true; },
        [&](std::string_view text, std::size_t start, std::size_t end) {
            // The token just read shows that text remains beyond the full window, hence cutAfter.
            if (matched && recent.size() >= window) {
                cutAfter = true;
                return false;
            }
            recent.push_back(Found{std::string(text), start, end});
            ++count;
            if (!compiled.empty()) {
                // Only the last keep tokens are copied, with the newest at the back as
                // matchEndingAtLast needs; indices in match refer to tail.
                std::deque<Found> tail(recent.size() > keep ? recent.end() - static_cast<long>(keep) : recent.begin(),
                                       recent.end());
                if (const auto match = matchEndingAtLast(tail, compiled)) {
                    const std::size_t* first = &match->first;
                    const std::size_t firstStart = tail[*first].start;
                    if (!matched) {
                        matched = true;
                        // Keep a little context before the match, and the whole match.
                        const std::size_t matchTokens = tail.size() - *first;
                        // Example: window 10 and a two-token match at the eighth token. recent
                        // drops to five tokens, three of context plus the match.
                        while (recent.size() > std::max(before + matchTokens, matchTokens)) {
                            recent.pop_front();
                            cutBefore = true;
                        }
                    }
                    // The range never starts before the first kept token.
                    addRange(ranges, std::max(firstStart, recent.front().start),
                             matchEnd(utf8, tail.back(), match->tokens->back()));
                }
            }
            if (!matched && recent.size() > window) {
                recent.pop_front();
                cutBefore = true;
            }
            return true;
        });
    // Without a match the sliding window ended at the end of the text, so a second walk takes the
    // first window tokens instead.
    if (!matched) {
        // No match anywhere: the beginning of the text.
        cutBefore = false;
        recent.clear();
        ranges.clear();
        cutAfter = false;
        walk(
            utf8, true, [](SegmentKind, std::size_t, std::size_t) { return true; },
            [&](std::string_view text, std::size_t start, std::size_t end) {
                if (recent.size() >= window) {
                    cutAfter = true;
                    return false;
                }
                recent.push_back(Found{std::string(text), start, end});
                return true;
            });
    }
    (void)count;
    if (recent.empty())
        return QString();
    const std::size_t from = recent.front().start;
    const std::size_t to = recent.back().end;
    const auto piece = [&](std::size_t a, std::size_t b) {
        return QString::fromUtf8(utf8.data() + a, static_cast<qsizetype>(b - a));
    };
    QString out;
    if (cutBefore)
        out += u'\u2026';
    std::size_t at = from;
    // Ranges are clipped to the kept span [from, to) and empty ones are skipped. The bytes between
    // ranges are copied as they are, so blanks and punctuation between tokens remain.
    for (const auto& [start, end] : ranges) {
        const std::size_t s = std::max(start, from);
        const std::size_t e = std::min(end, to);
        if (s >= e)
            continue;
        out += piece(at, s);
        // U+0002 and U+0003 mark the start and end of each highlight.
        out += QChar(0x0002);
        out += piece(s, e);
        out += QChar(0x0003);
        at = e;
    }
    out += piece(at, to);
    if (cutAfter)
        out += u'\u2026';
    return out;
}

// Binding the address of api under the pointer type "fts5_api_ptr" lets FTS5 fill it in. If
// prepare fails or FTS5 is absent, api stays null.
void registerTokenizer(void* handle)
{
    auto* db = static_cast<sqlite3*>(handle);
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        sqlite3_step(statement);
    }
    // Runs even when prepare failed; statement is then null.
    sqlite3_finalize(statement);
    if (!api)
        throw std::runtime_error("this SQLite has no full-text search (FTS5)");
    // Static, so it outlives the call; no user data and no destroy callback are passed.
    static fts5_tokenizer tokenizer{createTokenizer, deleteTokenizer, runTokenizer};
    if (api->xCreateTokenizer(api, tokenizerName, nullptr, &tokenizer, nullptr) != SQLITE_OK)
        throw std::runtime_error("the search tokenizer could not be registered");
}

} // namespace trovane::searchtext
