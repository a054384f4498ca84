// The one place where text crosses between GBK bytes and Unicode: the user interface, file
// names and web pages. GBK is read and written with GB18030 as the fallback for characters
// outside GBK, so no character is lost on the way to the screen and back.
#pragma once

#include <string>
#include <string_view>

namespace codec {

// GBK (GB18030 superset accepted) bytes to UTF-8. Undecodable bytes become U+FFFD.
std::string GbkToUtf8(std::string_view gbk);

// UTF-8 to GBK bytes; characters outside GBK are written in their GB18030 form.
// Invalid UTF-8 sequences become "?".
std::string Utf8ToGbk(std::string_view utf8);

// Whether the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool IsValidUtf8(std::string_view bytes);

// How a file or folder name kept as bytes is written for the user, in UTF-8: as it is when the
// bytes are UTF-8, else as GBK when they are GBK (names from old discs and archives), else with
// every byte that is no part of a UTF-8 character written as \xNN (so no two names look alike).
std::string FileNameToUtf8(std::string_view bytes);

// Whether a character-set label names a member of the GB family (gb2312, gbk, gb18030,
// cp936, x-gbk, ... compared without regard to case).
bool IsGbFamily(std::string_view charset);

// Whether the bytes are valid text in the named character set: every byte sequence is
// defined there, except that the last character may be cut short (a body that broke off).
// GB-family labels are checked as GB18030 (with the lone byte 0x80, the euro sign of the
// Windows code page); an unknown label gives true.
bool Decodes(std::string_view bytes, std::string_view charset);

// Bytes in the named character set converted to GBK; GB-family and empty labels are
// returned unchanged, an unknown label too.
std::string ToGbk(std::string_view bytes, std::string_view charset);

} // namespace codec
