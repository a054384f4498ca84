/*
 * Fetches each guide source into its kept file and reads the kept files into one guide, on a
 * worker thread of its own. FetchSource streams the answer into a replacement file, stops once the
 * size limit is passed, and lets that file replace the kept one only after a trial read.
 * ReadKeptGuides merges the kept files using a time window taken at the moment of reading.
 * TGuideWorker's thread shows the kept guides first, then fetches and reads again, and between
 * rounds it waits on a condition variable that Refresh and the destructor signal. FStop also
 * serves as the cancel flag of every fetch and read.
 */
#include "player/guide_fetch.h"

#include "catalogue/http.h"
#include "platform/atomicfile.h"

#include <chrono>
#include <sys/resource.h>
#include <unistd.h>
#include <ctime>

namespace guide {

namespace {

// The keep window is centred on the clock at the moment of reading, so each read drops what has
// aged out. With the defaults (1 day before, 8 after) it runs from now − 86400 to now + 691200
// seconds.
TReadLimits LimitsNow(const TFetchOptions& options) {
    TReadLimits limits;
    const std::int64_t now = std::time(nullptr);
    limits.KeepFrom = now - std::int64_t(options.KeepDaysBefore) * 86400;
    limits.KeepUntil = now + std::int64_t(options.KeepDaysAfter) * 86400;
    return limits;
}

} // namespace

bool FetchSource(const std::string& address, const std::string& target, const TFetchOptions& options,
                 const std::atomic<bool>* cancel, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    atomicfile::TReplacement file;
    std::string why;
    if (!file.Create(target, &why)) return fail(why);
    THTMLDOC doc;
    doc.Cancel = cancel;
    doc.FetchTimeoutMs = options.TimeoutMs;
    long long got = 0;
    bool tooLarge = false, writeFailed = false;
    const int r = doc.FetchChunks(
        address, 64 * 1024,
        [&](long long announced) {
            // The announced length only sets the flag. The first data chunk sees it and returns
            // false, which breaks off the transfer before anything is written.
            if (announced > options.MaxBytes) tooLarge = true;
        },
        [&](const char* data, std::size_t size) {
            // Counted before the check, so the chunk that crosses MaxBytes is not written.
            got += static_cast<long long>(size);
            if (tooLarge || got > options.MaxBytes) {
                tooLarge = true;
                return false;
            }
            if (!file.Append(std::string_view(data, size), &why)) {
                writeFailed = true;
                return false;
            }
            return true;
        },
        cancel);
    // These checks come before the result code, so a reason set by the callbacks wins over the
    // generic one. MaxBytes >> 20 gives whole megabytes: the default 512 << 20 shows as 512.
    if (tooLarge) return fail("guide larger than " + std::to_string(options.MaxBytes >> 20) + " MB");
    if (writeFailed) return fail(why);
    if (cancel && cancel->load()) return fail("cancelled");
    if (r != 0) return fail(doc.Status >= 400 ? "HTTP status " + std::to_string(doc.Status) : "no answer");
    TGuide check;
    TReadLimits probe;
    probe.MaxProgrammes = 0; // only whether it reads as a guide
    // The trial read keeps no programmes, so the whole file is checked in bounded memory. Commit
    // is reached only after this read succeeds.
    if (!check.ReadFile(file.TempName(), &why, probe, cancel)) return fail(why);
    if (!file.Commit(&why)) return fail(why);
    return true;
}

std::shared_ptr<TGuide> ReadKeptGuides(const progfiles::TProgramFiles& files,
                                       const std::vector<std::string>& sources, const TFetchOptions& options,
                                       const std::atomic<bool>* cancel, std::vector<std::string>* errors) {
    auto g = std::make_shared<TGuide>();
    const TReadLimits limits = LimitsNow(options);
    // A source whose kept file fails to read adds nothing; the other sources are still read, and
    // Finish runs once after all of them.
    for (const auto& s : sources) {
        const std::string kept = files.Read(SourceFileName(s));
        std::string why;
        if (!g->ReadFile(kept, &why, limits, cancel) && errors) errors->push_back(s + ": " + why);
    }
    g->Finish();
    return g;
}

TGuideWorker::TGuideWorker(const progfiles::TProgramFiles& files, TFetchOptions options, TReady ready,
                           std::function<bool()> online)
    : FFiles(files), FOptions(options), FReady(std::move(ready)), FOnline(std::move(online)) {}

// FStop is set under the lock so a wait in Run cannot miss it between its predicate check and
// sleeping. As the cancel flag, it also breaks off a running fetch before the join.
TGuideWorker::~TGuideWorker() {
    {
        std::lock_guard lock(FLock);
        FStop = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
}

// The first call starts the thread; later calls replace the sources and wake it. FPending makes
// the next wait end at once even if the wake came while a round was running.
void TGuideWorker::Refresh(std::vector<std::string> sources) {
    {
        std::lock_guard lock(FLock);
        FSources = std::move(sources);
        FPending = true;
    }
    if (!FThread.joinable())
        FThread = std::thread([this] { Run(); });
    else
        FWake.notify_all();
}

void TGuideWorker::Run() {
    // Reading a large guide must not take the processor from the window.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
    // The first round runs without waiting; each later one waits up to IntervalSec, or until
    // Refresh or the destructor signals.
    bool first = true;
    while (!FStop) {
        std::vector<std::string> sources;
        {
            std::unique_lock lock(FLock);
            if (!first)
                FWake.wait_for(lock, std::chrono::seconds(FOptions.IntervalSec),
                               [this] { return FStop || FPending; });
            if (FStop) return;
            FPending = false;
            sources = FSources;
        }
        const bool atStart = first;
        first = false;
        // With no sources the owner still gets an empty guide, so the guide of a removed source
        // stops showing.
        if (sources.empty()) {
            FReady(std::make_shared<TGuide>(), std::string());
            continue;
        }
        // When offline, only the kept files are read and no fetch is tried.
        if (FOnline && !FOnline()) {
            ReadyKept(sources);
            continue;
        }
        // What was kept from the last run is shown while the fetch runs.
        if (atStart) ReadyKept(sources);
        if (FStop) return;
        // Failed reads of kept files are not reported in this round; the status carries only the
        // first fetch error.
        std::vector<std::string> errors;
        for (const auto& s : sources) {
            std::string why;
            if (!FetchSource(s, FFiles.Write(SourceFileName(s)), FOptions, &FStop, &why))
                errors.push_back(s + ": " + why);
            if (FStop) return;
        }
        auto g = ReadKeptGuides(FFiles, sources, FOptions, &FStop, nullptr);
        if (FStop) return;
        FReady(std::move(g), errors.empty() ? std::string() : errors.front());
    }
}

void TGuideWorker::ReadyKept(const std::vector<std::string>& sources) {
    auto g = ReadKeptGuides(FFiles, sources, FOptions, &FStop, nullptr);
    if (!FStop) FReady(std::move(g), std::string());
}

} // namespace guide
