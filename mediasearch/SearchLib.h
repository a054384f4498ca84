// The search workers of the media search tool: one worker per search asks a web search service
// for the search word, follows its result pages and adds every link that looks like what was
// asked for to the result list; the size checks measure each result and may drop small ones.
//
// Threads. A search runs on a thread of its own and each size check on one of at most
// kVerifyThreads pool threads. None of them touches the window: everything they show (rows,
// status texts, the range boxes, the progress bar, the search button) goes to a TSearchView
// through the window thread (TWindowThread::Post), and where the worker needs the change done
// before it goes on it waits for it (a blocking queued call). Closing the runner releases
// such a wait at once, so a window that closes never waits on its own thread. Settings are
// read from a snapshot the window thread publishes (TSearchOptions), so a change of the
// options dialog applies to the next value a worker reads.
//
// All texts are GBK bytes.
#pragma once

#include "catalogue/http.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace searchlib {

// The options the workers read (section "options" of config.sys, as the options dialog holds
// them now).
struct TSearchOptions {
    bool AutoVerify = true;
    bool AutoErase = true;
    bool VMusic = true;
    bool VFlash = true;
    bool VFilm = true;
    std::string SMusic = "1000"; // minimum sizes as typed: digits, read as integers (0 otherwise)
    std::string SFlash = "1000";
    std::string SFilm = "1000";
    bool UseProxy = false;
    std::string ProxySite;
    std::string ProxyPort;
    std::string ProxyUser;
    std::string ProxyKey;
};

// One row of the result list, in column order.
struct TResultRow {
    std::string No;    // the result's number, 1 for the first result of a search
    std::string Page;  // title of the result page the link was found on
    std::string Title; // the link's text
    std::string State; // "计划"
    std::string Size;  // "-" until verified
    std::string URL;   // the link's absolute address
    std::string File;  // UrlToFileName of the address
};

// The longest page title a row keeps, in bytes: a longer one is cut after its last whole
// character, so that rows do not multiply a huge title.
inline constexpr std::size_t kMaxRowPage = 1024;

// The window's side of a search. Every call is made on the window thread.
class TSearchView {
public:
    virtual ~TSearchView() = default;
    virtual void ClearResults() = 0;
    virtual void AddRow(const TResultRow& row) = 0; // appended unchecked
    // Several rows at once, in order.
    virtual void AddRows(const std::vector<TResultRow>& rows) {
        for (const TResultRow& row : rows)
            AddRow(row);
    }
    virtual int RowCount() const = 0;
    // Index of the row whose number (caption) is exactly `no`, or -1.
    virtual int FindRow(const std::string& no) const = 0;
    virtual void DeleteRow(int index) = 0;
    virtual void SetRowSize(int index, const std::string& sizeText) = 0;
    // The second panel of the search status bar.
    virtual void SetStatus(const std::string& text) = 0;
    virtual void SetRange(const std::string& from, const std::string& to) = 0;
    virtual void SetVerifyProgress(int maximum, int position) = 0;
    virtual void EnableSearchButton() = 0;
    // The end hook of every search.
    virtual void SearchDone() = 0;
};

// Hands a call to the window thread, to run there after the calls posted before it (a queued
// invocation). Called from any thread; the call may be dropped when the window is gone.
class TWindowThread {
public:
    virtual ~TWindowThread() = default;
    virtual void Post(std::function<void()> call) = 0;
};

enum class TSearchKind { Mp3, Film, Flash, Web, Soft };

// The search word as it goes into an address: its GBK bytes, with blanks, control bytes, "%",
// "&", "#", "+", "/", "?" and every byte above 0x7F percent-encoded, so that the server decodes
// exactly the bytes typed and the word never adds to the address's path or query.
std::string EncodeSearchWord(const std::string& word);
// A template address with every "{word}" replaced by the encoded word.
std::string FillTemplate(const std::string& templ, const std::string& word);
// The size text of a checked row: megabytes with two decimals and " MB" ("3.25 MB"); a
// measure below zero (no connection) shows as 0.00.
std::string SizeText(long long size);
// The extension test of the song search: from the last "." to the end, none when a "\" or ":"
// follows it, trimmed.
std::string LinkExt(const std::string& url);
// A link text that leads to a further result page ("2", "[3]", "下一页", "下页").
bool IsPageLinkText(const std::string& linkText);
// Reads a fetched result page (its bytes as they came, in the character set doc.ContentType
// names) into doc's title and links; its lines end as a text list's do (CR LF, LF or CR).
void ReadResultPage(THTMLDOC& doc, const std::string& body);

