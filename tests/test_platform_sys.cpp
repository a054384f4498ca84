// Version records, the suite's folders, the connection probe, the endpoint settings and
// whole-file replacement.
#include "platform/atomicfile.h"
#include "platform/endpoints.h"
#include "platform/netstate.h"
#include "platform/progdir.h"
#include "platform/versioninfo.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <filesystem>
#include <optional>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using testutil::ModeOf;
using testutil::ReadAll;
using testutil::ScopedEnv;
using testutil::TempDir;
using testutil::WriteAll;
using versioninfo::TVersion;

// --- version records -----------------------------------------------------------------------

TVersion ParseExpected(const char* text) {
    TVersion v{};
    EXPECT_EQ(std::sscanf(text, "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]), 4) << text;
    return v;
}

// A minimal ELF file with a section string table and one section of the given name and content.
template <class Ehdr, class Shdr>
std::string MakeElf(unsigned char elfClass, const std::string& sectionName, const std::string& content) {
    // Index 0 of the name table is the empty name; ".shstrtab" starts at 1, and with both NULs the
    // section's own name starts at 11, as sh_name says below.
    const std::string names = std::string("\0.shstrtab\0", 11) + sectionName + '\0';
    // Zero-filled, then only the fields a reader needs are set; the header claims little-endian
    // and is copied in host byte order.
    Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = elfClass;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_EXEC;
    eh.e_version = EV_CURRENT;
    eh.e_ehsize = sizeof(Ehdr);
    eh.e_shentsize = sizeof(Shdr);
    // Three sections: index 0 is the null section ELF reserves, 1 the name table, 2 the content.
    eh.e_shnum = 3;
    eh.e_shstrndx = 1;
    // Layout is header, names, content, then the section table at the end: for ELF64 with
    // ".qolby_version" the header takes 64 bytes and the names 11 + 14 + 1 = 26, so the content
    // starts at 90.
    const std::size_t namesAt = sizeof(Ehdr);
    const std::size_t contentAt = namesAt + names.size();
    eh.e_shoff = contentAt + content.size();

    // sh[0] stays all zero as the null section.
    Shdr sh[3]{};
    sh[1].sh_name = 1;
    sh[1].sh_type = SHT_STRTAB;
    sh[1].sh_offset = namesAt;
    sh[1].sh_size = names.size();
    sh[2].sh_name = 11;
    sh[2].sh_type = SHT_PROGBITS;
    sh[2].sh_flags = SHF_ALLOC;
    sh[2].sh_offset = contentAt;
    sh[2].sh_size = content.size();

    std::string file(reinterpret_cast<const char*>(&eh), sizeof eh);
    file += names + content;
    file.append(reinterpret_cast<const char*>(sh), sizeof sh);
    return file;
}

std::string Record(const std::string& entries) {
    // An 8-byte magic and its NUL, followed by NUL-terminated "name=value" entries.
    return std::string("QOLBYVER\0", 9) + entries;
}

TEST(VersionInfo, ReadsTheBuildsRecordOfThisProgram) {
    // QOLBY_EXPECTED_VERSION is the build's version text with four dot-separated numbers; the test
    // program's own record must hold the same.
    const TVersion expected = ParseExpected(QOLBY_EXPECTED_VERSION);
    EXPECT_EQ(versioninfo::ReadFileVersion("/proc/self/exe"), expected);
    EXPECT_EQ(versioninfo::OwnVersion(), expected);
}

TEST(VersionInfo, RecordsInHandMadeFiles) {
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::string file;
        std::optional<TVersion> version;
    };
    // A version is found only in a section named exactly so, behind the exact magic, as a
    // terminated FileVersion entry of four decimal numbers; 99999999999 is larger than the
    // 4294967295 an unsigned 32-bit part holds, so it fails.
    const Case cases[] = {
        {"ELF64",
         MakeElf<Elf64_Ehdr, Elf64_Shdr>(ELFCLASS64, ".qolby_version", Record("FileVersion=3.0.0.12\0"s)),
         TVersion{3, 0, 0, 12}},
        {"ELF32, other entries first",
         MakeElf<Elf32_Ehdr, Elf32_Shdr>(ELFCLASS32, ".qolby_version",
                                         Record("ProductVersion=9.9.9\0FileVersion=1.2.3.4\0"s)),
         TVersion{1, 2, 3, 4}},
        {"other section name",
         MakeElf<Elf64_Ehdr, Elf64_Shdr>(ELFCLASS64, ".qolby_versio", Record("FileVersion=1.2.3.4\0"s)),
         std::nullopt},
        {"longer section name",
         MakeElf<Elf64_Ehdr, Elf64_Shdr>(ELFCLASS64, ".qolby_version2", Record("FileVersion=1.2.3.4\0"s)),
         std::nullopt},
        {"wrong magic",
         MakeElf<Elf64_Ehdr, Elf64_Shdr>(ELFCLASS64, ".qolby_version", "QOLBYVEX\0FileVersion=1.2.3.4\0"s),
         std::nullopt},
        {"three numbers",
         MakeElf<Elf64_Ehdr, Elf64_Shdr>(ELFCLASS64, ".qolby_version", Record("FileVersion=1.2.3\0"s)),
         std::nullopt},
        {"trailing text",
         MakeElf<Elf64_Ehdr, Elf64_Shdr>(ELFCLASS64, ".qolby_version", Record("FileVersion=1.2.3.4x\0"s)),
         std::nullopt},
        {"empty number",
         MakeElf<Elf64_Ehdr, Elf64_Shdr>(ELFCLASS64, ".qolby_version", Record("FileVersion=1..3.4\0"s)),
         std::nullopt},
        {"huge number",
         MakeElf<Elf64_Ehdr, Elf64_Shdr>(ELFCLASS64, ".qolby_version",
                                         Record("FileVersion=1.2.3.99999999999\0"s)),
         std::nullopt},
        {"unterminated entry",
         MakeElf<Elf64_Ehdr, Elf64_Shdr>(ELFCLASS64, ".qolby_version", Record("FileVersion=1.2.3.4")),
         std::nullopt},
        {"no version entry",
         MakeElf<Elf64_Ehdr, Elf64_Shdr>(ELFCLASS64, ".qolby_version", Record("ProductVersion=1.0.0\0"s)),
         std::nullopt},
        {"text file", "FileVersion=1.2.3.4\n", std::nullopt},
        {"empty file", "", std::nullopt},
    };
    TempDir dir;
    for (const Case& c : cases) {
        // One file is rewritten for every case.
        WriteAll(dir.file("f"), c.file);
        EXPECT_EQ(versioninfo::ReadFileVersion(dir.file("f")), c.version) << c.what;
    }
}

TEST(VersionInfo, DamagedAndForeignFilesHaveNoRecord) {
    TempDir dir;
    const std::string self = ReadAll("/proc/self/exe");
    // Larger than 4096 bytes, so every cut below is shorter than the whole file.
    ASSERT_GT(self.size(), 4096u);
    // Cut anywhere, the section table at the end is lost or incomplete.
    for (std::size_t len : {std::size_t{3}, std::size_t{20}, std::size_t{64}, std::size_t{4096},
                            self.size() / 2, self.size() - 1}) {
        // 3 bytes hold less than the magic, 64 exactly an ELF64 header with nothing after it.
        WriteAll(dir.file("cut"), self.substr(0, len));
        EXPECT_FALSE(versioninfo::ReadFileVersion(dir.file("cut"))) << len;
    }

    // Section table fields that point outside the file or make no sense.
    struct Patch {
        const char* what;
        void (*apply)(Elf64_Ehdr&);
    };
    // e_shoff near the 64-bit maximum makes offset plus table size wrap; 0xFFFF sections need a
    // table far larger than the file; an entry of 8 bytes is smaller than a section header;
    // e_shstrndx equal to e_shnum is one past the last section.
    const Patch patches[] = {
        {"table past the end", [](Elf64_Ehdr& e) { e.e_shoff = ~std::uint64_t{0} - 8; }},
        {"too many sections", [](Elf64_Ehdr& e) { e.e_shnum = 0xFFFF; }},
        {"entry too small", [](Elf64_Ehdr& e) { e.e_shentsize = 8; }},
        {"names out of range", [](Elf64_Ehdr& e) { e.e_shstrndx = e.e_shnum; }},
        {"big-endian", [](Elf64_Ehdr& e) { e.e_ident[EI_DATA] = ELFDATA2MSB; }},
        {"unknown class", [](Elf64_Ehdr& e) { e.e_ident[EI_CLASS] = 7; }},
    };
    for (const Patch& p : patches) {
        std::string file = self;
        // The test program's own header is read as ELF64 and patched on a fresh copy for every
        // case.
        Elf64_Ehdr eh;
        std::memcpy(&eh, file.data(), sizeof eh);
        p.apply(eh);
        std::memcpy(file.data(), &eh, sizeof eh);
        WriteAll(dir.file("patched"), file);
        EXPECT_FALSE(versioninfo::ReadFileVersion(dir.file("patched"))) << p.what;
    }

    // A missing file, a folder and a system program without the record all give no version.
    EXPECT_FALSE(versioninfo::ReadFileVersion(dir.file("missing")));
    EXPECT_FALSE(versioninfo::ReadFileVersion(dir.folder()));
    if (std::filesystem::exists("/bin/true")) {
        EXPECT_FALSE(versioninfo::ReadFileVersion("/bin/true"));
    }
}

// --- folders -------------------------------------------------------------------------------

TEST(ProgDir, ProgramFolderIsTheExecutablesFolder) {
    const std::string folder = progdir::ProgramFolder();
    ASSERT_FALSE(folder.empty());
    // The trailing "/" lets callers append file names directly.
    EXPECT_EQ(folder.back(), '/');
    // Canonical paths make links and doubled separators compare equal.
    EXPECT_EQ(std::filesystem::canonical(folder), std::filesystem::canonical("/proc/self/exe").parent_path());
}

TEST(ProgDir, PrivateFoldersAreMode0700AndRepaired) {
    TempDir runtime, tmp;
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path().c_str());
    ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());

    // The runtime folder is a subfolder of XDG_RUNTIME_DIR and the scratch folder lies inside it;
    // both are made with mode 0700.
    EXPECT_EQ(progdir::RuntimeFolder(), runtime.folder() + "qolby/");
    EXPECT_EQ(progdir::ScratchFolder(), runtime.folder() + "qolby/tmp/");
    EXPECT_EQ(ModeOf(runtime.folder() + "qolby"), 0700u);
    EXPECT_EQ(ModeOf(runtime.folder() + "qolby/tmp"), 0700u);

    // A folder that others may enter is narrowed again.
    ASSERT_EQ(::chmod((runtime.folder() + "qolby/tmp").c_str(), 0777), 0);
    // Asking again repairs a mode widened to 0777 back to 0700.
    EXPECT_EQ(progdir::ScratchFolder(), runtime.folder() + "qolby/tmp/");
    EXPECT_EQ(ModeOf(runtime.folder() + "qolby/tmp"), 0700u);
}

