// The media search tool's workers against a loopback search engine whose every answer comes
// after 20 ms, beside the curl program doing the same fetches:
//  - a search: a first page and 50 result pages of about 100 KB, each with 200 result links
//    (a fifth of them repeated across pages); the worker from start to its end hook beside one
//    curl fetching the same 51 pages one after another;
//  - 10 000 size checks through the bounded pool beside `xargs -P8 curl -sI` over the same
//    addresses, with the peak memory of the process before and after.
#include "loopback_server.h"
#include "mediasearch/SearchLib.h"
#include "platform/endpoints.h"
#include "platform/netstate.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

using namespace searchlib;

namespace {

constexpr int kPages = 50;
constexpr int kLinksPerPage = 200;
constexpr int kRepeated = 40; // of the 200: the same 40 addresses on every page
constexpr int kChecks = 10000;
// Every reply waits this long before its headers. Fetching the 51 pages one after another
// therefore waits at least 51 × 20 = 1020 ms.
constexpr int kDelayMs = 20;

// The window thread: the benchmark's own thread runs what the workers post.
class TLoop : public TWindowThread {
public:
    // Workers may call this from their own threads. The call is queued under the lock, and the
    // sleeper is woken after the lock is released.
    void Post(std::function<void()> call) override {
        {
            std::lock_guard lock(FLock);
            FQueue.push_back(std::move(call));
        }
        FWake.notify_one();
    }
    // Runs posted calls in FIFO order on the calling thread. The 2 ms wait timeout makes `done`
    // get checked again even when nothing is posted. The lock is dropped before each call, so
    // workers can keep posting while it runs.
    void RunUntil(const std::function<bool()>& done) {
        while (!done()) {
            std::unique_lock lock(FLock);
            if (!FWake.wait_for(lock, std::chrono::milliseconds(2), [this] { return !FQueue.empty(); })) continue;
            auto call = std::move(FQueue.front());
            FQueue.pop_front();
            lock.unlock();
            call();
        }
    }

private:
    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FQueue;
};

// Counts the rows added and the SearchDone calls. FindRow returns -1 for every lookup, and the
// other view calls do nothing.
class TCountingView : public TSearchView {
public:
    void ClearResults() override { Rows = 0; }
    void AddRow(const TResultRow&) override { ++Rows; }
    int RowCount() const override { return Rows; }
    int FindRow(const std::string&) const override { return -1; }
    void DeleteRow(int) override {}
    void SetRowSize(int, const std::string&) override {}
    void SetStatus(const std::string&) override {}
    void SetRange(const std::string&, const std::string&) override {}
    void SetVerifyProgress(int, int) override {}
    void EnableSearchButton() override {}
    void SearchDone() override { ++Done; }
    int Rows = 0;
    int Done = 0;
};

testserver::Reply Delayed(std::string body) {
    testserver::Reply r = testserver::Reply::Text(std::move(body));
    r.StallBeforeHeadersMs = kDelayMs;
    return r;
}

struct TEngine {
    testserver::LoopbackServer Server;
    std::vector<std::string> PageUrls; // the first page and the 50 result pages
    std::filesystem::path Folder;

