/*
 * Unicode helpers over Qt strings and raw UTF-8, built on ICU for character properties, grapheme
 * breaking and case mapping. Character tests look only at a character's first scalar.
 * forEachCharacter walks grapheme clusters with one cached break iterator per thread, and clones
 * it when a walk is nested inside another. The trimming functions strip Unicode white space from
 * both ends; the UTF-8 version returns a view into its input rather than a copy. utf16Length
 * validates UTF-8 strictly and counts UTF-16 units, which the typedstream reader compares against
 * its run lengths.
 */
#include "unicodetext.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <QScopeGuard>
#include <QStringDecoder>

#include <cstring>
#include <memory>

namespace trovane::unicode {

namespace {

// Decodes a valid surrogate pair as one scalar, so "😀" (D83D DE00) gives U+1F600. An unpaired
// surrogate comes back as its own unit value, and an empty view gives 0.
char32_t firstScalar(QStringView text)
{
    if (text.isEmpty())
        return 0;
    if (text.size() > 1 && text[0].isHighSurrogate() && text[1].isLowSurrogate())
        return QChar::surrogateToUcs4(text[0], text[1]);
    return text[0].unicode();
}

icu::UnicodeString aliasOf(QStringView text)
{
    // A read-only alias: no copy of the characters.
    return icu::UnicodeString(false, reinterpret_cast<const char16_t*>(text.utf16()),
                              static_cast<int32_t>(text.size()));
}

// Built lazily with the root locale on the first call in each thread, then reused for every later
// walk in that thread.
icu::BreakIterator& characterBreaks()
{
    // One iterator per thread: creating one costs far more than using it.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(it) : nullptr;
    }();
    return *iterator;
}

} // namespace

// Calls fn once for each extended grapheme cluster, in order. For example, "e" + U+0301 + "x"
// yields "é" (two units) and then "x".
void forEachCharacter(QStringView text, const std::function<void(QStringView)>& fn)
{
    if (text.isEmpty())
        return;
    // The shared iterator serves the outermost walk; a walk started from inside `fn` gets its own.
    thread_local int depth = 0;
    std::unique_ptr<icu::BreakIterator> own;
    // A depth above zero means fn of an outer walk on this thread is running. Resetting the shared
    // iterator's text here would lose the outer loop's position.
    if (depth > 0)
        own.reset(characterBreaks().clone());
    icu::BreakIterator& breaks = own ? *own : characterBreaks();
    ++depth;
    const auto leave = qScopeGuard([&] {
        --depth;
        // The iterator keeps a pointer to the alias; leave it on something that outlives this call.
        breaks.setText(icu::UnicodeString());
    });
    icu::UnicodeString alias = aliasOf(text);
    breaks.setText(alias);
    // Break offsets are UTF-16 indices into the alias, so they line up with the QStringView passed
    // to mid.
    int32_t start = breaks.first();
    for (int32_t end = breaks.next(); end != icu::BreakIterator::DONE; start = end, end = breaks.next())
        fn(text.mid(start, end - start));
}

bool isLetter(QStringView character)
{
    // Only the first scalar counts: "a" + U+0301 is a letter. An empty view tests scalar 0, which
    // is not alphabetic.
    return u_hasBinaryProperty(static_cast<UChar32>(firstScalar(character)), UCHAR_ALPHABETIC);
}

bool isNumber(QStringView character)
{
    return u_getIntPropertyValue(static_cast<UChar32>(firstScalar(character)), UCHAR_NUMERIC_TYPE) !=
           U_NT_NONE;
}

QString trimmed(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto scalarAt = [&](qsizetype i, qsizetype& width) {
        if (i + 1 < text.size() && text[i].isHighSurrogate() && text[i + 1].isLowSurrogate()) {
            width = 2;
            return static_cast<UChar32>(QChar::surrogateToUcs4(text[i], text[i + 1]));
        }
        width = 1;
        return static_cast<UChar32>(text[i].unicode());
    };
    // The forward scan decodes surrogate pairs so that a supplementary scalar is stepped over
    // whole.
    while (begin < end) {
        qsizetype width = 1;
        if (!u_isUWhiteSpace(scalarAt(begin, width)))
            break;
        begin += width;
    }
    while (end > begin) {
        // White space is all in the BMP, so one unit back is a whole scalar when it is white space.
        if (!u_isUWhiteSpace(text[end - 1].unicode()) || text[end - 1].isSurrogate())
            break;
        --end;
    }
    return text.mid(begin, end - begin).toString();
}

