/*
 * Runs one web search at a time on a worker thread and size-checks its results on a small thread
 * pool, feeding the window only through queued calls. TSearchRunner::Start builds a TGetMP3 or a
 * subclass, whose Execute fetches the first result page and then the result pages found on it.
 * ScanLinks sorts each page's links into further pages and results, batching result rows and their
 * checks through FlushRows. TSearchShared carries the Closed, Closing and StopSearch flags and the
 * Generation that every thread reads. Close must run before the runner goes away, so that every
 * waiting Send returns and every thread can be joined.
 */
#include "mediasearch/SearchLib.h"

#include "platform/codec.h"
#include "platform/endpoints.h"
#include "platform/sysutils.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <utility>

namespace searchlib {
namespace {

using sysutils::IntToStr;
using sysutils::LowerCase;
using sysutils::Trim;

// The tool's own texts, converted to GBK once.
struct TTexts {
    std::string Searching = codec::Utf8ToGbk("正在搜索符合你指定条件的结果......");
    std::string PagesFound = codec::Utf8ToGbk("共找到");
    std::string PagesTail = codec::Utf8ToGbk("个搜索页面!正在搜索中......");
    std::string ResultsFound = codec::Utf8ToGbk("已经找到符合条件的结果");
    std::string ResultsTail = codec::Utf8ToGbk("个!正在搜索中......");
    std::string Finished = codec::Utf8ToGbk("搜索完毕!双击任意版条目即可欣赏！");
    std::string Planned = codec::Utf8ToGbk("计划");
    std::string NextPage = codec::Utf8ToGbk("下一页");
    std::string NextPageShort = codec::Utf8ToGbk("下页");
};

// A function-local static, so the texts are converted on first use, and that first use is
// thread-safe from any worker.
const TTexts& Texts() {
    static const TTexts texts;
    return texts;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// A lower-cased address that names the host, with either scheme.
bool HasHostLink(std::string_view low, const std::string& host) {
    // The host is lower-cased because the address already is. It may appear anywhere in the
    // address, not only at its start.
    const std::string h = LowerCase(host);
    return Contains(low, "http://" + h) || Contains(low, "https://" + h);
}

bool StartsWithHost(std::string_view low, const std::string& host, std::string_view path) {
    const std::string h = LowerCase(host) + std::string(path);
    return StartsWith(low, "http://" + h) || StartsWith(low, "https://" + h);
}

// Lines of a page as a text list loads them: CR LF, LF or CR end a line.
void SplitLines(const std::string& text, std::vector<std::string>& lines) {
    // Splitting "a\r\nb\rc\n" gives "a", "b" and "c". Empty lines between terminators are kept,
    // and a final terminator adds no empty line.
    lines.clear();
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.emplace_back(text, start, i - start);
        // A CR LF pair is one line end, so it must not also close an empty line.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.emplace_back(text, start);
}

std::string AnyLinkScheme(const std::string& url) {
    const std::string low = LowerCase(url);
    return Contains(low, "http://") || Contains(low, "https://") ? std::string() : std::string("http://");
}

} // namespace

// ---------------------------------------------------------------------------------------
// Text helpers

std::string EncodeSearchWord(const std::string& word) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(word.size() * 3);
    for (const char ch : word) {
        const auto c = static_cast<unsigned char>(ch);
        // Encodes each byte on its own, so GBK double-byte characters come out as two escapes. For
        // example, "a b" becomes "a%20b" and byte 0xB0 becomes "%B0".
        if (c <= 0x20 || c >= 0x7F || c == '%' || c == '&' || c == '#' || c == '+' || c == '/' || c == '?') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string FillTemplate(const std::string& templ, const std::string& word) {
    static constexpr std::string_view kSlot = "{word}";
    // Encodes once and searches the template, not the output. A "{word}" inside the search word
    // therefore cannot create another slot. For example, "q={word}&r={word}" with "a b" gives
    // "q=a%20b&r=a%20b"; a template without a slot comes back unchanged.
    const std::string encoded = EncodeSearchWord(word);
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = templ.find(kSlot, from)) != std::string::npos; from = at + kSlot.size())
        out.append(templ, from, at - from).append(encoded);
    return out.append(templ, from);
}

std::string SizeText(long long size) {
    char buf[64];
    // 1048576 is 2^20 bytes, so 3407872 bytes gives "3.25 MB".
    const double mb = size < 0 ? 0.0 : static_cast<double>(size) / 1048576.0;
    std::snprintf(buf, sizeof buf, "%.2f MB", mb);
    return buf;
}

std::string LinkExt(const std::string& url) {
    const std::size_t dot = url.rfind('.');
    if (dot == std::string::npos) return {};
    if (url.find_first_of("\\:", dot) != std::string::npos) return {};
    return Trim(std::string_view(url).substr(dot));
}

bool IsPageLinkText(const std::string& linkText) {
    std::string text = linkText;
    const std::size_t open = sysutils::FindGbk(text, '[');
    // Brackets are stripped only when both appear. "[3]" loses everything through "[" and then its
    // first "]", leaving "3". A text without both brackets is tested as it stands.
    if (open != std::string::npos && sysutils::FindGbk(text, ']') != std::string::npos) {
        text.erase(0, open + 1);
        if (const std::size_t close = sysutils::FindGbk(text, ']'); close != std::string::npos)
            text.erase(close, 1);
    }
    text = Trim(text);
    std::int64_t n = 0;
    return sysutils::TryStrToInt(text, n) || text == Texts().NextPage || text == Texts().NextPageShort;
}

void ReadResultPage(THTMLDOC& doc, const std::string& body) {
    std::vector<std::string> lines;
    // The body is converted to GBK by its content type before it is split, so that the links parse
    // from GBK lines.
    SplitLines(PageToGbk(body, doc.ContentType), lines);
    doc.ParseLinks(lines);
}

std::vector<std::string> ReadKeywords(const std::string& fileName) {
    std::vector<std::string> words;
    // Opened in binary mode, so a CR before LF survives getline and is dropped by hand. That makes
    // LF and CR LF files read the same way.
    std::ifstream in(fileName, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) words.push_back(std::move(line));
    }
    return words;
}

