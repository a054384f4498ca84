// The news ticker's figures, in one run on one X display:
//
// 1. The strip while a worker downloads and analyses a 2 MB front page from a loopback server,
//    in the player's real window (this process): the intervals between the strip's 100 ms
//    ticks (the requirement: no tick later than 30 ms past its time) and the longest time the
//    window thread did not get to a 1 ms timer (the requirement: at most 20 ms), both over the
//    analysis, from the worker's start to its end handler.
// 2. The ticker's cost: two `qolby` programs run side by side on the start page, each from a
//    program folder of its own, one with the ticker on and one with it off (config.sys
//    "readnew"), both showing the same headlines source (the loopback server). Their CPU time
//    over 30 s (after 8 s to settle) is read from /proc (every thread of the process; the web
//    engine's helper processes separately). The requirement: the ticker adds at most 2 % of one
//    core.
//
//   bench_ticker [--rounds N] [--seconds S] [--qolby PATH]
//
// Run it through bench/run_on_display.sh.
#include "loopback_server.h"
#include "platform/codec.h"
#include "platform/endpoints.h"
#include "platform/netstate.h"
#include "player/main.h"
#include "player/scrollmsg.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using testserver::LoopbackServer;
using testserver::Reply;

namespace {

// CPU time of the calling thread in ms.
double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double NowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string G(const char* utf8) { return codec::Utf8ToGbk(utf8); }

void WriteFile(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A front page of about `bytes` bytes in GB2312: lists of headline links among the usual
// clutter of a portal (navigation, pictures, scripts).
std::string BigPortal(std::size_t bytes) {
    std::string page = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
                       "<title>" + G("新闻中心") + "</title></head><body>\n";
    const std::string head = G("今日要闻：各地各部门认真落实会议精神第");
    for (int i = 0; page.size() < bytes; ++i) {
        const std::string n = std::to_string(i);
        page += "<div class=\"list\"><ul><li><a href=\"/news/" + n + ".htm\" target=_blank>" + head + n + G("期") +
                "</a></li>\n<li><a href=\"/pic/" + n + ".htm\"><img src=\"/p/" + n + ".jpg\" width=120></a>" +
                G("图片说明文字") + "</li>\n<li><a href=\"/c/" + n + "/\">" + G("频道") + "</a> | <a href=\"../x/" + n +
                ".htm\">" + G("短") + "</a></li></ul></div>\n<script>var x" + n + "=1;</script>\n";
    }
    return page + "</body></html>\n";
}

std::string SmallPortal() {
    std::string page = "<html><head><meta charset=gb2312></head><body>\n";
    for (int i = 0; i < 30; ++i)
        page += "<a href=\"/n/" + std::to_string(i) + ".htm\">" + G("国务院召开常务会议部署明年经济工作第") +
                std::to_string(i) + "</a>\n";
    return page + "</body></html>\n";
}

struct TStripFigures {
    double AnalysisMs = 0;
    int Headlines = 0;
    int Ticks = 0;
    double LongestTickGapMs = 0; // between two ticks of the strip
    double LongestStallMs = 0;   // the window thread not reaching its 1 ms timer
    double StallWorkMs = 0;      // the window thread's own CPU time within that stall
    double LongestWorkMs = 0;    // the most CPU time the window thread spent between two probes
};

// The window thread's longest gap at its 1 ms timer over `ms` with nothing but the strip
// running: what the machine itself allows (other programs, the scheduler).
double IdleStallMs(int ms) {
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    double last = NowMs(), longest = 0;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double now = NowMs();
        longest = std::max(longest, now - last);
        last = now;
    });
    probe.start();
    const double until = NowMs() + ms;
    while (NowMs() < until) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return longest;
}

// 1: one 2 MB page analysed while the real window's strip runs.
TStripFigures MeasureStrip(TfrmChannel& window, const std::string& site) {
    TStripFigures f;
    TScrollNews* ticker = window.ScrollNews();
    std::vector<double> ticks;
    const QMetaObject::Connection tickWatch =
        QObject::connect(window.timScrollnews, &QTimer::timeout, [&] { ticks.push_back(NowMs()); });
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    double lastProbe = NowMs();
    double lastCpu = ThreadCpuMs();
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double now = NowMs();
        const double cpu = ThreadCpuMs();
        if (now - lastProbe > f.LongestStallMs) {
            f.LongestStallMs = now - lastProbe;
            f.StallWorkMs = cpu - lastCpu;
        }
        f.LongestWorkMs = std::max(f.LongestWorkMs, cpu - lastCpu);
        lastProbe = now;
        lastCpu = cpu;
    });
    bool loaded = false;
    const QMetaObject::Connection loadWatch = QObject::connect(ticker, &TScrollNews::NewsLoaded, [&] { loaded = true; });

    // Start on a tick so the first interval is whole.
    ticks.clear();
    while (ticks.empty()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    ticks.clear();
    lastProbe = NowMs();
    lastCpu = ThreadCpuMs();
    probe.start();
    const double start = NowMs();
    ticker->StartAnalyse(site);
    while (!loaded) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    f.AnalysisMs = NowMs() - start;
    probe.stop();
    QObject::disconnect(tickWatch);
    QObject::disconnect(loadWatch);
    f.Headlines = static_cast<int>(ticker->Headlines.size());
    f.Ticks = static_cast<int>(ticks.size());
    double previous = start;
    for (double t : ticks) {
        f.LongestTickGapMs = std::max(f.LongestTickGapMs, t - previous);
        previous = t;
    }
    f.LongestTickGapMs = std::max(f.LongestTickGapMs, NowMs() - previous);
    return f;
}

