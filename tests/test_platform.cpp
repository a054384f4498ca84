// Byte-string helpers and the GBK codec.
#include "platform/codec.h"
#include "platform/sysutils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

// Two GBK characters with the same lead byte whose trail bytes are "A" and "a".
const std::string kGbkTrailUpperA = "\x81\x41";
const std::string kGbkTrailLowerA = "\x81\x61";

TEST(SysUtils, TrimRemovesBytesUpTo32) {
    EXPECT_EQ(sysutils::Trim(std::string("\t \x01 ab c\r\n\x20", 10)), "ab c");
    EXPECT_EQ(sysutils::Trim(" \x1f "), "");
    EXPECT_EQ(sysutils::TrimLeft("  a "), "a ");
    EXPECT_EQ(sysutils::TrimRight("  a "), "  a");
    // Bytes of double-byte characters are above 32 and stay.
    EXPECT_EQ(sysutils::Trim(" \xD6\xD0 "), "\xD6\xD0");
}

TEST(SysUtils, CaseFoldingPassesOverDoubleByteCharacters) {
    EXPECT_EQ(sysutils::LowerCase("AbC" + kGbkTrailUpperA + "Z"), "abc" + kGbkTrailUpperA + "z");
    EXPECT_EQ(sysutils::UpperCase("abc" + kGbkTrailLowerA + "z"), "ABC" + kGbkTrailLowerA + "Z");
    // A lead byte at the very end has no trail byte to protect.
    EXPECT_EQ(sysutils::LowerCase("A\x81"), "a\x81");

    struct Case {
        std::string a, b;
        bool same;
    };
    const Case cases[] = {
        {"Channel", "cHANNEL", true},
        {"channel", "channels", false},
        {kGbkTrailUpperA, kGbkTrailLowerA, false},
        {"x" + kGbkTrailUpperA + "Y", "X" + kGbkTrailUpperA + "y", true},
        {"\xD6\xD0"
         "ABC",
         "\xD6\xD0"
         "abc",
         true},
        {"", "", true},
        {"[", "{", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sysutils::SameText(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(sysutils::SameText(c.b, c.a), c.same) << c.b << " / " << c.a;
    }
}

TEST(SysUtils, FindGbkSkipsTrailBytes) {
    // "\x81\x5D" is a double-byte character whose trail byte is "]".
    EXPECT_EQ(sysutils::FindGbk("a\x81]b]", ']'), 4u);
    EXPECT_EQ(sysutils::FindGbk("\x81]", ']'), std::string_view::npos);
    EXPECT_EQ(sysutils::FindGbk("a]b]", ']', 2), 3u);
}

TEST(SysUtils, DecimalConversions) {
    struct Case {
        const char* text;
        bool ok;
        std::int64_t value;
    };
    const Case cases[] = {
        {"0", true, 0},
        {"+17", true, 17},
        {"-8421504", true, -8421504},
        {"9223372036854775807", true, std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", true, std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"0x10", false, 0},
        {"$10", false, 0},
        {"1.5", false, 0},
    };
    for (const Case& c : cases) {
        std::int64_t v = 12345;
        EXPECT_EQ(sysutils::TryStrToInt(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 12345) << c.text; // untouched on failure
    }
    EXPECT_EQ(sysutils::StrToIntDef("2147483647", 7), 2147483647);
    EXPECT_EQ(sysutils::StrToIntDef("2147483648", 7), 7);
    EXPECT_EQ(sysutils::StrToIntDef("abc", -1), -1);
    EXPECT_EQ(sysutils::IntToStr(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(sysutils::IntToStr(8421504), "8421504");
}

TEST(Codec, RoundTrips) {
    struct Case {
        const char* utf8;
        std::string gbk;
    };
    const Case cases[] = {
        {"plain ascii", "plain ascii"},
        {"中文 AB", "\xD6\xD0\xCE\xC4 AB"},
        {"丄乤", kGbkTrailUpperA + kGbkTrailLowerA},
        {"café", "caf\xA8\xA6"},
        {"€", "\x80"},                        // the Windows code page's single-byte euro
        {"😀", "\x94\x39\xFC\x36"},            // outside GBK: its four-byte GB18030 form
        {"\xE1\x84\x80", "\x81\x33\x9D\x36"}, // U+1100, in the basic plane but not in GBK
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(codec::Utf8ToGbk(c.utf8), c.gbk) << c.utf8;
        EXPECT_EQ(codec::GbkToUtf8(c.gbk), c.utf8) << c.utf8;
    }
}

TEST(Codec, InvalidInput) {
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_EQ(codec::GbkToUtf8("a\xFF"
                               "b"),
              "a" + fffd + "b");
    EXPECT_EQ(codec::GbkToUtf8("\xD6\xD0\xD6"), "中" + fffd); // cut-off double-byte character
    EXPECT_EQ(codec::GbkToUtf8("\x81 x"), fffd + " x");       // lead byte without a trail byte
    EXPECT_EQ(codec::GbkToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));

    EXPECT_EQ(codec::Utf8ToGbk("a\xC3"
                               "b"),
              "a?b");
    EXPECT_EQ(codec::Utf8ToGbk("\xE4\xB8"), "?");           // one cut-off sequence, one "?"
    EXPECT_EQ(codec::Utf8ToGbk("\xC0\xAF"), "??");          // overlong form
    EXPECT_EQ(codec::Utf8ToGbk("x\xED\xA0\x80y"), "x???y"); // surrogate
    EXPECT_EQ(codec::Utf8ToGbk("\xE4\xB8\xAD\xFF\xE6\x96\x87"), "\xD6\xD0?\xCE\xC4");

    EXPECT_TRUE(codec::IsValidUtf8("中文 ok"));
    EXPECT_FALSE(codec::IsValidUtf8("\xD6\xD0"));
}

TEST(Codec, LongTextIsConvertedWhole) {
    std::string utf8;
    for (int i = 0; i < 20000; ++i)
        utf8 += (i % 7 == 0) ? "😀" : (i % 3 == 0 ? "a" : "中");
    const std::string gbk = codec::Utf8ToGbk(utf8);
    EXPECT_EQ(codec::GbkToUtf8(gbk), utf8);
}

TEST(Codec, CharsetLabels) {
    for (const char* gb : {"gb2312", "GBK", " GB18030 ", "x-gbk", "cp936"})
        EXPECT_TRUE(codec::IsGbFamily(gb)) << gb;
    for (const char* other : {"", "utf-8", "big5", "gb", "gbk2"})
        EXPECT_FALSE(codec::IsGbFamily(other)) << other;

    struct Case {
        std::string bytes;
        const char* charset;
        std::string gbk;
    };
    const Case cases[] = {
        {"中文", "utf-8", "\xD6\xD0\xCE\xC4"},
        {"中文", "\"UTF8\"", "\xD6\xD0\xCE\xC4"},
        {"\xA4\xA4\xA4\xE5", "Big5", "\xD6\xD0\xCE\xC4"},
        {"caf\xE9", "iso-8859-1", "caf\xA8\xA6"},
        {"\x80", "latin1", "\x80"}, // read as windows-1252, as browsers do: the euro sign
        {"\xD6\xD0", "gb2312", "\xD6\xD0"},
        {"\xD6\xD0", "", "\xD6\xD0"},
        {"\xD6\xD0", "x-no-such-charset", "\xD6\xD0"},
        {"\xD6\xD0", "utf-8//IGNORE", "\xD6\xD0"}, // not a plain label: left alone
        {"a\x81z", "windows-1252", "a?z"},         // a byte the source set leaves undefined
    };
    for (const Case& c : cases)
        EXPECT_EQ(codec::ToGbk(c.bytes, c.charset), c.gbk) << c.charset;
}

} // namespace
