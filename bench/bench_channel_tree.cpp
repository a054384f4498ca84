// Loading a large channel catalogue into the player's tree, beside VLC loading the same
// channels as an M3U playlist, in one run.
//
//   bench_channel_tree [--channels N] [--runs R] [--vlc PATH]
//
// The player: the real window on the display of the environment (run it under Xvfb, see
// run_on_display.sh), a catalogue of N channels (7 areas, 40 cities per area) in its
// program folder; each run is one LoadChannelTree (the refresh button) until the pad shows
// "收藏夹已经读取完毕！". Meanwhile a 1 ms timer on the user-interface thread records the longest
// time the thread did not get to it: the window's worst stall during a load.
//
// VLC: `vlc -I dummy` started on an M3U playlist of the same N channels (names and addresses)
// whose first entry is vlc://quit, so VLC parses the whole list, adds every entry to its
// playlist, then plays the first entry, which ends it. The same with a playlist of vlc://quit
// alone gives VLC's empty start-up time, which is taken off: VLC's load time is the difference
// of the medians. VLC refuses to run as root; under root it runs as the user "nobody".
#include "catalogue/channel.h"
#include "platform/codec.h"
#include "player/main.h"
#include "player_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

double Median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Channel {
    std::string Name, Area, City, Url; // UTF-8
};

std::vector<Channel> MakeChannels(int n) {
    static const char* const areas[] = {"华北", "东北", "华东", "中南", "西南", "西北", "港澳台"};
    std::vector<Channel> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const int area = i % 7;
        out.push_back({"电视频道" + std::to_string(i), areas[area], "城市" + std::to_string(area) + "-" + std::to_string(i / 7 % 40),
                       "http://127.0.0.1:9/live/" + std::to_string(i) + ".asf"});
    }
    return out;
}

void WriteCatalogue(const std::vector<Channel>& channels, const fs::path& folder) {
    std::vector<TNetMediaRec> records(channels.size());
    for (std::size_t i = 0; i < channels.size(); ++i) {
        TNetMediaRec& r = records[i];
        r.No = static_cast<int>(i);
        r.ChanCaption = codec::Utf8ToGbk(channels[i].Name);
        r.Area = codec::Utf8ToGbk(channels[i].Area);
        r.City = codec::Utf8ToGbk(channels[i].City);
        r.URL = channels[i].Url;
    }
    TNetMediaClass().WriteAllRecords(records, (folder / "channel.tvc").string());
}

void WritePlaylist(const std::vector<Channel>& channels, const fs::path& file) {
    std::ofstream out(file, std::ios::binary);
    out << "#EXTM3U\n#EXTINF:-1,quit\nvlc://quit\n";
    for (const Channel& c : channels)
        out << "#EXTINF:-1 group-title=\"" << c.Area << "\"," << c.Name << "\n#EXTGRP:" << c.City << "\n" << c.Url << "\n";
}

// Wall time of one VLC run, in ms; negative when it failed.
double RunVlc(const std::string& vlc, const fs::path& playlist, const fs::path& home) {
    std::vector<std::string> args;
    if (geteuid() == 0) args = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    args.insert(args.end(), {vlc, "-I", "dummy", "--quiet", "--no-video", "--aout=dummy", "--no-metadata-network-access",
                             "--no-qt-privacy-ask", playlist.string()});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envs = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                     "XDG_CACHE_HOME=" + (home / "cache").string(), "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (std::string& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

struct LoadRun {
    double Ms = 0;
    double WorstStallMs = 0;
};

LoadRun RunPlayerLoad(TfrmChannel& window) {
    QEventLoop loop;
    QObject::connect(&window, &TfrmChannel::ChannelTreeLoaded, &loop, &QEventLoop::quit);
    QElapsedTimer sinceTick;
    double worst = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        worst = std::max(worst, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.restart();
    });
    QElapsedTimer clock;
    tick.start(1);
    sinceTick.start();
    clock.start();
    window.LoadChannelTree();
    loop.exec();
    LoadRun r;
    r.Ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (window.sbarFav->currentMessage() != QString::fromUtf8("收藏夹已经读取完毕！")) r.Ms = -1;
    // The stall includes the call itself and the last stretch up to the end.
    r.WorstStallMs = std::max(worst, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6);
    return r;
}

} // namespace

