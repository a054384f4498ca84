// The profile-file module and the key store built on it.
#include "platform/inifile.h"
#include "platform/regstore.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testutil::ReadAll;
using testutil::TempDir;
using testutil::WriteAll;

// A profile file with a comment line, a blank-padded key and value, a quoted value, a lone quote,
// a value that is no integer, a negative integer, a blank line closing the first section and a key
// given twice in the second. WritesKeepEverythingElse builds its expected text by editing this
// string, so any change here must keep the searched pieces ("visible=1", "neg=-3\n",
// "name=menSkin6\n") present and unique.
const std::string kSample = "; settings\n"
                            "[Channel]\n"
                            "visible=1\n"
                            "  fontname = \xCB\xCE\xCC\xE5  \n" // GBK bytes, blank padded
                            "quoted=\"  spaced  \"\n"
                            "half=\"open\n"
                            "fontsize=abc\n"
                            "neg=-3\n"
                            "\n"
                            "[skinMenu]\n"
                            "name=menSkin6\n"
                            "visible=first\n"
                            "visible=second\n";

TEST(IniFile, ReadsWithProfileRules) {
    TempDir dir;
    WriteAll(dir.file("config.sys"), kSample);
    const TIniFile ini(dir.file("config.sys"));

    struct Case {
        const char* section;
        const char* key;
        std::string expected;
    };
    // Each case reads with the default "def", so a missing key or section shows as "def" and
    // cannot be mistaken for an empty value. The "; settings" case shows that a comment line is
    // never taken for a section header.
    const Case cases[] = {
        {"channel", "VISIBLE", "1"},                 // names without regard to case
        {"Channel", "fontname", "\xCB\xCE\xCC\xE5"}, // blanks around key and value trimmed
        {"Channel", "quoted", "  spaced  "},         // one pair of quotes stripped, inner blanks kept
        {"Channel", "half", "\"open"},               // a lone quote stays
        {"skinmenu", "visible", "first"},            // the first key of a name counts
        {"Channel", "missing", "def"},
        {"NoSection", "visible", "def"},
        {"; settings", "visible", "def"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "def"), c.expected) << c.key;

    // ReadInteger gives the default unless the whole text is an integer, so "abc" yields 10.
    EXPECT_EQ(ini.ReadInteger("Channel", "neg", 10), -3);
    EXPECT_EQ(ini.ReadInteger("Channel", "fontsize", 10), 10);
    EXPECT_EQ(ini.ReadInteger("Channel", "none", 10), 10);
    // ReadBool reads through the integer rules: "1" and "-3" are true, and "abc" returns whichever
    // default is passed.
    EXPECT_TRUE(ini.ReadBool("Channel", "visible", false));
    EXPECT_TRUE(ini.ReadBool("Channel", "neg", false));       // any non-zero integer
    EXPECT_FALSE(ini.ReadBool("Channel", "fontsize", false)); // not an integer: the default
    EXPECT_TRUE(ini.ReadBool("Channel", "fontsize", true));

    // Section names come back as spelled in the file and in file order; the comment and the blank
    // line add nothing.
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Channel", "skinMenu"}));
    // A key given twice is listed once, and ReadSectionValues keeps only its first value,
    // "visible=first".
    EXPECT_EQ(ini.ReadSection("SKINMENU"), (std::vector<std::string>{"name", "visible"}));
    EXPECT_EQ(ini.ReadSectionValues("skinMenu"),
              (std::vector<std::string>{"name=menSkin6", "visible=first"}));
    EXPECT_TRUE(ini.SectionExists("CHANNEL"));
    // Key names fold case, but a key is looked up only in the named section: "name" exists under
    // skinMenu, not under Channel.
    EXPECT_TRUE(ini.ValueExists("channel", "Half"));
    EXPECT_FALSE(ini.ValueExists("channel", "name"));
}

