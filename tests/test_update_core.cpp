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
#include <atomic>
#include <sys/stat.h>
#include <thread>

using testutil::ReadAll;
using testutil::TempDir;
using testutil::WriteAll;
using zipfixture::Entry;
using zipfixture::MakeZip;

namespace {

// A catalogue of `n` records named after `tag`.
std::string Catalogue(const std::string& tag, int n, const std::string& folder) {
    // Record numbers run from 0 to n-1, and each caption is the tag plus its index. For tag "new"
    // and n 3 that gives new0, new1 and new2. The URL ends in the tag, so catalogues built with
    // different tags differ byte for byte, and tests can compare whole files.
    std::vector<TNetMediaRec> recs;
    for (int i = 0; i < n; ++i) {
        TNetMediaRec r;
        r.No = i;
        r.ChanCaption = tag + std::to_string(i);
        r.URL = "http://127.0.0.1:9/" + tag;
        recs.push_back(r);
    }
    // The records are written through TNetMediaClass to a scratch file, read back as bytes and the
    // file removed. The returned string is exactly what WriteAllRecords produces, and nothing is
    // left behind for the folder scans the tests make.
    const std::string file = folder + ".cat-" + tag;
    TNetMediaClass().WriteAllRecords(recs, file);
    std::string bytes = ReadAll(file);
    std::filesystem::remove(file);
    return bytes;
}

// Each test gets a fresh temporary folder holding a two-record catalogue as channel.tvc and a user
// file user.tvc. Archives carry the three-record FNew, so file contents and record counts show
// which list is in use.
class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        FOld = Catalogue("old", 2, FDir.folder());
        FNew = Catalogue("new", 3, FDir.folder());
        WriteAll(FDir.file("channel.tvc"), FOld);
        WriteAll(FDir.file("user.tvc"), "mine");
    }
    // Each call rewrites channel.zip from the given entries and installs it; InstallArchive puts
    // its reason in FWhy, which the assertions print on failure.
    chanupdate::TInstallResult Install(const std::vector<Entry>& entries) {
        MakeZip(FDir.file("channel.zip"), entries);
        return chanupdate::InstallArchive(FFiles, FDir.file("channel.zip"), &FWhy);
    }
    // Nothing of a refused or failed archive is in the folder, and the old list is in use.
    void ExpectUntouched(const std::vector<std::string>& absent) {
        EXPECT_EQ(ReadAll(FDir.file("channel.tvc")), FOld);
        EXPECT_EQ(ReadAll(FDir.file("user.tvc")), "mine");
        // The absent names are resolved against the test folder, so "../outside.txt" checks the
        // folder's parent.
        for (const auto& a : absent) EXPECT_FALSE(std::filesystem::exists(FDir.file(a))) << a;
        // A refused or failed install must also remove its temporary unpack folder;
        // UnpackFolderLeft looks only at the folder's top level for names starting with
        // ".channel-unpack".
        EXPECT_FALSE(UnpackFolderLeft());
    }
    bool UnpackFolderLeft() const {
        for (const auto& e : std::filesystem::directory_iterator(FDir.path()))
            if (e.path().filename().string().starts_with(".channel-unpack")) return true;
        return false;
    }

    TempDir FDir;
    // FDir is declared before FFiles because FFiles' initializer calls FDir.folder(); members are
    // built in declaration order, so swapping them would read an unconstructed TempDir.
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
    // The version text is what precedes the first hyphen, blanks kept (" 17 -x" gives " 17 ").
    // Without a hyphen, or with a hyphen first, it is empty ("16", "-note"). The number trims
    // blanks, but is 0 for trailing letters ("9x"), for non-digits, and for a value too large
    // ("99999999999").
    for (const auto& c : cases) {
        EXPECT_EQ(chanupdate::ChannelVersionText(c.text), c.version) << c.text;
        // The number is computed from the text the first function returns, so the two are tested
        // as the check chains them.
        EXPECT_EQ(chanupdate::ChannelVersionNumber(chanupdate::ChannelVersionText(c.text)), c.number) << c.text;
    }
}

