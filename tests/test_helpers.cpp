// Registry, padding, version, file-name, connection, page-extension and plotting helpers.
#include "catalogue/WinReg.h"
#include "catalogue/http.h"
#include "catalogue/myGraph.h"
#include "catalogue/winfile.h"
#include "platform/codec.h"
#include "platform/netstate.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>

// ZeroPad left-fills a number with zeros up to the width, and PadLeft right-aligns text with
// blanks. Neither one shortens its input: 1234 at width 3 keeps all four digits, and "abcdef" at
// width 4 comes back whole. Zero at width 0 still gives the single digit "0".
TEST(Padding, ZeroPadAndPadLeft) {
    EXPECT_EQ(ZeroPad(7, 3), "007");
    EXPECT_EQ(ZeroPad(1234, 3), "1234");
    EXPECT_EQ(ZeroPad(0, 0), "0");
    EXPECT_EQ(PadLeft(" ab ", 4), "  ab");
    EXPECT_EQ(PadLeft("abcdef", 4), "abcdef");
    EXPECT_EQ(PadLeft("", 2), "  ");
}

TEST(Registry, OpenAndReadStrings) {
    testutil::TempDir dir;
    const std::string store = dir.file("registry.ini");
    // QOLBY_REGISTRY points the registry store at a file in the temporary folder, so every key
    // below is read from and written to that file. The variable is unset at the end.
    setenv("QOLBY_REGISTRY", store.c_str(), 1);

    HKEY key;
    // Opening a key that does not exist, with creation off, fails. ReadRegString on the handle
    // left by that failed open then gives back the default.
    EXPECT_FALSE(OpenRegKey(HKEY_CURRENT_USER, "Software\\Missing", key, false));
    EXPECT_EQ(ReadRegString(key, "x", "def"), "def");

    // Creation on makes the key, and the values are written through regstore under the same root
    // and path.
    ASSERT_TRUE(OpenRegKey(HKEY_CURRENT_USER, "Software\\Suite\\Plugins", key, true));
    ASSERT_TRUE(regstore::WriteValue(HKEY_CURRENT_USER, "Software\\Suite\\Plugins", "Folder", "/opt/plug"));
    ASSERT_TRUE(regstore::WriteValue(HKEY_CURRENT_USER, "Software\\Suite\\Plugins", "", "default value"));
    // The value holds a NUL byte in its middle. Reading it back at 44 stops at that byte and gives
    // "ab".
    ASSERT_TRUE(regstore::WriteValue(HKEY_CURRENT_USER, "Software\\Suite\\Plugins", "Zero", std::string("ab\0cd", 5)));
    // The 257-character value reads back as the default at 45, while the 256-character one at 46
    // comes back whole: the read limit lies between those two lengths.
    ASSERT_TRUE(regstore::WriteValue(HKEY_CURRENT_USER, "Software\\Suite\\Plugins", "Long", std::string(257, 'x')));
    ASSERT_TRUE(regstore::WriteValue(HKEY_CURRENT_USER, "Software\\Suite\\Plugins", "Edge", std::string(256, 'y')));
    CloseRegKey(key);

    // The path is given in lower case and still opens the key written above, so the lookup ignores
    // case.
    ASSERT_TRUE(OpenRegKey(HKEY_CURRENT_USER, "software\\suite\\plugins", key, false));
    EXPECT_EQ(ReadRegString(key, "Folder", "def"), "/opt/plug");
    EXPECT_EQ(ReadRegString(key, "", "def"), "default value");
    EXPECT_EQ(ReadRegString(key, "Zero", "def"), "ab");
    EXPECT_EQ(ReadRegString(key, "Long", "def"), "def");
    EXPECT_EQ(ReadRegString(key, "Edge", "def"), std::string(256, 'y'));
    EXPECT_EQ(ReadRegString(key, "Absent", "def"), "def");
    CloseRegKey(key);
    // The same path under HKEY_LOCAL_MACHINE is not found: each root holds its own keys.
    EXPECT_FALSE(OpenRegKey(HKEY_LOCAL_MACHINE, "Software\\Suite\\Plugins", key, false));
    unsetenv("QOLBY_REGISTRY");
}

