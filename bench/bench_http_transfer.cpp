// DownloadToFile of a 1 GiB body from the loopback server, beside the curl program fetching the
// same body from the same server into the same folder. Throughput is reported as bytes per
// second; the target is DownloadToFile at 0.7 or more of curl's.
#include "catalogue/http.h"
#include "loopback_server.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <linux/magic.h>
#include <memory>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr long long kBodyBytes = 1LL << 30;

// The server and a scratch folder on a real disk (the system's temporary folder, when it is
// not a RAM disk; otherwise the current folder), shared by all runs.
struct TBench {
    testserver::LoopbackServer Server;
    std::filesystem::path Folder;

    TBench() {
        // Both go straight to the loopback server, whatever proxy the environment names.
        for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            ::unsetenv(v);
        testserver::Reply body;
        body.GeneratedBytes = kBodyBytes;
        Server.Serve("/big.bin", body);
        std::filesystem::path base = std::filesystem::temp_directory_path();
        struct statfs fs {};
        if (::statfs(base.c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC)
            base = std::filesystem::current_path();
        std::string tmpl = (base / "qolbybench.XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        Folder = tmpl;
    }
    ~TBench() {
        std::error_code ec;
        std::filesystem::remove_all(Folder, ec);
    }
    std::string Target() const { return (Folder / "big.bin").string(); }
};

TBench& Bench() {
    static TBench bench;
    return bench;
}

void CheckAndRemove(benchmark::State& state, const std::string& file) {
    std::error_code ec;
    if (std::filesystem::file_size(file, ec) != static_cast<std::uintmax_t>(kBodyBytes))
        state.SkipWithError("the file does not hold the whole body");
    std::filesystem::remove(file, ec);
}

void BM_DownloadToFile(benchmark::State& state) {
    auto& b = Bench();
    TDownloadOptions options;
    options.ChunkSize = static_cast<int>(state.range(0));
    options.TestConnection = false;
    int last = 0;
    options.Progress = [&last](int p) { last = p; };
    for (auto _ : state) {
        if (DownloadToFile(b.Server.Url("/big.bin"), b.Target(), options) != kTransferDone)
            state.SkipWithError("DownloadToFile failed");
        state.PauseTiming();
        CheckAndRemove(state, b.Target());
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(last);
    state.SetBytesProcessed(state.iterations() * kBodyBytes);
}

void BM_CurlProgram(benchmark::State& state) {
    auto& b = Bench();
    const std::string url = b.Server.Url("/big.bin");
    const std::string target = b.Target();
    for (auto _ : state) {
        const char* argv[] = {"curl", "-s", "-o", target.c_str(), url.c_str(), nullptr};
        pid_t pid = 0;
        int status = 0;
        if (::posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0 ||
            ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("curl failed");
        state.PauseTiming();
        CheckAndRemove(state, target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kBodyBytes);
}

} // namespace

BENCHMARK(BM_CurlProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DownloadToFile)
    ->Arg(1000)
    ->Arg(65536)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

BENCHMARK_MAIN();
