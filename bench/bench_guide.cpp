// The programme guide's reader beside `xmllint --stream --noout` on the same XMLTV file, and the
// player's channel pad while a guide of that size is read.
//
//   bench_guide [MB]        (default 100)
//
// 1. Makes an XMLTV file of about MB megabytes: 1000 channels with half-hour programmes from a
//    day ago on, each with a title and a description.
// 2. Reads it three times each way, every run a child process: `xmllint --stream --noout FILE`,
//    and bench_guide_read FILE (the file into a guide as the worker reads it). Prints
//    the best time and the largest peak resident memory of each.
// 3. The window: the tree and status strip with the guide panel (offscreen), the file kept as the
//    guide of one address; a 5 ms timer on the window thread notes its longest gap from the
//    panel's start until the guide has been handed over.
// Goals: the reader within twice xmllint's time, at most 64 MB peak; the longest stall <= 50 ms.
#include "player/guideui.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStatusBar>
#include <QTimer>
#include <QTreeView>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;

namespace {

std::string Xmltv(std::int64_t t) {
    const std::time_t tt = t;
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S +0000", &tm);
    return buf;
}

void MakeGuide(const std::string& file, long long bytes) {
    std::ofstream out(file, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv generator-info-name=\"bench\">\n";
    const int channels = 1000;
    for (int c = 0; c < channels; ++c)
        out << "  <channel id=\"ch" << c << ".tv\"><display-name lang=\"zh\">频道 " << c
            << "</display-name><icon src=\"http://logo.example/" << c << ".png\"/></channel>\n";
    const std::int64_t start = (std::time(nullptr) - 86400) / 1800 * 1800;
    for (int slot = 0; out.tellp() < bytes; ++slot) {
        const std::int64_t t = start + std::int64_t(slot) * 1800;
        const std::string from = Xmltv(t), to = Xmltv(t + 1800);
        for (int c = 0; c < channels && out.tellp() < bytes; ++c) {
            out << "  <programme start=\"" << from << "\" stop=\"" << to << "\" channel=\"ch" << c
                << ".tv\">\n    <title lang=\"zh\">第" << slot << "集 电视节目 " << c
                << "</title>\n    <desc lang=\"zh\">节目介绍: 本期节目讲述了一个关于城市与乡村的故事, "
                   "episode "
                << slot
                << " of the series, with &amp; entities.</desc>\n    <category>新闻</category>\n  "
                   "</programme>\n";
        }
    }
    out << "</tv>\n";
}

struct TRun {
    double Seconds = 0;
    long PeakKb = 0;
    int Status = -1;
};

// The peak memory comes from GNU time, which forks the program itself: a program spawned from
// this large process would inherit this process's peak in its own rusage.
TRun RunChild(std::vector<std::string> args) {
    const std::string report =
        (fs::temp_directory_path() / ("bench-guide-time-" + std::to_string(::getpid()))).string();
    args.insert(args.begin(), {"/usr/bin/time", "-f", "%M", "-o", report});
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    TRun r;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) return r;
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::ifstream(report) >> r.PeakKb;
    fs::remove(report);
    r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    posix_spawn_file_actions_destroy(&fa);
    return r;
}

TRun Best(const std::vector<std::string>& args) {
    TRun best;
    for (int i = 0; i < 3; ++i) {
        const TRun r = RunChild(args);
        if (i == 0 || r.Seconds < best.Seconds) best.Seconds = r.Seconds;
        best.PeakKb = std::max(best.PeakKb, r.PeakKb);
        best.Status = r.Status;
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    const long long mb = argc > 1 ? std::atoll(argv[1]) : 100;
    const fs::path dir = fs::temp_directory_path() / ("bench-guide-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string address = "http://127.0.0.1:9/guide.xml";
    const fs::path file = dir / guide::SourceFileName(address);
    fs::create_directories(file.parent_path());
    MakeGuide(file.string(), mb << 20);
    std::printf("guide file: %.1f MB\n", fs::file_size(file) / 1048576.0);

    const TRun lint = Best({"xmllint", "--stream", "--noout", file.string()});
    const TRun own = Best({(fs::path(argv[0]).parent_path() / "bench_guide_read").string(), file.string()});
    if (lint.Status != 0 || own.Status != 0)
        std::printf("a run failed: xmllint %d, reader %d\n", lint.Status, own.Status);
    std::printf("xmllint --stream: %.2f s, peak %ld MB\n", lint.Seconds, lint.PeakKb / 1024);
    std::printf("guide reader:     %.2f s, peak %ld MB  (%.2fx xmllint's time; goal <= 2x, <= 64 MB)\n",
                own.Seconds, own.PeakKb / 1024, own.Seconds / lint.Seconds);

    // The window while the guide is read.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    std::ofstream(dir / "config.sys") << "[guide]\r\nsource1=" << address << "\r\n";
    const progfiles::TProgramFiles files(dir.string(), {}, progfiles::TProgramFiles::TWritable::Yes);
    QWidget window;
    auto* tree = new QTreeView(&window);
    auto* bar = new QStatusBar(&window);
    window.show();
    auto* panel = new TGuidePanel(
        files, tree, bar, [](const QModelIndex&, TGuideChannelRef&) { return false; }, &window);
    QElapsedTimer clock, total;
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] { longest = std::max(longest, clock.restart()); });
    QObject::connect(panel, &TGuidePanel::GuideChanged, &app, [&] {
        longest = std::max(longest, clock.restart());
        if (panel->Guide() && panel->Guide()->ChannelCount() > 0) app.quit();
    });
    // Off line: the kept guide is read, nothing fetched. The window settles first.
    tick.start();
    clock.start();
    QTimer::singleShot(500, [&] {
        longest = 0;
        clock.restart();
        total.start();
        panel->Start();
    });
    app.exec();
    const qint64 loaded = total.elapsed();
    std::printf("window: guide handed over after %lld ms, longest stall %lld ms (goal <= 50 ms)\n",
                static_cast<long long>(loaded), static_cast<long long>(longest));
    delete panel;
    fs::remove_all(dir);
    return 0;
}