// The check against the server: offered only when the server's number is above the local one.
TEST(ChannelVersion, CheckAgainstLoopbackServer) {
    // The update server endpoint is global state; it is pointed at the loopback server here and
    // restored to the defaults at the end, so later tests see the usual endpoints.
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
        // channel.ini is deleted before each case so no local version leaks from the previous one.
        // With local -1 nothing is stored, and server version 1 is still offered, so a missing
        // file counts below 1.
        std::filesystem::remove(dir.file("channel.ini"));
        if (c.local >= 0) chanupdate::StoreChannelVersion(files, c.local);
        // The 404 case serves a text with a valid higher number, so the flag must stay false
        // because of the status alone.
        server.Serve("/database/ver_chan.txt", testserver::Reply::Text(c.text, c.status));
        // The flag is cleared before each check because the expectation reads it afterwards; a
        // true left over from an earlier case would hide a check that never set it.
        chanupdate::NewChannelVersion = false;
        // The flag and the busy state are read right after this call, so the check has finished
        // its request when it returns.
        chanupdate::RunChannelCheck(files);
        EXPECT_EQ(chanupdate::NewChannelVersion.load(), c.offered) << c.local << " " << c.text;
        EXPECT_FALSE(chanupdate::UpdateBusy());
    }
    EXPECT_EQ(server.Requests().back().Path, "/database/ver_chan.txt");
    // A check while a transfer runs does nothing.
    chanupdate::TransferBusy = true;
    const std::size_t before = server.RequestCount();
    chanupdate::RunChannelCheck(files);
    EXPECT_EQ(server.RequestCount(), before);
    // Both shared flags and the endpoints are put back so later tests in this process start from
    // the defaults.
    chanupdate::TransferBusy = false;
    chanupdate::NewChannelVersion = false;
    endpoints::SetEndpointsForTesting(endpoints::DefaultEndpoints());
}

TEST_F(ArchiveTest, InstallsTheListKeepingTheOldAsBackup) {
    // The directory entry "help/" sits beside the catalogue without making the install fail.
    // channel.dwn itself stays in the folder, and channel.tvc becomes a copy of it.
    ASSERT_EQ(Install({{"channel.dwn", FNew}, {"help/", ""}}), chanupdate::TInstallResult::Installed) << FWhy;
    EXPECT_EQ(ReadAll(FDir.file("channel.tvc")), FNew);
    EXPECT_EQ(ReadAll(FDir.file("channel.tvk")), FOld);
    EXPECT_EQ(ReadAll(FDir.file("channel.dwn")), FNew);
    EXPECT_EQ(ReadAll(FDir.file("user.tvc")), "mine");
    EXPECT_FALSE(UnpackFolderLeft());
    // Reading the installed file back as records gives 3, so the new list is a whole catalogue and
    // not just equal bytes.
    EXPECT_EQ(TNetMediaClass().ReadAllRecords(FDir.file("channel.tvc")).size(), 3u);

    // A second update keeps the list the first one installed as the backup.
    const std::string third = Catalogue("third", 1, FDir.folder());
    // "./CHANNEL.DWN" is still found as the catalogue, so a leading "./" and letter case do not
    // matter to the name match.
    ASSERT_EQ(Install({{"./CHANNEL.DWN", third}}), chanupdate::TInstallResult::Installed) << FWhy;
    EXPECT_EQ(ReadAll(FDir.file("channel.tvk")), FNew);
    EXPECT_EQ(ReadAll(FDir.file("channel.tvc")), third);
}