    // Proxy variables are unset so that curl and the workers reach the loopback server directly.
    // The connection probe always reports online, and the music search host is pointed at the
    // local server.
    TEngine() {
        for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            ::unsetenv(v);
        netstate::SetConnectionProbe([] { return true; });
        endpoints::TEndpoints e = endpoints::DefaultEndpoints();
        e.MusicSearchHost = Server.HostPort();
        endpoints::SetEndpointsForTesting(e);

        // Each result link line comes to about 400 bytes, 300 of them this filler, so one page of
        // 200 links is about 80 KB.
        const std::string filler(300, 'x');
        const auto page = [&](int n, bool first) {
            std::string s = "<html><head><title>page " + std::to_string(n) + "</title></head><body>\r\n";
            // Only page 0 carries the 50 links to /r/1.htm through /r/50.htm. The worker has to
            // follow them, which makes 51 fetches in all.
            if (first)
                for (int p = 1; p <= kPages; ++p)
                    s += "<a href=\"/r/" + std::to_string(p) + ".htm\">[" + std::to_string(p) + "]</a>\r\n";
            for (int i = 0; i < kLinksPerPage; ++i) {
                // For i below 40 the name is common0 to common39 on every page, page 0 included.
                // Otherwise it is unique per page: page 3, link 57 gives p3s57.
                const std::string song = i < kRepeated ? "common" + std::to_string(i)
                                                       : "p" + std::to_string(n) + "s" + std::to_string(i);
                s += "<div class=r><a href=\"http://songs.example/" + song + ".mp3\" target=_blank>" + song +
                     "</a><span>" + filler + "</span></div>\r\n";
            }
            return s + "</body></html>\r\n";
        };
        Server.Serve("/searchmp3.php?word=bench&ty=1", Delayed(page(0, true)));
        PageUrls.push_back(Server.Url("/searchmp3.php?word=bench&ty=1"));
        for (int p = 1; p <= kPages; ++p) {
            Server.Serve("/r/" + std::to_string(p) + ".htm", Delayed(page(p, false)));
            PageUrls.push_back(Server.Url("/r/" + std::to_string(p) + ".htm"));
        }
        // Each of the 10 000 size-check addresses answers one byte after the same delay.
        for (int i = 0; i < kChecks; ++i)
            Server.Serve("/v/" + std::to_string(i) + ".mp3", Delayed("x"));
        // Putting the process id in the folder name keeps concurrent bench runs apart.
        Folder = std::filesystem::temp_directory_path() / ("mevixbench." + std::to_string(::getpid()));
        std::filesystem::create_directories(Folder);
        // A curl config file: each url line is paired with an output line, so every page body goes
        // to /dev/null.
        std::ofstream pages(Folder / "pages.txt");
        for (const auto& u : PageUrls)
            pages << "url = \"" << u << "\"\noutput = \"/dev/null\"\n";
        std::ofstream checks(Folder / "checks.txt");
        for (int i = 0; i < kChecks; ++i)
            checks << Server.Url("/v/" + std::to_string(i) + ".mp3") << "\n";
    }
    ~TEngine() {
        std::error_code ec;
        // Passing an error_code keeps a failed removal from throwing during static destruction.
        std::filesystem::remove_all(Folder, ec);
    }
};

TEngine& Engine() {
    // The engine is built on the first benchmark that asks for it. All four benchmarks share it
    // until the process exits.
    static TEngine engine;
    return engine;
}

// On Linux ru_maxrss is in kilobytes and is a peak, so a later reading is never smaller than an
// earlier one.
long MaxRssKb() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void BM_SearchWorker(benchmark::State& state) {
    TEngine& engine = Engine();
    TSearchOptions options;
    // With verification off, the search time covers only the page fetches, not the size checks.
    options.AutoVerify = false;
    for (auto _ : state) {
        TLoop loop;
        TCountingView view;
        TSearchRunner runner(view, loop, [&] { return options; });
        runner.Start(TSearchKind::Mp3, "bench");
        // Blocks until SearchDone has been called once.
        loop.RunUntil([&] { return view.Done == 1; });
        // Overwritten on each iteration, so it reports the last run's row count.
        state.counters["rows"] = view.Rows;
    }
    // Read once after all iterations and then cleared, so the figure covers every iteration of
    // this benchmark.
    state.counters["requests"] = static_cast<double>(engine.Server.RequestCount());
    engine.Server.ClearRequests();
}

void BM_CurlSequential(benchmark::State& state) {
    TEngine& engine = Engine();
    const std::string command = "curl -s --config " + (engine.Folder / "pages.txt").string();
    // A nonzero exit status from curl marks the run as failed.
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
}

void BM_VerifyPool(benchmark::State& state) {
    TEngine& engine = Engine();
    const long before = MaxRssKb();
    for (auto _ : state) {
        TLoop loop;
        TCountingView view;
        auto shared = std::make_shared<TSearchShared>();
        shared->View = &view;
        shared->Window = &loop;
        {
            // The pool sits in its own block so it is destroyed before shared, view and loop,
            // while the objects it was given still exist.
            TVerifyPool pool(shared);
            for (int i = 0; i < kChecks; ++i) {
                TVerifyMedia check(shared, 0);
                // Row numbers run from 1 to 10 000.
                check.RowNo = i + 1;
                check.URL = engine.Server.Url("/v/" + std::to_string(i) + ".mp3");
                pool.Add(std::move(check));
            }
            // Ends only once every check has been counted. A check that never completes would keep
            // this loop spinning.
            loop.RunUntil([&] { return shared->VerifyCount == kChecks; });
            state.counters["checks"] = shared->VerifyCount;
        }
    }
    // The before value is taken ahead of the first iteration, so the difference covers the pool's
    // 10 000 checks.
    state.counters["maxrss_before_kb"] = static_cast<double>(before);
    state.counters["maxrss_after_kb"] = static_cast<double>(MaxRssKb());
}

void BM_XargsCurl(benchmark::State& state) {
    TEngine& engine = Engine();
    // -n1 gives each curl one address and -P8 keeps eight running at once. -I sends HEAD requests,
    // as a size check does.
    const std::string command =
        "xargs -P8 -n1 curl -sI -o /dev/null < " + (engine.Folder / "checks.txt").string();
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("xargs curl failed");
}

} // namespace

// Wall-clock time is used because the work happens in other threads and child processes. Iteration
// counts are fixed because each run takes over a second.
BENCHMARK(BM_SearchWorker)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CurlSequential)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_VerifyPool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_XargsCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_MAIN();
