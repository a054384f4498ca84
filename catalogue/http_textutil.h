// Building blocks of the address and HTML text routines (http_text.cpp, htmldoc.cpp); not
// part of the module's interface.
//
// Searches that ignore case work on a copy folded byte by byte, where only the Latin letters
// A to Z change, so a position found in the copy is the same position in the text and the
// copy of a joined or cut text is the joined or cut copy.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace httptext {

constexpr std::size_t npos = std::string::npos;

constexpr char Fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

std::string Lower(std::string_view s);
void AppendLower(std::string& to, std::string_view s);

// Whether `s` begins with `lowPrefix` (given in lower case), ignoring case.
bool StartsWithCI(std::string_view s, std::string_view lowPrefix);

// First occurrence of `lowNeedle` (lower case) in `s` at or after `from`, ignoring case,
// without a folded copy of `s`.
std::size_t FindCI(std::string_view s, std::string_view lowNeedle, std::size_t from = 0);

// Length of the scheme "http://" (7) or "https://" (8) standing at `pos` of the folded text,
// 0 when neither stands there.
std::size_t SchemeLenAt(std::string_view low, std::size_t pos);
// First "http://" or "https://" in the folded text at or after `from`; its length in `len`.
std::size_t FindScheme(std::string_view low, std::size_t from, std::size_t& len);
// `s` without a leading "http://" or "https://" (any case); `https` tells which one it was.
std::string_view StripScheme(std::string_view s, bool* https = nullptr);

// Replaces every occurrence of `lowPat` in one pass from left to right (replacements are not
// searched again), keeping the folded copy `low` in step with `s`.
void ReplaceAllCI(std::string& s, std::string& low, std::string_view lowPat, std::string_view rep);

// The first occurrence of `lowPat` in the text out + (the rest of `low` from `r`), where `out`
// itself holds no occurrence: it either spans the seam or lies in the rest. The result is a
// position in that joined text (below out.size() when it starts in `out`), or npos.
std::size_t FindAcrossSeam(std::string_view out, std::string_view low, std::size_t r,
                           std::string_view lowPat);

// Every run of spaces made one space.
std::string CollapseSpaces(std::string_view s);
void AppendCollapsed(std::string& to, std::string_view s);

bool IsBlankText(std::string_view s);

// The file name part of a path or address: the text after the last "/".
std::string_view FileNamePart(std::string_view path);
// The length of the character at `i`: 2 for a double-byte GBK character (a lead byte with a
// byte after it), else 1.
std::size_t CharLength(std::string_view s, std::size_t i);

// The extension of a name: from its last "." on, empty when there is no "." or a "/", "\\" or
// ":" comes after it (the trail byte of a double-byte character is none of them).
std::string_view FileExt(std::string_view name);

// The lines of a text file: lines end at LF, CR LF or a lone CR; a last line without an end
// counts.
std::vector<std::string> SplitLines(std::string_view bytes);

// The whole file; false when it cannot be opened. A read error throws std::runtime_error.
bool ReadFileBytes(const std::string& fileName, std::string& out);
// Replaces `fileName` whole with `bytes` (atomicfile::WriteFile); throws std::runtime_error
// when that fails.
void WriteFileReplacing(const std::string& fileName, std::string_view bytes);

// Line end of the text files the routines write.
inline constexpr std::string_view kLineEnd = "\r\n";

} // namespace httptext