std::string KeywordsText(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words)
        text.append(w).append("\r\n");
    return text;
}

// ---------------------------------------------------------------------------------------
// The window thread

bool TSearchShared::Send(const std::function<void(TSearchView&)>& call) {
    // The flag lives in shared storage because Send may return on Closed while the posted call is
    // still queued. The call can then still write the flag safely later.
    auto done = std::make_shared<bool>(false); // guarded by Lock
    {
        std::lock_guard lock(Lock);
        // Refuses at once after Close, so nothing is posted to a window that is gone.
        if (Closed) return false;
    }
    Window->Post([self = shared_from_this(), done, call] {
        if (self->Closed) return; // set on this thread: no lock needed to read it here
        call(*self->View);
        {
            std::lock_guard lock(self->Lock);
            *done = true;
        }
        self->Wake.notify_all();
    });
    std::unique_lock lock(Lock);
    // Released either by the call finishing or by Close, which sets Closed under Lock and then
    // notifies. A worker therefore never waits on a window thread that is blocked in Close.
    Wake.wait(lock, [&] { return *done || Closed; });
    return *done;
}

void TSearchShared::Post(std::function<void(TSearchView&)> call) {
    {
        std::lock_guard lock(Lock);
        if (Closed) return;
    }
    // The call holds the shared state by shared_ptr, so it stays valid even when the runner has
    // ended before the call runs.
    Window->Post([self = shared_from_this(), call = std::move(call)] {
        if (!self->Closed) call(*self->View);
    });
}

// ---------------------------------------------------------------------------------------
// The search

TGetMP3::TGetMP3(std::shared_ptr<TSearchShared> shared, TVerifyPool* pool, std::string word)
    : FShared(std::move(shared)), FPool(pool), FWord(std::move(word)), FGeneration(FShared->Generation) {}

// Without an options source, the workers use the default settings.
TSearchOptions TGetMP3::Options() const { return FShared->Options ? FShared->Options() : TSearchOptions{}; }

long long TGetMP3::MinSizeOf(bool on, const std::string& text) {
    // Off gives -1, so a measured size of zero or more is never below the minimum and never
    // erased.
    if (!on) return -1;
    // The boxes take 13 digits: sizes beyond 32 bits are real minimums.
    std::int64_t n = 0;
    // Text that is not a whole number, such as "12a" or an empty box, gives 0.
    return sysutils::TryStrToInt(Trim(text), n) ? n : 0;
}

bool TGetMP3::AcceptLink(const std::string& url) {
    const TSearchOptions o = Options();
    // MinSize is refreshed on every call, so a change in the options dialog applies from the next
    // link.
    MinSize = MinSizeOf(o.VMusic, o.SMusic);
    const std::string ext = LinkExt(LowerCase(Trim(url)));
    // The address is trimmed and lower-cased first, so " A.MP3 " is accepted.
    return ext == ".mp3" || ext == ".wma" || ext == ".rm" || ext == ".ram";
}

