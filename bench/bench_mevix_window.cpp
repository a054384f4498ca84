// The media search tool's window while 10 000 results arrive and are verified: the longest time
// the window thread does not get to a 1 ms timer (the requirement: under 50 ms). One result
// page with 10 000 song links; every size check is answered after 20 ms. Run on a display
// (run_on_display.sh) or with QT_QPA_PLATFORM=offscreen.
//
// Beside the window thread, one probe thread per processor (pinned to it, real-time priority
// where allowed) sleeps 1 ms in a loop and notes every stretch over 20 ms in which it did not
// wake: the machine itself not running anything there (a virtual machine whose processors the
// host holds back shows these). A gap of the window thread is the window's own only for the
// part not covered by a stall of the processor it was on; the thread's CPU time counts such a
// stall as work.
#include "loopback_server.h"
#include "mediasearch/Isearch.h"
#include "mediasearch/internetSearch2.h"
#include "platform/endpoints.h"
#include "platform/netstate.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

double MonotonicMs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// Stalls of each processor, seen by a pinned thread that sleeps 1 ms at a time.
class TStallProbe {
public:
    struct TStall {
        double From, To; // monotonic ms
    };

    TStallProbe() {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        ::sched_getaffinity(0, sizeof allowed, &allowed);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed)) FThreads.emplace_back([this, cpu] { Run(cpu); });
    }
    ~TStallProbe() {
        FStop = true;
        for (auto& t : FThreads)
            t.join();
    }

    bool RealTime() const { return FRealTime; }
    // The longest stall that ended after `since` (monotonic ms).
    double Longest(double since) const {
        std::lock_guard lock(FLock);
        double longest = 0;
        for (const auto& [cpu, s] : FStalls)
            if (s.To > since) longest = std::max(longest, s.To - s.From);
        return longest;
    }
    // How much of [from, to] the processors `a` and `b` stalled (the union of their stalls).
    double Covered(double from, double to, int a, int b) const {
        std::lock_guard lock(FLock);
        std::vector<TStall> parts;
        for (const auto& [cpu, s] : FStalls)
            if ((cpu == a || cpu == b) && s.To > from && s.From < to)
                parts.push_back({std::max(from, s.From), std::min(to, s.To)});
        std::sort(parts.begin(), parts.end(), [](const TStall& x, const TStall& y) { return x.From < y.From; });
        double covered = 0, reach = from;
        for (const TStall& p : parts) {
            if (p.To <= reach) continue;
            covered += p.To - std::max(reach, p.From);
            reach = p.To;
        }
        return covered;
    }

private:
    void Run(int cpu) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
        sched_param prio{};
        prio.sched_priority = 1;
        if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &prio) == 0) FRealTime = true;
        double last = MonotonicMs();
        while (!FStop) {
            ::usleep(1000);
            const double now = MonotonicMs();
            if (now - last > 20) {
                std::lock_guard lock(FLock);
                FStalls.emplace_back(cpu, TStall{last, now});
            }
            last = now;
        }
    }

    mutable std::mutex FLock;
    std::vector<std::pair<int, TStall>> FStalls;
    std::vector<std::thread> FThreads;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FRealTime{false};
};

} // namespace

