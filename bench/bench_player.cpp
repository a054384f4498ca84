// The player's start-up, memory and channel-start figures beside the mpv program, measured in
// one run on the same X display.
//
//   bench_player [--runs N] [--settle MS] [--qolby PATH] [--mpv PATH] [--no-mpv-auto]
//                [--only startup|channel|cpu] [--engine-option NAME=VALUE]...
//
// --engine-option passes a libmpv option to the player's engines in the channel runs (for
// trying engine settings; the figures are then not the player's own).
//
// Start-up: each program is spawned fresh (the player as the `qolby` program, mpv as
// `mpv --no-config --force-window=yes --idle=yes`); the bench notes CLOCK_MONOTONIC just before
// the spawn and watches the X server itself:
//   - "window mapped": the MapNotify of the program's top-level window (_NET_WM_PID);
//   - "first paint (X)": the first DAMAGE report on that window at or after its map, that is
//     the first pixels the program (or the server, for a window background) put into it.
// Both figures come from the X server alone, the same way for every program. mpv runs with the
// OpenGL video output the player's engine draws with (--vo=gpu --gpu-sw=yes), which is the baseline of the
// ratios; mpv with its own output probing (which on a display without GPU
// tries several outputs first) is shown for reference.
// Memory: 5 s after the spawn, PSS, RSS and USS (private pages) summed over the process and all
// its descendants (the web engine's processes), from /proc/PID/smaps_rollup. RSS counts the
// libraries the processes share once per process; PSS splits shared pages among all their
// users on the machine, so it moves with whatever else runs; USS is what the tree alone holds.
//
// Channel start: a 20 s 320x240 WMV clip served by the loopback server of the tests. Each run
// starts a fresh program, lets it settle idle with its window shown, then measures from the
// play command to the engine's first playing state: for the player, PlayAddress to the
// Windows Media engine's OnPlayStateChange(3) inside a child process running the real window
// (this program with --qolby-channel); for mpv, the IPC "loadfile" command to the IPC event
// "playback-restart" (the same libmpv event the engine's playing state comes from). The
// "opened" column is the engine's first state 6 beside mpv's "file-loaded" event. mpv runs
// twice: idle without a window (its video output is made when the clip starts, as in the
// player's engine, which has no output while idle) and idle with its window (--force-window,
// output made before the command). The player's engine also runs alone in the same window
// (setURL and controls_play, without the rest of PlayAddress: engine stops, web page reset).
//
// CPU (on X11, or on Wayland through tests/run_wayland.sh): a 30 s 640x360 25 fps WMV clip over loopback,
// played by the player's real window (PlayAddress, in a child process: this program with --qolby-play) and by
// `mpv --vo=gpu`
// (--gpu-sw=yes); from
// 2 s after the first playing state, the CPU time (user + system) of the program's process tree
// over 10 s of playback, per second. The player's run also gives the frames mpv dropped.
//
// On Wayland (tests/run_wayland.sh weston bench_player --only startup|cpu) the start-up runs read
// each program's own protocol log (WAYLAND_DEBUG=client, for both programs alike): the first
// buffer committed on its top-level surface, which is when a Wayland window shows.
//
// Runs alternate the order of the programs; one warm-up run of each is not counted. Figures are
// medians with min..max. Needs an X display (bench/run_on_display.sh wraps the bench in xvfb-run).
#include "loopback_server.h"
#include "media_fixture.h"
#include "platform/mediaplayer.h"
#include "platform/mpvwidget.h"
#include "platform/webbrowser.h"
#include "player/main.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

double NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string LoadAverage() {
    std::istringstream in(ReadFile("/proc/loadavg"));
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// ---------------------------------------------------------------------------------------
// Child processes

struct Child {
    pid_t Pid = -1;
    double SpawnMs = 0;
    fs::path Out, Err;
};

// Spawns `args` with the bench's environment plus `extraEnv`, stdout and stderr into files.
Child Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
            const fs::path& outFile, const fs::path& errFile) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        const bool overridden = std::any_of(extraEnv.begin(), extraEnv.end(), [&](const std::string& x) {
            return x.substr(0, x.find('=')) == name;
        });
        if (!overridden) env.push_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> argv, envp;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Child c;
    c.Out = outFile;
    c.Err = errFile;
    c.SpawnMs = NowMs();
    const int rc = posix_spawnp(&c.Pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "bench_player: cannot start %s: %s\n", argv[0], std::strerror(rc));
        c.Pid = -1;
    }
    return c;
}

// The process and every descendant, from the parent links in /proc.
std::vector<pid_t> ProcessTree(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        const std::string stat = ReadFile(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        if (fields >> state >> ppid) children.emplace(ppid, static_cast<pid_t>(std::stoi(name)));
    }
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        auto [from, to] = children.equal_range(tree[i]);
        for (auto it = from; it != to; ++it)
            tree.push_back(it->second);
    }
    return tree;
}

struct Memory {
    double PssMiB = 0, RssMiB = 0, UssMiB = 0;
    int Processes = 0;
};

