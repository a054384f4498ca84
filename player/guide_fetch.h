// The guide's worker: reads the kept guides at start, fetches every source (when online) and
// again every 12 hours, and hands each new guide to its owner. A fetched file replaces the kept
// one only when it reads as a guide, so a broken or missing answer keeps the last good guide.
#pragma once

#include "platform/progfiles.h"
#include "player/guide.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace guide {

struct TFetchOptions {
    int TimeoutMs = 30000;            // connect and each wait for data
    long long MaxBytes = 512ll << 20; // a larger answer is refused
    int IntervalSec = 12 * 3600;      // between two fetches
    int KeepDaysBefore = 1;           // programmes kept around the time of reading
    int KeepDaysAfter = 8;
};

// One source fetched into `target` (a kept guide file): true when the answer was a guide and
// now is the kept file; otherwise the kept file is as it was and `error` tells why.
bool FetchSource(const std::string& address, const std::string& target, const TFetchOptions& options,
                 const std::atomic<bool>* cancel, std::string* error);

// The kept guides of the sources, read into one guide; `errors` gets a line for each that failed.
std::shared_ptr<TGuide> ReadKeptGuides(const progfiles::TProgramFiles& files,
                                       const std::vector<std::string>& sources, const TFetchOptions& options,
                                       const std::atomic<bool>* cancel, std::vector<std::string>* errors);

class TGuideWorker {
public:
    // `ready` is called on the worker thread with each guide read and a line for the status
    // ("" when all went well); the owner passes it on to its own thread.
    using TReady = std::function<void(std::shared_ptr<const TGuide>, const std::string& status)>;
    // `online` is asked before each fetch round.
    TGuideWorker(const progfiles::TProgramFiles& files, TFetchOptions options, TReady ready,
                 std::function<bool()> online);
    ~TGuideWorker(); // breaks off a fetch and waits for the thread
    TGuideWorker(const TGuideWorker&) = delete;
    TGuideWorker& operator=(const TGuideWorker&) = delete;

    // Starts the worker, or sets new sources and fetches again at once.
    void Refresh(std::vector<std::string> sources);

private:
    void Run();
    void ReadyKept(const std::vector<std::string>& sources);

    const progfiles::TProgramFiles& FFiles;
    TFetchOptions FOptions;
    TReady FReady;
    std::function<bool()> FOnline;
    std::mutex FLock;
    std::condition_variable FWake;
    std::vector<std::string> FSources;
    bool FPending = false;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

} // namespace guide