// The search box's history, "keyword.dat": one word a line in GBK, lines ended by LF or CR LF;
// empty lines are no words. A missing file has none.
std::vector<std::string> ReadKeywords(const std::string& fileName);
// The file's text for the words, in order, each followed by CR LF.
std::string KeywordsText(const std::vector<std::string>& words);

// Cross-thread state shared by the runner, its workers and the calls they posted. The window
// thread sets Closed; calls that run after it do nothing, and workers waiting for a call go on.
struct TSearchShared : std::enable_shared_from_this<TSearchShared> {
    TSearchView* View = nullptr;
    TWindowThread* Window = nullptr;
    std::function<TSearchOptions()> Options;
    std::function<void()> EndHook; // window thread, before the view's SearchDone

    std::mutex Lock;
    std::condition_variable Wake;
    bool Closed = false;             // guarded by Lock; read on the window thread without it
    std::atomic<bool> Closing{false}; // breaks off fetches and checks
    std::atomic<bool> StopSearch{false};
    std::atomic<std::uint64_t> Generation{0}; // one per search; stale checks show nothing
    int VerifyCount = 0;                      // window thread only
    int CheckCount = 0;                       // checks started in this search; window thread only

    // Runs `call` on the window thread with the view and waits for it; false (without
    // running it) once the window closed.
    bool Send(const std::function<void(TSearchView&)>& call);
    // Runs `call` on the window thread later, unless the window closed by then.
    void Post(std::function<void(TSearchView&)> call);
};

// One size check.
class TVerifyMedia {
public:
    TVerifyMedia(std::shared_ptr<TSearchShared> shared, std::uint64_t generation)
        : FShared(std::move(shared)), FGeneration(generation) {}

    void Execute();
    // Window thread: applies Size to the row numbered RowNo and advances the progress bar.
    void ShowSize(TSearchView& view);

    int RowNo = 0;
    std::string URL;
    long long MinSize = -1;
    bool AutoErase = false;
    long long Size = 0;
    // The search's connection settings: a check goes the way the search went.
    bool UseProxy = false;
    std::string ProxySite, ProxyPort, ProxyUser, ProxyKey;

private:
    std::shared_ptr<TSearchShared> FShared;
    std::uint64_t FGeneration;
};

class TVerifyPool;

// The song search, and the shared search of every kind (Execute).
class TGetMP3 {
public:
    TGetMP3(std::shared_ptr<TSearchShared> shared, TVerifyPool* pool, std::string word);
    virtual ~TGetMP3() = default;
    TGetMP3(const TGetMP3&) = delete;
    TGetMP3& operator=(const TGetMP3&) = delete;

    // Sets MinSize for this kind and tells whether a link address is a result.
    virtual bool AcceptLink(const std::string& url);
    // The address of the first result page for a search word.
    virtual std::string SearchURL(const std::string& word);

    void Execute();
    // One fetched result page (as ReadResultPage takes it; doc.Host names the server it came
    // from): further result pages go to `pages`, results to the window's rows (and their size
    // checks), their addresses to `seen` and their texts to `titles`; `count` counts the results
    // of the search. The window gets what was found before this returns.
    void ScanPage(THTMLDOC& doc, std::string body, std::vector<std::string>& pages,
                  std::vector<std::string>& seen, std::vector<std::string>& titles, int& count);

    long long MinSize = -1;
    bool AutoVerify = false;
    bool AutoErase = false;
    std::string RowNo, RowPage, RowTitle, RowState, RowSize, RowURL, RowFile;

protected:
    // The current options (a snapshot the window thread published).
    TSearchOptions Options() const;
    // A size option as an integer (0 when it is not a number) when its switch is on, else -1.
    static long long MinSizeOf(bool on, const std::string& text);

private:
    // The body of a result page as it came (a failed fetch gives what arrived, or nothing).
    std::string FetchPage(THTMLDOC& doc, const std::string& url);
    void ScanLinks(THTMLDOC& doc, std::vector<std::string>& pages, std::vector<std::string>& seen,
                   std::vector<std::string>& titles, int& count);
    void AddResult(THTMLDOC& doc, int index, int& count, std::vector<std::string>& seen,
                   std::vector<std::string>& titles);
    void AddRow();