Memory TreeMemory(pid_t root) {
    Memory m;
    for (pid_t pid : ProcessTree(root)) {
        std::istringstream in(ReadFile(fs::path("/proc") / std::to_string(pid) / "smaps_rollup"));
        std::string key;
        long long kb = 0;
        bool any = false;
        while (in >> key) {
            if (key == "Rss:" && in >> kb)
                m.RssMiB += static_cast<double>(kb) / 1024.0, any = true;
            else if (key == "Pss:" && in >> kb)
                m.PssMiB += static_cast<double>(kb) / 1024.0;
            else if ((key == "Private_Clean:" || key == "Private_Dirty:") && in >> kb)
                m.UssMiB += static_cast<double>(kb) / 1024.0;
        }
        if (any) ++m.Processes;
    }
    return m;
}

// Ends the process and whatever it started (by their ids), waiting until all are gone.
void EndTree(const Child& c) {
    if (c.Pid <= 0) return;
    const std::vector<pid_t> tree = ProcessTree(c.Pid);
    kill(c.Pid, SIGTERM);
    const double deadline = NowMs() + 5000;
    int status = 0;
    while (waitpid(c.Pid, &status, WNOHANG) == 0) {
        if (NowMs() > deadline) {
            kill(c.Pid, SIGKILL);
            waitpid(c.Pid, &status, 0);
            break;
        }
        usleep(20000);
    }
    // Descendants normally leave with their parent; the rest are ended by id.
    const double late = NowMs() + 3000;
    for (pid_t pid : tree) {
        if (pid == c.Pid) continue;
        while (kill(pid, 0) == 0 && NowMs() < late)
            usleep(20000);
        if (kill(pid, 0) == 0) kill(pid, SIGKILL);
    }
}

// ---------------------------------------------------------------------------------------
// X server watcher: top-level windows of a process, their map and first damage

xcb_extension_t gDamage = {"DAMAGE", 0};

class XWatcher {
public:
    XWatcher() {
        FConn = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(FConn)) throw std::runtime_error("cannot open the X display");
        FRoot = xcb_setup_roots_iterator(xcb_get_setup(FConn)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(FConn, FRoot, XCB_CW_EVENT_MASK, &mask);
        const char* pidName = "_NET_WM_PID";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            FConn, xcb_intern_atom(FConn, 0, static_cast<uint16_t>(std::strlen(pidName)), pidName), nullptr);
        if (atom) FPidAtom = atom->atom;
        std::free(atom);
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(FConn, &gDamage);
        if (ext && ext->present) {
            FDamageEvent = ext->first_event; // DamageNotify is the extension's event 0
            const uint32_t version[2] = {1, 1};
            const uint64_t seq = Request(0, version, sizeof version, false);
            xcb_generic_error_t* error = nullptr;
            std::free(xcb_wait_for_reply64(FConn, seq, &error));
            FHasDamage = error == nullptr;
            std::free(error);
        }
        xcb_flush(FConn);
    }
    ~XWatcher() { xcb_disconnect(FConn); }
    XWatcher(const XWatcher&) = delete;
    XWatcher& operator=(const XWatcher&) = delete;

    bool HasDamage() const { return FHasDamage; }

    // Starts watching for the top-level window of `pid`.
    void Track(pid_t pid) {
        FPid = pid;
        FTarget = 0;
        MapMs = DamageMs = -1;
    }
    double MapMs = -1, DamageMs = -1; // CLOCK_MONOTONIC of the events, -1 while not seen

    // Handles X events until `done` or the time (CLOCK_MONOTONIC ms) is reached.
    void Pump(double untilMs, const std::function<bool()>& done) {
        for (;;) {
            while (xcb_generic_event_t* ev = xcb_poll_for_event(FConn)) {
                Handle(ev, NowMs());
                std::free(ev);
            }
            if (done && done()) return;
            const double left = untilMs - NowMs();
            if (left <= 0) return;
            pollfd p{xcb_get_file_descriptor(FConn), POLLIN, 0};
            poll(&p, 1, static_cast<int>(std::ceil(std::min(left, 50.0))));
        }
    }