TEST(ProgDir, ForeignOrLinkedFoldersAreNotUsed) {
    TempDir runtime, tmp, elsewhere;
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path().c_str());
    ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
    // The fallback lies under TMPDIR, with the user id in its name so users do not share it.
    const std::string fallback = tmp.folder() + "qolby-" + std::to_string(::getuid()) + "/";

    // A symbolic link planted where the folder belongs is not followed.
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), (runtime.folder() + "qolby").c_str()), 0);
    // A symbolic link at the runtime folder's place is not followed; the fallback is used instead
    // and made with mode 0700.
    EXPECT_EQ(progdir::ScratchFolder(), fallback + "tmp/");
    EXPECT_EQ(ModeOf(fallback), 0700u);
    // Nothing was written through the link into the folder it points at.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));

    // A folder of another user is left alone (only root can make one for this test).
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a folder to another user";
    }
    ASSERT_EQ(::unlink((runtime.folder() + "qolby").c_str()), 0);
    ASSERT_EQ(::mkdir((runtime.folder() + "qolby").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((runtime.folder() + "qolby").c_str(), 0777), 0);
    ASSERT_EQ(::chown((runtime.folder() + "qolby").c_str(), 65534, 65534), 0);
    // A folder owned by another user is not used, and its 0777 mode is left as it was rather than
    // narrowed.
    EXPECT_EQ(progdir::RuntimeFolder(), fallback);
    EXPECT_EQ(ModeOf(runtime.folder() + "qolby"), 0777u);
}