// Only the catalogue comes out of an archive: what a program could load as code or settings
// (a plugin, a platform library, qt.conf) and every other entry are ignored, not unpacked.
TEST_F(ArchiveTest, OnlyTheCatalogueIsInstalled) {
    const std::vector<std::string> others = {"imageformats/libx.so", "platforms/libqxcb.so", "qt.conf", "qt6.conf",
                                             "skins/extra.skn", "area.dat", "readme.txt"};
    std::vector<Entry> entries = {{"channel.dwn", FNew}};
    // Each extra entry carries program-like bytes under a name a program might load. They are
    // dropped without being written, and the install still succeeds.
    for (const auto& o : others) entries.push_back({o, "\x7f" "ELF planted"});
    ASSERT_EQ(Install(entries), chanupdate::TInstallResult::Installed) << FWhy;
    EXPECT_EQ(ReadAll(FDir.file("channel.tvc")), FNew);
    for (const auto& o : others) EXPECT_FALSE(std::filesystem::exists(FDir.file(o))) << o;
    // Not even the directories of ignored entries are created.
    EXPECT_FALSE(std::filesystem::exists(FDir.file("imageformats")));
    EXPECT_FALSE(std::filesystem::exists(FDir.file("platforms")));
    EXPECT_FALSE(UnpackFolderLeft());
    // The same entry twice is not a catalogue one can choose from.
    EXPECT_EQ(Install({{"channel.dwn", FNew}, {"CHANNEL.DWN", FOld}}), chanupdate::TInstallResult::Damaged);
    EXPECT_EQ(ReadAll(FDir.file("channel.tvc")), FNew);
}

