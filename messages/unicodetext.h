#pragma once
// The few Unicode services the reader and the search need, from ICU, over whole characters
// (extended grapheme clusters) where a character is meant: a character is a letter when its first
// scalar is Alphabetic, a number when its first scalar has a numeric type; white space is the
// White_Space property; lower-casing is the full, locale-independent Unicode mapping.

#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace trovane::unicode {

// Calls `fn(character)` for each whole character of `text`, in order.
void forEachCharacter(QStringView text, const std::function<void(QStringView)>& fn);

bool isLetter(QStringView character);
bool isNumber(QStringView character);

// Removes white space and line breaks from both ends.
QString trimmed(QStringView text);
// The same over UTF-8 that utf16Length accepts, without copying: a view into `utf8`.
std::string_view trimmedUtf8(std::string_view utf8);

// The number of UTF-16 units `utf8` decodes to; absent unless it is strictly valid UTF-8 (no
// overlongs, no surrogates, nothing above U+10FFFF). Such bytes come back unchanged from a round
// trip through QString; others would not (QString replaces each bad sequence with U+FFFD).
std::optional<std::uint64_t> utf16Length(std::string_view utf8);

// `utf8` without one leading byte-order mark, which QString::fromUtf8 drops: every text the reader
// decodes starts after it.
std::string_view withoutInitialBom(std::string_view utf8);

// Decodes UTF-8 as QString::fromUtf8 does (each bad sequence U+FFFD) but keeps a leading
// byte-order mark, for bytes that withoutInitialBom has already handled.
QString fromUtf8KeepingBom(std::string_view utf8);
QString lowercased(QStringView text);

} // namespace trovane::unicode
