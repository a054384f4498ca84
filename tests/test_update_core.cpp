// The channel-list update without its window: version texts, the check against a loopback
// server, and putting archives in place (the refused entries, damaged archives, atomic swap).
#include "catalogue/channel.h"
#include "loopback_server.h"
#include "platform/endpoints.h"
#include "platform/inifile.h"
#include "platform/netstate.h"
#include "player/update_archive.h"
#include "player/upgrade_check.h"
#include "sign_fixture.h"
#include "testutil.h"
#include "zip_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using testutil::ReadAll;
using testutil::TempDir;
using testutil::WriteAll;
using zipfixture::Entry;
using zipfixture::MakeZip;

namespace {

// A catalogue of `n` records named after `tag`.
std::string Catalogue(const std::string& tag, int n, const std::string& folder) {
    std::vector<TNetMediaRec> recs;
    for (int i = 0; i < n; ++i) {
        TNetMediaRec r;
        r.No = i;
        r.ChanCaption = tag + std::to_string(i);
        r.URL = "http://127.0.0.1:9/" + tag;
        recs.push_back(r);
    }
    const std::string file = folder + ".cat-" + tag;
    TNetMediaClass().WriteAllRecords(recs, file);
    std::string bytes = ReadAll(file);
    std::filesystem::remove(file);
    return bytes;
}

class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        FOld = Catalogue("old", 2, FDir.folder());
        FNew = Catalogue("new", 3, FDir.folder());
        WriteAll(FDir.file("channel.tvc"), FOld);
        WriteAll(FDir.file("user.tvc"), "mine");
    }
    chanupdate::TInstallResult Install(const std::vector<Entry>& entries) {
        MakeZip(FDir.file("channel.zip"), entries);
        return chanupdate::InstallArchive(FFiles, FDir.file("channel.zip"), &FWhy);
    }
    // Nothing of a refused or failed archive is in the folder, and the old list is in use.
    void ExpectUntouched(const std::vector<std::string>& absent) {
        EXPECT_EQ(ReadAll(FDir.file("channel.tvc")), FOld);
        EXPECT_EQ(ReadAll(FDir.file("user.tvc")), "mine");
        for (const auto& a : absent) EXPECT_FALSE(std::filesystem::exists(FDir.file(a))) << a;
        EXPECT_FALSE(std::filesystem::exists(FDir.file(".channel-unpack")));
    }

    TempDir FDir;
    progfiles::TProgramFiles FFiles{FDir.folder(), {}, progfiles::TProgramFiles::TWritable::Yes};
    std::string FOld, FNew, FWhy;
};

} // namespace

TEST(ChannelVersion, ServerTexts) {
    struct Case {
        const char* text;
        const char* version;
        int number;
    } cases[] = {
        {"15-new stations|more", "15", 15}, {"15-", "15", 15},   {"abc-def", "abc", 0},
        {"", "", 0},                        {"16", "", 0},        {"-note", "", 0},
        {" 17 -x", " 17 ", 17},             {"9x-y", "9x", 0},   {"99999999999-x", "99999999999", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chanupdate::ChannelVersionText(c.text), c.version) << c.text;
        EXPECT_EQ(chanupdate::ChannelVersionNumber(chanupdate::ChannelVersionText(c.text)), c.number) << c.text;
    }
}