std::string TGetMP3::SearchURL(const std::string& word) {
    const auto& e = endpoints::Endpoints();
    // A configured template takes precedence over the built-in address.
    if (!e.MusicSearchUrl.empty()) return FillTemplate(e.MusicSearchUrl, word);
    return "http://" + e.MusicSearchHost + "/searchmp3.php?word=" + EncodeSearchWord(word) + "&ty=1";
}

bool TGetFlash::AcceptLink(const std::string& url) {
    const TSearchOptions o = Options();
    MinSize = MinSizeOf(o.VFlash, o.SFlash);
    const std::string low = LowerCase(Trim(url));
    // Accepts links that go through the media host's "/u?u=" path, or that end in ".swf".
    return StartsWithHost(low, endpoints::Endpoints().MediaSearchHost, "/u?u=") || LinkExt(low) == ".swf";
}

std::string TGetFlash::SearchURL(const std::string& word) {
    const auto& e = endpoints::Endpoints();
    if (!e.FlashSearchUrl.empty()) return FillTemplate(e.FlashSearchUrl, word);
    return "http://" + e.MediaSearchHost + "/m?rn=&tn=baidump3&ct=134217728&word=" + EncodeSearchWord(word) +
           "&lm=6";
}

bool TGetFilm::AcceptLink(const std::string& url) {
    const TSearchOptions o = Options();
    MinSize = MinSizeOf(o.VFilm, o.SFilm);
    // The test is inverted: every link except those pointing at the film site itself counts as a
    // result.
    return !HasHostLink(LowerCase(Trim(url)), endpoints::Endpoints().FilmSiteHost);
}

std::string TGetFilm::SearchURL(const std::string& word) {
    const auto& e = endpoints::Endpoints();
    if (!e.FilmSearchUrl.empty()) return FillTemplate(e.FilmSearchUrl, word);
    return "http://" + e.FilmSiteHost + "/list1.asp?key=" + EncodeSearchWord(word);
}

bool TGetWeb::AcceptLink(const std::string& url) {
    MinSize = -1;
    // Rejects only links that contain the search domain followed by "/", that is, the search
    // service's own pages.
    return !Contains(LowerCase(Trim(url)), LowerCase(endpoints::Endpoints().WebSearchDomain) + "/");
}

std::string TGetWeb::SearchURL(const std::string& word) {
    const auto& e = endpoints::Endpoints();
    if (!e.WebSearchUrl.empty()) return FillTemplate(e.WebSearchUrl, word);
    return "http://" + e.WebSearchHost + "/baidu?word=" + EncodeSearchWord(word) + "&cl=3";
}

bool TGetSoft::AcceptLink(const std::string& url) {
    MinSize = -1;
    return StartsWithHost(LowerCase(Trim(url)), endpoints::Endpoints().SoftSiteHost, "/soft/");
}

std::string TGetSoft::SearchURL(const std::string& word) {
    const auto& e = endpoints::Endpoints();
    if (!e.SoftSearchUrl.empty()) return FillTemplate(e.SoftSearchUrl, word);
    return "http://" + e.SoftSearchHost + "/search.asp?Keyword=" + EncodeSearchWord(word);
}

void TGetMP3::ShowStatus(const std::string& text) {
    // A new status replaces any count text still pending, and FLastStatus lets ShowCount skip
    // repeating it.
    FLastStatus = text;
    FCountText.clear();
    FShared->Post([text](TSearchView& v) { v.SetStatus(text); });
}

void TGetMP3::ShowCount(int count) {
    std::string text = Texts().ResultsFound + IntToStr(count) + Texts().ResultsTail;
    // For example, when the last shown text already reads the same count, nothing is left pending.
    FCountText = text == FLastStatus ? std::string() : std::move(text);
}

