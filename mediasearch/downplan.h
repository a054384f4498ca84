// The download plan and its workers, without widgets: the download frame shows the plan and
// forwards its commands; the workers fetch the planned rows into the save folder.
//
// The plan is the model. Its rows live here under one lock (PlanGate): the workers take rows
// under it, the window's intake and delete commands change rows under it, and the window mirrors
// the rows into its list from the notices of TDownloadView. Every change of the plan is written
// to its file (GBK, whole and atomically) by a writer thread that coalesces bursts of changes
// into one write; the destructor writes the last state. Rows that were downloading come back
// planned.
//
// Texts are GBK bytes; the save folder is a local path.
#pragma once

#include "mediasearch/SearchLib.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace downplan {

// The sub-texts of a plan row, in the order of the list's columns after the caption.
enum TColumn { colPage, colTitle, colState, colStatus, colURL, colFile, kColumns };

struct TPlanTexts {
    std::string Planned;     // "计划"
    std::string Downloading; // "下载中"
    std::string Done;        // "完成"
};
const TPlanTexts& Texts();

struct TPlanRow {
    std::uint64_t Id = 0;    // stable while the program runs
    std::string Caption;     // the row's number ("" for a single result handed over)
    std::array<std::string, kColumns> Sub;
    // Media of a saved page: the page's folder inside the save folder. Such a row is saved under
    // exactly the name the page refers to (its file-name column), never numbered or converted.
    std::string SubFolder;
    std::string PartName;    // the name of its unfinished file in its folder, once it has one
    // What the server said identifies the file of PartName (its ETag, else its Last-Modified):
    // the rest is asked for only if it still is that file.
    std::string Validator;
};

// What a worker reads from the window before each row (on the window thread).
struct TRunSettings {
    std::string SaveFolder; // local path, with or without a trailing "/"
    bool UseTitle = true;
    bool Html2Text = false;
    bool UseProxy = false;
    std::string ProxySite, ProxyPort, ProxyUser, ProxyKey;
};

// The window's side. Settings is called from a worker and answered on the window thread (the
// implementation blocks until it is); false when the window cannot answer (it is closing): the
// worker puts its row back and ends. The others are notices the implementation posts to the
// window thread and returns at once.
class TDownloadView {
public:
    virtual ~TDownloadView() = default;
    virtual bool Settings(TRunSettings& settings) = 0;
    virtual void PlanChanged() = 0; // rows were added, removed or changed their state or status
    // A row's progress text, each time it changes (the window shows the latest at its pace).
    virtual void ShowProgress(std::uint64_t rowId, const std::string& text) = 0;
    virtual void ShowTotal(int percent) = 0;
    virtual void WorkerDone(int stillRunning) = 0; // 0: the run has ended
};

struct TTuning {
    int Tries = 3;                          // tries of one row within one run
    std::vector<int> PausesMs{1000, 4000};  // before the 2nd, the 3rd ... try (the last repeats)
    int TimeoutMs = 60000;                  // connect, send and receive
    int ChunkSize = 1000;                   // the unit of progress and of the cancel check
    // The free and the whole space of the file system of a folder, in bytes; false when unknown.
    // A transfer stops before the free space would fall below the larger of 256 MiB and 2 % of
    // the whole. Empty: the file system is asked.
    std::function<bool(const std::string& folder, long long& free, long long& total)> DiskSpace;
};

// The free space a download leaves on a file system of `total` bytes.
long long DiskMargin(long long total);
// Saved pages are read for their text or media only up to this size; a larger one stays as it is.
constexpr long long kPageCap = 64LL << 20;

// The progress text of a row: "45 %  [3072 KB]", or "45 % " when the size is unknown.
std::string ProgressText(long long percent, long long size);
// The percentage shown after `received` bytes of a body of `size` bytes (0: unknown).
long long ProgressPercent(long long received, long long size);
// The name a row's file gets in the folder from its file-name column and its title (empty when
// titles are not used); `url` gets "index.htm" appended when the name is empty. The result is a
// single name that cannot leave the folder.
std::string TargetName(const std::string& fileName, const std::string& title, std::string& url);
// `name` when no file of that name is in `folder`, else the name's part before its first "."
// followed by 1, 2, 3, ... and its extension, the first that is free.
std::string FreeName(const std::string& folder, const std::string& name);