private:
    // A DAMAGE request: the extension's opcode `minor` with `body` after the 4-byte header.
    uint64_t Request(uint8_t minor, const void* body, std::size_t size, bool isVoid) {
        std::vector<uint8_t> buffer(4 + ((size + 3) & ~std::size_t{3}), 0);
        std::memcpy(buffer.data() + 4, body, size);
        iovec parts[3];
        parts[2].iov_base = buffer.data();
        parts[2].iov_len = buffer.size();
        xcb_protocol_request_t request{1, &gDamage, minor, static_cast<uint8_t>(isVoid ? 1 : 0)};
        return xcb_send_request64(FConn, isVoid ? 0 : XCB_REQUEST_CHECKED, parts + 2, &request);
    }

    void CreateDamage(xcb_window_t window) {
        struct {
            uint32_t Damage, Drawable;
            uint8_t Level, Pad[3];
        } body{xcb_generate_id(FConn), window, 0 /* raw rectangles: every drawing */, {0, 0, 0}};
        Request(1, &body, sizeof body, true);
        FDamages[window] = body.Damage;
        xcb_flush(FConn);
    }

    void DestroyDamage(xcb_window_t window) {
        auto it = FDamages.find(window);
        if (it == FDamages.end()) return;
        const uint32_t damage = it->second;
        Request(2, &damage, sizeof damage, true);
        FDamages.erase(it);
        xcb_flush(FConn);
    }

    std::optional<uint32_t> WindowPid(xcb_window_t window) {
        if (!FPidAtom) return std::nullopt;
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            FConn, xcb_get_property(FConn, 0, window, FPidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        std::optional<uint32_t> pid;
        if (r && xcb_get_property_value_length(r) >= 4)
            pid = *static_cast<uint32_t*>(xcb_get_property_value(r));
        std::free(r);
        return pid;
    }

    void Handle(xcb_generic_event_t* ev, double now) {
        const uint8_t type = ev->response_type & 0x7F;
        if (type == XCB_CREATE_NOTIFY) {
            const auto* e = reinterpret_cast<xcb_create_notify_event_t*>(ev);
            if (e->parent == FRoot && !e->override_redirect && FHasDamage) CreateDamage(e->window);
        } else if (type == XCB_DESTROY_NOTIFY) {
            FDamages.erase(
                reinterpret_cast<xcb_destroy_notify_event_t*>(ev)->window); // freed with the window
        } else if (type == XCB_MAP_NOTIFY) {
            const auto* e = reinterpret_cast<xcb_map_notify_event_t*>(ev);
            if (e->event != FRoot || e->override_redirect || FTarget || FPid <= 0) return;
            const std::optional<uint32_t> pid = WindowPid(e->window);
            if (pid && static_cast<pid_t>(*pid) != FPid) return;
            FTarget = e->window;
            MapMs = now;
        } else if (FHasDamage && type == FDamageEvent) {
            uint32_t drawable = 0;
            std::memcpy(&drawable, reinterpret_cast<uint8_t*>(ev) + 4, 4);
            if (drawable == FTarget && MapMs >= 0 && DamageMs < 0) {
                DamageMs = now;
                DestroyDamage(drawable);
            }
        }
    }

    xcb_connection_t* FConn = nullptr;
    xcb_window_t FRoot = 0;
    xcb_atom_t FPidAtom = 0;
    bool FHasDamage = false;
    uint8_t FDamageEvent = 0;
    std::map<xcb_window_t, uint32_t> FDamages;
    pid_t FPid = -1;
    xcb_window_t FTarget = 0;
};

// ---------------------------------------------------------------------------------------
// Figures

struct Series {
    std::vector<double> Values;
    void Add(double v) {
        if (v >= 0) Values.push_back(v);
    }
    double Median() const {
        if (Values.empty()) return -1;
        std::vector<double> v = Values;
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    double Min() const { return Values.empty() ? -1 : *std::min_element(Values.begin(), Values.end()); }
    double Max() const { return Values.empty() ? -1 : *std::max_element(Values.begin(), Values.end()); }
    std::string Text(int decimals) const {
        if (Values.empty()) return "n/a";
        char buf[96];
        std::snprintf(buf, sizeof buf, "%.*f (%.*f..%.*f)", decimals, Median(), decimals, Min(), decimals,
                      Max());
        return buf;
    }
};

struct Options {
    int Runs = 7;
    int SettleMs = 2000;
    std::string Qolby = QOLBY_PROGRAM;
    std::string Mpv = "mpv";
    std::string Self;
    bool MpvAuto = true;
    std::vector<std::string> EngineOptions; // extra libmpv options of the player's engines (experiments)
    bool Startup = true;
    bool Channel = true;
    bool Cpu = true;
};

// (mpv's own OpenGL output refuses a software rasteriser unless told; the player's engine
// draws through the render API, which takes the context it is given.)
const std::vector<std::string> kMpvEngineVo = {"--vo=gpu", "--gpu-sw=yes"};

// ---------------------------------------------------------------------------------------
// Start-up and memory

struct StartupRun {
    double MapMs = -1, DamageMs = -1;
    Memory Mem;
};

// The microseconds of CLOCK_REALTIME as the Wayland client library stamps its protocol log
// (WAYLAND_DEBUG): cut to 32 bits.
std::uint32_t WaylandStampNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::uint32_t>(static_cast<long long>(ts.tv_sec) * 1000000LL + ts.tv_nsec / 1000);
}

// Wayland: the first buffer committed on the program's top-level surface (the surface of its
// first xdg_surface), from the client's own protocol log; ms after `spawnStamp`, or -1. On
// Wayland a window shows with its first committed buffer: mapping and first paint are one.
double FirstCommitMs(const fs::path& log, std::uint32_t spawnStamp) {
    std::istringstream in(ReadFile(log));
    std::string line, surface;
    bool attached = false;
    while (std::getline(in, line)) {
        if (surface.empty()) {
            const auto at = line.find(".get_xdg_surface(new id xdg_surface@");
            if (at == std::string::npos) continue;
            const auto from = line.find("wl_surface@", at);
            if (from == std::string::npos) continue;
            surface = line.substr(from, line.find(')', from) - from);
            continue;
        }
        if (line.find("-> " + surface + ".attach(wl_buffer@") != std::string::npos) attached = true;
        if (!attached || line.find("-> " + surface + ".commit()") == std::string::npos) continue;
        unsigned ms = 0, us = 0;
        if (std::sscanf(line.c_str(), "[%u.%u]", &ms, &us) != 2) return -1;
        const std::uint32_t stamp = static_cast<std::uint32_t>(ms * 1000u + us);
        return static_cast<double>(static_cast<std::uint32_t>(stamp - spawnStamp)) / 1000.0;
    }
    return -1;
}

