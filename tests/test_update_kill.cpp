// The channel-list update killed at random moments: during the download, the unpacking and the
// replacement. After every kill channel.tvc is a catalogue that loads and is either the old or
// the new list, and the version stored never names a list that is not in place.
//
// The update runs in a child process (this program, started with --child) against a loopback
// server of the parent; the parent kills it with SIGKILL at a random moment of the step it aims
// at. A first run without a kill measures how long each step takes.
#include "catalogue/channel.h"
#include "loopback_server.h"
#include "platform/endpoints.h"
#include "platform/inifile.h"
#include "platform/netstate.h"
#include "player/update_archive.h"
#include "testutil.h"
#include "zip_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using testutil::ReadAll;
using testutil::WriteAll;

namespace {

std::string SelfExe;

long long NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The child: the whole transfer into FOLDER from the server at HOSTPORT, each step noted with its
// time in PHASEFILE.
int ChildMain(const std::string& folder, const std::string& hostPort, const std::string& phaseFile) {
    const int fd = ::open(phaseFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    auto note = [fd](std::string_view phase) {
        const std::string line = std::string(phase) + " " + std::to_string(NowUs()) + "\n";
        if (::write(fd, line.data(), line.size()) < 0) std::perror("phase file");
    };
    netstate::SetConnectionProbe([] { return true; });
    endpoints::TEndpoints e = endpoints::DefaultEndpoints();
    e.UpdateServer = hostPort;
    endpoints::SetEndpointsForTesting(e);
    chanupdate::SetRemoteChannelVersion("15");
    std::string why;
    const bool ok = chanupdate::RunChannelTransfer(
        progfiles::TProgramFiles(folder, {}, progfiles::TProgramFiles::TWritable::Yes), {}, &why, note);
    note(ok ? "done" : "failed");
    if (!ok) std::fprintf(stderr, "child: %s\n", why.c_str());
    return ok ? 0 : 1;
}

// A catalogue of `n` records whose addresses are noise (so the archive is not tiny).
std::string Catalogue(const std::string& tag, int n, std::uint32_t seed, const std::string& scratch) {
    std::mt19937 rng(seed);
    std::vector<TNetMediaRec> recs;
    for (int i = 0; i < n; ++i) {
        TNetMediaRec r;
        r.No = i;
        r.ChanCaption = tag + std::to_string(i);
        std::string url = "http://127.0.0.1:9/";
        while (url.size() < 250) url += static_cast<char>('a' + rng() % 26);
        r.URL = url;
        r.URL0 = url;
        recs.push_back(r);
    }
    TNetMediaClass().WriteAllRecords(recs, scratch);
    std::string bytes = ReadAll(scratch);
    std::filesystem::remove(scratch);
    return bytes;
}

struct TPhases {
    std::map<std::string, long long> At; // first time each step began
    std::string Last;                    // the last step begun
};

TPhases ReadPhases(const std::string& file) {
    TPhases p;
    std::istringstream in(ReadAll(file));
    std::string name;
    long long t = 0;
    while (in >> name >> t) {
        p.At.emplace(name, t);
        p.Last = name;
    }
    return p;
}

} // namespace

TEST(UpdateKilled, CatalogueIsAlwaysOldOrNew) {
    testutil::TempDir dir;
    const std::string folder = dir.folder();
    const std::string oldList = Catalogue("old", 1500, 1, dir.file(".o"));
    const std::string newList = Catalogue("new", 3000, 2, dir.file(".n"));
    zipfixture::MakeZip(dir.file(".archive.zip"), {{"channel.dwn", newList}, {"skins/extra.skn", "skin"}});
    const std::string archive = ReadAll(dir.file(".archive.zip"));

    testserver::LoopbackServer server;
    testserver::Reply reply = testserver::Reply::Text(archive);
    reply.StallAt = 256 * 1024; // a transfer of some hundred milliseconds
    reply.StallMs = 40;
    reply.StallCount = 1000;
    server.Serve("/database/channel.zip", reply);

    auto reset = [&] {
        for (const char* f : {"channel.tvk", "channel.ini", "channel.dwn", "channel.zip"})
            std::filesystem::remove(dir.file(f));
        WriteAll(dir.file("channel.tvc"), oldList);
    };
    // Runs the child; kills it `killAfterUs` after it began the step `target` (never when the
    // target is empty).
    const std::string phaseFile = dir.file(".phases");
    auto run = [&](const std::string& target, long long killAfterUs, TPhases& phases, bool& killed) {
        std::filesystem::remove(phaseFile);
        std::vector<std::string> args = {SelfExe, "--child", folder, server.HostPort(), phaseFile};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, SelfExe.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        int status = 0;
        killed = false;
        if (!target.empty()) {
            long long begun = -1;
            for (;;) {
                if (::waitpid(pid, &status, WNOHANG) == pid) {
                    phases = ReadPhases(phaseFile);
                    return;
                }
                if (begun < 0) {
                    const TPhases now = ReadPhases(phaseFile);
                    if (now.At.count(target)) begun = NowUs();
                } else if (NowUs() - begun >= killAfterUs) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            ::kill(pid, SIGKILL);
        }
        ::waitpid(pid, &status, 0);
        killed = WIFSIGNALED(status);
        phases = ReadPhases(phaseFile);
    };

    // The run without a kill: how long each step takes.
    reset();
    TPhases reference;
    bool killed = false;
    run({}, 0, reference, killed);
    ASSERT_EQ(reference.Last, "done");
    ASSERT_EQ(ReadAll(dir.file("channel.tvc")), newList);
    const std::vector<std::string> steps = {"download", "check", "unpack", "backup", "move", "replace", "version", "done"};
    std::map<std::string, long long> length;
    std::printf("reference run (us):");
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        length[steps[i]] = reference.At[steps[i + 1]] - reference.At[steps[i]];
        std::printf(" %s %lld", steps[i].c_str(), length[steps[i]]);
    }
    std::printf("\n");

    // 20 kills in turn in the download, the unpacking, the backup, the moves into place, the
    // replacement of channel.tvc and the storing of the version, each at a random moment of
    // that step.
    const std::vector<std::string> targets = {"download", "unpack", "backup", "move", "replace", "version"};
    std::mt19937 rng(20261213);
    std::map<std::string, int> reached;
    int oldSeen = 0, newSeen = 0;
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        reset();
        const std::string& target = targets[static_cast<std::size_t>(i) % targets.size()];
        const long long at = std::uniform_int_distribution<long long>(0, std::max(0LL, length[target]))(rng);
        TPhases phases;
        run(target, at, phases, killed);
        ++reached[killed ? phases.Last : std::string("(ended first)")];

        const std::string tvc = ReadAll(dir.file("channel.tvc"));
        const bool isOld = tvc == oldList, isNew = tvc == newList;
        EXPECT_TRUE(isOld || isNew) << "channel.tvc of " << tvc.size() << " bytes after a kill in " << phases.Last;
        oldSeen += isOld;
        newSeen += isNew;
        const auto records = TNetMediaClass().ReadAllRecords(dir.file("channel.tvc"));
        EXPECT_EQ(records.size(), isNew ? 3000u : 1500u);
        // A stored version names the list in place.
        if (TIniFile(dir.file("channel.ini")).ReadInteger("Channel", "Channelversion", 0) == 15) {
            EXPECT_TRUE(isNew);
        }
        // The backup, when one was made, is the old list whole or was not yet renamed into place.
        if (std::filesystem::exists(dir.file("channel.tvk"))) {
            EXPECT_EQ(ReadAll(dir.file("channel.tvk")), oldList);
        }
    }
    std::printf("20 kills: the old list %d times, the new list %d times; killed during:", oldSeen, newSeen);
    for (const auto& [phase, n] : reached) std::printf(" %s %d", phase.c_str(), n);
    std::printf("\n");

    // After all the kills a clean update still works and leaves nothing behind.
    reset();
    TPhases last;
    run({}, 0, last, killed);
    EXPECT_EQ(last.Last, "done");
    EXPECT_EQ(ReadAll(dir.file("channel.tvc")), newList);
    EXPECT_EQ(TIniFile(dir.file("channel.ini")).ReadInteger("Channel", "Channelversion", 0), 15);
    EXPECT_FALSE(std::filesystem::exists(dir.file(".channel-unpack")));
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.find(".tmp") != std::string::npos) << name;
    }
}

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0) return ChildMain(argv[2], argv[3], argv[4]);
    SelfExe = std::filesystem::read_symlink("/proc/self/exe").string();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