// ---------------------------------------------------------------------------------------
// 2: the real program

// CPU time of a process (all its threads) in ms, from the scheduler's nanosecond counts.
double ProcessCpuMs(pid_t pid) {
    double ns = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
        std::istringstream in(ReadFile(task.path() / "schedstat"));
        double run = 0;
        in >> run;
        ns += run;
    }
    return ns / 1e6;
}

std::vector<pid_t> Descendants(pid_t root) {
    std::map<pid_t, pid_t> parent;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        const std::string stat = ReadFile(e.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream in(stat.substr(close + 2));
        char state;
        pid_t ppid = 0;
        in >> state >> ppid;
        parent[std::stoi(name)] = ppid;
    }
    std::vector<pid_t> out;
    for (const auto& [pid, pp] : parent) {
        for (pid_t p = pp; p > 1; p = parent.count(p) ? parent[p] : 0)
            if (p == root) {
                out.push_back(pid);
                break;
            }
    }
    return out;
}

double TreeCpuMs(pid_t root) {
    double ms = 0;
    for (pid_t p : Descendants(root)) ms += ProcessCpuMs(p);
    return ms;
}

struct TPlayer {
    fs::path Folder;
    fs::path Session;
    pid_t Pid = -1;
};

// A program folder of its own: the program hard-linked (or copied), the shipped files beside
// it linked, and its own settings and endpoints.
TPlayer PreparePlayer(const fs::path& work, const std::string& name, const fs::path& program, bool ticker,
                      const std::string& hostPort) {
    TPlayer p;
    p.Folder = work / name;
    p.Session = work / (name + "-session");
    fs::create_directories(p.Folder);
    fs::create_directories(p.Session);
    fs::permissions(p.Session, fs::perms::owner_all, fs::perm_options::replace);
    std::error_code ec;
    fs::create_hard_link(program, p.Folder / "qolby", ec);
    if (ec) fs::copy_file(program, p.Folder / "qolby", fs::copy_options::overwrite_existing);
    for (const auto& e : fs::directory_iterator(program.parent_path())) {
        const std::string n = e.path().filename();
        if (n == "qolby" || n == "config.sys" || n == "endpoints.ini" || n == "mevix" || n == "durnel") continue;
        fs::create_symlink(e.path(), p.Folder / n, ec);
    }
    WriteFile(p.Folder / "config.sys", std::string("[Channel]\r\nreadnew=") + (ticker ? "1" : "0") + "\r\n");
    std::string ini = "[update]\nServer=" + hostPort + "\n[news]\n";
    for (auto key : endpoints::kNewsKeys) ini += std::string(key) + "=" + hostPort + "\n";
    WriteFile(p.Folder / "endpoints.ini", ini);
    return p;
}

