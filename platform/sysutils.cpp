/*
 * Implements the byte-string helpers for GBK text: trimming by byte code, Latin case folding and
 * comparison that step over double-byte characters, a GBK-aware byte search, and decimal
 * conversions that reject overflow instead of wrapping.
 */
#include "platform/sysutils.h"

#include <charconv>
#include <limits>

namespace sysutils {

std::string_view TrimView(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlank(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && IsBlank(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

std::string Trim(std::string_view s) {
    return std::string(TrimView(s));
}

std::string TrimLeft(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size() && IsBlank(static_cast<unsigned char>(s[b])))
        ++b;
    return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
    std::size_t e = s.size();
    while (e > 0 && IsBlank(static_cast<unsigned char>(s[e - 1])))
        --e;
    return std::string(s.substr(0, e));
}

namespace {

constexpr unsigned char FoldLower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}
constexpr unsigned char FoldUpper(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
}

// Shared by LowerCase, UpperCase and LowerCaseInto; a lead byte with a following byte skips both,
// while a lone final lead byte is passed to Fold, which leaves it unchanged because it is no Latin
// letter.
template <unsigned char (*Fold)(unsigned char)> void FoldCaseInto(std::string& out, std::string_view s) {
    out.assign(s);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        if (IsGbkLead(c) && i + 1 < out.size()) {
            ++i; // the trail byte stays as it is
            continue;
        }
        out[i] = static_cast<char>(Fold(c));
    }
}

template <unsigned char (*Fold)(unsigned char)> std::string FoldCase(std::string_view s) {
    std::string out;
    FoldCaseInto<Fold>(out, s);
    return out;
}

} // namespace

std::string LowerCase(std::string_view s) {
    return FoldCase<FoldLower>(s);
}
std::string UpperCase(std::string_view s) {
    return FoldCase<FoldUpper>(s);
}
void LowerCaseInto(std::string& out, std::string_view s) {
    FoldCaseInto<FoldLower>(out, s);
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        // The sizes were checked equal first, so reading a[i + 1] and b[i + 1] stays in range for
        // both strings.
        if (IsGbkLead(ca) && i + 1 < a.size()) {
            // A double-byte character matches only itself, byte for byte.
            if (ca != cb || a[i + 1] != b[i + 1]) return false;
            ++i;
            continue;
        }
        if (FoldLower(ca) != FoldLower(cb)) return false;
    }
    return true;
}

std::size_t FindGbk(std::string_view s, char c, std::size_t from) {
    for (std::size_t i = from; i < s.size(); ++i) {
        // The match is tested before the lead check, and because c is ASCII it never equals a lead
        // byte; the trail byte after a lead is passed over, so a "\\" trail byte is not found.
        if (s[i] == c) return i;
        if (IsGbkLead(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) ++i;
    }
    return std::string_view::npos;
}

bool TryStrToInt(std::string_view s, std::int64_t& out) {
    if (s.empty()) return false;
    bool negative = false;
    std::size_t i = 0;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        i = 1;
    }
    if (i == s.size()) return false;
    // Accumulate as a negative number so that INT64_MIN is reachable.
    std::int64_t v = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c < '0' || c > '9') return false;
        const int d = c - '0';
        // With kMin / 10 = -922337203685477580 and kMin % 10 = -8, the next step is refused when v
        // is below that or equal to it with a digit above 8; "-9223372036854775808" gives
        // INT64_MIN, while the same digits without "-" reach kMin and are refused below.
        if (v < kMin / 10 || (v == kMin / 10 && d > -(kMin % 10))) return false;
        v = v * 10 - d;
    }
    if (!negative) {
        if (v == kMin) return false;
        v = -v;
    }
    out = v;
    return true;
}

int StrToIntDef(std::string_view s, int def) {
    std::int64_t v = 0;
    if (!TryStrToInt(s, v)) return def;
    // Values that parse but lie outside int, such as "3000000000", give def rather than a
    // truncated number.
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return def;
    return static_cast<int>(v);
}

std::string IntToStr(std::int64_t v) {
    // 24 bytes hold the 20 characters of INT64_MIN, so to_chars never runs short.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

} // namespace sysutils