TEST(ProgDir, ConfigFolder) {
    TempDir config, home;
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", config.path().c_str());
        EXPECT_EQ(progdir::ConfigFolder(), config.folder() + "qolby/");
        EXPECT_TRUE(std::filesystem::is_directory(config.folder() + "qolby"));
    }
    // Without it (or with a relative one, which does not count) the home folder's ".config".
    for (const char* value : {static_cast<const char*>(nullptr), "relative/config"}) {
        ScopedEnv xdg("XDG_CONFIG_HOME", value);
        ScopedEnv h("HOME", home.path().c_str());
        // A null value removes the variable; a relative path is treated as if it were absent, and
        // both give ".config/qolby" under HOME, which is created.
        EXPECT_EQ(progdir::ConfigFolder(), home.folder() + ".config/qolby/");
        EXPECT_TRUE(std::filesystem::is_directory(home.folder() + ".config/qolby"));
    }
}

// --- connection ----------------------------------------------------------------------------

TEST(NetState, ProbeCanBeReplaced) {
    netstate::SetConnectionProbe([] { return false; });
    EXPECT_FALSE(netstate::ProbeConnection());
    netstate::SetConnectionProbe([] { return true; });
    EXPECT_TRUE(netstate::ProbeConnection());
    // An empty function restores the built-in probe, which gives what SystemReportsConnection
    // reports.
    netstate::SetConnectionProbe({});
    EXPECT_EQ(netstate::ProbeConnection(), netstate::SystemReportsConnection());
}