// The check against the server: offered only when the server's number is above the local one.
TEST(ChannelVersion, CheckAgainstLoopbackServer) {
    testserver::LoopbackServer server;
    endpoints::TEndpoints e = endpoints::DefaultEndpoints();
    e.UpdateServer = server.HostPort();
    endpoints::SetEndpointsForTesting(e);
    TempDir dir;
    progfiles::TProgramFiles files(dir.folder(), {}, progfiles::TProgramFiles::TWritable::Yes);
    struct Case {
        int local; // -1: no channel.ini
        int status;
        const char* text;
        bool offered;
    } cases[] = {
        {14, 200, "15-new stations|sig", true}, {15, 200, "15-new stations|sig", false},
        {-1, 200, "1-first", true},             {14, 200, "letters-only", false},
        {14, 200, "", false},                   {14, 200, "16", false},
        {14, 404, "16-not found page", false},  {0, 200, "0-zero", false},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(dir.file("channel.ini"));
        if (c.local >= 0) chanupdate::StoreChannelVersion(files, c.local);
        server.Serve("/database/ver_chan.txt", testserver::Reply::Text(c.text, c.status));
        chanupdate::NewChannelVersion = false;
        chanupdate::RunChannelCheck(files);
        EXPECT_EQ(chanupdate::NewChannelVersion.load(), c.offered) << c.local << " " << c.text;
        EXPECT_FALSE(chanupdate::UpdateBusy.load());
    }
    EXPECT_EQ(server.Requests().back().Path, "/database/ver_chan.txt");
    // A check while a transfer runs does nothing.
    chanupdate::UpdateBusy = true;
    const std::size_t before = server.RequestCount();
    chanupdate::RunChannelCheck(files);
    EXPECT_EQ(server.RequestCount(), before);
    chanupdate::UpdateBusy = false;
    chanupdate::NewChannelVersion = false;
    endpoints::SetEndpointsForTesting(endpoints::DefaultEndpoints());
}

TEST_F(ArchiveTest, InstallsTheListKeepingTheOldAsBackup) {
    ASSERT_EQ(Install({{"channel.dwn", FNew}, {"skins/extra.skn", "skin"}, {"help/", ""}}),
              chanupdate::TInstallResult::Installed)
        << FWhy;
    EXPECT_EQ(ReadAll(FDir.file("channel.tvc")), FNew);
    EXPECT_EQ(ReadAll(FDir.file("channel.tvk")), FOld);
    EXPECT_EQ(ReadAll(FDir.file("channel.dwn")), FNew);
    EXPECT_EQ(ReadAll(FDir.file("skins/extra.skn")), "skin");
    EXPECT_EQ(ReadAll(FDir.file("user.tvc")), "mine");
    EXPECT_FALSE(std::filesystem::exists(FDir.file(".channel-unpack")));
    EXPECT_EQ(TNetMediaClass().ReadAllRecords(FDir.file("channel.tvc")).size(), 3u);

    // A second update keeps the list the first one installed as the backup.
    const std::string third = Catalogue("third", 1, FDir.folder());
    ASSERT_EQ(Install({{"./CHANNEL.DWN", third}}), chanupdate::TInstallResult::Installed) << FWhy;
    EXPECT_EQ(ReadAll(FDir.file("channel.tvk")), FNew);
    EXPECT_EQ(ReadAll(FDir.file("channel.tvc")), third);
}