std::string_view trimmedUtf8(std::string_view utf8)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    int32_t begin = 0;
    int32_t end = length;
    // U8_NEXT yields a negative scalar for an ill-formed sequence. That is not white space, so
    // trimming stops there.
    while (begin < end) {
        int32_t next = begin;
        UChar32 scalar;
        U8_NEXT(bytes, next, end, scalar);
        if (!u_isUWhiteSpace(scalar))
            break;
        begin = next;
    }
    while (end > begin) {
        int32_t previous = end;
        UChar32 scalar;
        // U8_PREV steps back one scalar from end and never moves before begin, so the two scans
        // cannot cross.
        U8_PREV(bytes, begin, previous, scalar);
        if (!u_isUWhiteSpace(scalar))
            break;
        end = previous;
    }
    return utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// Returns nullopt for truncated, overlong, surrogate or above-U+10FFFF sequences. Otherwise it
// counts 1 unit for each 1–3 byte sequence and 2 for each 4-byte one: "é😀" (C3 A9 F0 9F 98 80)
// gives 1 + 2 = 3.
std::optional<std::uint64_t> utf16Length(std::string_view utf8)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const std::uint8_t* const end = p + utf8.size();
    std::uint64_t count = 0;
    while (p < end) {
        // When eight bytes all lack the high bit they are all ASCII and count 8 at once. memcpy
        // avoids an unaligned load.
        if (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                p += 8;
                count += 8;
                continue;
            }
        }
        const std::uint8_t b = *p;
        if (b < 0x80) {
            ++p;
            ++count;
            continue;
        }
        const auto cont = [](std::uint8_t c) { return (c & 0xC0) == 0x80; };
        const std::ptrdiff_t left = end - p;
        if (b >= 0xC2 && b <= 0xDF) {
            if (left < 2 || !cont(p[1]))
                return std::nullopt;
            p += 2;
            count += 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            if (left < 3 || !cont(p[1]) || !cont(p[2]))
                return std::nullopt;
            // After E0, a second byte below A0 would encode a scalar under U+0800. After ED, one
            // above 9F would encode U+D800..DFFF.
            if ((b == 0xE0 && p[1] < 0xA0) || (b == 0xED && p[1] > 0x9F)) // overlong / surrogate
                return std::nullopt;
            p += 3;
            count += 1;
        } else if (b >= 0xF0 && b <= 0xF4) {
            if (left < 4 || !cont(p[1]) || !cont(p[2]) || !cont(p[3]))
                return std::nullopt;
            if ((b == 0xF0 && p[1] < 0x90) || (b == 0xF4 && p[1] > 0x8F)) // overlong / above U+10FFFF
                return std::nullopt;
            p += 4;
            count += 2;
        } else {
            return std::nullopt; // stray continuation byte, C0/C1 overlong lead, or F5..FF
        }
    }
    return count;
}

// Removes at most one leading byte-order mark; a second one stays.
std::string_view withoutInitialBom(std::string_view utf8)
{
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    return utf8.starts_with(bom) ? utf8.substr(bom.size()) : utf8;
}

// With ConvertInitialBom, a leading EF BB BF becomes U+FEFF in the result instead of being
// dropped.
QString fromUtf8KeepingBom(std::string_view utf8)
{
    // Stateless: a sequence cut short at the end is bad, not held back for more input.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    return decoder.decode(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

QString lowercased(QStringView text)
{
    // A real copy, not an alias, because toLower rewrites the buffer. The result may change
    // length: U+0130 lowercases to "i" + U+0307, two units.
    icu::UnicodeString copy(reinterpret_cast<const char16_t*>(text.utf16()),
                            static_cast<int32_t>(text.size()));
    copy.toLower(icu::Locale::getRoot());
    return QString(reinterpret_cast<const QChar*>(copy.getBuffer()), copy.length());
}

} // namespace trovane::unicode