pid_t Spawn(const TPlayer& p) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.starts_with("XDG_RUNTIME_DIR=") || v.starts_with("XDG_CONFIG_HOME=") || v.starts_with("XDG_DATA_HOME=") ||
            v.starts_with("QOLBY_ENDPOINTS="))
            continue;
        env.push_back(v);
    }
    env.push_back("XDG_RUNTIME_DIR=" + p.Session.string());
    env.push_back("XDG_CONFIG_HOME=" + p.Session.string());
    env.push_back("XDG_DATA_HOME=" + p.Session.string());
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    const std::string exe = (p.Folder / "qolby").string();
    std::vector<char*> argv = {const_cast<char*>(exe.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (p.Folder / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (p.Folder / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void Stop(pid_t pid) {
    if (pid <= 0) return;
    for (pid_t d : Descendants(pid)) ::kill(d, SIGTERM);
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    int seconds = 30;
    std::string qolby = QOLBY_PROGRAM;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--seconds" && i + 1 < argc) seconds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--qolby" && i + 1 < argc) qolby = argv[++i];
        else {
            std::fprintf(stderr, "usage: bench_ticker [--rounds N] [--seconds S] [--qolby PATH]\n");
            return 2;
        }
    }

    char tmpl[] = "/tmp/bench_ticker.XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path work = tmpl;
    const fs::path session = work / "session";
    fs::create_directories(session);
    fs::permissions(session, fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", session.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", session.c_str(), 1);

    LoopbackServer server;
    const std::string big = BigPortal(2 * 1024 * 1024);
    server.Serve("/", Reply::Text(SmallPortal()));
    server.Serve("/big/index.htm", Reply::Text(big));

    QApplication app(argc, argv);
    std::printf("news ticker, %s display; load average at start: %s", qPrintable(QGuiApplication::platformName()),
                ReadFile("/proc/loadavg").c_str());

    // 1. The strip in the real window during a 2 MB analysis.
    {
        const fs::path folder = work / "window";
        fs::create_directories(folder / "help");
        WriteFile(folder / "help/index.htm", "<html><body></body></html>");
        std::error_code ec;
        fs::create_directory_symlink(QOLBY_RUFFLE_DIR, folder / "ruffle", ec);
        endpoints::TEndpoints e = endpoints::DefaultEndpoints();
        e.UpdateServer = server.HostPort();
        e.NewsHosts.fill(server.HostPort());
        endpoints::SetEndpointsForTesting(e);
        netstate::SetConnectionProbe([] { return true; });
        TfrmChannel window(std::string(), folder.string() + "/");
        window.show();
        bool first = false;
        QObject::connect(window.ScrollNews(), &TScrollNews::NewsLoaded, [&] { first = true; });
        const double until = NowMs() + 30000;
        while (!first && NowMs() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        std::printf("\n1. strip ticks while a worker downloads and analyses a %.2f MB page (%s)\n",
                    big.size() / 1048576.0, "GB2312, loopback server");
        std::printf("   round  analysis ms  headlines  ticks  longest tick interval ms (late by)  window thread: longest stall ms "
                    "(its own CPU ms in it), most CPU ms between two probes\n");
        for (int r = 0; r < rounds; ++r) {
            const TStripFigures f = MeasureStrip(window, server.HostPort() + "/big/index.htm");
            std::printf("   %5d  %11.0f  %9d  %5d  %24.1f (%+.1f)  %22.1f (%.1f), %.1f\n", r + 1, f.AnalysisMs, f.Headlines,
                        f.Ticks, f.LongestTickGapMs, f.LongestTickGapMs - 100, f.LongestStallMs, f.StallWorkMs,
                        f.LongestWorkMs);
            std::fflush(stdout);
        }
        std::printf("   beside it, the same window with only the strip running for 1.5 s: longest stall %.1f ms\n",
                    IdleStallMs(1500));
        // The end handler alone with the page's results.
        {
            TScrollNews* ticker = window.ScrollNews();
            std::string msg = NewsIntroLine() + "\r\n", addr = "\r\n";
            for (int i = 0; i < 6726; ++i) {
                msg += "." + G("今日要闻：各地各部门认真落实会议精神第") + std::to_string(i) + "\r\n";
                addr += "http://127.0.0.1/news/" + std::to_string(i) + ".htm\r\n";
            }
            WriteFile(ticker->MessageFile(), msg);
            WriteFile(ticker->AddressFile(), addr);
            const double t0 = NowMs();
            ticker->ReadNewFromFile();
            std::printf("   the end handler loading 6727 headlines: %.1f ms\n", NowMs() - t0);
        }
        window.close();
        netstate::SetConnectionProbe({});
    }

    // 2. The ticker's cost in the real program.
    std::printf("\n2. CPU time of the qolby program on the start page, %d s after 8 s to settle, two programs side by side\n",
                seconds);
    std::printf("   round  ticker on: process ms (helpers ms)  ticker off: process ms (helpers ms)  added %% of one core\n");
    for (int r = 0; r < rounds; ++r) {
        TPlayer on = PreparePlayer(work, "on" + std::to_string(r), qolby, true, server.HostPort());
        TPlayer off = PreparePlayer(work, "off" + std::to_string(r), qolby, false, server.HostPort());
        // Alternate which starts first.
        if (r % 2 == 0) {
            on.Pid = Spawn(on);
            off.Pid = Spawn(off);
        } else {
            off.Pid = Spawn(off);
            on.Pid = Spawn(on);
        }
        if (on.Pid <= 0 || off.Pid <= 0) {
            std::fprintf(stderr, "cannot start %s\n", qolby.c_str());
            Stop(on.Pid);
            Stop(off.Pid);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::seconds(8));
        const double on0 = ProcessCpuMs(on.Pid), off0 = ProcessCpuMs(off.Pid);
        const double onH0 = TreeCpuMs(on.Pid), offH0 = TreeCpuMs(off.Pid);
        const double t0 = NowMs();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double onMs = ProcessCpuMs(on.Pid) - on0, offMs = ProcessCpuMs(off.Pid) - off0;
        const double onH = TreeCpuMs(on.Pid) - onH0, offH = TreeCpuMs(off.Pid) - offH0;
        const double wall = NowMs() - t0;
        std::printf("   %5d  %22.0f (%7.0f)  %23.0f (%7.0f)  %19.2f\n", r + 1, onMs, onH, offMs, offH,
                    (onMs - offMs) / wall * 100);
        std::fflush(stdout);
        Stop(on.Pid);
        Stop(off.Pid);
    }
    int newsFetches = 0;
    for (const auto& q : server.Requests()) newsFetches += q.Path == "/";
    std::printf("   (front page fetches by the tickers: %d)\n", newsFetches);
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