// --- endpoints -----------------------------------------------------------------------------

TEST(Endpoints, DefaultAddresses) {
    const endpoints::TEndpoints e = endpoints::DefaultEndpoints();
    EXPECT_EQ(e.UpdateUrl(endpoints::kChannelVersionPath),
              "http://update.kelvane.example/database/ver_chan.txt");
    EXPECT_EQ(e.FeedbackUrl(), "http://update.kelvane.example/advice.htm");
    EXPECT_EQ(e.WeatherUrl(), "http://weather.forecast-service.example/forecast/cf.php");
    // News sources are built from NewsHosts entries: index 0 alone, or entries 2, 3 and 7 with a
    // path appended.
    EXPECT_EQ(e.NewsSource(endpoints::TNews::General), e.NewsHosts[0]);
    EXPECT_EQ(e.NewsSource(endpoints::TNews::Sports), e.NewsHosts[2] + "/sports/");
    EXPECT_EQ(e.NewsSource(endpoints::TNews::Lottery), e.NewsHosts[3] + "/sports/lottery/");
    EXPECT_EQ(e.NewsSource(endpoints::TNews::Military), e.NewsHosts[7] + "/");
    EXPECT_EQ(e.MakerName, "Kelvane\xC8\xED\xBC\xFE\xB9\xA4\xD7\xF7\xCA\xD2"); // GBK
    // The subject is percent-encoded byte by byte, the quote as %22 and each byte of the UTF-8
    // text as its own escape.
    EXPECT_EQ(e.SupportMailto("\"Zorvant\"意见反馈"),
              "mailto:support@kelvane.example?subject=%22Zorvant%22%E6%84%8F%E8%A7%81%E5%8F%8D%E9%A6%88");

    TempDir dir;
    // A file that does not exist gives exactly the built-in values.
    EXPECT_EQ(endpoints::LoadEndpoints(dir.file("missing.ini")), e);
    // The shipped sample documents exactly the built-in values.
    EXPECT_EQ(endpoints::LoadEndpoints(QOLBY_ENDPOINTS_SAMPLE), e);
}

TEST(Endpoints, FileOverridesWhatItNames) {
    TempDir dir;
    WriteAll(dir.file("endpoints.ini"), "[update]\n"
                                        "server = http://127.0.0.1:8080/\n"
                                        "[Maker]\n"
                                        "Name=测试工作室\n"
                                        "ContactNumber=12ab\n"
                                        "FeedbackPage=http://127.0.0.1:8081/fb.htm\n"
                                        "SupportMail=not a mail\n"
                                        "[news]\n"
                                        "Sports=127.0.0.1:8082\n"
                                        "[search]\n"
                                        "WebSearchHost=evil.example/path?x=\n"
                                        "MediaSearchHost=127.0.0.1:8083\n"
                                        "FilmSearchUrl=https://films.example/find?q={word}&p=1\n"
                                        "SoftSearchUrl=http://soft.example/search.asp\n"
                                        "WebSearchUrl=ftp://web.example/?q={word}\n"
                                        "[weather]\n"
                                        "Host=\n");
    // Keys match without regard to case ("server" sets UpdateServer), and the maker name read from
    // the file is converted to GBK.
    const endpoints::TEndpoints e = endpoints::LoadEndpoints(dir.file("endpoints.ini"));
    endpoints::TEndpoints expected = endpoints::DefaultEndpoints();
    expected.UpdateServer = "http://127.0.0.1:8080/";
    expected.MakerName = "\xB2\xE2\xCA\xD4\xB9\xA4\xD7\xF7\xCA\xD2";
    expected.FeedbackPage = "http://127.0.0.1:8081/fb.htm";
    expected.NewsHosts[2] = "127.0.0.1:8082";
    expected.MediaSearchHost = "127.0.0.1:8083";
    expected.FilmSearchUrl = "https://films.example/find?q={word}&p=1"; // a template needs {word}
    // Kept at their defaults are the contact number with letters, the mail that is no address, the
    // search host with a path and query, the search URL without {word}, the ftp URL and the empty
    // weather host.
    EXPECT_EQ(e, expected); // malformed or empty values keep their defaults
    EXPECT_EQ(e.UpdateUrl(endpoints::kInstallerPath), "http://127.0.0.1:8080/upgrade/qolbyup.exe");
    EXPECT_EQ(e.FeedbackUrl(), "http://127.0.0.1:8081/fb.htm");
    EXPECT_EQ(e.NewsSource(endpoints::TNews::Sports), "127.0.0.1:8082/sports/");

    endpoints::TEndpoints secure = e;
    secure.UpdateServer = "HTTPS://127.0.0.1:8443";
    // The scheme matches regardless of case, and a server without a trailing slash still gets one
    // before the path.
    EXPECT_EQ(secure.UpdateUrl(endpoints::kSiteNewsPath), "HTTPS://127.0.0.1:8443/database/tvMessage.txt");
}