TEST(IniFile, MissingFileGivesDefaultsAndIsNotCreatedByReads) {
    TempDir dir;
    const std::string name = dir.file("none.ini");
    TIniFile ini(name);
    EXPECT_EQ(ini.ReadString("a", "b", "x"), "x");
    EXPECT_EQ(ini.ReadInteger("a", "b", 5), 5);
    EXPECT_TRUE(ini.ReadSections().empty());
    // Deleting from a file that does not exist reports success and leaves the file uncreated, as
    // the next check confirms.
    EXPECT_TRUE(ini.DeleteKey("a", "b"));
    EXPECT_TRUE(ini.EraseSection("a"));
    EXPECT_FALSE(std::filesystem::exists(name));

    // The first write creates the file: the header, then the keys in the order written, with "\n"
    // line ends and true written as "1".
    EXPECT_TRUE(ini.WriteBool("Channel", "buffer", true));
    EXPECT_TRUE(ini.WriteInteger("Channel", "backGround", 8421504));
    EXPECT_EQ(ReadAll(name), "[Channel]\nbuffer=1\nbackGround=8421504\n");
    EXPECT_EQ(ini.FileName(), name);
}

TEST(IniFile, WritesKeepEverythingElse) {
    TempDir dir;
    const std::string name = dir.file("config.sys");
    WriteAll(name, kSample);
    TIniFile ini(name);
    // The key line is replaced where it stands, and the key takes the spelling of this call; the
    // header keeps its own "Channel".
    EXPECT_TRUE(ini.WriteString("CHANNEL", "Visible", "0"));     // replaced in place, spelled as given
    // A new key goes right after the section's last key line, so the blank line still separates
    // the two sections.
    EXPECT_TRUE(ini.WriteString("channel", "skin", "/a/b.skn")); // appended before the blank line
    // A section that does not exist yet is appended at the end of the file.
    EXPECT_TRUE(ini.WriteString("lastVisited", "URL", "news.example/"));
    // Only the first matching line is removed; the two "visible" lines under skinMenu stay.
    EXPECT_TRUE(ini.DeleteKey("skinmenu", "NAME"));

    std::string expected = kSample;
    // The counts are the lengths of the replaced text: 9 for "visible=1", 14 for
    // "name=menSkin6\n"; find(...) + 7 points just past "neg=-3\n", where a zero-length replace
    // inserts the new line.
    expected.replace(expected.find("visible=1"), 9, "Visible=0");
    expected.replace(expected.find("neg=-3\n") + 7, 0, "skin=/a/b.skn\n");
    expected.replace(expected.find("name=menSkin6\n"), 14, "");
    expected += "[lastVisited]\nURL=news.example/\n";
    EXPECT_EQ(ReadAll(name), expected);
    // A fresh object reads the file itself, showing the write reached the disk and not only the
    // first object.
    EXPECT_EQ(TIniFile(name).ReadString("Channel", "skin", ""), "/a/b.skn");

    // The header goes with every line of its section, including the appended key and the blank
    // line; the comment line before the first section stays.
    EXPECT_TRUE(ini.EraseSection("channel"));
    EXPECT_EQ(ReadAll(name),
              "; settings\n[skinMenu]\nvisible=first\nvisible=second\n[lastVisited]\nURL=news.example/\n");
}

TEST(IniFile, KeepsCrLfLineEnds) {
    TempDir dir;
    const std::string name = dir.file("crlf.ini");
    WriteAll(name, "[a]\r\nx=1\r\n\r\n[b]\r\ny=2");
    TIniFile ini(name);
    EXPECT_EQ(ini.ReadString("a", "x", ""), "1");
    EXPECT_EQ(ini.ReadString("b", "y", ""), "2");
    EXPECT_TRUE(ini.WriteString("a", "z", "3"));
    // The inserted line takes the "\r\n" of its neighbours, and the unterminated last line "y=2"
    // gains one when the file is written back.
    EXPECT_EQ(ReadAll(name), "[a]\r\nx=1\r\nz=3\r\n\r\n[b]\r\ny=2\r\n");
}