TEST_F(ArchiveTest, RefusesEntriesThatCouldHarmTheFolder) {
    WriteAll(FDir.file("helper.sh"), "#!/bin/sh\n");
    ::chmod(FDir.file("helper.sh").c_str(), 0755);
    TempDir elsewhere;
    std::filesystem::create_directory_symlink(elsewhere.path(), FDir.path() / "linked");
    struct Case {
        const char* what;
        Entry bad;
    } cases[] = {
        {"zip-slip", {"../outside.txt", "x"}},
        {"deep zip-slip", {"skins/../../outside.txt", "x"}},
        {"backslash zip-slip", {"skins\\..\\..\\outside.txt", "x"}},
        {"absolute", {"/tmp/outside.txt", "x"}},
        {"drive", {"c:/outside.txt", "x"}},
        {"link", {"skins/link", "/etc/passwd", S_IFLNK | 0777}},
        {"executable bit", {"tool", "\x7f" "ELF", S_IFREG | 0755}},
        {"a program", {"qolby", "\x7f" "ELF"}},
        {"a program in any case", {"MEVIX", "x"}},
        {"over an executable", {"helper.sh", "echo owned"}},
        {"the installer's folder", {"upgrade/qolbyup.exe", "x"}},
        {"a user file", {"fav.tvc", "x"}},
        {"settings", {"config.sys", "x"}},
        {"a control character", {"a\nb", "x"}},
        {"through a linked folder", {"linked/x.txt", "x"}},
        {"through a linked folder, other case", {"./LINKED/x.txt", "x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Install({{"channel.dwn", FNew}, {"good.txt", "fine"}, c.bad}), chanupdate::TInstallResult::Refused)
            << FWhy;
        ExpectUntouched({"channel.dwn", "good.txt", "channel.tvk", "../outside.txt", "skins/link", "tool", "qolby"});
        EXPECT_EQ(ReadAll(FDir.file("helper.sh")), "#!/bin/sh\n");
    }
    EXPECT_FALSE(std::filesystem::exists(FDir.path().parent_path() / "outside.txt"));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

TEST_F(ArchiveTest, DamagedOrIncompleteArchivesChangeNothing) {
    // No channel.dwn.
    EXPECT_EQ(Install({{"readme.txt", "x"}}), chanupdate::TInstallResult::NoCatalogue);
    ExpectUntouched({"readme.txt", "channel.tvk"});
    // channel.dwn that is no catalogue (not whole records), or empty.
    EXPECT_EQ(Install({{"channel.dwn", FNew.substr(1)}}), chanupdate::TInstallResult::NoCatalogue);
    EXPECT_EQ(Install({{"channel.dwn", ""}}), chanupdate::TInstallResult::NoCatalogue);
    ExpectUntouched({"channel.dwn", "channel.tvk"});

    // Not an archive at all (an error page), cut short, and one with a broken entry.
    std::string noise(5000, '\0');
    std::uint32_t x = 12345;
    for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    MakeZip(FDir.file("good.zip"), {{"channel.dwn", FNew}, {"other.bin", noise}});
    const std::string good = ReadAll(FDir.file("good.zip"));
    std::string flipped = good;
    const auto at = flipped.find(noise.substr(1000, 50)); // noise is stored as it is
    ASSERT_NE(at, std::string::npos);
    flipped[at + 10] = static_cast<char>(flipped[at + 10] ^ 0x55);
    for (const std::string& bytes : {std::string("<html>404</html>"), good.substr(0, good.size() / 2), flipped}) {
        WriteAll(FDir.file("channel.zip"), bytes);
        EXPECT_NE(chanupdate::InstallArchive(FFiles, FDir.file("channel.zip"), &FWhy),
                  chanupdate::TInstallResult::Installed);
        ExpectUntouched({"channel.dwn", "other.bin", "channel.tvk"});
    }
    // A first install into a folder without a catalogue makes no backup.
    std::filesystem::remove(FDir.file("channel.tvc"));
    ASSERT_EQ(Install({{"channel.dwn", FNew}}), chanupdate::TInstallResult::Installed) << FWhy;
    EXPECT_FALSE(std::filesystem::exists(FDir.file("channel.tvk")));
    EXPECT_EQ(ReadAll(FDir.file("channel.tvc")), FNew);
}

// A system installation: the list goes to the user's data folder; the shipped one stays.
TEST_F(ArchiveTest, ReadOnlyProgramFolderInstallsForTheUser) {
    TempDir user;
    progfiles::TProgramFiles files(FDir.folder(), user.folder(), progfiles::TProgramFiles::TWritable::No);
    MakeZip(user.file("channel.zip"), {{"channel.dwn", FNew}});
    ASSERT_EQ(chanupdate::InstallArchive(files, user.file("channel.zip"), &FWhy), chanupdate::TInstallResult::Installed)
        << FWhy;
    EXPECT_EQ(ReadAll(FDir.file("channel.tvc")), FOld);
    EXPECT_EQ(ReadAll(user.file("channel.tvc")), FNew);
    EXPECT_EQ(ReadAll(user.file("channel.tvk")), FOld);
    EXPECT_EQ(files.Read("channel.tvc"), user.file("channel.tvc"));
}

// ---------------------------------------------------------------------------------------
// Program upgrade: version texts, the check, signatures

TEST(ProgramVersion, ServerTextsAgainstOwnVersion) {
    struct Case {
        const char* text;
        const char* note;
        bool offered; // against 2.5012 (program version 2.5.0.12)
    } cases[] = {
        {"2.51-faster start|c2ln", "faster start", true},
        {"2.5-same|x", "same", false},
        {"2.50-same", "same", false},
        {"2.5012-equal", "equal", false},
        {"3-major", "major", true},
        {"no hyphen here|sig", "no hyphen here", false},
        {"", "", false},
        {"2.6a-letters", "letters", false},
        {"2.6.1-two points", "two points", false},
        {"-note only", "note only", false},
        {"10.0-a-b|c|d", "a-b", true},
    };
    for (const auto& c : cases) {
        const upgrade::TVersionText t = upgrade::SplitVersionText(c.text);
        EXPECT_EQ(t.Note, c.note) << c.text;
        const std::optional<double> v = upgrade::VersionValue(t.Version);
        EXPECT_EQ(v.has_value() && *v > 2.5012 + 1e-9, c.offered) << c.text;
    }
    EXPECT_EQ(upgrade::SplitVersionText("1-n| c2ln ").Signature, "c2ln");
    EXPECT_EQ(upgrade::VersionValue(""), std::optional<double>(0.0));
}

TEST(ProgramVersion, CheckSkipsSystemInstallations) {
    testserver::LoopbackServer server;
    endpoints::TEndpoints e = endpoints::DefaultEndpoints();
    e.UpdateServer = server.HostPort();
    endpoints::SetEndpointsForTesting(e);
    server.Serve("/upgrade/ver_tv.txt", testserver::Reply::Text("9.9-new version|c2ln"));
    TempDir dir;
    upgrade::NewProgramVersion = false;
    upgrade::RunProgramCheck(progfiles::TProgramFiles(dir.folder(), dir.folder() + "u/",
                                                      progfiles::TProgramFiles::TWritable::No),
                             2.5012);
    EXPECT_FALSE(upgrade::NewProgramVersion);
    EXPECT_EQ(server.RequestCount(), 0u);
    upgrade::RunProgramCheck(progfiles::TProgramFiles(dir.folder(), {}, progfiles::TProgramFiles::TWritable::Yes),
                             2.5012);
    EXPECT_TRUE(upgrade::NewProgramVersion);
    EXPECT_EQ(upgrade::RemoteProgramNote(), "new version");
    EXPECT_EQ(upgrade::RemoteSignature(), "c2ln");
    EXPECT_EQ(server.Requests().at(0).Path, "/upgrade/ver_tv.txt");
    upgrade::NewProgramVersion = false;
    endpoints::SetEndpointsForTesting(endpoints::DefaultEndpoints());
}

TEST(ProgramVersion, InstallerSignature) {
    signfixture::TestKey key, other;
    TempDir dir;
    const std::string installer = "#!/bin/sh\necho installing\n";
    WriteAll(dir.file("qolbyup.exe"), installer);
    const std::string good = key.Sign(installer);
    using S = upgrade::TSignature;
    struct Case {
        const char* what;
        std::string signature, publicKey;
        S expected;
    } cases[] = {
        {"good", good, key.PublicBase64(), S::Good},
        {"missing", "", key.PublicBase64(), S::Missing},
        {"another key's", other.Sign(installer), key.PublicBase64(), S::Wrong},
        {"another file's", key.Sign(installer + " "), key.PublicBase64(), S::Wrong},
        {"not base64", "!!!!", key.PublicBase64(), S::Wrong},
        {"cut", good.substr(0, 40), key.PublicBase64(), S::Wrong},
        {"no key built in", good, "", S::NoKey},
    };
    for (const auto& c : cases)
        EXPECT_EQ(upgrade::VerifyFile(dir.file("qolbyup.exe"), c.signature, c.publicKey), c.expected) << c.what;
    EXPECT_EQ(upgrade::VerifyFile(dir.file("absent"), good, key.PublicBase64()), S::Unreadable);
    // One changed byte of the installer.
    WriteAll(dir.file("qolbyup.exe"), "#!/bin/sh\necho installinG\n");
    EXPECT_EQ(upgrade::VerifyFile(dir.file("qolbyup.exe"), good, key.PublicBase64()), S::Wrong);
    for (const std::string& s : {std::string(), std::string("a"), std::string("ab"), std::string("abc"), std::string(64, '\xff')})
        EXPECT_EQ(upgrade::Base64Decode(upgrade::Base64Encode(s)).value_or("?"), s.empty() ? "?" : s);
}