TEST(Endpoints, SuiteWideSettingsComeFromTheNamedFile) {
    TempDir dir;
    WriteAll(dir.file("e.ini"), "[update]\nServer=127.0.0.1:9\n");
    ScopedEnv env("QOLBY_ENDPOINTS", dir.file("e.ini").c_str());
    EXPECT_EQ(endpoints::EndpointsFile(), dir.file("e.ini"));
    // Endpoints() reads the file named by QOLBY_ENDPOINTS, as EndpointsFile() reports.
    const endpoints::TEndpoints& current = endpoints::Endpoints();
    EXPECT_EQ(current.UpdateServer, "127.0.0.1:9");

    endpoints::TEndpoints replaced = endpoints::DefaultEndpoints();
    replaced.WeatherHost = "127.0.0.1:10";
    endpoints::SetEndpointsForTesting(replaced);
    // SetEndpointsForTesting overwrites the one shared object in place, so a reference taken
    // earlier sees the new values.
    EXPECT_EQ(&endpoints::Endpoints(), &current);
    EXPECT_EQ(current.WeatherHost, "127.0.0.1:10");
}

// ---------------------------------------------------------------------------------------
// Whole-file replacement

// The names in a folder, sorted.
std::vector<std::string> Names(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename());
    // Sorted so comparisons do not depend on the order the folder lists its entries.
    std::sort(names.begin(), names.end());
    return names;
}

// A writer in a child process: it starts replacing `target` with `size` bytes, says so
// through a pipe once it has written them, and waits to be killed. Its process id.
pid_t StartWriter(const std::string& target, std::size_t size) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        atomicfile::TReplacement r;
        // The child writes the bytes into its temporary file and then pauses forever, so the file
        // stays unfinished until the child is killed; any failure ends it with status 1.
        if (r.Create(target) && r.Append(std::string(size, 'n')) && ::write(ready[1], "1", 1) == 1)
            for (;;)
                ::pause();
        ::_exit(1);
    }
    ::close(ready[1]);
    char c = 0;
    // The parent closed its write end, so a child that exits without writing makes read return 0
    // instead of blocking; -1 is returned then or when fork fails.
    const bool started = pid > 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    return started ? pid : -1;
}