int main(int argc, char** argv) {
    int channels = 100000;
    int runs = 7;
    std::string vlc = "/usr/bin/vlc";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--channels" && i + 1 < argc)
            channels = std::atoi(argv[++i]);
        else if (a == "--runs" && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (a == "--vlc" && i + 1 < argc)
            vlc = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--channels N] [--runs R] [--vlc PATH]\n", argv[0]);
            return 2;
        }
    }
    QApplication app(argc, argv);
    playerfixture::PrepareSession();

    // A folder every user can read (VLC may run as another user).
    std::string tmpl = (fs::temp_directory_path() / "qolbybench.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    const fs::path work = tmpl;
    fs::permissions(work, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
    const fs::path folder = work / "program";
    const fs::path vlcHome = work / "vlchome";
    fs::create_directories(folder / "help");
    fs::create_directories(vlcHome);
    if (geteuid() == 0) ::chown(vlcHome.c_str(), 65534, 65534);
    std::ofstream(folder / "help/index.htm") << "<html><body></body></html>";

    const std::vector<Channel> list = MakeChannels(channels);
    WriteCatalogue(list, folder);
    WritePlaylist(list, work / "channels.m3u");
    WritePlaylist({}, work / "empty.m3u");
    for (const char* f : {"channels.m3u", "empty.m3u", "program/channel.tvc"})
        fs::permissions(work / f, fs::perms::others_read | fs::perms::group_read, fs::perm_options::add);

    std::printf("catalogue: %d channels, 7 areas, 40 cities per area; %s\n", channels,
                (work / "channels.m3u").c_str());

    // The player: one window, a load at start-up, then the timed reloads.
    std::vector<double> loadMs, stallMs;
    {
        TfrmChannel window(std::string(), folder.string() + "/");
        window.show();
        QEventLoop first;
        QObject::connect(&window, &TfrmChannel::ChannelTreeLoaded, &first, &QEventLoop::quit);
        first.exec();
        for (int r = 0; r < runs + 1; ++r) {
            const LoadRun run = RunPlayerLoad(window);
            if (r == 0) continue; // warm-up
            loadMs.push_back(run.Ms);
            stallMs.push_back(run.WorstStallMs);
            std::printf("  qolby  run %d: LoadChannelTree to \"done\" %8.1f ms, worst stall %6.1f ms\n", r, run.Ms,
                        run.WorstStallMs);
        }
        window.close();
    }

    // VLC, alternating the full and the empty playlist.
    std::vector<double> vlcFull, vlcEmpty;
    const bool haveVlc = access(vlc.c_str(), X_OK) == 0;
    if (haveVlc) {
        for (int r = 0; r < runs + 1; ++r) {
            const double full = RunVlc(vlc, work / "channels.m3u", vlcHome);
            const double empty = RunVlc(vlc, work / "empty.m3u", vlcHome);
            if (r == 0) continue;
            std::printf("  vlc    run %d: playlist %8.1f ms, empty start %7.1f ms\n", r, full, empty);
            if (full > 0) vlcFull.push_back(full);
            if (empty > 0) vlcEmpty.push_back(empty);
        }
    } else {
        std::printf("VLC not found at %s (Debian package vlc): its side is skipped\n", vlc.c_str());
    }

    const double ours = Median(loadMs);
    std::printf("\nLoading %d channels, medians of %d runs:\n", channels, runs);
    std::printf("  qolby: LoadChannelTree to \"收藏夹已经读取完毕！\" %8.1f ms (worst user-interface stall %.1f ms, "
                "max over runs %.1f ms)\n",
                ours, Median(stallMs), stallMs.empty() ? -1.0 : *std::max_element(stallMs.begin(), stallMs.end()));
    if (!vlcFull.empty() && !vlcEmpty.empty()) {
        const double theirs = Median(vlcFull) - Median(vlcEmpty);
        std::printf("  vlc:   playlist %8.1f ms - empty start-up %7.1f ms = %8.1f ms\n", Median(vlcFull), Median(vlcEmpty),
                    theirs);
        std::printf("  ratio qolby / vlc: %.2f (target: below 1)\n", ours / theirs);
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
