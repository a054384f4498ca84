// Files of the program folder: case-insensitive names, the user's data folder beside a read-only
// program folder.
#include "platform/progdir.h"
#include "platform/progfiles.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using progfiles::TProgramFiles;
using testutil::ModeOf;
using testutil::ReadAll;
using testutil::ScopedEnv;
using testutil::TempDir;
using testutil::WriteAll;
using TWritable = TProgramFiles::TWritable;

// A program folder and a user's data folder holding what an installed suite and a user who has
// used it hold.
class ProgramFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(FProgram.path() / "skins");
        std::filesystem::create_directories(FProgram.path() / "ruffle");
        WriteAll(Program("Channel.tvc"), "shipped catalogue");
        WriteAll(Program("config.sys"), "[Channel]\nvisible=0\n");
        WriteAll(Program("Area.dat"), "shipped areas");
        WriteAll(Program("skins/Skin0000.skn"), "skin");
        WriteAll(Program("endpoints.ini"), "[update]\n");
        WriteAll(User("config.sys"), "[Channel]\nvisible=1\n");
        WriteAll(User("KEYWORD.DAT"), "words");
    }

    std::string Program(const std::string& name) const { return FProgram.folder() + name; }
    std::string User(const std::string& name) const { return FUser.folder() + name; }
    TProgramFiles Files(TWritable writable) const { return TProgramFiles(FProgram.folder(), FUser.folder(), writable); }

    TempDir FProgram, FUser;
};

TEST_F(ProgramFiles, NamesResolveWithoutCaseAndReadOnlyProgramFolderWritesToTheUser) {
    enum TOp { Read, Write };
    struct TCase {
        TWritable writable;
        TOp op;
        const char* name;
        char where; // 'P' program folder, 'U' user's folder
        const char* expected;
    };
    const TCase cases[] = {
        // A writable program folder: everything there, the user's folder is never looked at.
        {TWritable::Yes, Read, "channel.tvc", 'P', "Channel.tvc"},
        {TWritable::Yes, Read, "CHANNEL.TVC", 'P', "Channel.tvc"},
        {TWritable::Yes, Read, "SKINS/skin0000.SKN", 'P', "skins/Skin0000.skn"},
        {TWritable::Yes, Read, "config.sys", 'P', "config.sys"},
        {TWritable::Yes, Read, "keyword.dat", 'P', "keyword.dat"},
        {TWritable::Yes, Read, "missing.dat", 'P', "missing.dat"},
        {TWritable::Yes, Write, "area.dat", 'P', "Area.dat"},
        {TWritable::Yes, Write, "city.dat", 'P', "city.dat"},
        {TWritable::Yes, Write, "Upgrade/qolbyup.exe", 'P', "Upgrade/qolbyup.exe"},
        // A read-only one: the user's file first, the shipped one else, new files with the user.
        {TWritable::No, Read, "config.sys", 'U', "config.sys"},
        {TWritable::No, Read, "Config.Sys", 'U', "config.sys"},
        {TWritable::No, Read, "channel.tvc", 'P', "Channel.tvc"},
        {TWritable::No, Read, "keyword.dat", 'U', "KEYWORD.DAT"},
        {TWritable::No, Read, "ruffle", 'P', "ruffle"},
        {TWritable::No, Read, "skins/skin0000.skn", 'P', "skins/Skin0000.skn"},
        {TWritable::No, Read, "missing.dat", 'U', "missing.dat"},
        {TWritable::No, Write, "area.dat", 'U', "area.dat"},
        {TWritable::No, Write, "Keyword.dat", 'U', "KEYWORD.DAT"},
        {TWritable::No, Write, "channel.tvc", 'U', "channel.tvc"},
        {TWritable::No, Write, "upgrade/qolbyup.exe", 'U', "upgrade/qolbyup.exe"},
    };
    for (const TCase& c : cases) {
        const TProgramFiles files = Files(c.writable);
        const std::string got = c.op == Read ? files.Read(c.name) : files.Write(c.name);
        const std::string expected = (c.where == 'P' ? FProgram.folder() : FUser.folder()) + c.expected;
        EXPECT_EQ(got, expected) << (c.op == Read ? "Read " : "Write ") << c.name << " in a "
                                 << (c.writable == TWritable::Yes ? "writable" : "read-only") << " program folder";
    }
    // Writing made the folders leading to the file, and nothing else.
    EXPECT_TRUE(std::filesystem::is_directory(FUser.path() / "upgrade"));
    EXPECT_TRUE(std::filesystem::is_directory(FProgram.path() / "Upgrade"));
    EXPECT_FALSE(std::filesystem::exists(FUser.path() / "upgrade/qolbyup.exe"));
    EXPECT_FALSE(std::filesystem::exists(FUser.path() / "area.dat"));
}

TEST(ProgramFileNames, ExactSpellingWinsElseTheFirstInByteOrder) {
    TempDir dir;
    WriteAll(dir.file("channel.ini"), "a");
    WriteAll(dir.file("Channel.ini"), "b");
    WriteAll(dir.file("CHANNEL.INI"), "c");
    EXPECT_EQ(progfiles::ResolveCase(dir.folder(), "Channel.ini"), dir.file("Channel.ini"));
    EXPECT_EQ(progfiles::ResolveCase(dir.folder(), "channel.INI"), dir.file("CHANNEL.INI"));
    // Bytes of GBK characters are compared as they are: only Latin letters fold.
    const std::string gbk = "\xC6\xB5\xB5\xC0";
    WriteAll(dir.file(gbk + "List.dat"), "d");
    EXPECT_EQ(progfiles::ResolveCase(dir.folder(), gbk + "LIST.dat"), dir.file(gbk + "List.dat"));
    EXPECT_EQ(progfiles::ResolveCase(dir.folder(), "\xC6\xB5\xB5\xE0list.dat"), dir.file("\xC6\xB5\xB5\xE0list.dat"));
    // Below a missing folder the rest keeps the asked spelling.
    EXPECT_EQ(progfiles::ResolveCase(dir.folder(), "Media/Song.MP3"), dir.file("Media/Song.MP3"));
}