TEST_F(ArchiveTest, RefusesEntriesThatCouldHarmTheFolder) {
    // An executable file already in the folder is the target of the "over an executable" case,
    // which must leave its contents unchanged.
    WriteAll(FDir.file("helper.sh"), "#!/bin/sh\n");
    ::chmod(FDir.file("helper.sh").c_str(), 0755);
    TempDir elsewhere;
    std::filesystem::create_directory_symlink(elsewhere.path(), FDir.path() / "linked");
    struct Case {
        const char* what;
        // The third Entry value is the stored file mode. S_IFLNK makes the entry a symbolic link,
        // and S_IFREG | 0755 a regular file with execute bits.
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
    // Every case pairs a bad entry with a valid catalogue and a harmless file. Unlike the ignored
    // entries above, these refuse the whole archive, so neither the catalogue nor good.txt is
    // installed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Install({{"channel.dwn", FNew}, {"good.txt", "fine"}, c.bad}), chanupdate::TInstallResult::Refused)
            << FWhy;
        // Besides the archive's own names, the list covers the backup, so a refused install must
        // not have moved the old list aside.
        ExpectUntouched({"channel.dwn", "good.txt", "channel.tvk", "../outside.txt", "skins/link", "tool", "qolby"});
        EXPECT_EQ(ReadAll(FDir.file("helper.sh")), "#!/bin/sh\n");
    }
    // After all cases, nothing was written into the test folder's parent by any of the "../" or
    // absolute forms.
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
    MakeZip(FDir.file("good.zip"), {{"channel.dwn", FNew}});
    const std::string good = ReadAll(FDir.file("good.zip"));
    // One byte in the middle of the entry's data (after the local header, its name and extra field).
    const auto u16 = [&](std::size_t at) { return std::size_t(std::uint8_t(good[at])) | std::size_t(std::uint8_t(good[at + 1])) << 8; };
    // The local header has 30 fixed bytes, followed by the name and extra field whose lengths sit
    // at offsets 26 and 28. For "channel.dwn" (11 bytes) with no extra field, the data starts at
    // byte 41.
    const std::size_t data = 30 + u16(26) + u16(28);
    // The compressed size is 32 bits at offset 18, built from two 16-bit halves, the low half at
    // 18 and the high half at 20.
    const std::size_t packed = u16(18) | u16(20) << 16;
    // More than 8 packed bytes keeps the flipped byte well inside the entry's data, clear of its
    // first and last bytes.
    ASSERT_GT(packed, 8u);
    std::string flipped = good;
    // XOR with 0x55 always changes the byte, so the entry's data no longer matches what the
    // archive records for it.
    flipped[data + packed / 2] = static_cast<char>(flipped[data + packed / 2] ^ 0x55);
    // It tries an error page, the first half of a valid archive, and the archive with one byte
    // changed. Any result other than Installed passes, and each must leave the folder as it was.
    for (const std::string& bytes : {std::string("<html>404</html>"), good.substr(0, good.size() / 2), flipped}) {
        WriteAll(FDir.file("channel.zip"), bytes);
        EXPECT_NE(chanupdate::InstallArchive(FFiles, FDir.file("channel.zip"), &FWhy),
                  chanupdate::TInstallResult::Installed);
        ExpectUntouched({"channel.dwn", "channel.tvk"});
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
    // The program folder is marked not writable, so installs go to the user folder.
    progfiles::TProgramFiles files(FDir.folder(), user.folder(), progfiles::TProgramFiles::TWritable::No);
    MakeZip(user.file("channel.zip"), {{"channel.dwn", FNew}});
    ASSERT_EQ(chanupdate::InstallArchive(files, user.file("channel.zip"), &FWhy), chanupdate::TInstallResult::Installed)
        << FWhy;
    EXPECT_EQ(ReadAll(FDir.file("channel.tvc")), FOld);
    EXPECT_EQ(ReadAll(user.file("channel.tvc")), FNew);
    // The backup in the user folder holds the shipped list, the one in use before, because the
    // user folder had no list of its own.
    EXPECT_EQ(ReadAll(user.file("channel.tvk")), FOld);
    // After the install, reading channel.tvc resolves to the user's copy rather than the shipped
    // one.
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
    // The note lies between the first hyphen and the first '|' ("10.0-a-b|c|d" gives "a-b").
    // Versions compare as decimals: "2.51" is 2.51 and beats 2.5012, while "2.50" is 2.5 and does
    // not. Letters or a second point ("2.6a", "2.6.1") are never offered.
    for (const auto& c : cases) {
        const upgrade::TVersionText t = upgrade::SplitVersionText(c.text);
        EXPECT_EQ(t.Note, c.note) << c.text;
        const std::optional<double> v = upgrade::VersionValue(t.Version);
        // The 1e-9 margin keeps a version equal to the running one, such as "2.5012", from being
        // offered because of decimal rounding.
        EXPECT_EQ(v.has_value() && *v > 2.5012 + 1e-9, c.offered) << c.text;
    }
    // Blanks around the signature are trimmed.
    EXPECT_EQ(upgrade::SplitVersionText("1-n| c2ln ").Signature, "c2ln");
    // An empty version is worth 0.0, not no value. So "no hyphen here|sig", whose whole first part
    // is the note, is simply not newer.
    EXPECT_EQ(upgrade::VersionValue(""), std::optional<double>(0.0));
}

// The check asks the server only where an upgrade could ever be installed: a key built in, a
// program folder the user can write, and not a package's (root can write that one too).
TEST(ProgramVersion, CheckOnlyWhereAnUpgradeCouldRun) {
    testserver::LoopbackServer server;
    endpoints::TEndpoints e = endpoints::DefaultEndpoints();
    e.UpdateServer = server.HostPort();
    endpoints::SetEndpointsForTesting(e);
    server.Serve("/upgrade/ver_tv.txt", testserver::Reply::Text("9.9-new version|c2ln"));
    signfixture::TestKey key;
    TempDir home, package;
    // The marker file in the folder's top level is what marks it as a package's folder.
    WriteAll(package.file(".qolby-package"), "");
    using W = progfiles::TProgramFiles::TWritable;
    struct Case {
        const char* what;
        std::string folder;
        W writable;
        bool withKey, asks;
    } cases[] = {
        {"no key built in", home.folder(), W::Yes, false, false},
        {"a system installation", home.folder(), W::No, true, false},
        {"a package's folder, writable (root)", package.folder(), W::Yes, true, false},
        {"a package's folder, probed", package.folder(), W::Probe, true, false},
        {"a home copy with a key", home.folder(), W::Yes, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty public key stands for a build with no key.
        upgrade::SetPublicKeyForTesting(c.withKey ? key.PublicBase64() : "");
        upgrade::NewProgramVersion = false;
        server.ClearRequests();
        const progfiles::TProgramFiles files(c.folder, home.folder() + "u/", c.writable);
        // The server always offers 9.9 against 2.5012, so only the gating decides whether anything
        // is offered.
        upgrade::RunProgramCheck(files, 2.5012);
        EXPECT_EQ(upgrade::NewProgramVersion.load(), c.asks);
        // The request count shows the excluded cases never contact the server at all, rather than
        // asking and declining.
        EXPECT_EQ(server.RequestCount(), c.asks ? 1u : 0u);
    }
    // These values come from the last case, the only one that asked, and they survive after the
    // check returns.
    EXPECT_EQ(upgrade::RemoteProgramVersion(), "9.9");
    EXPECT_EQ(upgrade::RemoteProgramNote(), "new version");
    EXPECT_EQ(upgrade::RemoteSignature(), "c2ln");
    // A package's folder is never written, whoever runs the program.
    const progfiles::TProgramFiles packaged(package.folder(), home.folder() + "u/", W::Yes);
    // Even with W::Yes, the package marker makes the program folder read-only, and writes go to
    // the user folder.
    EXPECT_FALSE(packaged.ProgramFolderWritable());
    EXPECT_EQ(packaged.Write("channel.tvc"), home.folder() + "u/channel.tvc");
    upgrade::NewProgramVersion = false;
    upgrade::SetPublicKeyForTesting("");
    endpoints::SetEndpointsForTesting(endpoints::DefaultEndpoints());
}

// A signature vouches for one file as one version of one kind.
TEST(ProgramVersion, InstallerSignature) {
    signfixture::TestKey key, other;
    TempDir dir;
    const std::string installer = "#!/bin/sh\necho installing\n";
    WriteAll(dir.file("qolbyup.exe"), installer);
    // SignRelease covers a kind, a version text and the file's bytes. The cases change one of the
    // three at a time, and each change yields Wrong.
    const std::string good = key.SignRelease(upgrade::kInstallerKind, "1.0001", installer);
    using S = upgrade::TSignature;
    struct Case {
        const char* what;
        std::string version, signature, publicKey;
        S expected;
    } cases[] = {
        {"good", "1.0001", good, key.PublicBase64(), S::Good},
        {"good, version text with blanks", " 1.0001 ", good, key.PublicBase64(), S::Good},
        {"missing", "1.0001", "", key.PublicBase64(), S::Missing},
        {"another key's", "1.0001", other.SignRelease(upgrade::kInstallerKind, "1.0001", installer), key.PublicBase64(), S::Wrong},
        {"another file's", "1.0001", key.SignRelease(upgrade::kInstallerKind, "1.0001", installer + " "), key.PublicBase64(), S::Wrong},
        {"another version's", "9.9", good, key.PublicBase64(), S::Wrong},
        {"the channel list's", "1.0001", key.SignRelease(upgrade::kChannelListKind, "1.0001", installer), key.PublicBase64(), S::Wrong},
        {"the bare bytes'", "1.0001", key.Sign(installer), key.PublicBase64(), S::Wrong},
        {"not base64", "1.0001", "!!!!", key.PublicBase64(), S::Wrong},
        {"cut", "1.0001", good.substr(0, 40), key.PublicBase64(), S::Wrong},
        {"no key built in", "1.0001", good, "", S::NoKey},
    };
    // Blanks around the version text are ignored; an empty signature is Missing rather than Wrong;
    // an empty key gives NoKey even for a good signature.
    for (const auto& c : cases)
        EXPECT_EQ(upgrade::VerifyFile(dir.file("qolbyup.exe"), upgrade::kInstallerKind, c.version, c.signature, c.publicKey),
                  c.expected)
            << c.what;
    // A file that cannot be read is Unreadable, ahead of any signature check.
    EXPECT_EQ(upgrade::VerifyFile(dir.file("absent"), upgrade::kInstallerKind, "1.0001", good, key.PublicBase64()),
              S::Unreadable);
    // One changed byte of the installer.
    WriteAll(dir.file("qolbyup.exe"), "#!/bin/sh\necho installinG\n");
    // The signature is over the file's bytes, so one changed letter turns a good signature Wrong.
    EXPECT_EQ(upgrade::VerifyFile(dir.file("qolbyup.exe"), upgrade::kInstallerKind, "1.0001", good, key.PublicBase64()),
              S::Wrong);
    // Lengths 0 to 3 cover an empty input and inputs needing two, one and no padding characters.
    // 64 bytes of 0xff cover high bytes. Decoding an empty encoding yields no value, hence "?".
    for (const std::string& s : {std::string(), std::string("a"), std::string("ab"), std::string("abc"), std::string(64, '\xff')})
        EXPECT_EQ(upgrade::Base64Decode(upgrade::Base64Encode(s)).value_or("?"), s.empty() ? "?" : s);
}

// The downloaded installer against the check that offered it: an older installer's valid
// signature does not carry a newer version text, and a validly signed installer that is not
// newer than the running program is refused.
TEST(ProgramVersion, ReplayedOrOlderInstallerIsRefused) {
    testserver::LoopbackServer server;
    endpoints::TEndpoints e = endpoints::DefaultEndpoints();
    e.UpdateServer = server.HostPort();
    endpoints::SetEndpointsForTesting(e);
    signfixture::TestKey key;
    upgrade::SetPublicKeyForTesting(key.PublicBase64());
    TempDir dir;
    const std::string old = "#!/bin/sh\necho 1.0.0.0\n", next = "#!/bin/sh\necho 1.0.0.2\n";
    WriteAll(dir.file("old.exe"), old);
    WriteAll(dir.file("next.exe"), next);
    // oldSig is a genuine signature, but over version "1.0" of the old installer.
    const std::string oldSig = key.SignRelease(upgrade::kInstallerKind, "1.0", old);
    const progfiles::TProgramFiles files(dir.folder(), {}, progfiles::TProgramFiles::TWritable::Yes);
    using S = upgrade::TSignature;
    struct Case {
        const char* what;
        std::string text, file;
        bool offered;
        S verdict;
    } cases[] = {
        {"the old installer under an urgent new version", "9.9-紧急安全更新|" + oldSig, "old.exe", true, S::Wrong},
        {"the old installer as it was published", "1.0-old|" + oldSig, "old.exe", false, S::NotNewer},
        {"the same version again", "1.0001-same|" + key.SignRelease(upgrade::kInstallerKind, "1.0001", old), "old.exe", false, S::NotNewer},
        {"the next version", "1.0002-next|" + key.SignRelease(upgrade::kInstallerKind, "1.0002", next), "next.exe", true, S::Good},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.Serve("/upgrade/ver_tv.txt", testserver::Reply::Text(c.text));
        upgrade::NewProgramVersion = false;
        // The check stores the offered version and signature, and VerifyInstaller then judges
        // against them, so the check must run first.
        upgrade::RunProgramCheck(files, 1.0001); // the running program is 1.0.0.1
        EXPECT_EQ(upgrade::NewProgramVersion.load(), c.offered);
        // Offered at 9.9, the old signature is Wrong, because it vouches for 1.0 only. Published
        // as 1.0, or as 1.0001, it is valid but NotNewer, because neither beats the running
        // 1.0001. Only 1.0002 is Good.
        EXPECT_EQ(upgrade::VerifyInstaller(dir.file(c.file), 1.0001), c.verdict);
    }
    upgrade::NewProgramVersion = false;
    upgrade::SetPublicKeyForTesting("");
    endpoints::SetEndpointsForTesting(endpoints::DefaultEndpoints());
}

// ---------------------------------------------------------------------------------------
// The transfer: a signed channel list, one transfer at a time

class TransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        endpoints::TEndpoints e = endpoints::DefaultEndpoints();
        e.UpdateServer = FServer.HostPort();
        endpoints::SetEndpointsForTesting(e);
        // The connection probe is forced to report a connection, so transfers proceed; TearDown
        // sets it back to false.
        netstate::SetConnectionProbe([] { return true; });
        FOld = Catalogue("old", 2, FDir.folder());
        FNew = Catalogue("new", 3, FDir.folder());
        WriteAll(FDir.file("channel.tvc"), FOld);
        MakeZip(FDir.file(".new.zip"), {{"channel.dwn", FNew}});
        FZip = ReadAll(FDir.file(".new.zip"));
        FServer.Serve("/database/channel.zip", testserver::Reply::Text(FZip));
        // The remote channel version is set directly, as though a check had found 16.
        chanupdate::SetRemoteChannelVersion("16");
    }
    void TearDown() override {
        upgrade::SetPublicKeyForTesting("");
        chanupdate::SetRemoteChannelVersion({});
        netstate::SetConnectionProbe([] { return false; });
        endpoints::SetEndpointsForTesting(endpoints::DefaultEndpoints());
    }
    // The progress callback is ignored; FWhy receives the reason when the transfer returns false.
    bool Transfer() { return chanupdate::RunChannelTransfer(FFiles, [](int) {}, &FWhy); }

    testserver::LoopbackServer FServer;
    TempDir FDir;
    progfiles::TProgramFiles FFiles{FDir.folder(), {}, progfiles::TProgramFiles::TWritable::Yes};
    signfixture::TestKey FKey;
    std::string FOld, FNew, FZip, FWhy;
};