void TGetMP3::FlushRows() {
    constexpr std::size_t kBatch = 100;
    if (FRows.empty() && FCountText.empty()) return;
    std::vector<TResultRow> rows;
    // Swapping leaves FRows empty for the next batch of up to 100 rows.
    rows.swap(FRows);
    rows.reserve(kBatch);
    FRows.reserve(kBatch);
    std::string status;
    status.swap(FCountText);
    if (!status.empty()) FLastStatus = status;
    const int checks = static_cast<int>(FChecks.size());
    // rows and status are captured by reference. That holds only because Send waits until the call
    // has run or the window has closed. CheckCount grows on the window thread before the checks
    // exist, so the progress maximum already counts them.
    FShared->Send([&rows, &status, checks, this](TSearchView& v) {
        FShared->CheckCount += checks;
        if (!rows.empty()) v.AddRows(rows);
        if (!status.empty()) v.SetStatus(status);
    });
    // Checks are queued only after the window has their rows, so FindRow can locate them.
    if (FPool)
        for (TVerifyMedia& check : FChecks)
            FPool->Add(std::move(check));
    FChecks.clear();
}

std::string TGetMP3::FetchPage(THTMLDOC& doc, const std::string& url) {
    TMemoryStream stream;
    // The document takes the stop flag as it stands now, so a Stop pressed during the search
    // affects every later fetch.
    doc.Stopped = FShared->StopSearch;
    doc.LoadFromURL(url, stream); // the outcome is not checked: a failed page yields fewer links
    return std::move(stream.Data);
}

void TGetMP3::ScanPage(THTMLDOC& doc, std::string body, std::vector<std::string>& pages,
                       std::vector<std::string>& seen, std::vector<std::string>& titles, int& count) {
    ReadResultPage(doc, body);
    // Swapping with an empty string releases the body's memory, which clear would not do.
    std::string().swap(body); // its links are read: the page is not kept while they are sorted
    ScanLinks(doc, pages, seen, titles, count);
}

void TGetMP3::Execute() {
    TSearchShared& sh = *FShared;
    try {
        // 1. The progress bar, the count of checks and the list start empty.
        sh.Send([&sh](TSearchView& v) {
            v.SetVerifyProgress(0, 0);
            sh.VerifyCount = 0;
            sh.CheckCount = 0;
            v.ClearResults();
        });
        // 2.
        ShowStatus(Texts().Searching);
        // 3. One document for the whole search, with the connection settings.
        THTMLDOC doc;
        {
            const TSearchOptions o = Options();
            doc.ProxySite = o.ProxySite;
            doc.ProxyPort = o.ProxyPort;
            doc.ProxyUser = Trim(o.ProxyUser);
            doc.ProxyKey = Trim(o.ProxyKey);
            doc.UseProxy = o.UseProxy;
        }
        // Closing lets Close break off a fetch that is in progress.
        doc.Cancel = &sh.Closing;
        // 4. The first result page; 5.
        std::vector<std::string> pages, seen, titles;
        int count = 0;
        ScanPage(doc, FetchPage(doc, SearchURL(FWord)), pages, seen, titles, count);
        // 6. The result pages known now; those found on them are not fetched. After "停止" no
        // further page is asked for.
        const std::size_t known = pages.size();
        for (std::size_t i = 0; i < known && !sh.Closing && !sh.StopSearch; ++i) {
            ScanPage(doc, FetchPage(doc, pages[i]), pages, seen, titles, count);
        }
        // 7.
        const std::string to = IntToStr(count);
        // Captures by reference, which is valid because Send blocks until the call has run.
        sh.Send([&, to](TSearchView& v) {
            v.SetRange("1", to);
            v.SetStatus(Texts().Finished);
            v.EnableSearchButton();
        });
    } catch (const std::exception&) {
        // A failure ends the search as if its pages had run out; the end hook still runs.
    }
    // Runs after a failure as well. EndHook clears the runner's searching flag before SearchDone,
    // and when the window has closed Send skips both.
    sh.Send([&sh](TSearchView& v) {
        if (sh.EndHook) sh.EndHook();
        v.SearchDone();
    });
}

void TGetMP3::ScanLinks(THTMLDOC& doc, std::vector<std::string>& pages, std::vector<std::string>& seen,
                        std::vector<std::string>& titles, int& count) {
    // A page's links are kept only while they are sorted: sorted again later they would sort
    // the same way (page links are in Pages, results in Seen, the rest are refused again), so
    // the document is emptied after each page and memory does not grow with the pages.
    for (int i = 0; i < doc.LinkCount; ++i) {
        if (IsPageLinkText(doc.LinkTexts[i])) {
            std::string address = doc.LinkURLs[i];
            address.insert(0, AnyLinkScheme(address).empty() ? "" : "http://" + doc.Host);
            // Case-insensitive, so a page is queued only once, however its address is cased.
            if (FPagesLow.insert(LowerCase(address)).second) pages.push_back(address);
            FlushRows(); // what was taken before shows before the page text
            ShowStatus(Texts().PagesFound + IntToStr(static_cast<std::int64_t>(pages.size())) +
                       Texts().PagesTail);
        } else {
            AddResult(doc, i, count, seen, titles);
        }
        ShowCount(count);
        // Hands rows over in batches of 100, so a long page shows while it is still being scanned.
        if (FRows.size() >= 100) FlushRows();
    }
    if (doc.LinkCount == 0) ShowCount(count); // a page without links
    FlushRows();
    doc.ClearLinks();
}