TEST_F(ProgramFiles, ChangingAShippedFileWorksOnTheUsersCopy) {
    const TProgramFiles files = Files(TWritable::No);
    // Only the program folder has it: the user gets a copy, the shipped file stays as it was.
    const std::string catalogue = files.Modify("channel.tvc");
    EXPECT_EQ(catalogue, User("channel.tvc"));
    EXPECT_EQ(ReadAll(catalogue), "shipped catalogue");
    WriteAll(catalogue, "reordered");
    EXPECT_EQ(files.Read("channel.tvc"), catalogue);
    EXPECT_EQ(ReadAll(Program("Channel.tvc")), "shipped catalogue");
    // The user's copy is never replaced by the shipped one again.
    EXPECT_EQ(ReadAll(files.Modify("CHANNEL.TVC")), "reordered");
    // The user's own file is changed where it is; a file found nowhere starts absent.
    EXPECT_EQ(files.Modify("config.sys"), User("config.sys"));
    EXPECT_EQ(ReadAll(User("config.sys")), "[Channel]\nvisible=1\n");
    EXPECT_EQ(files.Modify("preset.dat"), User("preset.dat"));
    EXPECT_FALSE(std::filesystem::exists(User("preset.dat")));
    // A writable program folder is changed in place.
    EXPECT_EQ(Files(TWritable::Yes).Modify("channel.tvc"), Program("Channel.tvc"));
}

TEST_F(ProgramFiles, ANewerInstallationsShippedFileWinsOverTheUsersOlderCopy) {
    const TProgramFiles files = Files(TWritable::No);
    WriteAll(files.Modify("channel.tvc"), "reordered");
    // A package upgrade installs a newer catalogue: it is read, and changed through a new copy.
    const auto earlier = std::filesystem::last_write_time(User("channel.tvc")) - std::chrono::seconds(60);
    std::filesystem::last_write_time(User("channel.tvc"), earlier);
    WriteAll(Program("Channel.tvc"), "upgraded catalogue");
    EXPECT_EQ(files.Read("channel.tvc"), Program("Channel.tvc"));
    const std::string copy = files.Modify("channel.tvc");
    EXPECT_EQ(copy, User("channel.tvc"));
    EXPECT_EQ(ReadAll(copy), "upgraded catalogue");
    EXPECT_EQ(files.Read("channel.tvc"), copy);
    // The user's own files that nothing ships are untouched by the rule.
    EXPECT_EQ(files.Read("keyword.dat"), User("KEYWORD.DAT"));
}

TEST_F(ProgramFiles, FoldersForWritingAreMade) {
    EXPECT_EQ(Files(TWritable::No).WriteFolder("upgrade"), User("upgrade/"));
    EXPECT_EQ(ModeOf(User("upgrade")), 0700u);
    EXPECT_EQ(Files(TWritable::Yes).WriteFolder("Media"), Program("Media/"));
    EXPECT_EQ(Files(TWritable::No).WriteFolder("media"), User("media/"));
    // The user's spelling of an existing folder stays.
    EXPECT_EQ(Files(TWritable::Yes).WriteFolder("media"), Program("Media/"));
    // A file in the way is no folder.
    EXPECT_EQ(Files(TWritable::No).WriteFolder("config.sys"), "");
}

TEST(ProgramFilesUserFolder, IsThePrivateDataFolderOfTheSuite) {
    TempDir home, data, program;
    {
        ScopedEnv h("HOME", home.path().c_str());
        ScopedEnv x("XDG_DATA_HOME", nullptr);
        const TProgramFiles files(program.folder(), {}, TWritable::No);
        EXPECT_EQ(files.UserFolder(), home.folder() + ".local/share/qolby/");
        EXPECT_FALSE(std::filesystem::exists(files.UserFolder())) << "made before anything is written";
        EXPECT_EQ(files.Write("preset.dat"), home.folder() + ".local/share/qolby/preset.dat");
        EXPECT_EQ(ModeOf(home.folder() + ".local/share/qolby"), 0700u);
    }
    {
        ScopedEnv x("XDG_DATA_HOME", data.path().c_str());
        const TProgramFiles files(program.folder(), {}, TWritable::No);
        EXPECT_EQ(files.Write("preset.dat"), data.folder() + "qolby/preset.dat");
        // A wider mode is narrowed again.
        ASSERT_EQ(::chmod((data.folder() + "qolby").c_str(), 0755), 0);
        files.Write("preset.dat");
        EXPECT_EQ(ModeOf(data.folder() + "qolby"), 0700u);
    }
}

TEST(ProgramFilesProbe, WritabilityIsAskedOfTheSystem) {
    TempDir program;
    EXPECT_TRUE(TProgramFiles(program.folder()).ProgramFolderWritable());
    EXPECT_EQ(progfiles::Files().ProgramFolder(), progdir::ProgramFolder());

    // A folder an ordinary user may enter but not write, as an installed program folder is.
    ASSERT_EQ(::chmod(program.path().c_str(), 0755), 0);
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(program.path().c_str(), 0555), 0);
        EXPECT_FALSE(TProgramFiles(program.folder()).ProgramFolderWritable());
        return;
    }
    // Root may write anything: the question is asked as another user.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::_exit(TProgramFiles(program.folder()).ProgramFolderWritable() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: counted as writable, 2: could not become another user";
}

} // namespace