    void ShowStatus(const std::string& text);
    // The result count's status text: shown with the next batch of rows, or at the end of the
    // pass, unless it is the text shown last.
    void ShowCount(int count);
    // Hands the rows taken so far to the window in one call and then starts their size checks
    // (a check never reports on a row the window does not have yet).
    void FlushRows();

    std::shared_ptr<TSearchShared> FShared;
    TVerifyPool* FPool;
    std::string FWord;
    std::uint64_t FGeneration;
    // Lower-cased Pages and Seen for the membership tests.
    std::unordered_set<std::string> FPagesLow;
    std::unordered_set<std::string> FSeenLow;
    std::string FLastStatus;
    std::string FCountText; // not shown yet
    std::vector<TResultRow> FRows;        // taken, not handed to the window yet
    std::vector<TVerifyMedia> FChecks;    // their size checks
};

class TGetFlash : public TGetMP3 {
public:
    using TGetMP3::TGetMP3;
    bool AcceptLink(const std::string& url) override;
    std::string SearchURL(const std::string& word) override;
};

class TGetFilm : public TGetMP3 {
public:
    using TGetMP3::TGetMP3;
    bool AcceptLink(const std::string& url) override;
    std::string SearchURL(const std::string& word) override;
};

class TGetWeb : public TGetMP3 {
public:
    using TGetMP3::TGetMP3;
    bool AcceptLink(const std::string& url) override;
    std::string SearchURL(const std::string& word) override;
};

class TGetSoft : public TGetMP3 {
public:
    using TGetMP3::TGetMP3;
    bool AcceptLink(const std::string& url) override;
    std::string SearchURL(const std::string& word) override;
};

// At most kVerifyThreads checks at once, the rest queued in order.
inline constexpr int kVerifyThreads = 8;

class TVerifyPool {
public:
    explicit TVerifyPool(std::shared_ptr<TSearchShared> shared) : FShared(std::move(shared)) {}
    ~TVerifyPool() { Shutdown(); }

    void Add(TVerifyMedia check);
    // Drops the checks not yet started (a new search begins).
    void CancelQueued();
    // Drops the queue, breaks off the running checks and waits for the threads.
    void Shutdown();
    // Checks queued or running (for tests).
    int Pending() const;

private:
    void Run();

    std::shared_ptr<TSearchShared> FShared;
    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::deque<TVerifyMedia> FQueue;
    std::vector<std::thread> FThreads;
    int FIdle = 0;
    int FRunning = 0;
    bool FDown = false;
};

// The search side of the search frame: starts one search at a time, holds the stop flag and
// the size checks, and ends them all when the window closes. Made and used on the window thread.
class TSearchRunner {
public:
    TSearchRunner(TSearchView& view, TWindowThread& window, std::function<TSearchOptions()> options);
    ~TSearchRunner();
    TSearchRunner(const TSearchRunner&) = delete;
    TSearchRunner& operator=(const TSearchRunner&) = delete;

    // Starts a worker of the kind for the word (as typed); false while a search runs or after
    // Close. Clears StopSearch and drops the checks still queued from the last search.
    bool Start(TSearchKind kind, const std::string& word);
    // StopSearch: every fetch from now on reads no body.
    void Stop() { FShared->StopSearch = true; }
    bool StopRequested() const { return FShared->StopSearch; }
    // Whether a search worker runs (until its end hook has run).
    bool Searching() const { return FSearching; }
    int VerifyCount() const { return FShared->VerifyCount; }
    // Checks queued or running.
    int PendingChecks() const { return FPool.Pending(); }
    // Stops the search and the checks and waits for every thread; nothing reaches the view
    // afterwards.
    void Close();

private:
    std::shared_ptr<TSearchShared> FShared;
    TVerifyPool FPool;
    std::thread FWorker;
    bool FSearching = false;
};

} // namespace searchlib
