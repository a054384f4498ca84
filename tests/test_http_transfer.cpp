// The HTTP transfers and THTMLDOC's fetches against the in-process loopback server, with
// faults injected. Time-outs are short parameters so the suite stays quick.
#include "catalogue/http.h"
#include "loopback_server.h"
#include "platform/netstate.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

using testserver::LoopbackServer;
using testserver::Reply;
using testutil::ReadAll;
using testutil::WriteAll;

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so changes to the wall clock do not affect the measured time.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The server produces a body of size bytes that the tests compare with Pattern(0, size).
// sendLength false leaves out Content-Length.
Reply Generated(long long size, bool sendLength = true) {
    Reply r;
    r.GeneratedBytes = size;
    r.SendLength = sendLength;
    return r;
}

// Sets an environment variable for the life of the object.
class EnvVar {
public:
    // The variable is overwritten on construction and removed, not restored, on destruction. Only
    // the name pointer is kept, so the name must outlive the object.
    EnvVar(const char* name, const std::string& value) : FName(name) { ::setenv(name, value.c_str(), 1); }
    ~EnvVar() { ::unsetenv(FName); }

private:
    const char* FName;
};

class Transfer : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests talk to 127.0.0.1 directly, whatever proxy the environment names.
        for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                              "ALL_PROXY", "no_proxy", "NO_PROXY"})
            ::unsetenv(v);
        // Every transfer sees a connection, whatever the machine's network state.
        netstate::SetConnectionProbe([] { return true; });
    }
    // An empty probe gives the next test the default connection check.
    void TearDown() override { netstate::SetConnectionProbe({}); }

    // Download options with every flag and a recorder of the progress positions, which also
    // notes whether the busy flag was set at every report.
    TDownloadOptions Options(int timeoutMs = 3000, int chunk = 1000) {
        // The positions and the flags are fixture members, so they are reset per case by hand:
        // Positions is cleared and the flags are set false.
        TDownloadOptions o;
        o.TimeoutMs = timeoutMs;
        o.ChunkSize = chunk;
        // Records each position and clears BusyAtEveryReport on any report made while Busy is
        // false. It then calls OnProgress, which tests use to raise Cancel or Stop partway
        // through.
        o.Progress = [this](int p) {
            Positions.push_back(p);
            BusyAtEveryReport = BusyAtEveryReport && Busy;
            if (OnProgress) OnProgress(p);
        };
        o.Busy = &Busy;
        o.Cancel = &Cancel;
        o.Stop = &Stop;
        return o;
    }

    // The names in the test folder: a failed transfer leaves no temporary file behind.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(Dir.path()))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The position reported just before the final 100.
    int LastBefore100() const { return Positions.size() >= 2 ? Positions[Positions.size() - 2] : -1; }

    LoopbackServer Server;
    testutil::TempDir Dir;
    std::vector<int> Positions;
    std::function<void(int)> OnProgress;
    bool BusyAtEveryReport = true;
    // The flags are atomic because the transfer reads them while the progress callback or a helper
    // thread sets them.
    std::atomic<bool> Busy{false};
    std::atomic<bool> Cancel{false};
    std::atomic<bool> Stop{false};
};

// ---------------------------------------------------------------------------------------
// Completed downloads and the progress rule