void TGetMP3::AddResult(THTMLDOC& doc, int index, int& count, std::vector<std::string>& seen,
                        std::vector<std::string>& titles) {
    const std::string& url = doc.LinkURLs[index];
    // The trimmed address is tested, but the address as found is kept and compared.
    if (!AcceptLink(Trim(url))) return;
    std::string low = LowerCase(url);
    if (FSeenLow.contains(low)) return;
    ++count;
    RowNo = IntToStr(count);
    // GbkFit cuts the title to at most kMaxRowPage bytes without splitting a character.
    RowPage = doc.Title.substr(0, sysutils::GbkFit(doc.Title, kMaxRowPage));
    RowTitle = doc.LinkTexts[index];
    RowState = Texts().Planned;
    RowSize = "-";
    RowURL = url;
    RowFile = UrlToFileName(url);
    AddRow();
    FSeenLow.insert(std::move(low));
    seen.push_back(url);
    titles.push_back(doc.LinkTexts[index]);

    // The options are read after AcceptLink, so MinSize is the one just set for this link.
    const TSearchOptions o = Options();
    AutoVerify = o.AutoVerify;
    AutoErase = o.AutoErase;
    if (AutoVerify && FPool) {
        TVerifyMedia check(FShared, FGeneration);
        check.RowNo = count;
        check.URL = url;
        check.MinSize = MinSize;
        check.AutoErase = AutoErase;
        // The check copies the document's connection settings rather than rereading the options.
        check.UseProxy = doc.UseProxy;
        check.ProxySite = doc.ProxySite;
        check.ProxyPort = doc.ProxyPort;
        check.ProxyUser = doc.ProxyUser;
        check.ProxyKey = doc.ProxyKey;
        FChecks.push_back(std::move(check));
    }
}

// The row goes to the window with its batch (FlushRows), in the order taken.
void TGetMP3::AddRow() { FRows.push_back(TResultRow{RowNo, RowPage, RowTitle, RowState, RowSize, RowURL, RowFile}); }

// ---------------------------------------------------------------------------------------
// Size checks

void TVerifyMedia::Execute() {
    THTMLDOC doc;
    doc.UseProxy = UseProxy;
    doc.ProxySite = ProxySite;
    doc.ProxyPort = ProxyPort;
    doc.ProxyUser = ProxyUser;
    doc.ProxyKey = ProxyKey;
    doc.Cancel = &FShared->Closing;
    // This runs on a pool thread. Closing lets Close break off the measurement.
    Size = doc.GetRemoteSize(URL);
    // Send blocks, so `this` stays valid while ShowSize runs. After Close the call is skipped.
    FShared->Send([this](TSearchView& v) { ShowSize(v); });
}

void TVerifyMedia::ShowSize(TSearchView& view) {
    // A check of an earlier search: its row number may name a row of this one.
    if (FGeneration != FShared->Generation) return;
    const int index = view.FindRow(IntToStr(RowNo));
    if (index >= 0) {
        // For example, with MinSize 1000, AutoErase on and Size 500, the row is deleted. A row
        // that is no longer found only advances the bar.
        if (Size < MinSize && AutoErase)
            view.DeleteRow(index);
        else
            view.SetRowSize(index, SizeText(Size));
    }
    // The bar runs over the checks of this search, not over the rows left: rows that were
    // dropped would otherwise fill it while checks still run.
    ++FShared->VerifyCount;
    // The maximum never falls below the position. For example, 10 started and 3 done gives a
    // maximum of 10 and a position of 3.
    view.SetVerifyProgress(std::max(FShared->CheckCount, FShared->VerifyCount), FShared->VerifyCount);
}

void TVerifyPool::Add(TVerifyMedia check) {
    std::lock_guard lock(FLock);
    // Checks added after Shutdown are dropped.
    if (FDown) return;
    FQueue.push_back(std::move(check));
    // An idle thread is woken first. Otherwise a new thread starts, up to kVerifyThreads; beyond
    // that the check waits in the queue for the next free thread.
    if (FIdle > 0)
        FWake.notify_one();
    else if (static_cast<int>(FThreads.size()) < kVerifyThreads)
        FThreads.emplace_back([this] { Run(); });
}

