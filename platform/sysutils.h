// Byte-string helpers for text held as GBK bytes: trimming, GBK-aware case folding,
// decimal conversions. Nothing here allocates beyond its result.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sysutils {

// Whether the byte is a space or control character (code 32 or less).
constexpr bool IsBlank(unsigned char c) { return c <= 32; }

// Removes leading and trailing bytes whose code is 32 or less.
std::string_view TrimView(std::string_view s);
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

// Whether the byte starts a double-byte GBK character (when a trail byte follows).
constexpr bool IsGbkLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// Latin letters folded to lower case; the two bytes of a GBK double-byte character are kept
// as they are, so a trail byte that happens to be a Latin letter is never folded.
std::string LowerCase(std::string_view s);
std::string UpperCase(std::string_view s);
// LowerCase into a buffer the caller reuses.
void LowerCaseInto(std::string& out, std::string_view s);

// Case-insensitive comparison of Latin letters, GBK aware (see LowerCase).
bool SameText(std::string_view a, std::string_view b);

// Position of the first byte `c` at or after `from`, passing over GBK double-byte characters
// (whose trail byte may be "[", "]", "\\" or a letter), or npos. `c` must be an ASCII byte.
std::size_t FindGbk(std::string_view s, char c, std::size_t from = 0);

// Decimal conversions in the manner of the settings files: optional sign, digits, nothing else.
bool TryStrToInt(std::string_view s, std::int64_t& out);
int StrToIntDef(std::string_view s, int def);
std::string IntToStr(std::int64_t v);

// The length of the longest start of `s` of at most `max` bytes that ends between characters:
// a GBK double-byte character is kept whole or left out.
constexpr std::size_t GbkFit(std::string_view s, std::size_t max) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t step = IsGbkLead(static_cast<unsigned char>(s[i])) && i + 1 < s.size() ? 2 : 1;
        if (i + step > max) break;
        i += step;
    }
    return i;
}

// Cuts a byte string to at most `max` bytes, never through a double-byte character.
constexpr std::string_view Cut(std::string_view s, std::size_t max) {
    return s.substr(0, GbkFit(s, max));
}

} // namespace sysutils