TEST(Files, VersionTextAndDirectories) {
    testutil::TempDir dir;
    const std::string plain = dir.file("plain.bin");
    testutil::WriteAll(plain, "not a program");
    EXPECT_EQ(GetFileVersionText(plain), "0.0.0.0");
    EXPECT_EQ(GetFileVersionText(dir.file("missing")), "0.0.0.0");
    EXPECT_TRUE(DirectoryExists(dir.folder()));
    EXPECT_FALSE(DirectoryExists(plain));
    EXPECT_FALSE(DirectoryExists(""));
    EXPECT_EQ(CleanFileName("  a=b-c\\d/e:f*g?h\"i<j>k|l%m_n.mp3 "), "abcdefghijklmn.mp3");
}

TEST(Files, CleanFileNameKeepsDoubleByteCharacters) {
    // Trail bytes "|" (東 96 7C, 億 83 7C), "_" (擾 94 5F) and "\\" (乗 81 5C).
    const std::string name = codec::Utf8ToGbk("東方衛視擾億乗.mp3");
    // The trail bytes listed above match characters that CleanFileName drops, yet the name comes
    // back unchanged. Each lead byte carries its trail byte through as one pair.
    EXPECT_EQ(CleanFileName(name), name);
    // ASCII '-', '_' and '|' that stand between the double-byte characters, and the outer blanks,
    // are still removed.
    EXPECT_EQ(CleanFileName(codec::Utf8ToGbk(" 東-方_|億.mp3 ")), codec::Utf8ToGbk("東方億.mp3"));
    EXPECT_EQ(CleanFileName("a\x81"), "a\x81"); // a lead byte at the end stands alone
}

// A name counts as a page only when its last path part ends in a page extension, in any case. A
// query, a fragment, an extension on a folder part, a bare host or an empty name all give false.
TEST(Web, IsPageExt) {
    struct Case {
        const char* name;
        bool page;
    } cases[] = {
        {"index.SHTML", true},  {"a/b.htm", true},       {"x.php3", true},        {"x.phtm", true},
        {"photo.jpg", false},   {"README", false},       {"http://h/dir.htm/file", false},
        {"http://h/list.asp?id=3", false},               {"http://h/a.php#top", false}, {"c:\\x.htm\\y", false},
        {"http://www.site.com", false},                  {"http://h/", false},    {"", false},
        // what the player hands to the browser and what to a media engine
        {"http://h/page.asp", true},                     {"mms://h/live.asp?id=1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsPageExt(c.name), c.page) << c.name;
}

TEST(Web, IsConnectedFollowsTheProbe) {
    netstate::SetConnectionProbe([] { return false; });
    EXPECT_FALSE(IsConnected());
    netstate::SetConnectionProbe([] { return true; });
    EXPECT_TRUE(IsConnected());
    // An empty probe is set last so that later tests find the probe in its default state.
    netstate::SetConnectionProbe({});
}

// The top value maps to row 0 and the bottom value to the height, 19. 25 in 0..100 is a quarter of
// the way up from the bottom and lands on row 15. An empty range (50..50) gives the bottom row.
TEST(Plot, GraphY) {
    EXPECT_EQ(GraphY(100, 0, 25, 19), 15);
    EXPECT_EQ(GraphY(50, 50, 10, 19), 19);
    EXPECT_EQ(GraphY(100, 0, 100, 19), 0);
    EXPECT_EQ(GraphY(0, 100, 75, 19), 15); // reversed range uses magnitudes
    // The span 1e308 - (-1e308) is beyond the range of a double. The expected result is the bottom
    // row.
    EXPECT_EQ(GraphY(1e308, -1e308, 0, 19), 19);
    EXPECT_EQ(GraphY(1, 0, 1e300, 19), 19); // out of int range
    // Taking bottom 0 as 1 gives the range 1..101. 26 then lies a quarter of the way up, the same
    // row 15 as the first case.
    EXPECT_EQ(GraphYNonZero(101, 0, 26, 19), 15);
    EXPECT_EQ(GraphYNonZero(1, 0, 1, 19), 19); // bottom 0 taken as 1: empty range
}
