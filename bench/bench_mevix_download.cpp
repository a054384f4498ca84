// The media search tool's download manager beside aria2c, both fetching the same files from the
// same loopback server in one run:
//   - 20 files of 50 MB, five workers, beside `aria2c -j5 -x1`: throughput;
//   - 2000 files of 8 KB, five workers, beside `aria2c -j5` on the same list: files per second.
// The download manager is measured as a user meets it: the real window of the tool on its page
// "影音下载", the plan filled through the search tool's intake, "开始下载" clicked, the time
// until the plan's list has been painted without its last row (a finished row leaves the plan)
// and every file is on disk under its name. The server runs in a process of its own, as a web
// server does, so that its work is not counted to the window's process (nor helps it). Meanwhile a 1 ms timer
// on the window thread records its longest stall, and a sampler thread the resident memory of the window's
// process; an idle probe thread tells the machine's own stalls from the window's. Each workload runs --rounds
// times (default 3), the two programs taking turns; the table gives the median round. --workload big|small
// runs one of them.
//
// Run on a display (run_on_display.sh) or with QT_QPA_PLATFORM=offscreen. Needs aria2c
// (Debian package aria2).
#include "loopback_server.h"
#include "mediasearch/Isearch.h"
#include "mediasearch/download2.h"
#include "platform/codec.h"
#include "platform/netstate.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QProcess>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