TEST_F(Transfer, DownloadReportsProgressPerChunk) {
    struct Case {
        const char* Name;
        long long Size;
        bool SendLength;
        int Chunk;
        std::vector<int> Sequence; // the whole sequence, when given
        int LastBefore100;
    };
    // With a length, the position is a percentage: 2500 bytes in 1000-byte chunks report 40, 80
    // and 100, then the final 100. Without a length, the expected numbers fit bytes/1000 for 2500
    // and 100000 bytes (2 and 100) and bytes/100000 for 1000000 and 2345678 (10 and 23).
    const Case cases[] = {
        {"announced, 2500 bytes", 2500, true, 1000, {0, 40, 80, 100, 100}, 100},
        {"unannounced, 2500 bytes", 2500, false, 1000, {0, 1, 2, 2, 100}, 2},
        {"announced empty body", 0, true, 1000, {0, 100}, 0},
        {"unannounced, 2345678 bytes", 2345678, false, 1000, {}, 23},
        {"unannounced, exactly 100 kB", 100000, false, 1000, {}, 100},
        {"unannounced, 1000 kB", 1000000, false, 1000, {}, 10},
        {"announced, 1 MiB in 64 KiB chunks", 1 << 20, true, 65536, {}, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Positions.clear();
        Server.Serve("/file.bin", Generated(c.Size, c.SendLength));
        const std::string target = Dir.file("file.bin");
        ASSERT_EQ(DownloadToFile(Server.Url("/file.bin"), target, Options(3000, c.Chunk)), kTransferDone);
        EXPECT_TRUE(ReadAll(target) == LoopbackServer::Pattern(0, static_cast<std::size_t>(c.Size)));
        if (!c.Sequence.empty()) {
            EXPECT_EQ(Positions, c.Sequence);
        }
        // Progress 0 once the response is in, one report per chunk, and 100 at the end.
        EXPECT_EQ(Positions.size(), 2 + static_cast<std::size_t>((c.Size + c.Chunk - 1) / c.Chunk));
        EXPECT_EQ(Positions.front(), 0);
        EXPECT_EQ(Positions.back(), 100);
        EXPECT_EQ(LastBefore100(), c.LastBefore100);
        EXPECT_TRUE(BusyAtEveryReport);
        EXPECT_FALSE(Busy);
        EXPECT_EQ(Files(), std::vector<std::string>{"file.bin"});
    }
}

// The four 150 ms pauses come to 600 ms, more than the 400 ms time-out, yet each pause alone is
// shorter. More than 0.5 s passing shows that the pauses took place.
TEST_F(Transfer, ReceiveTimeOutIsAnIdleLimitNotATotal) {
    // Four pauses shorter than the time-out add up to more than it: the download completes.
    Reply r = Reply::Text(std::string(5000, 'x'));
    r.StallAt = 1000;
    r.StallMs = 150;
    r.StallCount = 4;
    Server.Serve("/slow", r);
    const auto start = Clock::now();
    EXPECT_EQ(DownloadToFile(Server.Url("/slow"), Dir.file("slow.bin"), Options(400)), kTransferDone);
    EXPECT_GT(SecondsSince(start), 0.5);
    EXPECT_EQ(ReadAll(Dir.file("slow.bin")), std::string(5000, 'x'));
}

// ---------------------------------------------------------------------------------------
// The request as sent

TEST_F(Transfer, EveryRoutineSendsTheSameRequest) {
    // Each routine makes exactly one request for the same address. The request is HTTP/1.0 with a
    // fixed User-Agent, no-cache headers and a Host that includes the port. It sends no Accept
    // header and no credentials.
    Server.Serve("/req?q=1", Reply::Text("body"));
    THTMLDOC doc;
    // Credentials belong to the proxy: without one they are sent to no web server.
    doc.ProxyUser = "alice";
    doc.ProxyKey = "secret";
    TMemoryStream stream;
    // Each routine is wrapped to take only the address, so a single loop can check all of them.
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> routines = {
        {"FetchText", [](const std::string& u) { FetchText(u); }},
        {"FetchToFile", [&](const std::string& u) { FetchToFile(u, Dir.file("f.txt")); }},
        {"DownloadToFile", [&](const std::string& u) { DownloadToFile(u, Dir.file("d.txt"), Options()); }},
        {"LoadFromURL", [&](const std::string& u) { doc.LoadFromURL(u, stream); }},
        {"GetRemoteSize", [&](const std::string& u) { doc.GetRemoteSize(u); }},
        {"FetchChunks", [&](const std::string& u) { doc.FetchChunks(u, 1000, {}, {}); }},
    };
    for (const auto& [name, run] : routines) {
        SCOPED_TRACE(name);
        Server.ClearRequests();
        run(Server.Url("/req?q=1"));
        const auto requests = Server.Requests();
        ASSERT_EQ(requests.size(), 1u);
        const auto& r = requests[0];
        EXPECT_EQ(r.Line, "GET /req?q=1 HTTP/1.0");
        EXPECT_EQ(r.Header("User-Agent"), "tarbelo");
        EXPECT_EQ(r.Header("Pragma"), "no-cache");
        EXPECT_EQ(r.Header("Cache-Control"), "no-cache");
        EXPECT_EQ(r.Header("Host"), Server.HostPort());
        EXPECT_FALSE(r.Has("Accept"));
        EXPECT_FALSE(r.Has("Authorization"));
        EXPECT_FALSE(r.Has("Proxy-Authorization"));
    }
}

TEST_F(Transfer, AddressesAreEncodedAndKeepTheirScheme) {
    Server.Serve("/a%20b%C4%E3.txt", Reply::Text("gbk"));
    Server.Serve("/v.txt", Reply::Text("1.0"));
    const std::string hp = Server.HostPort();
    // A blank and GBK bytes in the path; the scheme in capitals; no scheme at all.
    EXPECT_EQ(FetchText("  HTTP://" + hp + "/a b\xC4\xE3.txt "), "gbk");
    // No scheme means http. The blank and the GBK bytes in the path above were sent
    // percent-encoded, since the server path served them as "%20" and "%C4%E3".
    EXPECT_EQ(FetchText(hp + "/v.txt"), "1.0");
    // An https address is fetched as https: the plain server cannot answer it.
    const auto before = Server.RequestCount();
    EXPECT_EQ(FetchText("https://" + hp + "/v.txt", {200, 200, 200}), "");
    EXPECT_EQ(Server.RequestCount(), before);
    // Schemes other than http and https are not fetched.
    THTMLDOC doc;
    // GetRemoteSize gives -1, and FetchToFile makes no file, when the scheme is neither http nor
    // https.
    EXPECT_EQ(doc.GetRemoteSize("ftp://" + hp + "/v.txt"), -1);
    EXPECT_FALSE(FetchToFile("file:///etc/hostname", Dir.file("h.txt")));
    EXPECT_TRUE(Files().empty());
}

// ---------------------------------------------------------------------------------------
// Faults: every routine fails and no file is touched

TEST_F(Transfer, FaultsFailEveryRoutineAndKeepTheOldFile) {
    // The 10000-byte body is cut after 4000 bytes, stalled for 5 s before the headers, or stalled
    // at byte 3000. Every stall is longer than the 200 ms time-out.
    const std::string body = LoopbackServer::Pattern(0, 10000);
    struct Fault {
        const char* Name;
        Reply Answer;
        bool Refused;            // nobody listens
        std::string PartialBody; // what LoadFromURL keeps
    };
    Reply cut = Reply::Text(body);
    cut.CloseAfter = 4000;
    Reply stallHead = Reply::Text(body);
    stallHead.StallBeforeHeadersMs = 5000;
    Reply stallBody = Reply::Text(body);
    stallBody.StallAt = 3000;
    stallBody.StallMs = 5000;
    const Fault faults[] = {
        {"body cut in the middle", cut, false, body.substr(0, 4000)},
        {"404 with a body", Reply::Text("<html>gone</html>", 404), false, "<html>gone</html>"},
        {"500 with a body", Reply::Text("oops", 500), false, "oops"},
        {"stall before the headers", stallHead, false, ""},
        {"stall in the body", stallBody, false, body.substr(0, 3000)},
        {"refused port", {}, true, ""},
    };
    constexpr int kTimeoutMs = 200;
    const TTransferTimeouts timeouts{kTimeoutMs, kTimeoutMs, kTimeoutMs};
    for (const auto& f : faults) {
        SCOPED_TRACE(f.Name);
        Server.Serve("/f", f.Answer);
        const std::string url =
            f.Refused ? "http://127.0.0.1:" + std::to_string(LoopbackServer::UnusedPort()) + "/f"
                      : Server.Url("/f");
        WriteAll(Dir.file("old.bin"), "old");
        WriteAll(Dir.file("old.txt"), "old");
        Positions.clear();

        auto start = Clock::now();
        // Each fault gives kTransferIncomplete within 2 s, still ends with a report of 100, and
        // clears Busy.
        EXPECT_EQ(DownloadToFile(url, Dir.file("old.bin"), Options(kTimeoutMs)), kTransferIncomplete);
        EXPECT_LT(SecondsSince(start), 2.0); // a stall is broken off after the time-out
        EXPECT_EQ(Positions.back(), 100);
        EXPECT_FALSE(Busy);

        EXPECT_FALSE(FetchToFile(url, Dir.file("old.txt"), timeouts));
        EXPECT_FALSE(FetchToFile(url, Dir.file("new.txt"), timeouts));
        EXPECT_EQ(FetchText(url, timeouts), "");

        THTMLDOC doc;
        doc.FetchTimeoutMs = kTimeoutMs;
        TMemoryStream stream;
        stream.Data = "stale";
        // LoadFromURL gives -1 but replaces the stale stream with whatever body arrived before the
        // failure, error pages included, and rewinds it to position 0.
        EXPECT_EQ(doc.LoadFromURL(url, stream), -1);
        EXPECT_EQ(stream.Data, f.PartialBody);
        EXPECT_EQ(stream.Position, 0u);

        // old.bin and old.txt keep their content, and no temporary or new file is left behind.
        EXPECT_EQ(ReadAll(Dir.file("old.bin")), "old");
        EXPECT_EQ(ReadAll(Dir.file("old.txt")), "old");
        EXPECT_EQ(Files(), (std::vector<std::string>{"old.bin", "old.txt"}));
    }
}

// The 301 points at an absolute /old, which in turn redirects to /new.txt, so two redirects are
// followed. GetRemoteSize follows them as well and gives the length of "fresh", 5.
TEST_F(Transfer, RedirectsAreFollowedOverHttpOnly) {
    Server.Serve("/new.txt", Reply::Text("fresh"));
    Server.Serve("/old", Reply::Redirect("/new.txt"));
    Server.Serve("/moved", Reply::Redirect(Server.Url("/old"), 301));
    Server.Serve("/loop", Reply::Redirect("/loop"));
    Server.Serve("/local", Reply::Redirect("file:///etc/hostname"));

    EXPECT_EQ(DownloadToFile(Server.Url("/moved"), Dir.file("n.txt"), Options()), kTransferDone);
    EXPECT_EQ(ReadAll(Dir.file("n.txt")), "fresh");
    EXPECT_EQ(FetchText(Server.Url("/old")), "fresh");
    THTMLDOC doc;
    EXPECT_EQ(doc.GetRemoteSize(Server.Url("/old")), 5);

    Server.ClearRequests();
    // A redirect to itself ends as incomplete after at most 12 requests.
    EXPECT_EQ(DownloadToFile(Server.Url("/loop"), Dir.file("loop.txt"), Options()), kTransferIncomplete);
    EXPECT_LE(Server.RequestCount(), 12u);
    // A redirect to a file: address is not followed by either routine, and nothing is written.
    EXPECT_EQ(FetchText(Server.Url("/local")), "");
    EXPECT_EQ(DownloadToFile(Server.Url("/local"), Dir.file("local.txt"), Options()), kTransferIncomplete);
    EXPECT_EQ(Files(), std::vector<std::string>{"n.txt"});
}

// ---------------------------------------------------------------------------------------
// Proxies

TEST_F(Transfer, DocumentGoesThroughItsProxyWithTheLogin) {
    // The proxy server demands the login and answers for any host.
    LoopbackServer proxy;
    proxy.RequireProxyLogin("alice", "s3cret");
    proxy.Serve("/list/page.htm", Reply::Text("<a href=x.mp3>x</a>"));
    THTMLDOC doc;
    doc.UseProxy = true;
    doc.ProxySite = "127.0.0.1";
    doc.ProxyPort = std::to_string(proxy.Port());
    doc.ProxyUser = "alice";
    doc.ProxyKey = "s3cret";
    TMemoryStream stream;
    // The host name is never looked up here: the proxy answers for it.
    EXPECT_EQ(doc.LoadFromURL("http://media.example/list/page.htm", stream), 0);
    EXPECT_EQ(stream.Data, "<a href=x.mp3>x</a>");
    EXPECT_EQ(doc.Host, "media.example");
    EXPECT_EQ(doc.BasePath, "media.example/list/");
    const auto r = proxy.Requests().back();
    // Through a proxy the request line carries the absolute address. Host and BasePath still come
    // from that address, not from the proxy.
    EXPECT_EQ(r.Line, "GET http://media.example/list/page.htm HTTP/1.0");
    // The Basic scheme value sent for the user and key set above.
    EXPECT_EQ(r.Header("Proxy-Authorization"), "Basic YWxpY2U6czNjcmV0");
    // 19 is the length of the body "<a href=x.mp3>x</a>".
    EXPECT_EQ(doc.GetRemoteSize("http://media.example/list/page.htm"), 19);

    // With a wrong or empty key the proxy refuses. LoadFromURL gives -1 and GetRemoteSize gives 0,
    // unlike the -1 it returns for calls that send nothing.
    for (const char* key : {"wrong", ""}) {
        SCOPED_TRACE(key);
        doc.ProxyKey = key;
        EXPECT_EQ(doc.LoadFromURL("http://media.example/list/page.htm", stream), -1);
        EXPECT_EQ(doc.GetRemoteSize("http://media.example/list/page.htm"), 0);
    }
    // All traffic went to the proxy: the test's own server received nothing.
    EXPECT_EQ(Server.RequestCount(), 0u);
}

TEST_F(Transfer, TheEnvironmentsProxyIsTheSystemProxy) {
    LoopbackServer proxy;
    proxy.Serve("/ver.txt", Reply::Text("2.5"));
    // http_proxy is set only while env lives, and both routines reach the proxy through it.
    const EnvVar env("http_proxy", proxy.Origin());
    EXPECT_EQ(FetchText("http://update.example/ver.txt"), "2.5");
    EXPECT_EQ(DownloadToFile("http://update.example/ver.txt", Dir.file("ver.txt"), Options()), kTransferDone);
    EXPECT_EQ(proxy.Requests().back().Target, "http://update.example/ver.txt");
}

// ---------------------------------------------------------------------------------------
// Flags, connection state and the errors DownloadToFile raises

TEST_F(Transfer, CancelOrStopDuringTheBodyEndsAtTheNextChunk) {
    // 100000 bytes in 1000-byte chunks report one percent per chunk. The flag is set once the
    // report reaches 10.
    Server.Serve("/big", Generated(100000));
    for (std::atomic<bool>* flag : {&Cancel, &Stop}) {
        SCOPED_TRACE(flag == &Cancel ? "cancel" : "stop");
        Cancel = false;
        Stop = false;
        Positions.clear();
        WriteAll(Dir.file("old.bin"), "old");
        OnProgress = [flag](int p) {
            if (p >= 10) *flag = true;
        };
        EXPECT_EQ(DownloadToFile(Server.Url("/big"), Dir.file("old.bin"), Options()), kTransferIncomplete);
        // Cancel and Stop both end the transfer as incomplete. The old file is kept and no partial
        // file stays.
        EXPECT_EQ(LastBefore100(), 10); // the flag is read right after the chunk that set it
        EXPECT_EQ(Positions.back(), 100);
        EXPECT_FALSE(Busy);
        EXPECT_EQ(ReadAll(Dir.file("old.bin")), "old");
        EXPECT_EQ(Files(), std::vector<std::string>{"old.bin"});
    }
}

TEST_F(Transfer, CancelBreaksOffAStalledServer) {
    Reply r = Generated(100000);
    r.StallAt = 1000;
    r.StallMs = 10000;
    Server.Serve("/stall", r);
    std::thread canceller([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Cancel = true;
    });
    const auto start = Clock::now();
    EXPECT_EQ(DownloadToFile(Server.Url("/stall"), Dir.file("s.bin"), Options(30000)), kTransferIncomplete);
    canceller.join();
    // With the time-out at 30 s and a 10 s stall, finishing within 2 s shows that the wait also
    // watches Cancel.
    EXPECT_LT(SecondsSince(start), 2.0);
    EXPECT_TRUE(Files().empty());
}

TEST_F(Transfer, StopBeforeTheCallDoesNothing) {
    Stop = true;
    WriteAll(Dir.file("first.dat"), "x");
    TDownloadOptions o = Options();
    // With Stop already set, nothing happens: no request is made, no progress is reported, and the
    // files in DeleteFirst are not removed.
    o.DeleteFirst = {Dir.file("first.dat")};
    EXPECT_EQ(DownloadToFile(Server.Url("/x"), Dir.file("x.bin"), o), kTransferIncomplete);
    EXPECT_EQ(Server.RequestCount(), 0u);
    EXPECT_TRUE(Positions.empty());
    EXPECT_EQ(Files(), std::vector<std::string>{"first.dat"});
}

TEST_F(Transfer, OfflineFetchesNothing) {
    Server.Serve("/x.txt", Reply::Text("x"));
    netstate::SetConnectionProbe([] { return false; });
    EXPECT_EQ(DownloadToFile(Server.Url("/x.txt"), Dir.file("x.txt"), Options()), kTransferIncomplete);
    // Offline, DownloadToFile only reports the final 100. LoadFromURL and GetRemoteSize give -1
    // without a request.
    EXPECT_EQ(Positions, std::vector<int>{100});
    EXPECT_FALSE(Busy);
    THTMLDOC doc;
    TMemoryStream stream;
    EXPECT_EQ(doc.LoadFromURL(Server.Url("/x.txt"), stream), -1);
    EXPECT_TRUE(stream.Data.empty());
    EXPECT_EQ(doc.GetRemoteSize(Server.Url("/x.txt")), -1);
    EXPECT_EQ(Server.RequestCount(), 0u);

    // The news ticker skips the connection test.
    TDownloadOptions o = Options();
    // With TestConnection false, the offline probe is not asked and the download completes.
    o.TestConnection = false;
    EXPECT_EQ(DownloadToFile(Server.Url("/x.txt"), Dir.file("x.txt"), o), kTransferDone);
}

TEST_F(Transfer, ContentLengthThatIsNotANumberRaises) {
    // Each text is not a valid length. The list covers letters, a trailing letter, a negative
    // number, a value too large for any integer, and two numbers.
    for (const char* length : {"abc", "12x", "-5", "99999999999999999999999", "1 2"}) {
        SCOPED_TRACE(length);
        Reply r = Reply::Text("hello");
        r.LengthText = length;
        Server.Serve("/bad", r);
        WriteAll(Dir.file("old.bin"), "old");
        Positions.clear();
        // The error is raised only after Busy is cleared and the final 100 is reported, and the
        // old file stays as it was.
        EXPECT_THROW(DownloadToFile(Server.Url("/bad"), Dir.file("old.bin"), Options()), std::runtime_error);
        EXPECT_FALSE(Busy);
        EXPECT_EQ(Positions.back(), 100);
        EXPECT_EQ(ReadAll(Dir.file("old.bin")), "old");
        EXPECT_EQ(Files(), std::vector<std::string>{"old.bin"});
        THTMLDOC doc;
        // GetRemoteSize raises nothing here and gives 0.
        EXPECT_EQ(doc.GetRemoteSize(Server.Url("/bad")), 0);
    }
}

TEST_F(Transfer, WriteErrorBreaksOff) {
    // A full disk, as the file size limit makes it: writes past 64 KiB fail.
    Server.Serve("/big", Generated(1 << 20));
    WriteAll(Dir.file("old.bin"), "old");
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignoring SIGXFSZ turns a write past the 64 KiB limit into a failed write instead of ending
    // the process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Both results are kept and checked only after the limit and the handler are put back.
    const int result = DownloadToFile(Server.Url("/big"), Dir.file("old.bin"), Options());
    const bool fetched = FetchToFile(Server.Url("/big"), Dir.file("old.bin"));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    // A failed write gives kTransferBroken, which is distinct from the kTransferIncomplete of
    // network faults.
    EXPECT_EQ(result, kTransferBroken);
    EXPECT_FALSE(fetched);
    EXPECT_FALSE(Busy);
    EXPECT_EQ(Positions.back(), 100);
    EXPECT_EQ(ReadAll(Dir.file("old.bin")), "old");
    EXPECT_EQ(Files(), std::vector<std::string>{"old.bin"});
}

TEST_F(Transfer, TargetFolderAndName) {
    Server.Serve("/page", Reply::Text("<p>"));
    WriteAll(Dir.file("first.dat"), "x");
    TDownloadOptions o = Options();
    // The files listed in DeleteFirst are removed before the transfer. A missing one causes no
    // error.
    o.DeleteFirst = {Dir.file("first.dat"), Dir.file("missing.dat")};
    // No extension: ".htm" is added; the folders are made.
    EXPECT_EQ(DownloadToFile(Server.Url("/page"), Dir.file("a/b/page"), o), kTransferDone);
    EXPECT_EQ(ReadAll(Dir.file("a/b/page.htm")), "<p>");
    // first.dat is gone, and the new folder "a" is the only entry left.
    EXPECT_EQ(Files(), std::vector<std::string>{"a"});

    // A folder that cannot be made raises, and the busy flag is cleared all the same.
    WriteAll(Dir.file("blocker"), "file, not folder");
    // The file "blocker" stands where a folder is needed.
    EXPECT_THROW(DownloadToFile(Server.Url("/page"), Dir.file("blocker/sub/page.htm"), Options()),
                 std::runtime_error);
    EXPECT_FALSE(Busy);
}

// ---------------------------------------------------------------------------------------
// FetchText, FetchToFile, GetRemoteSize, LoadFromURL

TEST_F(Transfer, FetchTextIsTheWholeBodyTrimmed) {
    const std::string big(20000, 'v');
    struct Case {
        const char* Name;
        Reply Answer;
        std::string Expected;
    };
    // The body is trimmed and cut at its first NUL byte. A body larger than one read comes back
    // whole, as does one without a Content-Length. An announced 1 GiB, or an error page, gives an
    // empty result within 2 s.
    const Case cases[] = {
        {"trimmed", Reply::Text(" \t1.2.3\r\n"), "1.2.3"},
        {"ends at a zero byte", Reply::Text(std::string("ab\0cd", 5)), "ab"},
        {"longer than one read", Reply::Text(big + "\r\n"), big},
        {"without Content-Length", Generated(30, false), LoopbackServer::Pattern(0, 30)},
        {"absurdly large", Generated(1LL << 30), ""},
        {"error page", Reply::Text("1.0", 404), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Server.Serve("/v.txt", c.Answer);
        const auto start = Clock::now();
        const std::string text = FetchText(Server.Url("/v.txt"));
        EXPECT_EQ(text.size(), c.Expected.size());
        EXPECT_TRUE(text == c.Expected);
        EXPECT_LT(SecondsSince(start), 2.0);
    }
}

TEST_F(Transfer, FetchToFileReplacesTheFile) {
    Server.Serve("/msg.txt", Reply::Text("news"));
    WriteAll(Dir.file("msg.txt"), "old news");
    ::chmod(Dir.file("msg.txt").c_str(), 0640);
    // What a killed transfer of the same file left behind (its process has ended).
    const pid_t gone = ::fork();
    // The child exits at once and is reaped, which gives a process id with no running process for
    // the leftover's name.
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    WriteAll(Dir.file(".msg.txt.tmp" + std::to_string(gone) + "-3"), "half");

    EXPECT_TRUE(FetchToFile(Server.Url("/msg.txt"), Dir.file("msg.txt")));
    EXPECT_EQ(ReadAll(Dir.file("msg.txt")), "news");
    EXPECT_EQ(Files(), std::vector<std::string>{"msg.txt"});
    // The new file keeps the 0640 mode of the file it replaced.
    EXPECT_EQ(std::filesystem::status(Dir.file("msg.txt")).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
}

TEST_F(Transfer, RemoteSizeReadsNoBody) {
    struct Case {
        const char* Name;
        Reply Answer;
        long long Expected;
    };
    // An announced length is returned as it is, even a terabyte. A missing length or an error page
    // gives 0. Every call ends within 2 s, which shows that no body is read.
    const Case cases[] = {
        {"announced", Generated(12345), 12345},
        {"not announced", Generated(12345, false), 0},
        {"error page", Reply::Text("missing", 404), 0},
        {"a terabyte, announced", Generated(1LL << 40), 1LL << 40},
        {"a terabyte, not announced", Generated(1LL << 40, false), 0},
    };
    THTMLDOC doc;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Server.Serve("/dir/song.mp3", c.Answer);
        const auto start = Clock::now();
        EXPECT_EQ(doc.GetRemoteSize(Server.Url("/dir/song.mp3")), c.Expected);
        EXPECT_LT(SecondsSince(start), 2.0);
    }
    // GetRemoteSize sets Host and BasePath from the address, just as LoadFromURL does.
    EXPECT_EQ(doc.Host, Server.HostPort());
    EXPECT_EQ(doc.BasePath, Server.HostPort() + "/dir/");
    // A refused connection gives 0.
    EXPECT_EQ(doc.GetRemoteSize("http://127.0.0.1:" + std::to_string(LoopbackServer::UnusedPort()) + "/x"),
              0);
}

TEST_F(Transfer, LoadFromUrl) {
    Server.Serve("/dir/list.php?x=1", Reply::Text("<title>t</title>"));
    THTMLDOC doc;
    TMemoryStream stream;
    EXPECT_EQ(doc.LoadFromURL("HTTP://" + Server.HostPort() + "/dir/list.php?x=1", stream), 0);
    EXPECT_EQ(stream.Data, "<title>t</title>");
    EXPECT_EQ(stream.Position, 0u);
    EXPECT_EQ(doc.Host, Server.HostPort());
    EXPECT_EQ(doc.BasePath, Server.HostPort() + "/dir/");
    // On success the result is 0, the stream holds the body at position 0, and the scheme is
    // stored in lower case even though the address used capitals.
    EXPECT_EQ(doc.Scheme, "http://");

    // Stopped: the request goes out, no body is read.
    Server.ClearRequests();
    // With Stopped set, the request is still sent but no body is read, and the stream is left
    // empty.
    doc.Stopped = true;
    EXPECT_EQ(doc.LoadFromURL(Server.Url("/dir/list.php?x=1"), stream), -1);
    EXPECT_TRUE(stream.Data.empty());
    EXPECT_EQ(Server.RequestCount(), 1u);
    doc.Stopped = false;

    // A page is held in memory up to 64 MiB; the rest is not read.
    Server.Serve("/huge.htm", Generated(65LL << 20));
    // A 65 MiB body gives -1 and keeps exactly the first 64 MiB.
    EXPECT_EQ(doc.LoadFromURL(Server.Url("/huge.htm"), stream), -1);
    EXPECT_EQ(stream.Data.size(), 64u << 20);
}

TEST_F(Transfer, FetchChunksHandsTheBodyOver) {
    const std::string body = LoopbackServer::Pattern(0, 2500);
    Server.Serve("/song.mp3", Reply::Text(body));
    Server.Serve("/gone.mp3", Reply::Text("not here", 404));
    Reply stall = Reply::Text(body);
    stall.StallAt = 1000;
    stall.StallMs = 10000;
    Server.Serve("/stall.mp3", stall);

    THTMLDOC doc;
    doc.FetchTimeoutMs = 200;
    long long announced = -2;
    std::string got;
    std::size_t largest = 0;
    // started receives the announced length. The -2 it starts from shows whether it was called at
    // all.
    auto started = [&](long long n) { announced = n; };
    auto chunk = [&](const char* p, std::size_t n) {
        got.append(p, n);
        largest = std::max(largest, n);
        return true;
    };
    // The body is handed over in pieces of at most 1000 bytes.
    EXPECT_EQ(doc.FetchChunks(Server.Url("/song.mp3"), 1000, started, chunk), 0);
    EXPECT_EQ(announced, 2500);
    EXPECT_TRUE(got == body);
    EXPECT_LE(largest, 1000u);

    announced = -2;
    got.clear();
    // An error page gives -1 and calls neither callback.
    EXPECT_EQ(doc.FetchChunks(Server.Url("/gone.mp3"), 1000, started, chunk), -1);
    EXPECT_EQ(announced, -2);
    EXPECT_TRUE(got.empty());

    // A stall past the time-out fails; cancel while waiting keeps what came and succeeds.
    EXPECT_EQ(doc.FetchChunks(Server.Url("/stall.mp3"), 1000, started, chunk), -1);
    // The stall at byte 1000 outlasts the 200 ms time-out: the first 1000 bytes were handed over
    // before the failure.
    EXPECT_EQ(got.size(), 1000u);
    got.clear();
    doc.FetchTimeoutMs = 30000;
    std::thread canceller([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        Cancel = true;
    });
    const auto start = Clock::now();
    // While the server stalls, setting the Cancel flag passed in ends the call with 0, keeping the
    // 1000 bytes already received.
    EXPECT_EQ(doc.FetchChunks(Server.Url("/stall.mp3"), 1000, started, chunk, &Cancel), 0);
    canceller.join();
    EXPECT_LT(SecondsSince(start), 2.0);
    EXPECT_EQ(got.size(), 1000u);
}

} // namespace
