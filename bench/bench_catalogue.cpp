// Catalogue reading beside a plain sequential read of the same file.
//
//   bench_catalogue [--benchmark_filter=...]
//
// Catalogues of 10 000 and 100 000 generated records are written once into a scratch folder;
// every benchmark then reads the same file, so the page cache serves them all alike.
#include "catalogue/channel.h"
#include "platform/codec.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <filesystem>
#include <map>
#include <unistd.h>

namespace {

std::string ScratchFolder() {
    static const std::string folder = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qolbybench.XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        return tmpl + "/";
    }();
    return folder;
}

// The shipped catalogue of `n` records over 7 areas and 40 cities per area, spread over the
// 7 categories, or all in the first one (`oneTab`).
const TNetMediaClass& Catalogue(int n, bool oneTab = false) {
    static std::map<std::pair<int, bool>, std::unique_ptr<TNetMediaClass>> made;
    auto& slot = made[{n, oneTab}];
    if (!slot) {
        slot = std::make_unique<TNetMediaClass>();
        slot->Path = ScratchFolder() + std::to_string(n) + (oneTab ? "one" : "all") + "/";
        std::filesystem::create_directories(slot->Path);
        const std::vector<std::string> areas = {"中国内地", "港澳台地区", "欧洲", "北美", "南美", "亚洲", "其他地区"};
        std::vector<TNetMediaRec> recs(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            auto& r = recs[static_cast<std::size_t>(i)];
            r.No = i;
            r.Kind = oneTab ? 0 : i % kCategoryCount;
            r.Area = codec::Utf8ToGbk(areas[static_cast<std::size_t>(i / 7 % 7)]);
            r.City = codec::Utf8ToGbk("城市" + std::to_string(i / 49 % 40));
            r.ChanCaption = codec::Utf8ToGbk("频道 " + std::to_string(i) + " 综合频道");
            r.URL = "http://stream" + std::to_string(i % 97) + ".example.org/live/channel" + std::to_string(i) + ".m3u8";
            r.URL0 = "rtsp://backup.example.org/ch" + std::to_string(i);
        }
        slot->WriteAllRecords(recs, slot->FullName());
    }
    return *slot;
}

void PlainRead(benchmark::State& state) {
    const std::string file = Catalogue(static_cast<int>(state.range(0))).FullName();
    std::vector<char> buf(1 << 20);
    for (auto _ : state) {
        const int fd = ::open(file.c_str(), O_RDONLY);
        std::size_t total = 0;
        for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) total += static_cast<std::size_t>(n);
        ::close(fd);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(state.range(0)) * kRecordSize);
}

void RecordCount(benchmark::State& state) {
    const auto& cat = Catalogue(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(cat.RecordCount());
}

void LoadItems(benchmark::State& state) {
    const auto& cat = Catalogue(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TMemRows rows;
        rows.Rows.reserve(static_cast<std::size_t>(state.range(0)));
        cat.LoadItems(rows);
        benchmark::DoNotOptimize(rows.Rows.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(state.range(0)) * kRecordSize);
}

// The player's tab load: all seven categories, one tree each, as the tab switcher does.
void FillTree(benchmark::State& state) {
    const auto& source = Catalogue(static_cast<int>(state.range(0)));
    TNetMediaClass cat;
    cat.Path = source.Path;
    for (auto _ : state) {
        for (int k = 0; k < kCategoryCount; ++k) {
            TMemTree tree;
            cat.FillTree(tree, k, true);
            benchmark::DoNotOptimize(tree.Items().data());
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(state.range(0)) * kRecordSize * kCategoryCount);
}

// One category tab, which reads the whole file once; with range(1) every record is in it.
void FillTreeOneTab(benchmark::State& state) {
    const auto& source = Catalogue(static_cast<int>(state.range(0)), state.range(1) != 0);
    TNetMediaClass cat;
    cat.Path = source.Path;
    for (auto _ : state) {
        TMemTree tree;
        cat.FillTree(tree, 0, true);
        benchmark::DoNotOptimize(tree.Items().data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(state.range(0)) * kRecordSize);
}

} // namespace

BENCHMARK(PlainRead)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(RecordCount)->Arg(10000)->Arg(100000);
BENCHMARK(LoadItems)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(FillTreeOneTab)->Args({10000, 0})->Args({100000, 0})->Args({10000, 1})->Args({100000, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(FillTree)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(ScratchFolder());
    return 0;
}