StartupRun RunStartupWayland(const std::vector<std::string>& args, const fs::path& work) {
    StartupRun r;
    const std::uint32_t stamp = WaylandStampNow();
    const Child c = Spawn(args, {"WAYLAND_DEBUG=client"}, work / "out.txt", work / "err.txt");
    if (c.Pid <= 0) return r;
    while (NowMs() < c.SpawnMs + 5000)
        usleep(20000);
    r.Mem = TreeMemory(c.Pid);
    EndTree(c);
    r.MapMs = r.DamageMs = FirstCommitMs(c.Err, stamp);
    return r;
}

StartupRun RunStartup(XWatcher& x, const std::vector<std::string>& args, const fs::path& work) {
    StartupRun r;
    const Child c = Spawn(args, {}, work / "out.txt", work / "err.txt");
    if (c.Pid <= 0) return r;
    x.Track(c.Pid);
    // Memory at 5 s; the window is waited for up to 30 s in all.
    x.Pump(c.SpawnMs + 5000, nullptr);
    r.Mem = TreeMemory(c.Pid);
    x.Pump(c.SpawnMs + 30000, [&] { return x.MapMs >= 0 && (x.DamageMs >= 0 || !x.HasDamage()); });
    EndTree(c);
    if (x.MapMs >= 0) r.MapMs = x.MapMs - c.SpawnMs;
    if (x.DamageMs >= 0) r.DamageMs = x.DamageMs - c.SpawnMs;
    return r;
}

struct StartupSide {
    std::string Name;
    std::vector<std::string> Args;
    Series Map, Damage, Pss, Rss, Uss, Procs;
};

// ---------------------------------------------------------------------------------------
// Channel start

struct ChannelRun {
    double OpenedMs = -1, PlayingMs = -1;
};

ChannelRun RunQolbyChannel(const Options& o, const std::string& url, bool engineOnly, const fs::path& work) {
    ChannelRun r;
    std::vector<std::string> args = {o.Self, "--qolby-channel", url, "--settle", std::to_string(o.SettleMs)};
    if (engineOnly) args.push_back("--engine-only");
    for (const std::string& option : o.EngineOptions)
        args.insert(args.end(), {"--engine-option", option});
    const Child c = Spawn(args, {}, work / "out.txt", work / "err.txt");
    if (c.Pid <= 0) return r;
    int status = 0;
    const double deadline = NowMs() + 90000;
    while (waitpid(c.Pid, &status, WNOHANG) == 0) {
        if (NowMs() > deadline) {
            EndTree(c);
            break;
        }
        usleep(50000);
    }
    std::istringstream out(ReadFile(c.Out));
    std::string line;
    while (std::getline(out, line))
        if (std::sscanf(line.c_str(), "channel-start %lf %lf", &r.OpenedMs, &r.PlayingMs) == 2) break;
    if (r.PlayingMs < 0)
        std::fprintf(stderr, "bench_player: the player's channel run failed:\n%s\n", ReadFile(c.Err).c_str());
    return r;
}

int ConnectUnix(const fs::path& path, double untilMs) {
    while (NowMs() < untilMs) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
        close(fd);
        usleep(10000);
    }
    return -1;
}

// `withWindow`: idle with its window and video output up (--force-window=yes); otherwise idle
// without them, so that the output is made when the clip starts, as in the player's engine.
ChannelRun RunMpvChannel(XWatcher& x, const Options& o, const std::string& url, bool withWindow,
                         const fs::path& work) {
    ChannelRun r;
    const fs::path socketPath = work / "mpv.sock";
    fs::remove(socketPath);
    std::vector<std::string> args = {o.Mpv, "--no-config", "--idle=yes", "--ao=null",
                                     "--input-ipc-server=" + socketPath.string()};
    if (withWindow) args.push_back("--force-window=yes");
    args.insert(args.end(), kMpvEngineVo.begin(), kMpvEngineVo.end());
    const Child c = Spawn(args, {}, work / "out.txt", work / "err.txt");
    if (c.Pid <= 0) return r;
    x.Track(c.Pid);
    if (withWindow) x.Pump(c.SpawnMs + 30000, [&] { return x.MapMs >= 0; });
    const int fd = ConnectUnix(socketPath, NowMs() + 10000);
    if (fd < 0 || (withWindow && x.MapMs < 0)) {
        if (fd >= 0) close(fd);
        EndTree(c);
        return r;
    }
    // Settles idle (with its window shown), as the player does.
    x.Pump((withWindow ? x.MapMs : NowMs()) + o.SettleMs, nullptr);
    const std::string command = "{\"command\":[\"loadfile\",\"" + url + "\"]}\n";
    const double t0 = NowMs();
    if (write(fd, command.data(), command.size()) == static_cast<ssize_t>(command.size())) {
        std::string pending;
        char buf[4096];
        while (r.PlayingMs < 0 && NowMs() - t0 < 30000) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            const double now = NowMs();
            pending.append(buf, static_cast<std::size_t>(n));
            for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
                const std::string msg = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                if (msg.find("\"event\":\"file-loaded\"") != std::string::npos && r.OpenedMs < 0)
                    r.OpenedMs = now - t0;
                if (msg.find("\"event\":\"playback-restart\"") != std::string::npos && r.PlayingMs < 0)
                    r.PlayingMs = now - t0;
            }
        }
    }
    close(fd);
    EndTree(c);
    return r;
}

