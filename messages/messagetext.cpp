/*
 * Picks the words of a message from its stored text column or, failing that, from its archived
 * attributed body. resolve() decodes the UTF-8 view that resolveUtf8() chooses, so the loaded
 * transcript and the search index follow one rule and cannot disagree.
 */
#include "messagetext.h"

#include "typedstream.h"
#include "unicodetext.h"

#include <span>

namespace trovane {

std::optional<QString> MessageText::resolve(const std::optional<QString>& text,
                                            std::optional<std::string_view> attributedBody)
{
    // A present, non-empty text is returned untouched, with no trimming. A present but empty text
    // falls through to the body.
    if (text && !text->isEmpty())
        return text;
    // Text has already been ruled out here, so only the body can supply the words.
    const std::optional<std::string_view> utf8 = resolveUtf8(std::nullopt, attributedBody);
    if (!utf8)
        return std::nullopt;
    return unicode::fromUtf8KeepingBom(*utf8); // resolveUtf8 has dropped the one QString drops
}

std::optional<std::string_view> MessageText::resolveUtf8(std::optional<std::string_view> text,
                                                         std::optional<std::string_view> attributedBody)
{
    if (text) {
        // A column holding nothing but a byte-order mark counts as empty and falls back to the
        // body, as its decoded form is empty in resolve().
        const std::string_view characters = unicode::withoutInitialBom(*text);
        if (!characters.empty())
            return characters;
    }
    if (!attributedBody || attributedBody->empty())
        return std::nullopt;

    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(attributedBody->data()),
                                              attributedBody->size());
    // Strictly valid UTF-8, or absent.
    std::optional<std::string_view> utf8 = typedstream::rootStringUtf8(bytes);
    if (!utf8 || utf8->empty())
        return std::nullopt;

    // Placeholders (U+FFFC) first, then white space: a placeholder behind a blank at an end stays.
    constexpr std::string_view placeholder = "\xEF\xBF\xBC";
    std::string_view view = unicode::withoutInitialBom(*utf8);
    while (view.starts_with(placeholder))
        view.remove_prefix(placeholder.size());
    while (view.ends_with(placeholder))
        view.remove_suffix(placeholder.size());
    return unicode::trimmedUtf8(view);
}

} // namespace trovane
