#pragma once
// How text becomes searchable words: the one tokenizer that the index, the typed query and the
// highlighting share, so that what is highlighted is what was found.
//
// Text is read as UTF-8 (bytes that are not valid UTF-8 are separators). It falls into segments:
//   - a word: a run of letters, numbers and combining marks; an apostrophe (' or ’) between two
//     such characters stays inside the word ("it's", "O’Brien"). Its one token is the run folded:
//     lower-cased (simple Unicode case folding), diacritics removed (the canonical decomposition
//     without its non-spacing marks), apostrophes dropped, so "It’s" gives "its".
//   - a run of a script written without spaces (Han, Hiragana, Katakana, Thai, Lao, Khmer,
//     Myanmar): its tokens are every pair of neighbouring characters in order ("東京都" gives
//     "東京", "京都"), followed, when the text is indexed, by its last character alone, so that
//     every character begins a token and any substring of two characters or more is a phrase of
//     consecutive tokens. A run of one character is one token.
//   - an emoji or symbol (a character of a Symbol category or Extended_Pictographic, with its
//     modifiers, joined sequences, tags and marks): one token, its text without the variation
//     selectors U+FE0E and U+FE0F, so "❤" and "❤️" are the same token.
// Everything else (blanks, punctuation, controls, format characters) separates segments and is
// never a token. A token's place is the byte range of what it stands for in the text: a pair
// covers both its characters. Pure; any thread.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trovane::searchtext {

enum class SegmentKind { word, spaceless, symbol };

// `text` is the folded token; [start, end) its bytes in the UTF-8 given.
using TokenSink = std::function<void(std::string_view text, std::size_t start, std::size_t end)>;

// Every token of `utf8` in order. `indexing`: the text is stored (a run without spaces ends with
// its last character alone); otherwise it is a query (pairs only, unless the run has one character).
void tokenize(std::string_view utf8, bool indexing, const TokenSink& sink);

// Every segment of `utf8` in order: its kind and byte range.
void segments(std::string_view utf8,
              const std::function<void(SegmentKind kind, std::size_t start, std::size_t end)>& sink);

// The distinct terms of typed text, at most `maxTerms` of them, in the order typed: each segment
// that gives at least one token, as typed; a term whose tokens equal an earlier one's is left out.
// `dropped` counts the distinct terms beyond `maxTerms`.
struct Terms
{
    QStringList terms;
    int dropped = 0;
};
Terms terms(QStringView typed, int maxTerms);

// The byte ranges of `utf8` where the terms occur as the index matches them: a term's tokens on
// consecutive tokens of the text, the last one as a prefix (the query searches for "term*"), so a
// match covers whole tokens, never a letter split off a word. Ranges that overlap or touch are
// merged; in text order. Linear in the text's length times the number of terms.
std::vector<std::pair<std::size_t, std::size_t>> matchedRanges(std::string_view utf8, const QStringList& terms);

// A snippet of `utf8` of at most `tokens` tokens beginning shortly before the first match, with
// U+0002 and U+0003 around each matched range and "…" where text is cut; the text is read only up
// to the end of that window, so its cost does not grow with what follows. Without a match: the
// first `tokens` tokens.
QString windowSnippet(std::string_view utf8, const QStringList& terms, int tokens);

// The name the index's full-text table knows the tokenizer by, and its registration on a
// connection (`db` is an sqlite3*); throws std::runtime_error when FTS5 is missing.
inline constexpr const char* tokenizerName = "trovane";
void registerTokenizer(void* db);

} // namespace trovane::searchtext