TEST(IniFile, WrittenTextCannotMakeLines) {
    TempDir dir;
    const std::string name = dir.file("x.ini");
    TIniFile ini(name);
    // CR and LF bytes are dropped from the value, so "[evil]" stays inside one line and never
    // becomes a header.
    EXPECT_TRUE(ini.WriteString("s", "k", "a\r\n[evil]\r\nk=injected\nb"));
    EXPECT_EQ(ini.ReadString("s", "k", ""), "a[evil]k=injectedb");
    EXPECT_FALSE(ini.SectionExists("evil"));

    struct Refused {
        std::string section, key;
    };
    // Refused are section names holding "]", CR or LF, and key names holding "=" or a line break,
    // starting with "[" or ";", or made of blanks only.
    const Refused refused[] = {
        {"s]\n[t", "k"},
        {"s\r", "k"},
        {"s]", "k"},
        {"s", "k=v"},
        {"s", "k\nx"},
        {"s", "[t]"},
        {"s", ";c"},
        {"s", "  "},
        // The closing "]" would be the trail byte of the name's last character.
        {"\xf9\xff\xff\x89", "s"},
        {"a\x81", "k"},
    };
    // Each refused write returns false and leaves the file byte for byte as it was.
    const std::string before = ReadAll(name);
    for (const Refused& r : refused)
        EXPECT_FALSE(ini.WriteString(r.section, r.key, "v")) << r.section << "/" << r.key;
    EXPECT_EQ(ReadAll(name), before);

    // A GBK section name whose trail byte is "]" is a name like any other.
    const std::string gbkSection = "\x81]\x81]";
    // "\x81]" is one double-byte character, so the header scan must step over its trail byte and
    // stop only at the last "]".
    EXPECT_TRUE(ini.WriteString(gbkSection, "k", "v"));
    EXPECT_EQ(TIniFile(name).ReadString(gbkSection, "k", ""), "v");
    // Had the header been cut at the first "]", a section named "\x81" would exist.
    EXPECT_FALSE(TIniFile(name).SectionExists("\x81"));
}

// After a failed save the file and the object keep their old content and no temporary file is
// left behind.
void ExpectNothingLost(TIniFile& ini, const TempDir& dir, const std::string& name) {
    // A 4096-byte value pushes the saved file past the 1024-byte limit of FullDiskLosesNothing; in
    // the unwritable folder no temporary file can be made at all.
    EXPECT_FALSE(ini.WriteString("Channel", "visible", std::string(4096, '0')));
    EXPECT_FALSE(ini.WriteString("New", "k", std::string(4096, 'v')));
    // The object's own content is rolled back too: the old value stays and the new section is
    // absent.
    EXPECT_EQ(ini.ReadString("Channel", "visible", ""), "1");
    EXPECT_FALSE(ini.SectionExists("New"));
    ::chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(ReadAll(name), kSample);
    // Exactly one entry in the folder means the failed save left no temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Folder permission bits do not stop root, so this case could not fail a save there.
TEST(IniFile, UnwritableFolderLosesNothing) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "folder permissions do not bind root";
    }
    TempDir dir;
    const std::string name = dir.file("config.sys");
    WriteAll(name, kSample);
    TIniFile ini(name);
    // Mode 0500 lets the folder be read and entered, but no entry can be created in it, so the
    // temporary file for the save cannot exist.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
    ExpectNothingLost(ini, dir, name);
}

TEST(IniFile, FullDiskLosesNothing) {
    TempDir dir;
    const std::string name = dir.file("config.sys");
    WriteAll(name, kSample);
    TIniFile ini(name);
    // A file size limit makes writes fail as a full disk would, whoever runs the test.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; ignored, it
    // makes the write fail with an error the save must handle.
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // 1024 bytes lets the sample itself fit, but not a file carrying a 4096-byte value.
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    ExpectNothingLost(ini, dir, name);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
}