TEST_F(TransferTest, SignedChannelList) {
    signfixture::TestKey other;
    // The good signature is over version "16" and the exact archive bytes served.
    const std::string good = FKey.SignRelease(upgrade::kChannelListKind, "16", FZip);
    struct Case {
        const char* what;
        bool withKey;
        std::string text; // "/database/ver_chan.txt"
        bool installed;
    } cases[] = {
        {"signed", true, "16-new|" + good, true},
        {"no signature", true, "16-new", false},
        {"another key's", true, "16-new|" + other.SignRelease(upgrade::kChannelListKind, "16", FZip), false},
        {"another archive's", true, "16-new|" + FKey.SignRelease(upgrade::kChannelListKind, "16", FZip + "x"), false},
        {"another version's", true, "17-new|" + good, false},
        {"the installer's kind", true, "16-new|" + FKey.SignRelease(upgrade::kInstallerKind, "16", FZip), false},
        {"no key built in: as before", false, "16-new", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(FDir.file("channel.tvc"), FOld);
        // Removing channel.ini makes the local version 0 before each case, so a successful install
        // must leave 16 behind.
        std::filesystem::remove(FDir.file("channel.ini"));
        upgrade::SetPublicKeyForTesting(c.withKey ? FKey.PublicBase64() : "");
        FServer.Serve("/database/ver_chan.txt", testserver::Reply::Text(c.text));
        FWhy.clear();
        // Served as "17-new", the same signature fails, since it names version 16. Without a key,
        // an unsigned list is installed.
        EXPECT_EQ(Transfer(), c.installed) << FWhy;
        EXPECT_EQ(ReadAll(FDir.file("channel.tvc")), c.installed ? FNew : FOld);
        EXPECT_EQ(chanupdate::LocalChannelVersion(FFiles), c.installed ? 16 : 0);
        EXPECT_FALSE(chanupdate::UpdateBusy());
    }
}

// A second transfer while one runs is refused and leaves the first one's work alone.
TEST_F(TransferTest, OneTransferAtATime) {
    testserver::Reply slow = testserver::Reply::Text(FZip);
    // The reply stalls after 10 bytes for a second, which keeps the first transfer busy while the
    // second one is tried.
    slow.StallAt = 10;
    slow.StallMs = 1000;
    FServer.Serve("/database/channel.zip", slow);
    std::atomic<bool> first{false};
    std::thread running([&] { first = chanupdate::RunChannelTransfer(FFiles, [](int) {}); });
    while (!chanupdate::TransferBusy) std::this_thread::yield();
    // The second transfer is refused with a reason mentioning another transfer.
    EXPECT_FALSE(Transfer());
    EXPECT_NE(FWhy.find("another transfer"), std::string::npos) << FWhy;
    running.join();
    EXPECT_TRUE(first);
    EXPECT_EQ(ReadAll(FDir.file("channel.tvc")), FNew);
    // The first transfer still installs the new list. One request in all shows the refused
    // transfer never reached the server.
    EXPECT_EQ(FServer.RequestCount(), 1u);
}