void TVerifyPool::CancelQueued() {
    std::lock_guard lock(FLock);
    // Running checks continue, but the Generation bump in Start keeps their results off the new
    // list.
    FQueue.clear();
}

int TVerifyPool::Pending() const {
    std::lock_guard lock(FLock);
    return static_cast<int>(FQueue.size()) + FRunning;
}

void TVerifyPool::Shutdown() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(FLock);
        FDown = true;
        FQueue.clear();
        // The threads are taken under the lock but joined outside it, because an exiting thread
        // must reacquire the lock to see FDown. A second call finds no threads left and joins
        // none.
        threads.swap(FThreads);
    }
    FWake.notify_all();
    for (auto& t : threads)
        t.join();
}

void TVerifyPool::Run() {
    std::unique_lock lock(FLock);
    for (;;) {
        // FIdle counts waiting threads, so Add knows whether to wake one or start one.
        ++FIdle;
        FWake.wait(lock, [this] { return FDown || !FQueue.empty(); });
        --FIdle;
        // Shutdown wins over any checks still queued.
        if (FDown) return;
        TVerifyMedia check = std::move(FQueue.front());
        FQueue.pop_front();
        ++FRunning;
        // The lock is released around the check, so other threads can queue and take checks while
        // this one fetches.
        lock.unlock();
        try {
            check.Execute();
        } catch (const std::exception&) {
            // A check that fails shows nothing; the others go on.
        }
        lock.lock();
        --FRunning;
    }
}

// ---------------------------------------------------------------------------------------
// The runner

namespace {
std::shared_ptr<TSearchShared> MakeShared(TSearchView& view, TWindowThread& window,
                                          std::function<TSearchOptions()> options) {
    auto shared = std::make_shared<TSearchShared>();
    shared->View = &view;
    shared->Window = &window;
    shared->Options = std::move(options);
    return shared;
}
} // namespace

TSearchRunner::TSearchRunner(TSearchView& view, TWindowThread& window, std::function<TSearchOptions()> options)
    : FShared(MakeShared(view, window, std::move(options))), FPool(FShared) {
    // The hook captures the runner, which Close keeps valid by joining the worker before the
    // runner is destroyed.
    FShared->EndHook = [this] { FSearching = false; };
}

TSearchRunner::~TSearchRunner() { Close(); }

bool TSearchRunner::Start(TSearchKind kind, const std::string& word) {
    if (FSearching || FShared->Closed) return false;
    // With FSearching false the worker has already run its end hook, so this join waits only for
    // its final return.
    if (FWorker.joinable()) FWorker.join(); // it has run its end hook: it is ending
    FShared->StopSearch = false;
    // Bumped before the queue is dropped, so checks still running from the last search show
    // nothing.
    ++FShared->Generation;
    FPool.CancelQueued();
    std::unique_ptr<TGetMP3> worker;
    switch (kind) {
    case TSearchKind::Mp3: worker = std::make_unique<TGetMP3>(FShared, &FPool, word); break;
    case TSearchKind::Film: worker = std::make_unique<TGetFilm>(FShared, &FPool, word); break;
    case TSearchKind::Flash: worker = std::make_unique<TGetFlash>(FShared, &FPool, word); break;
    case TSearchKind::Web: worker = std::make_unique<TGetWeb>(FShared, &FPool, word); break;
    case TSearchKind::Soft: worker = std::make_unique<TGetSoft>(FShared, &FPool, word); break;
    }
    FSearching = true;
    // The thread owns the worker, which is destroyed when Execute returns.
    FWorker = std::thread([w = std::move(worker)] { w->Execute(); });
    return true;
}

void TSearchRunner::Close() {
    {
        std::lock_guard lock(FShared->Lock);
        // Closed is set under Lock first, so a worker waiting in Send is released. Otherwise the
        // join below, made on the window thread, would wait on a call that thread can no longer
        // run.
        FShared->Closed = true;
    }
    FShared->Closing = true;
    FShared->StopSearch = true;
    FShared->Wake.notify_all();
    // The pool is shut down before the worker is joined. Closing, already set, breaks off checks
    // that are still fetching.
    FPool.Shutdown();
    if (FWorker.joinable()) FWorker.join();
    FSearching = false;
}

} // namespace searchlib