// The download worker of a run: takes planned rows one by one and fetches them.
class TDownLoadThread;

class TDownloadManager {
public:
    // `planFile`: where the plan is kept (empty: not kept). Loads it.
    TDownloadManager(TDownloadView& view, std::string planFile, TTuning tuning = {});
    ~TDownloadManager(); // ends a run and waits for its workers

    TDownloadManager(const TDownloadManager&) = delete;
    TDownloadManager& operator=(const TDownloadManager&) = delete;

    std::vector<TPlanRow> Rows() const;
    std::size_t RowCount() const;

    // The checked results whose titles and addresses (case ignored) are not in the plan yet,
    // numbered on from the plan's row count; the number taken.
    int AddCheckedResults(const std::vector<searchlib::TResultRow>& rows);
    // One result, unnumbered, without a duplicate test.
    void AddSelectedResult(const searchlib::TResultRow& row);
    void AddRow(TPlanRow row);

    // Deleting a row that is downloading breaks its transfer off and removes its unfinished file.
    void DeleteRow(std::uint64_t id);
    void DeletePlannedRow(std::uint64_t id); // only when it is planned
    void DeleteAll();

    // Starts a run with `downNumber` workers (below 1: one, above 5: five); the number started,
    // 0 when no row is planned or a run is going on.
    int Start(int downNumber);
    void Cancel();
    bool Running() const;
    // "结束下载" was given (cleared when a run starts).
    bool CancelDownload() const { return FCancelDownload; }
    int PlannedCount() const { return FPlannedCount; }
    int DoneCount() const { return FDoneCount; }

private:
    friend class TDownLoadThread;
    struct TRowRun { // a row's tries within the run
        int Tries = 0;
        std::chrono::steady_clock::time_point NotBefore{};
        std::shared_ptr<std::atomic<bool>> Cancel;
    };
    struct TTaken {
        std::uint64_t Id = 0;
        TPlanRow Row;
        std::shared_ptr<std::atomic<bool>> Cancel;
    };
    enum class TTake { Row, Wait, None };

    TTake TakeRow(TTaken& taken, std::chrono::steady_clock::time_point& wake);
    // 0 done; otherwise not done, with the reason in `reason` (empty for a cancel).
    int Transfer(TTaken& taken, const TRunSettings& settings, std::string& reason);
    void Finish(const TTaken& taken, int result, const std::string& reason);
    void PutBack(const TTaken& taken); // a row taken but not tried goes back to the plan
    TPlanRow* Find(std::uint64_t id);
    void SaveLocked(); // marks the plan for the writer
    void Writer();
    std::string PlanText() const;
    void Load();
    // Rewrites a saved page for offline reading and plans the media it refers to.
    void PlanPageMedia(const TPlanRow& page, const std::string& fileName, const std::string& url);
    void SetPart(std::uint64_t id, const std::string& part, const std::string& validator);
    void PageToText(const std::string& folder, const std::string& fileName, std::uint64_t id);
    void Progress(std::uint64_t id, long long percent, long long size, long long& last);

    TDownloadView& FView;
    const std::string FPlanFile;
    const TTuning FTuning;

    mutable std::mutex FGate; // PlanGate: the rows, the run's bookkeeping
    std::condition_variable FWake;
    std::vector<TPlanRow> FRows;
    std::uint64_t FNextId = 1;
    std::unordered_map<std::uint64_t, TRowRun> FRowRuns;
    std::atomic<bool> FCancelDownload{false};
    std::atomic<int> FPlannedCount{0};
    std::atomic<int> FDoneCount{0};
    int FRunningWorkers = 0;
    std::vector<std::unique_ptr<TDownLoadThread>> FWorkers;
    // The plan file's writer: FDirty set under FGate by every change.
    std::condition_variable FWriterWake;
    bool FDirty = false;
    bool FWriterStop = false;
    std::thread FWriter;
};

} // namespace downplan