int main(int argc, char** argv) {
    constexpr int kResults = 10000;
    for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(v);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("mevixwindow." + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    std::ofstream(folder / "config.sys") << "[options]\r\nautoverify=1\r\nautoErase=0\r\n";

    QApplication app(argc, argv);
    testserver::LoopbackServer server;
    netstate::SetConnectionProbe([] { return true; });
    endpoints::TEndpoints e = endpoints::DefaultEndpoints();
    e.MusicSearchHost = server.HostPort();
    endpoints::SetEndpointsForTesting(e);
    std::string page = "<html><head><title>bench</title></head><body>\r\n";
    for (int i = 0; i < kResults; ++i) {
        const std::string path = "/v/" + std::to_string(i) + ".mp3";
        page += "<a href=\"" + server.Url(path) + "\">song " + std::to_string(i) + "</a><br>\r\n";
        testserver::Reply check = testserver::Reply::Text(std::string(100, 'x'));
        check.StallBeforeHeadersMs = 20;
        server.Serve(path, check);
    }
    server.Serve("/searchmp3.php?word=bench&ty=1", testserver::Reply::Text(page));

    int code = 0;
    {
        TfrmISearch window({}, folder.string() + "/");
        window.show();
        TfamInternetSearch2* frame = window.famInternetSearch2;
        frame->cbxSearchWord->setEditText("bench");

        QElapsedTimer clock, sinceTick;
        qint64 longest = 0, longestAt = 0, rowsAt = -1, over16 = 0, ticks = 0;
        // The window thread's own CPU time: a gap it spent working, not waiting for a core.
        const auto threadCpuMs = [] {
            timespec t{};
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
        };
        double lastCpu = 0, longestCpu = 0, mostCpu = 0;
        // The window's gaps over 20 ms with the processors the thread was on before and after.
        struct TGap {
            double From, To;
            int CpuBefore, CpuAfter;
            double Worked; // the thread's CPU time in it
        };
        std::vector<TGap> gaps;
        int lastCpuNo = ::sched_getcpu();
        double lastTickAt = 0, clickAt = 0;
        TStallProbe probe;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 gap = sinceTick.restart();
            const double tickAt = MonotonicMs();
            const int cpuNo = ::sched_getcpu();
            const double cpu = threadCpuMs();
            const double worked = ticks > 0 ? cpu - lastCpu : 0;
            if (ticks > 0 && tickAt - lastTickAt > 20) gaps.push_back({lastTickAt, tickAt, lastCpuNo, cpuNo, worked});
            lastTickAt = tickAt;
            lastCpuNo = cpuNo;
            lastCpu = cpu;
            mostCpu = std::max(mostCpu, worked);
            if (gap > longest) {
                longest = gap;
                longestAt = clock.elapsed();
                longestCpu = worked;
            }
            over16 += gap > 16;
            ++ticks;
            if (rowsAt < 0 && frame->Results()->Count() + frame->Runner().VerifyCount() > 0 &&
                frame->btnSearch->isEnabled())
                rowsAt = clock.elapsed();
            if (frame->Runner().VerifyCount() >= kResults) app.quit();
        });
        QTimer::singleShot(300, [&] {
            clock.start();
            clickAt = MonotonicMs();
            sinceTick.start();
            tick.start(1);
            frame->btnSearch->click();
        });
        QTimer::singleShot(180000, [&] {
            code = 1;
            app.quit();
        });
        app.exec();
        // A picture of the window at the end, when asked for (MEVIX_BENCH_SHOT=file.png).
        if (const char* shot = std::getenv("MEVIX_BENCH_SHOT")) window.grab().save(QString::fromLocal8Bit(shot));
        std::printf("rows listed after %lld ms, all %d checked after %lld ms (%d rows left)\n",
                    static_cast<long long>(rowsAt), frame->Runner().VerifyCount(), static_cast<long long>(clock.elapsed()),
                    frame->Results()->Count());
        std::printf("window thread: %lld ticks of a 1 ms timer, longest gap %lld ms (ending %lld ms after the click; "
                    "the thread worked %.1f ms of it), gaps over 16 ms: %lld; most CPU time between two ticks: %.1f ms\n",
                    static_cast<long long>(ticks), static_cast<long long>(longest), static_cast<long long>(longestAt),
                    longestCpu, static_cast<long long>(over16), mostCpu);
        double ownLongest = 0, ownAt = 0, ownWorked = 0;
        for (const TGap& g : gaps) {
            const double own = g.To - g.From - probe.Covered(g.From, g.To, g.CpuBefore, g.CpuAfter);
            if (own > ownLongest) {
                ownLongest = own;
                ownAt = g.To;
                ownWorked = g.Worked;
            }
        }
        std::printf("the processors themselves (a %s probe thread on each): longest stall %.0f ms; ",
                    probe.RealTime() ? "real-time" : "normal-priority", probe.Longest(clickAt));
        if (ownLongest > 0)
            std::printf("the window thread's longest gap outside them: %.0f ms (ending %.0f ms after the click; "
                        "the thread worked %.1f ms of it)\n",
                        ownLongest, ownAt - clickAt, ownWorked);
        else
            std::printf("the window thread had no gap over 20 ms outside them\n");
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return code;
}