TEST(IniFile, ReplacesTheFileAtomically) {
    TempDir dir;
    const std::string name = dir.file("config.sys");
    WriteAll(name, kSample);
    ::chmod(name.c_str(), 0640);
    struct stat before {};
    ASSERT_EQ(::stat(name.c_str(), &before), 0);
    TIniFile ini(name);
    EXPECT_TRUE(ini.WriteString("Channel", "visible", "0"));
    struct stat after {};
    ASSERT_EQ(::stat(name.c_str(), &after), 0);
    // A different inode shows the save wrote a new file and renamed it over the old one instead of
    // rewriting it in place.
    EXPECT_NE(before.st_ino, after.st_ino) << "a new file is renamed over the old one";
    // The 0640 mode set before the save is carried over to the new file.
    EXPECT_EQ(after.st_mode & 07777, 0640u);

    // Through a symbolic link the file it names is replaced; the link stays.
    const std::string link = dir.file("link.ini");
    ASSERT_EQ(::symlink(name.c_str(), link.c_str()), 0);
    // Writing through the link replaces the file it names; the link itself stays a link, and the
    // file's new value is read through its own name.
    EXPECT_TRUE(TIniFile(link).WriteString("Channel", "visible", "1"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(TIniFile(name).ReadString("Channel", "visible", ""), "1");
}

TEST(IniFile, BatchedWritesSaveOnce) {
    TempDir dir;
    const std::string name = dir.file("config.sys");
    TIniFile ini(name);
    // Between BeginUpdate and EndUpdate writes change only the object in memory.
    ini.BeginUpdate();
    for (int i = 0; i < 40; ++i)
        EXPECT_TRUE(ini.WriteInteger("Channel", std::string("k").append(std::to_string(i)), i));
    // Forty writes have not created the file, yet reads see the pending values.
    EXPECT_FALSE(std::filesystem::exists(name));
    EXPECT_EQ(ini.ReadInteger("Channel", "k39", -1), 39);
    // EndUpdate performs the single save and reports whether it succeeded.
    EXPECT_TRUE(ini.EndUpdate());
    const TIniFile reread(name);
    EXPECT_EQ(reread.ReadSection("Channel").size(), 40u);
    EXPECT_EQ(reread.ReadInteger("Channel", "k17", -1), 17);
}

TEST(IniFile, SeesChangesMadeByOthers) {
    // Two programs share one settings file, each writing its own sections.
    TempDir dir;
    const std::string name = dir.file("config.sys");
    TIniFile player(name);
    TIniFile search(name);
    EXPECT_TRUE(player.WriteString("Channel", "visible", "1"));
    // The second object writes after the first has already loaded its view of the file.
    EXPECT_TRUE(search.WriteString("options", "s_music", "2"));
    // This write must not drop the "options" section written through the other object, so each
    // change starts from the file as it is on disk.
    EXPECT_TRUE(player.WriteString("Channel", "buffer", "0"));
    const TIniFile check(name);
    EXPECT_EQ(check.ReadString("options", "s_music", ""), "2");
    EXPECT_EQ(check.ReadString("Channel", "buffer", ""), "0");
    // A read also sees what the other object wrote.
    EXPECT_EQ(player.ReadString("options", "s_music", ""), "2");
}

class RegStore : public ::testing::Test {
protected:
    // QOLBY_REGISTRY points the key store at a file in this test's own folder; TearDown removes
    // the variable so later code does not use a deleted folder.
    void SetUp() override { ::setenv("QOLBY_REGISTRY", FDir.file("registry.ini").c_str(), 1); }
    void TearDown() override { ::unsetenv("QOLBY_REGISTRY"); }
    TempDir FDir;
};

TEST_F(RegStore, ValuesRoundTrip) {
    using regstore::TRoot;
    EXPECT_EQ(regstore::StorePath(), FDir.file("registry.ini"));
    // The third part ends in a GBK character whose trail byte is "\".
    const std::string key = "Software\\Maker\\\xD6\xD0\x81\\\\Player";
    // An absent value reads as an empty result, not as an empty string.
    EXPECT_FALSE(regstore::ReadValue(TRoot::CurrentUser, key, "Path"));

    // The values cover the empty string, blank padding, quotes, profile-file syntax characters, a
    // percent sign with hex digits, line breaks and control bytes, high bytes, GBK text and an
    // embedded NUL (8 bytes given with an explicit length); each must come back unchanged.
    const std::string values[] = {
        "/opt/real/plugins",
        "",
        "  padded  ",
        "\"quoted\"",
        "a=b;c[d]%41@",
        "line1\r\nline2\t\x01",
        "\x7F\xFF\x80",
        "\xD6\xD0\xCE\xC4 text",
        std::string("nul\0byte", 8),
    };
    // Each value overwrites the same name, and the read that follows checks the latest one.
    for (const std::string& v : values) {
        ASSERT_TRUE(regstore::WriteValue(TRoot::CurrentUser, key, "Path", v));
        EXPECT_EQ(regstore::ReadValue(TRoot::CurrentUser, key, "Path"), v);
    }
    // Names are escaped too; the empty name is the key's default value.
    ASSERT_TRUE(regstore::WriteValue(TRoot::CurrentUser, key, "", "default"));
    ASSERT_TRUE(regstore::WriteValue(TRoot::CurrentUser, key, "@", "at"));
    ASSERT_TRUE(regstore::WriteValue(TRoot::CurrentUser, key, "a=b\n", "odd"));
    // "" is the key's default value and "@" a separate name; "A=B\n" finds "a=b\n" because value
    // names fold case.
    EXPECT_EQ(regstore::ReadValue(TRoot::CurrentUser, key, ""), "default");
    EXPECT_EQ(regstore::ReadValue(TRoot::CurrentUser, key, "@"), "at");
    EXPECT_EQ(regstore::ReadValue(TRoot::CurrentUser, key, "A=B\n"), "odd");

    // Paths and names without regard to case; separators doubled or at the ends do not count.
    EXPECT_EQ(
        regstore::ReadValue(TRoot::CurrentUser, "\\software\\\\MAKER\\\xD6\xD0\x81\\\\player\\", "PATH"),
        values[std::size(values) - 1]);
    // Each root is a separate tree: the value written under CurrentUser is not found under
    // LocalMachine.
    EXPECT_FALSE(regstore::ReadValue(TRoot::LocalMachine, key, "Path"));
    // Double-byte characters whose trail bytes are "A" and "a" are different names.
    ASSERT_TRUE(regstore::WriteValue(TRoot::CurrentUser, "K\x81\x41", "\x81\x41", "upper"));
    // Only Latin letters fold: 0x41 after lead byte 0x81 is a trail byte, so these paths and names
    // differ, while "K" and "k" in 685 name the same key.
    EXPECT_FALSE(regstore::ReadValue(TRoot::CurrentUser, "K\x81\x61", "\x81\x41"));
    EXPECT_FALSE(regstore::ReadValue(TRoot::CurrentUser, "K\x81\x41", "\x81\x61"));
    EXPECT_EQ(regstore::ReadValue(TRoot::CurrentUser, "k\x81\x41", "\x81\x41"), "upper");
    // Changing only the lead byte from 0x81 to 0x82 names a different key, so the byte before the
    // separator belongs to the character.
    EXPECT_FALSE(regstore::ReadValue(TRoot::CurrentUser, "Software\\Maker\\\xD6\xD0\x82\\\\Player", "Path"));
}

TEST_F(RegStore, Keys) {
    using regstore::TRoot;
    // The empty path is the root itself, which always exists.
    EXPECT_TRUE(regstore::KeyExists(TRoot::CurrentUser, ""));
    EXPECT_FALSE(regstore::KeyExists(TRoot::CurrentUser, "Software\\A"));
    EXPECT_TRUE(regstore::CreateKey(TRoot::CurrentUser, "Software\\A\\B"));
    EXPECT_TRUE(regstore::KeyExists(TRoot::CurrentUser, "software\\a\\b"));
    EXPECT_TRUE(regstore::KeyExists(TRoot::CurrentUser, "Software\\A")); // a parent exists with its child
    EXPECT_FALSE(regstore::KeyExists(TRoot::CurrentUser, "Software\\A\\B\\C"));
    // "Bx" is not "B": a key whose name only starts with an existing one does not exist.
    EXPECT_FALSE(regstore::KeyExists(TRoot::CurrentUser, "Software\\A\\"
                                                         "Bx"));
    EXPECT_FALSE(regstore::KeyExists(TRoot::ClassesRoot, "Software\\A"));
    // CreateKey makes the key without giving it a default value.
    EXPECT_FALSE(regstore::ReadValue(TRoot::CurrentUser, "Software\\A\\B", ""));

    ::setenv("QOLBY_REGISTRY", (FDir.folder() + "no/such/folder/registry.ini").c_str(), 1);
    // With the store file in a folder that does not exist, creating a key and writing a value fail
    // rather than succeed.
    EXPECT_FALSE(regstore::CreateKey(TRoot::CurrentUser, "Software\\A"));
    EXPECT_FALSE(regstore::WriteValue(TRoot::CurrentUser, "Software\\A", "x", "y"));
}

} // namespace
