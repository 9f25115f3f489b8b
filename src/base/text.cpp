/*
 * Checks, measures, cuts and filters UTF-8 text with ICU. Validation and filtering walk the bytes
 * one code point at a time, while counting and cutting convert to UTF-16 and follow the grapheme
 * boundaries of a break iterator for the root locale, so results do not depend on the user's
 * language.
 */
#include "base/text.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace tessam {
namespace {

// Null when ICU cannot supply an iterator, which both callers handle. The iterator reads `text` in
// place, so the string must outlive it unchanged.
std::unique_ptr<icu::BreakIterator> graphemes(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) return nullptr;
    it->setText(text);
    return it;
}

}  // namespace

bool Text::isValidUtf8(ByteView bytes) {
    const auto* s = bytes.data();
    std::int32_t length = static_cast<std::int32_t>(bytes.size());
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return false;
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        // Moves `i` past the sequence even when it is ill-formed, and then sets `c` negative.
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::size_t Text::graphemeCount(std::string_view text) {
    if (text.empty()) return 0;
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    auto it = graphemes(unicode);
    // Counts code points instead, which never gives fewer than the clusters: "e" with a combining
    // accent is 2 here and 1 below.
    if (!it) return static_cast<std::size_t>(unicode.countChar32());
    std::size_t count = 0;
    // The first boundary is the start of the text, and each later one closes a cluster: "ab" has
    // boundaries 0, 1 and 2, so the count is 2.
    it->first();
    while (it->next() != icu::BreakIterator::DONE) ++count;
    return count;
}

std::string Text::prefixGraphemes(std::string_view text, std::size_t count) {
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    auto it = graphemes(unicode);
    std::string out;
    if (!it) {
        unicode.toUTF8String(out);
        return out;
    }
    // `end` is the last boundary reached, in UTF-16 units. A count of 0 leaves it at the start and
    // gives empty text; a count beyond the clusters leaves it at the end and gives all of it.
    std::int32_t end = it->first();
    for (std::size_t i = 0; i < count; ++i) {
        std::int32_t next = it->next();
        if (next == icu::BreakIterator::DONE) break;
        end = next;
    }
    unicode.tempSubString(0, end).toUTF8String(out);
    return out;
}

std::string Text::withoutControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    std::int32_t length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        std::int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            out += "\xEF\xBF\xBD";
            continue;
        }
        auto category = u_charType(c);
        // Line breaks and tabs are control characters and go too, as does the zero-width joiner,
        // so a joined emoji falls apart into its members.
        if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) continue;
        out.append(text.data() + start, static_cast<std::size_t>(i - start));
    }
    return out;
}

bool Text::isAsciiDigits(std::string_view text, std::size_t length) {
    if (text.size() != length) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace tessam