double ResidentMb() {
    std::ifstream statm("/proc/self/statm");
    long long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Resident memory sampled every 50 ms while it lives.
class TMemorySampler {
public:
    TMemorySampler() : FThread([this] { Run(); }) {}
    ~TMemorySampler() { Stop(); }
    void Stop() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
    }
    std::vector<double> Samples() const {
        std::lock_guard lock(FLock);
        return FSamples;
    }

private:
    void Run() {
        while (!FStop) {
            {
                std::lock_guard lock(FLock);
                FSamples.push_back(ResidentMb());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    mutable std::mutex FLock;
    std::vector<double> FSamples;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// The machine's share of a stall: a thread of the same process and priority that does nothing
// but sleep 1 ms at a time keeps its longest gap. A window stall of that size is the scheduler
// (the processors held by other threads and programs), not the window's own work.
class TIdleProbe {
public:
    TIdleProbe() : FThread([this] { Run(); }) {}
    ~TIdleProbe() { Stop(); }
    void Stop() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
    }
    double LongestMs() const { return static_cast<double>(FLongest.load()) / 1e6; }

private:
    void Run() {
        QElapsedTimer clock;
        clock.start();
        while (!FStop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            FLongest = std::max(FLongest.load(), clock.nsecsElapsed());
            clock.start();
        }
    }
    std::atomic<qint64> FLongest{0};
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

struct TWorkload {
    const char* Name;
    int Files;
    long long Bytes;
    const char* Aria2Split; // "-x1" or nothing
};

double ThreadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct TResult {
    double Seconds = 0;
    double LongestStallMs = 0;
    double StallWorkedMs = 0; // the window thread's CPU time within its longest stall
    double IdleStallMs = 0; // the longest gap of an idle thread beside it
    double RssStart = 0, RssPeak = 0, RssEnd = 0;
    bool Complete = false;
};

std::string FileName(const TWorkload& w, int i) { return std::string(w.Name) + "-" + std::to_string(i) + ".bin"; }

bool AllThere(const fs::path& folder, const TWorkload& w) {
    for (int i = 0; i < w.Files; ++i) {
        std::error_code ec;
        if (fs::file_size(folder / FileName(w, i), ec) != static_cast<std::uintmax_t>(w.Bytes) || ec) return false;
    }
    return true;
}

void Empty(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
}

TResult RunAria2(const std::vector<std::string>& urls, const TWorkload& w, const fs::path& folder,
                 const fs::path& list) {
    Empty(folder);
    {
        std::ofstream out(list);
        for (int i = 0; i < w.Files; ++i)
            out << urls[static_cast<std::size_t>(i)] << "\n  out=" << FileName(w, i) << "\n";
    }
    QStringList args{"-j5", "-q", "-d", QString::fromStdString(folder.string()), "-i",
                     QString::fromStdString(list.string())};
    if (w.Aria2Split[0]) args.prepend(QString::fromLatin1(w.Aria2Split));
    QProcess aria2;
    aria2.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer clock;
    clock.start();
    aria2.start(QStringLiteral("aria2c"), args);
    aria2.waitForFinished(-1);
    TResult r;
    r.Seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    r.Complete = aria2.exitStatus() == QProcess::NormalExit && aria2.exitCode() == 0 && AllThere(folder, w);
    return r;
}

TResult RunMevix(QApplication& app, TfrmISearch& window, const std::vector<std::string>& urls, const TWorkload& w,
                 const fs::path& folder) {
    Empty(folder);
    auto* frame = window.findChild<TfamDownload*>();
    frame->cbxSaveDir->setEditText(QString::fromStdString(folder.string()));
    std::vector<searchlib::TResultRow> rows;
    for (int i = 0; i < w.Files; ++i) {
        const std::string name = FileName(w, i);
        rows.push_back({std::to_string(i + 1), "bench", name, codec::Utf8ToGbk("计划"), "-",
                        urls[static_cast<std::size_t>(i)], name});
    }
    DownloadIntake(rows);
    app.processEvents();

    // The moment the list is painted empty (the last row gone), from its viewport's paint events.
    class TPaintWatch : public QObject {
    public:
        TPaintWatch(QTreeWidget* list, QElapsedTimer& clock) : FList(list), FClock(clock) {}
        qint64 EmptyAtNs = -1;
        bool Armed = false;

    protected:
        bool eventFilter(QObject*, QEvent* e) override {
            if (Armed && e->type() == QEvent::Paint && FList->topLevelItemCount() == 0 && EmptyAtNs < 0)
                EmptyAtNs = FClock.nsecsElapsed();
            return false;
        }

    private:
        QTreeWidget* FList;
        QElapsedTimer& FClock;
    };

    TResult r;
    r.RssStart = ResidentMb();
    TMemorySampler memory;
    TIdleProbe idle;
    QElapsedTimer clock, sinceTick;
    bool started = false;
    qint64 longestNs = 0;
    TPaintWatch painted(frame->lvDownPlan, clock);
    frame->lvDownPlan->viewport()->installEventFilter(&painted);
    double lastCpu = ThreadCpuMs();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double cpu = ThreadCpuMs();
        if (sinceTick.nsecsElapsed() > longestNs) {
            longestNs = sinceTick.nsecsElapsed();
            r.StallWorkedMs = cpu - lastCpu;
        }
        lastCpu = cpu;
        sinceTick.start();
        // Painted empty, then the files are looked for (each look is a few stat calls).
        if (started && painted.EmptyAtNs >= 0 && AllThere(folder, w)) {
            r.Seconds = static_cast<double>(painted.EmptyAtNs) / 1e9;
            if (clock.nsecsElapsed() - painted.EmptyAtNs > 2000000) // the files came after the paint
                r.Seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
            QCoreApplication::exit(0);
        }
    });
    QTimer::singleShot(0, [&] {
        sinceTick.start();
        tick.start(1);
        clock.start();
        painted.Armed = true;
        frame->btnDownload->click();
        started = true;
    });
    app.exec();
    tick.stop();
    frame->lvDownPlan->viewport()->removeEventFilter(&painted);
    // The next round starts when this one's workers have all ended.
    while (!frame->btnDownload->isEnabled())
        app.processEvents(QEventLoop::WaitForMoreEvents, 50);
    memory.Stop();
    idle.Stop();
    r.IdleStallMs = idle.LongestMs();
    const auto samples = memory.Samples();
    r.LongestStallMs = static_cast<double>(longestNs) / 1e6;
    r.RssPeak = samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
    r.RssEnd = ResidentMb();
    r.Complete = frame->lvDownPlan->topLevelItemCount() == 0 && AllThere(folder, w);
    return r;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    std::string only; // --workload big|small: that one alone
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--workload") == 0) only = argv[i + 1];
    }
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(v);
    const fs::path root = fs::temp_directory_path() / ("mevixdownload." + std::to_string(::getpid()));
    fs::create_directories(root / "program");
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    // Five workers, files named after the address; no size checks.
    std::ofstream(root / "program" / "config.sys") << "[options]\r\nautoverify=0\r\ndownNumber=5\r\nuseTitle=0\r\n";

    const TWorkload workloads[] = {{"big", 20, 50LL * 1024 * 1024, "-x1"}, {"small", 2000, 8 * 1024, ""}};
    // The server: a child process, started before any thread, serving until this process ends
    // (its end of the pipe closes).
    int toServer[2], fromServer[2];
    if (::pipe(toServer) != 0 || ::pipe(fromServer) != 0) return 2;
    const pid_t serverPid = ::fork();
    if (serverPid < 0) return 2;
    if (serverPid == 0) {
        ::close(toServer[1]);
        ::close(fromServer[0]);
        testserver::LoopbackServer server;
        for (const auto& w : workloads)
            for (int i = 0; i < w.Files; ++i) {
                testserver::Reply reply;
                reply.GeneratedBytes = w.Bytes;
                server.Serve("/" + FileName(w, i), reply);
            }
        const int port = server.Port();
        if (::write(fromServer[1], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) ::_exit(2);
        char c = 0;
        while (::read(toServer[0], &c, 1) > 0) {
        }
        return 0;
    }
    ::close(toServer[0]);
    ::close(fromServer[1]);
    int port = 0;
    if (::read(fromServer[0], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) return 2;

    QApplication app(argc, argv);
    netstate::SetConnectionProbe([] { return true; });
    std::vector<std::vector<std::string>> urls;
    for (const auto& w : workloads) {
        urls.emplace_back();
        for (int i = 0; i < w.Files; ++i)
            urls.back().push_back("http://127.0.0.1:" + std::to_string(port) + "/" + FileName(w, i));
    }

    int code = 0;
    {
        TfrmISearch window({}, (root / "program").string() + "/");
        window.show();
        window.findChild<QTabBar*>(QStringLiteral("TabSet1"))->setCurrentIndex(1); // "影音下载"
        // Shown and settled. (The loops end with exit(), not quit(), which would close the window.)
        QTimer::singleShot(300, &app, [] { QCoreApplication::exit(0); });
        app.exec();

        std::printf("%-28s %8s %10s %10s %8s %12s %22s\n", "workload (median round)", "seconds", "MB/s", "files/s",
                    "vs aria2", "window stall", "RSS start/peak/end MB");
        for (std::size_t k = 0; k < std::size(workloads); ++k) {
            const TWorkload& w = workloads[k];
            if (!only.empty() && only != w.Name) continue;
            std::vector<TResult> ours, theirs;
            for (int round = 0; round < rounds; ++round) {
                theirs.push_back(RunAria2(urls[k], w, root / "aria2", root / "aria2.list"));
                ours.push_back(RunMevix(app, window, urls[k], w, root / "mevix"));
                if (!theirs.back().Complete || !ours.back().Complete) code = 1;
            }
            std::vector<double> ourSeconds, theirSeconds, stalls, worked, machine;
            for (const auto& r : ours) {
                ourSeconds.push_back(r.Seconds);
                stalls.push_back(r.LongestStallMs);
                worked.push_back(r.StallWorkedMs);
                machine.push_back(r.IdleStallMs);
            }
            for (const auto& r : theirs)
                theirSeconds.push_back(r.Seconds);
            const double totalMb = static_cast<double>(w.Files) * static_cast<double>(w.Bytes) / (1024.0 * 1024.0);
            const double oursS = Median(ourSeconds), theirsS = Median(theirSeconds);
            const auto peakOf = [](const std::vector<TResult>& v, double TResult::* f) {
                double m = 0;
                for (const auto& r : v)
                    m = std::max(m, r.*f);
                return m;
            };
            char label[64];
            std::snprintf(label, sizeof label, "%d x %s, mevix 5 workers", w.Files,
                          w.Bytes >= 1024 * 1024 ? "50 MB" : "8 KB");
            std::printf("%-28s %8.2f %10.1f %10.1f %7.2fx %9.1f ms %8.0f/%.0f/%.0f\n", label, oursS, totalMb / oursS,
                        w.Files / oursS, theirsS / oursS, *std::max_element(stalls.begin(), stalls.end()),
                        ours.front().RssStart, peakOf(ours, &TResult::RssPeak), ours.back().RssEnd);
            std::snprintf(label, sizeof label, "%d x %s, aria2c -j5 %s", w.Files, w.Bytes >= 1024 * 1024 ? "50 MB" : "8 KB",
                          w.Aria2Split);
            std::printf("%-28s %8.2f %10.1f %10.1f %8s %12s %22s\n", label, theirsS, totalMb / theirsS,
                        w.Files / theirsS, "1.00x", "-", "-");
            std::printf("  rounds, mevix s:");
            for (double s : ourSeconds)
                std::printf(" %.2f", s);
            std::printf("; aria2c s:");
            for (double s : theirSeconds)
                std::printf(" %.2f", s);
            std::printf("\n  window stall ms (the window thread's CPU time in it; an idle thread's longest gap):");
            for (std::size_t i = 0; i < stalls.size(); ++i)
                std::printf(" %.1f (%.1f; %.1f)", stalls[i], worked[i], machine[i]);
            std::printf("; all files complete: %s\n", code == 0 ? "yes" : "NO");
            std::fflush(stdout);
        }
        std::printf(
            "window stall: the longest gap between two ticks of a 1 ms timer on the window thread during "
            "the run (target <= 50 ms); RSS: the window's process (the server runs in its own), sampled "
            "every 50 ms\n");
    }
    ::close(toServer[1]);
    ::waitpid(serverPid, nullptr, 0);
    std::error_code ec;
    fs::remove_all(root, ec);
    return code;
}