// The player's side of one channel run, in a child process: the real window, idle for the
// settle time, then PlayAddress timed to the Windows Media engine's first playing state.
// `engineOnly`: the Windows Media engine of the same window is given the address directly
// (its page shown, setURL, controls_play), leaving out what PlayAddress does around it.
int QolbyChannelChild(int argc, char** argv, const std::string& url, int settleMs, bool engineOnly) {
    webengine::PrepareEnvironment();
    QApplication app(argc, argv);
    TMpvWidget::SetEngineOption(QStringLiteral("ao"), QStringLiteral("null"));

    std::string folder = (fs::temp_directory_path() / "qolby-player-bench.XXXXXX").string();
    if (!mkdtemp(folder.data())) return 2;
    fs::create_directories(fs::path(folder) / "help");
    std::ofstream(fs::path(folder) / "help" / "index.htm") << "<html><body></body></html>";
    fs::create_directory_symlink(QOLBY_RUFFLE_DIR, fs::path(folder) / "ruffle");

    double opened = -1, playing = -1;
    {
        TfrmChannel window(std::string(), folder + "/");
        window.show();
        QEventLoop loop;
        QTimer::singleShot(settleMs, &loop, &QEventLoop::quit);
        loop.exec();
        if (!window.WindowsMediaPlayer1) return 3;
        double t0 = 0;
        QObject::connect(window.WindowsMediaPlayer1, &TWindowsMediaPlayer::OnPlayStateChange, &loop,
                         [&](int state) {
                             const double now = NowMs();
                             if (state == TWindowsMediaPlayer::psBuffering && opened < 0) opened = now - t0;
                             if (state == TWindowsMediaPlayer::psPlaying && playing < 0) {
                                 playing = now - t0;
                                 loop.quit();
                             }
                         });
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        t0 = NowMs();
        if (engineOnly) {
            window.Notebook1->setCurrentIndex(kPageWmp);
            window.WindowsMediaPlayer1->setURL(QString::fromStdString(url));
            window.WindowsMediaPlayer1->controls_play();
        } else {
            window.PlayAddress(url);
        }
        loop.exec();
        window.close();
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    std::printf("channel-start %.3f %.3f\n", opened, playing);
    std::fflush(stdout);
    return playing >= 0 ? 0 : 1;
}

// A WMV clip of test bars with sound (20 s 320x240 unless said), as the tests make theirs.
std::string MakeClip(const fs::path& work, int width = 320, int height = 240, int seconds = 20) {
    const std::string secs = std::to_string(seconds);
    const fs::path file = work / "clip.wmv";
    const Child c = Spawn(
        {QOLBY_FFMPEG,
         "-hide_banner",
         "-loglevel",
         "error",
         "-y",
         "-f",
         "lavfi",
         "-i",
         "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=25:duration=" + secs,
         "-f",
         "lavfi",
         "-i",
         "sine=frequency=440:duration=" + secs,
         "-c:v",
         "wmv2",
         "-b:v",
         "600k",
         "-c:a",
         "wmav2",
         "-b:a",
         "64k",
         file.string()},
        {}, work / "ffmpeg.out", work / "ffmpeg.err");
    int status = 0;
    if (c.Pid <= 0 || waitpid(c.Pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return ReadFile(file);
}

// CPU time (user + system) of a process tree, in seconds.
double TreeCpuSeconds(pid_t root) {
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    double total = 0;
    for (pid_t pid : ProcessTree(root)) {
        const std::string stat = ReadFile(fs::path("/proc") / std::to_string(pid) / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string skip;
        // After the name: state, ppid, pgrp, session, tty, tpgid, flags, minflt, cminflt,
        // majflt, cmajflt, then utime and stime.
        for (int i = 0; i < 11 && fields >> skip; ++i) {
        }
        long long user = 0, system = 0;
        if (fields >> user >> system) total += static_cast<double>(user + system) / tick;
    }
    return total;
}

struct CpuRun {
    double CpuPerSecond = -1; // CPU seconds per second of playback
    long long Dropped = -1;   // frames mpv dropped (the player's run only)
};

constexpr double kCpuWarmMs = 2000, kCpuSpanMs = 10000;

// Waits for `marker` in the child's output file, then measures the tree's CPU over the span.
CpuRun MeasureCpu(const Child& c, const std::string& marker) {
    CpuRun r;
    const double deadline = NowMs() + 30000;
    while (ReadFile(c.Out).find(marker) == std::string::npos) {
        int status = 0;
        if (NowMs() > deadline || waitpid(c.Pid, &status, WNOHANG) != 0) return r;
        usleep(20000);
    }
    usleep(static_cast<useconds_t>(kCpuWarmMs * 1000));
    const double t0 = NowMs(), c0 = TreeCpuSeconds(c.Pid);
    usleep(static_cast<useconds_t>(kCpuSpanMs * 1000));
    const double t1 = NowMs(), c1 = TreeCpuSeconds(c.Pid);
    r.CpuPerSecond = (c1 - c0) / ((t1 - t0) / 1000.0);
    return r;
}

CpuRun RunQolbyCpu(const Options& o, const std::string& url, const fs::path& work) {
    const fs::path out = work / "cpu-out.txt";
    fs::remove(out);
    const Child c = Spawn({o.Self, "--qolby-play", url}, {}, out, work / "cpu-err.txt");
    if (c.Pid <= 0) return {};
    CpuRun r = MeasureCpu(c, "playing");
    // The child reports its drops when asked to end (SIGTERM), then leaves.
    kill(c.Pid, SIGUSR1);
    const double deadline = NowMs() + 5000;
    long long dropped = -1;
    while (NowMs() < deadline && std::sscanf(ReadFile(out).c_str(), "playing\ndropped %lld", &dropped) != 1)
        usleep(20000);
    r.Dropped = dropped;
    EndTree(c);
    return r;
}

CpuRun RunMpvCpu(const Options& o, const std::string& url, const fs::path& work) {
    const Child c = Spawn(
        {o.Mpv, "--no-config", "--ao=null", "--vo=gpu", "--gpu-sw=yes", "--term-playing-msg=playing", url},
        {}, work / "mpv-cpu-out.txt", work / "mpv-cpu-err.txt");
    if (c.Pid <= 0) return {};
    const CpuRun r = MeasureCpu(c, "playing");
    EndTree(c);
    return r;
}

volatile std::sig_atomic_t gReportDrops = 0;

// The player's side of the CPU runs: the real window plays the address until it is ended; on
// SIGUSR1 it writes the frames mpv dropped so far.
int QolbyPlayChild(int argc, char** argv, const std::string& url) {
    webengine::PrepareEnvironment();
    QApplication app(argc, argv);
    TMpvWidget::SetEngineOption(QStringLiteral("ao"), QStringLiteral("null"));
    std::string folder = (fs::temp_directory_path() / "qolby-player-bench.XXXXXX").string();
    if (!mkdtemp(folder.data())) return 2;
    fs::create_directories(fs::path(folder) / "help");
    std::ofstream(fs::path(folder) / "help" / "index.htm") << "<html><body></body></html>";
    fs::create_directory_symlink(QOLBY_RUFFLE_DIR, fs::path(folder) / "ruffle");
    signal(SIGUSR1, [](int) { gReportDrops = 1; });
    {
        TfrmChannel window(std::string(), folder + "/");
        window.show();
        if (!window.WindowsMediaPlayer1) return 3;
        QObject::connect(window.WindowsMediaPlayer1, &TWindowsMediaPlayer::OnPlayStateChange, &app,
                         [](int state) {
                             static bool said = false;
                             if (state == TWindowsMediaPlayer::psPlaying && !said) {
                                 said = true;
                                 std::printf("playing\n");
                                 std::fflush(stdout);
                             }
                         });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &app, [&] {
            if (!gReportDrops) return;
            gReportDrops = 0;
            std::printf("dropped %lld\n",
                        static_cast<long long>(window.WindowsMediaPlayer1->DroppedFrames()));
            std::fflush(stdout);
        });
        poll.start(50);
        window.PlayAddress(url);
        app.exec();
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}

// ---------------------------------------------------------------------------------------

std::string Ratio(double a, double b) {
    if (a < 0 || b <= 0) return "n/a";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2fx", a / b);
    return buf;
}

void Row(const char* label, const std::string& a, const std::string& b,
         const std::string& c = std::string()) {
    std::printf("  %-34s %-26s %-26s %s\n", label, a.c_str(), b.c_str(), c.c_str());
}

std::string MpvVersion(const std::string& mpv, const fs::path& work) {
    const Child c = Spawn({mpv, "--no-config", "--version"}, {}, work / "v.out", work / "v.err");
    int status = 0;
    if (c.Pid > 0) waitpid(c.Pid, &status, 0);
    std::string first = ReadFile(c.Out);
    first = first.substr(0, first.find('\n'));
    return first.substr(0, first.find(" Copyright"));
}

int Usage() {
    std::fprintf(stderr,
                 "usage: bench_player [--runs N] [--settle MS] [--qolby PATH] [--mpv PATH] [--no-mpv-auto] "
                 "[--only startup|channel|cpu] [--engine-option NAME=VALUE]...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    o.Self = fs::canonical("/proc/self/exe").string();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (a == "--qolby-channel") {
            const std::string url = next();
            int settle = 2000;
            bool engineOnly = false;
            for (int k = i + 1; k < argc; ++k) {
                const std::string arg = argv[k];
                if (arg == "--settle" && k + 1 < argc) settle = std::atoi(argv[k + 1]);
                if (arg == "--engine-only") engineOnly = true;
                if (arg == "--engine-option" && k + 1 < argc) {
                    const QString option = QString::fromLocal8Bit(argv[k + 1]);
                    TMpvWidget::SetEngineOption(option.section(QLatin1Char('='), 0, 0),
                                                option.section(QLatin1Char('='), 1));
                }
            }
            return QolbyChannelChild(argc, argv, url, settle, engineOnly);
        }
        if (a == "--qolby-play") return QolbyPlayChild(argc, argv, next());
        if (a == "--runs")
            o.Runs = std::max(1, std::atoi(next().c_str()));
        else if (a == "--settle")
            o.SettleMs = std::max(0, std::atoi(next().c_str()));
        else if (a == "--qolby")
            o.Qolby = next();
        else if (a == "--mpv")
            o.Mpv = next();
        else if (a == "--no-mpv-auto")
            o.MpvAuto = false;
        else if (a == "--engine-option")
            o.EngineOptions.push_back(next());
        else if (a == "--only") {
            const std::string what = next();
            o.Startup = what == "startup";
            o.Channel = what == "channel";
            o.Cpu = what == "cpu";
            if (!o.Startup && !o.Channel && !o.Cpu) return Usage();
        } else
            return Usage();
    }
    // The player's display settings; mpv ignores them.
    setenv("QT_QPA_PLATFORM", "xcb", 0);
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    signal(SIGPIPE, SIG_IGN);

    std::string workDir = (fs::temp_directory_path() / "qolby-player-bench.XXXXXX").string();
    if (!mkdtemp(workDir.data())) return 1;
    const fs::path work = workDir;
    // The start-up and channel runs watch the X server; the CPU runs need none (they also run
    // on Wayland: tests/run_wayland.sh weston bench_player --only cpu).
    std::unique_ptr<XWatcher> x;
    // On Wayland the start-up runs read each program's own protocol log instead.
    const bool wayland = qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("wayland");
    if (wayland && o.Channel) {
        std::fprintf(stderr,
                     "bench_player: the channel runs need an X display (--only startup|cpu on Wayland)\n");
        return 1;
    }
    try {
        if (!wayland && (o.Startup || o.Channel)) x = std::make_unique<XWatcher>();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_player: %s (run it with bench/run_on_display.sh bench_player)\n",
                     e.what());
        return 1;
    }

    const std::string loadBefore = LoadAverage();
    std::printf("qolby player beside %s: %d runs of each (one warm-up run not counted), %ld CPUs\n",
                MpvVersion(o.Mpv, work).c_str(), o.Runs, sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("figures: median (min..max) over the runs; times in ms from the spawn (start-up) or the play "
                "command\n");
    std::printf("load average before: %s\n\n", loadBefore.c_str());
    std::fflush(stdout);

    if (o.Startup) {
        std::vector<StartupSide> sides(o.MpvAuto ? 3 : 2);
        const std::vector<std::string> mpvArgs = {o.Mpv, "--no-config", "--force-window=yes", "--idle=yes"};
        sides[0].Name = "qolby";
        sides[0].Args = {o.Qolby};
        sides[1].Name = "mpv (engine's vo)";
        sides[1].Args = mpvArgs;
        sides[1].Args.insert(sides[1].Args.end(), kMpvEngineVo.begin(), kMpvEngineVo.end());
        if (o.MpvAuto) {
            sides[2].Name = "mpv (own vo probing)";
            sides[2].Args = mpvArgs;
        }

        for (int run = -1; run < o.Runs; ++run) {
            for (std::size_t k = 0; k < sides.size(); ++k) {
                StartupSide& s = sides[(k + static_cast<std::size_t>(std::max(run, 0))) % sides.size()];
                const StartupRun r = wayland ? RunStartupWayland(s.Args, work) : RunStartup(*x, s.Args, work);
                std::printf("  start-up %-22s run %s: %s %7.1f  %s %7.1f  PSS %6.1f  RSS %6.1f  USS "
                            "%6.1f MiB  %d proc\n",
                            s.Name.c_str(), run < 0 ? "warm-up" : std::to_string(run + 1).c_str(),
                            wayland ? "commit" : "map", r.MapMs, wayland ? "(same)" : "X paint", r.DamageMs,
                            r.Mem.PssMiB, r.Mem.RssMiB, r.Mem.UssMiB, r.Mem.Processes);
                std::fflush(stdout);
                if (run < 0) continue;
                s.Map.Add(r.MapMs);
                s.Damage.Add(r.DamageMs);
                s.Pss.Add(r.Mem.PssMiB);
                s.Rss.Add(r.Mem.RssMiB);
                s.Uss.Add(r.Mem.UssMiB);
                s.Procs.Add(r.Mem.Processes);
            }
        }
        const StartupSide& q = sides[0];
        const StartupSide& m = sides[1];
        std::printf("\nStart-up and memory                  %-26s %-26s %s\n", "qolby", "mpv (engine's vo)",
                    "qolby/mpv  (targets: start-up <= 1.0x, PSS <= 1.2x)");
        if (wayland) {
            Row("first buffer committed (Wayland), ms", q.Map.Text(0), m.Map.Text(0),
                Ratio(q.Map.Median(), m.Map.Median()));
        } else {
            Row("window mapped (X), ms", q.Map.Text(0), m.Map.Text(0), Ratio(q.Map.Median(), m.Map.Median()));
            Row("first paint (X damage), ms", q.Damage.Text(0), m.Damage.Text(0),
                Ratio(q.Damage.Median(), m.Damage.Median()));
        }
        Row("PSS of all processes at 5 s, MiB", q.Pss.Text(1), m.Pss.Text(1),
            Ratio(q.Pss.Median(), m.Pss.Median()));
        Row("RSS of all processes at 5 s, MiB", q.Rss.Text(1), m.Rss.Text(1),
            Ratio(q.Rss.Median(), m.Rss.Median()));
        Row("USS (private) of all, at 5 s, MiB", q.Uss.Text(1), m.Uss.Text(1),
            Ratio(q.Uss.Median(), m.Uss.Median()));
        Row("processes at 5 s", q.Procs.Text(0), m.Procs.Text(0));
        if (sides.size() > 2) {
            const StartupSide& a = sides[2];
            std::printf(
                "  reference, mpv with its own vo probing (as `mpv --force-window=yes --idle=yes`):\n");
            Row(wayland ? "  first buffer committed, ms" : "  window mapped (X), ms", a.Map.Text(0), "",
                Ratio(q.Map.Median(), a.Map.Median()));
            if (!wayland)
                Row("  first paint (X damage), ms", a.Damage.Text(0), "",
                    Ratio(q.Damage.Median(), a.Damage.Median()));
            Row("  PSS at 5 s, MiB", a.Pss.Text(1), "");
        }
        std::printf("\n");
        std::fflush(stdout);
    }

    if (o.Channel) {
        const std::string clip = MakeClip(work);
        if (clip.empty()) {
            std::printf("channel start: ffmpeg could not make the clip; skipped\n");
        } else {
            testserver::LoopbackServer server;
            server.Serve("/clip.wmv",
                         [&](const testserver::Request& r) { return mediafixture::FileReply(clip, r); });
            const std::string url = server.Url("/clip.wmv");
            struct Side {
                const char* Name;
                std::function<ChannelRun()> Run;
                Series Opened, Playing;
            };
            std::vector<Side> sides;
            sides.push_back(
                {"qolby (PlayAddress)", [&] { return RunQolbyChannel(o, url, false, work); }, {}, {}});
            sides.push_back(
                {"mpv, idle without window", [&] { return RunMpvChannel(*x, o, url, false, work); }, {}, {}});
            sides.push_back(
                {"mpv, idle with window", [&] { return RunMpvChannel(*x, o, url, true, work); }, {}, {}});
            sides.push_back(
                {"qolby engine alone", [&] { return RunQolbyChannel(o, url, true, work); }, {}, {}});
            for (int run = -1; run < o.Runs; ++run) {
                for (std::size_t k = 0; k < sides.size(); ++k) {
                    Side& side = sides[(k + static_cast<std::size_t>(std::max(run, 0))) % sides.size()];
                    const ChannelRun r = side.Run();
                    std::printf("  channel  %-26s run %s: opened %7.1f  playing %7.1f\n", side.Name,
                                run < 0 ? "warm-up" : std::to_string(run + 1).c_str(), r.OpenedMs,
                                r.PlayingMs);
                    std::fflush(stdout);
                    if (run < 0) continue;
                    side.Opened.Add(r.OpenedMs);
                    side.Playing.Add(r.PlayingMs);
                }
            }
            const Side& q = sides[0];
            std::printf(
                "\nChannel start (%zu-byte 20 s 320x240 WMV over loopback http), ms from the play command\n",
                clip.size());
            std::printf("  %-34s %-26s %-26s %s\n", "", "opened", "first playing",
                        "qolby/this, first playing");
            std::printf("  %-34s %-26s %-26s %s\n", "", "(state 6 / file-loaded)", "(3 / playback-restart)",
                        "(target <= 1.20x)");
            for (const Side& side : sides)
                Row(side.Name, side.Opened.Text(1), side.Playing.Text(1),
                    &side == &q ? std::string() : Ratio(q.Playing.Median(), side.Playing.Median()));
            std::printf("\n");
        }
    }
    if (o.Cpu) {
        const std::string clip = MakeClip(work, 640, 360, 30);
        if (clip.empty()) {
            std::printf("CPU: ffmpeg could not make the clip; skipped\n");
        } else {
            testserver::LoopbackServer server;
            server.Serve("/cpu.wmv",
                         [&](const testserver::Request& r) { return mediafixture::FileReply(clip, r); });
            const std::string url = server.Url("/cpu.wmv");
            Series qolby, mpv, dropped;
            const int runs = std::max(1, std::min(o.Runs, 3));
            for (int run = 0; run < runs; ++run) {
                for (int k = 0; k < 2; ++k) {
                    const bool isQolby = (k + run) % 2 == 0;
                    const CpuRun r = isQolby ? RunQolbyCpu(o, url, work) : RunMpvCpu(o, url, work);
                    std::printf("  cpu      %-26s run %d: %.3f CPU s per s%s\n",
                                isQolby ? "qolby (PlayAddress)" : "mpv --vo=gpu", run + 1, r.CpuPerSecond,
                                isQolby ? (" , " + std::to_string(r.Dropped) + " frames dropped").c_str()
                                        : "");
                    std::fflush(stdout);
                    (isQolby ? qolby : mpv).Add(r.CpuPerSecond);
                    if (isQolby) dropped.Add(static_cast<double>(r.Dropped));
                }
            }
            std::printf(
                "\nCPU while playing a 640x360 25 fps WMV (10 s from 2 s after the first playing state)\n");
            std::printf("  %-34s %-26s %-26s %s\n", "", "qolby", "mpv --vo=gpu",
                        "qolby/mpv  (target <= 1.30x)");
            Row("CPU s per s of playback", qolby.Text(3), mpv.Text(3), Ratio(qolby.Median(), mpv.Median()));
            Row("frames dropped (qolby's engine)", dropped.Text(0), "");
            std::printf("\n");
        }
    }
    std::printf("load average after: %s\n", LoadAverage().c_str());
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
