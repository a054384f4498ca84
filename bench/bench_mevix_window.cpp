// The media search tool's window while 10 000 results arrive and are verified: the longest time
// the window thread does not get to a 1 ms timer (the requirement: under 50 ms). One result
// page with 10 000 song links; every size check is answered after 20 ms. Run on a display
// (run_on_display.sh) or with QT_QPA_PLATFORM=offscreen.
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

#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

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
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 gap = sinceTick.restart();
            const double cpu = threadCpuMs();
            const double worked = ticks > 0 ? cpu - lastCpu : 0;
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
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return code;
}