void Kill(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST(AtomicFile, ReplacesWholeAndKeepsTheMode) {
    TempDir dir;
    const std::string name = dir.file("list.dat");
    EXPECT_TRUE(atomicfile::WriteFile(name, "first"));
    EXPECT_EQ(ReadAll(name), "first");
    ::chmod(name.c_str(), 0640);
    // The new content is larger than the old, and the 0640 mode is carried over.
    EXPECT_TRUE(atomicfile::WriteFile(name, std::string(300000, 'x')));
    EXPECT_EQ(ReadAll(name), std::string(300000, 'x'));
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A name at the file system's limit still gets a temporary name.
    const std::string longName = dir.file(std::string(255, 'L'));
    std::string error;
    EXPECT_TRUE(atomicfile::WriteFile(longName, "long", &error)) << error;
    EXPECT_EQ(ReadAll(longName), "long");

    // A failure says why and leaves the old file.
    EXPECT_FALSE(atomicfile::WriteFile(dir.file("missing/x.dat"), "x", &error));
    // The message names the temporary file, the step that failed in the missing folder.
    EXPECT_NE(error.find("temporary"), std::string::npos) << error;
    // Only the two written files remain; the failure left nothing.
    EXPECT_EQ(Names(dir), (std::vector<std::string>{std::string(255, 'L'), "list.dat"}));
}

TEST(AtomicFile, NextWriteRemovesWhatKilledWritersLeft) {
    TempDir dir;
    const std::string name = dir.file("channel.tvc");
    ASSERT_TRUE(atomicfile::WriteFile(name, "old"));

    // Two writers killed half-way leave their temporary files; a third one still runs.
    const pid_t dead1 = StartWriter(name, 1 << 20);
    const pid_t dead2 = StartWriter(name, 10);
    const pid_t alive = StartWriter(name, 10);
    ASSERT_GT(dead1, 0);
    ASSERT_GT(dead2, 0);
    ASSERT_GT(alive, 0);
    Kill(dead1);
    Kill(dead2);
    // Unfinished replacements never touch the target.
    EXPECT_EQ(ReadAll(name), "old");
    // The target plus one temporary file for each of the three writers.
    EXPECT_EQ(Names(dir).size(), 4u);

    // A writer whose process id this process cannot see but which holds its file's lock (one
    // in another process namespace) is running too; so are other files' writers.
    const std::string foreign = dir.file(".channel.tvc.tmp999999999-0");
    WriteAll(foreign, "busy");
    const int lockFd = ::open(foreign.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(lockFd, LOCK_EX), 0);
    const pid_t other = StartWriter(dir.file("user.tvc"), 10);
    ASSERT_GT(other, 0);
    Kill(other);
    // The name starts like a temporary file but does not match the pattern, so cleanup must leave
    // it.
    WriteAll(dir.file(".channel.tvc.tmp.txt"), "a user's file");

    // This write removes the two dead writers' files of channel.tvc.
    ASSERT_TRUE(atomicfile::WriteFile(name, "new"));
    EXPECT_EQ(ReadAll(name), "new");
    const std::vector<std::string> left = Names(dir);
    const std::string aliveTemp = ".channel.tvc.tmp" + std::to_string(alive) + "-";
    const std::string otherTemp = ".user.tvc.tmp" + std::to_string(other) + "-";
    // Sorted, the ".tmp.txt" file comes first, then the running writer's, the locked one and
    // user.tvc's writer's, then the target.
    ASSERT_EQ(left.size(), 5u) << ::testing::PrintToString(left);
    EXPECT_EQ(left[0], ".channel.tvc.tmp.txt");
    EXPECT_TRUE(left[1].starts_with(aliveTemp)) << left[1];
    EXPECT_EQ(left[2], ".channel.tvc.tmp999999999-0");
    EXPECT_TRUE(left[3].starts_with(otherTemp)) << left[3];
    EXPECT_EQ(left[4], "channel.tvc");

    // Once they end, the next write removes theirs too.
    Kill(alive);
    ::close(lockFd);
    ASSERT_TRUE(atomicfile::WriteFile(name, "newer"));
    // With the writer dead and the lock released, both files are removed; the temporary of
    // user.tvc stays because only channel.tvc was written.
    EXPECT_EQ(Names(dir), (std::vector<std::string>{".channel.tvc.tmp.txt", left[3], "channel.tvc"}));
    // Cleanup of user.tvc removes its one dead temporary and returns how many it removed.
    EXPECT_EQ(atomicfile::RemoveDeadTemporaries(dir.file("user.tvc")), 1);
}

TEST(AtomicFile, WritersOfOneFileOnManyThreads) {
    TempDir dir;
    const std::string name = dir.file("page.htm");
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    // Four threads each write 50 times 1000 bytes of their own letter.
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
                if (!atomicfile::WriteFile(name, std::string(1000, static_cast<char>('a' + t)))) ++failures;
        });
    for (auto& w : writers)
        w.join();
    EXPECT_EQ(failures, 0);
    const std::string text = ReadAll(name);
    ASSERT_EQ(text.size(), 1000u);
    // The file holds one letter throughout, so no two replacements mixed their bytes.
    EXPECT_EQ(text, std::string(1000, text[0]));
    // No temporary file is left after all 200 writes.
    EXPECT_EQ(Names(dir), std::vector<std::string>{"page.htm"});
}

} // namespace
