#include "mediasearch/downplan.h"

#include "catalogue/http.h"
#include "catalogue/winfile.h"
#include "platform/atomicfile.h"
#include "platform/codec.h"
#include "platform/sysutils.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace downplan {

namespace {

using Clock = std::chrono::steady_clock;

struct TStatusTexts {
    std::string Failed = codec::Utf8ToGbk("失败: ");
    std::string NoConnection = codec::Utf8ToGbk("无法连接");
    std::string Broken = codec::Utf8ToGbk("传输中断");
    std::string NoFolder = codec::Utf8ToGbk("无法创建文件夹");
    std::string NoWrite = codec::Utf8ToGbk("无法写入文件");
};

const TStatusTexts& StatusTexts() {
    static const TStatusTexts texts;
    return texts;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// A plan file field: one line, no field separator.
std::string Field(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return out;
}

// One local name that stays in its folder: no "/", no NUL, neither "." nor "..", and no hidden
// file unless `hiddenToo` (a page's medium keeps the name the page refers to).
std::string SafeLeaf(std::string name, bool hiddenToo = false) {
    for (char& c : name)
        if (c == '/' || c == '\0') c = '_';
    if (!hiddenToo || name == "." || name == "..") {
        // Leading dots go (no hidden file, no "." or ".."), the extension's dot stays: a title
        // ".." for "x.mp3" gives "__.mp3".
        const std::size_t extDot = name.rfind('.');
        for (std::size_t i = 0; i < name.size() && name[i] == '.'; ++i)
            if (i != extDot || i == 0 || extDot + 1 == name.size()) name[i] = '_';
    }
    if (name.empty()) name.push_back('_');
    return name;
}

// The extension of a name: from its last "." on, empty when it has none.
std::string ExtOf(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

bool IsAsciiLowerEqual(const std::string& a, const std::string& b) { return sysutils::SameText(a, b); }

} // namespace

const TPlanTexts& Texts() {
    static const TPlanTexts texts{codec::Utf8ToGbk("计划"), codec::Utf8ToGbk("下载中"), codec::Utf8ToGbk("完成")};
    return texts;
}

long long ProgressPercent(long long received, long long size) {
    if (size > 0) return received * 100 / size;
    long long p = received / 1000;
    if (p > 100)
        while (p >= 100)
            p /= 10;
    return p;
}

std::string ProgressText(long long percent, long long size) {
    std::string text = std::to_string(percent);
    text += " % ";
    if (size > 0) {
        text += " [";
        text += std::to_string(size / 1024);
        text += " KB]";
    }
    return text;
}

std::string TargetName(const std::string& fileName, const std::string& title, std::string& url) {
    std::string clean = CleanFileName(title);
    for (char& c : clean) {
        if (c == ' ') c = '_';
        else if (c == '(' || c == ')') c = '~';
    }
    std::string name = sysutils::Trim(fileName);
    if (name.empty()) {
        name = "index.htm";
        url += "index.htm";
    }
    std::string ext = ExtOf(name);
    if (ext.empty()) {
        name += ".htm";
        ext = ".htm";
    }
    if (!sysutils::Trim(clean).empty()) {
        name = clean;
        name += ext;
    }
    return name;
}

namespace {

// FreeName; with `withFolder` a name is free only when no entry is named like it without its
// extension either (the folder a saved page's media go into).
std::string FreeNameIn(const std::string& folder, const std::string& name, bool withFolder) {
    const std::string dir = WithSlash(folder);
    const auto taken = [&](const std::string& candidate) {
        if (Exists(dir + candidate)) return true;
        const std::string ext = ExtOf(candidate);
        return withFolder && Exists(dir + candidate.substr(0, candidate.size() - ext.size()));
    };
    if (!taken(name)) return name;
    const std::string base = name.substr(0, name.find('.'));
    const std::string ext = name.find('.') == std::string::npos ? std::string() : ExtOf(name);
    for (long n = 1;; ++n) {
        std::string candidate = base;
        candidate += std::to_string(n);
        candidate += ext;
        if (!taken(candidate)) return candidate;
    }
}

// Whether a local (UTF-8) file name is a web page's. The page routines read names as GBK, so
// the name is given to them in GBK.
bool IsPageFile(const std::string& name) { return IsPageExt(codec::Utf8ToGbk(name)); }

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

std::string FreeName(const std::string& folder, const std::string& name) { return FreeNameIn(folder, name, false); }

// ---------------------------------------------------------------------------------------

TDownloadManager::TDownloadManager(TDownloadView& view, std::string planFile, TTuning tuning)
    : FView(view), FPlanFile(std::move(planFile)), FTuning(std::move(tuning)) {
    Load();
    if (!FPlanFile.empty()) FWriter = std::thread([this] { Writer(); });
}

TDownloadManager::~TDownloadManager() {
    Cancel();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(FGate);
        workers.swap(FWorkers);
    }
    for (auto& t : workers)
        if (t.joinable()) t.join();
    {
        std::lock_guard lock(FGate);
        FWriterStop = true;
    }
    FWriterWake.notify_all();
    if (FWriter.joinable()) FWriter.join(); // the last state is written before it ends
}

std::vector<TPlanRow> TDownloadManager::Rows() const {
    std::lock_guard lock(FGate);
    return FRows;
}

std::size_t TDownloadManager::RowCount() const {
    std::lock_guard lock(FGate);
    return FRows.size();
}

TPlanRow* TDownloadManager::Find(std::uint64_t id) {
    for (auto& r : FRows)
        if (r.Id == id) return &r;
    return nullptr;
}

void TDownloadManager::Load() {
    if (FPlanFile.empty()) return;
    std::ifstream in(FPlanFile, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> fields;
        std::size_t from = 0;
        for (;;) {
            const auto tab = line.find('\t', from);
            fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
        if (fields.size() < 1 + kColumns) continue;
        TPlanRow row;
        row.Id = FNextId++;
        row.Caption = fields[0];
        for (int c = 0; c < kColumns; ++c)
            row.Sub[static_cast<std::size_t>(c)] = fields[static_cast<std::size_t>(c) + 1];
        if (fields.size() > 1 + kColumns) row.SubFolder = fields[1 + kColumns];
        // Only an unfinished file of ours is taken up again (removed or resumed): a full path
        // ending in ".part".
        if (fields.size() > 2 + kColumns) {
            const std::string& part = fields[2 + kColumns];
            if (part.size() > 6 && part.front() == '/' && part.compare(part.size() - 5, 5, ".part") == 0)
                row.PartName = part;
        }
        if (row.Sub[colState] == Texts().Downloading) row.Sub[colState] = Texts().Planned;
        FRows.push_back(std::move(row));
    }
}

void TDownloadManager::SaveLocked() {
    if (FPlanFile.empty()) return;
    FDirty = true;
    FWriterWake.notify_one();
}

// One write at a time; the changes made while a write is going are written together by the next.
void TDownloadManager::Writer() {
    std::unique_lock lock(FGate);
    for (;;) {
        FWriterWake.wait(lock, [this] { return FDirty || FWriterStop; });
        if (!FDirty) return;
        FDirty = false;
        const std::string text = PlanText();
        lock.unlock();
        atomicfile::WriteFile(FPlanFile, text); // a failed write keeps the last plan written
        lock.lock();
    }
}

std::string TDownloadManager::PlanText() const {
    std::string text;
    for (const auto& r : FRows) {
        text += Field(r.Caption);
        for (const auto& s : r.Sub) {
            text += '\t';
            text += Field(s);
        }
        text += '\t';
        text += Field(r.SubFolder);
        text += '\t';
        text += Field(r.PartName);
        text += "\r\n";
    }
    return text;
}

int TDownloadManager::AddCheckedResults(const std::vector<searchlib::TResultRow>& rows) {
    int taken = 0;
    {
        std::lock_guard lock(FGate);
        std::vector<std::string> titles, urls;
        for (const auto& r : FRows) {
            titles.push_back(r.Sub[colTitle]);
            urls.push_back(r.Sub[colURL]);
        }
        auto known = [](const std::vector<std::string>& list, const std::string& s) {
            return std::any_of(list.begin(), list.end(),
                               [&](const std::string& k) { return IsAsciiLowerEqual(k, s); });
        };
        for (const auto& r : rows) {
            if (known(titles, r.Title) || known(urls, r.URL)) continue;
            TPlanRow row;
            row.Id = FNextId++;
            row.Caption = std::to_string(FRows.size());
            row.Sub = {r.Page, r.Title, r.State, r.Size, r.URL, r.File};
            titles.push_back(r.Title);
            urls.push_back(r.URL);
            FRows.push_back(std::move(row));
            ++taken;
        }
        if (taken > 0) SaveLocked();
    }
    if (taken > 0) {
        FWake.notify_all();
        FView.PlanChanged();
    }
    return taken;
}

void TDownloadManager::AddSelectedResult(const searchlib::TResultRow& r) {
    TPlanRow row;
    row.Sub = {r.Page, r.Title, Texts().Planned, r.Size, r.URL, r.File};
    AddRow(std::move(row));
}

void TDownloadManager::AddRow(TPlanRow row) {
    {
        std::lock_guard lock(FGate);
        row.Id = FNextId++;
        FRows.push_back(std::move(row));
        SaveLocked();
    }
    FWake.notify_all();
    FView.PlanChanged();
}

void TDownloadManager::DeleteRow(std::uint64_t id) {
    {
        std::lock_guard lock(FGate);
        const auto it = std::find_if(FRows.begin(), FRows.end(), [id](const TPlanRow& r) { return r.Id == id; });
        if (it == FRows.end()) return;
        if (const auto run = FRowRuns.find(id); run != FRowRuns.end() && run->second.Cancel) *run->second.Cancel = true;
        // Its unfinished file goes with it (a worker still writing holds an unlinked file).
        if (!it->PartName.empty()) ::unlink(it->PartName.c_str());
        FRows.erase(it);
        SaveLocked();
    }
    FView.PlanChanged();
}

void TDownloadManager::DeletePlannedRow(std::uint64_t id) {
    {
        std::lock_guard lock(FGate);
        const TPlanRow* row = Find(id);
        if (!row || row->Sub[colState] != Texts().Planned) return;
    }
    DeleteRow(id);
}

void TDownloadManager::DeleteAll() {
    for (const auto& r : Rows())
        DeleteRow(r.Id);
}

bool TDownloadManager::Running() const {
    std::lock_guard lock(FGate);
    return FRunningWorkers > 0;
}

int TDownloadManager::Start(int downNumber) {
    std::vector<std::thread> finished;
    std::unique_lock lock(FGate);
    if (FRunningWorkers > 0) return 0;
    finished.swap(FWorkers);
    lock.unlock();
    for (auto& t : finished)
        if (t.joinable()) t.join(); // they have ended; only their last notice may be under way
    lock.lock();
    if (FRunningWorkers > 0) return 0;
    const int planned = static_cast<int>(std::count_if(
        FRows.begin(), FRows.end(), [](const TPlanRow& r) { return r.Sub[colState] == Texts().Planned; }));
    FPlannedCount = planned;
    FDoneCount = 0;
    if (planned == 0) return 0;
    FRowRuns.clear();
    FCancelDownload = false;
    const int n = std::clamp(downNumber, 1, 5);
    FRunningWorkers = n;
    for (int i = 0; i < n; ++i)
        FWorkers.emplace_back([this] { Worker(); });
    return n;
}

void TDownloadManager::Cancel() {
    {
        std::lock_guard lock(FGate);
        FCancelDownload = true;
        for (auto& [id, run] : FRowRuns)
            if (run.Cancel) *run.Cancel = true;
    }
    FWake.notify_all();
}

TDownloadManager::TTake TDownloadManager::TakeRow(TTaken& taken, Clock::time_point& wake) {
    const auto now = Clock::now();
    bool later = false;
    // From the top every time: a worker always takes the first row it may take.
    for (auto& row : FRows) {
        if (row.Sub[colState] != Texts().Planned) continue;
        TRowRun& run = FRowRuns[row.Id];
        if (run.Tries >= FTuning.Tries) continue; // given up for this run
        if (now < run.NotBefore) {
            later = true;
            wake = std::min(wake, run.NotBefore);
            continue;
        }
        ++run.Tries;
        run.Cancel = std::make_shared<std::atomic<bool>>(false);
        row.Sub[colState] = Texts().Downloading;
        taken.Id = row.Id;
        taken.Row = row;
        taken.Cancel = run.Cancel;
        SaveLocked();
        return TTake::Row;
    }
    return later ? TTake::Wait : TTake::None;
}

void TDownloadManager::Worker() {
    for (;;) {
        TTaken taken;
        {
            std::unique_lock lock(FGate);
            if (FCancelDownload) break;
            auto wake = Clock::time_point::max();
            const TTake take = TakeRow(taken, wake);
            if (take == TTake::None) break;
            if (take == TTake::Wait) { // a failed row waits out its pause
                FWake.wait_until(lock, wake);
                continue;
            }
        }
        FView.PlanChanged();
        const TRunSettings settings = FView.Settings();
        std::string reason;
        int result = -1;
        try {
            result = Transfer(taken, settings, reason);
        } catch (const std::exception&) {
            reason = StatusTexts().Failed + StatusTexts().Broken;
        }
        Finish(taken, result, reason);
        const int planned = std::max(1, FPlannedCount.load());
        FView.ShowTotal(static_cast<int>(static_cast<long long>(FDoneCount.load()) * 100 / planned));
    }
    int left = 0;
    {
        std::lock_guard lock(FGate);
        left = --FRunningWorkers;
    }
    FView.WorkerDone(left);
}

void TDownloadManager::Finish(const TTaken& taken, int result, const std::string& reason) {
    {
        std::lock_guard lock(FGate);
        TPlanRow* row = Find(taken.Id);
        if (!row) { // deleted while it was downloading
            if (!taken.Row.PartName.empty()) ::unlink(taken.Row.PartName.c_str());
            return;
        }
        row->PartName = taken.Row.PartName;
        if (result == 0) {
            ++FDoneCount;
            FRows.erase(FRows.begin() + (row - FRows.data()));
        } else {
            row->Sub[colState] = Texts().Planned;
            if (!reason.empty()) row->Sub[colStatus] = reason;
            const auto run = FRowRuns.find(taken.Id);
            if (run != FRowRuns.end() && !FTuning.PausesMs.empty()) {
                const std::size_t k = std::min(static_cast<std::size_t>(std::max(run->second.Tries, 1) - 1),
                                               FTuning.PausesMs.size() - 1);
                run->second.NotBefore = Clock::now() + std::chrono::milliseconds(FTuning.PausesMs[k]);
            }
        }
        SaveLocked();
    }
    FWake.notify_all();
    FView.PlanChanged();
}

void TDownloadManager::Progress(std::uint64_t id, long long percent, long long size, long long& last) {
    if (percent == last) return; // the same text
    last = percent;
    FView.ShowProgress(id, ProgressText(percent, size));
}

int TDownloadManager::Transfer(TTaken& taken, const TRunSettings& settings, std::string& reason) {
    const TStatusTexts& st = StatusTexts();
    const TPlanRow& row = taken.Row;
    const bool media = !row.SubFolder.empty();
    std::string url = row.Sub[colURL];
    const std::string title = settings.UseTitle && !media ? row.Sub[colTitle] : std::string();
    const std::string name = SafeLeaf(codec::GbkToUtf8(TargetName(row.Sub[colFile], title, url)), media);
    std::string folder = WithSlash(settings.SaveFolder);
    if (media) {
        folder += SafeLeaf(codec::GbkToUtf8(row.SubFolder));
        folder += '/';
    }
    try {
        ForceFolders(folder);
    } catch (const std::exception&) {
        reason = st.Failed + st.NoFolder;
        return -1;
    }

    // The unfinished file: the row's own from an earlier try, else a new one of a free name. One
    // left in another folder (the save folder was changed since) moves here when it can, and
    // is dropped when it cannot (another file system): a row never leaves one behind.
    int fd = -1;
    long long offset = 0;
    std::string part = row.PartName;
    const auto newPart = [&] {
        std::string partName = name;
        partName += ".part";
        return folder + FreeName(folder, partName);
    };
    if (!part.empty() && FolderOf(part) != folder && Exists(part)) {
        const std::string moved = newPart();
        if (::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, moved.c_str(), RENAME_NOREPLACE) == 0) {
            part = moved;
        } else {
            ::unlink(part.c_str());
            part.clear();
        }
    }
    if (!part.empty() && FolderOf(part) == folder) fd = ::open(part.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat s {};
        if (::fstat(fd, &s) == 0) offset = s.st_size;
    } else {
        for (int attempt = 0; attempt < 1000 && fd < 0; ++attempt) {
            part = newPart();
            fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) {
            reason = st.Failed + st.NoWrite;
            return -1;
        }
    }
    if (part != row.PartName) {
        taken.Row.PartName = part;
        std::lock_guard lock(FGate);
        if (TPlanRow* r = Find(taken.Id)) {
            r->PartName = part;
            SaveLocked();
        } else { // deleted meanwhile
            ::close(fd);
            ::unlink(part.c_str());
            return -1;
        }
    }

    THTMLDOC doc;
    doc.UseProxy = settings.UseProxy;
    doc.ProxySite = settings.ProxySite;
    doc.ProxyPort = settings.ProxyPort;
    doc.ProxyUser = sysutils::Trim(settings.ProxyUser);
    doc.ProxyKey = sysutils::Trim(settings.ProxyKey);
    doc.FetchTimeoutMs = FTuning.TimeoutMs;
    doc.RangeFrom = offset;

    long long size = 0, received = 0;
    bool writeFailed = false;
    long long last = -1; // the percentage shown last
    const auto started = [&](long long length) {
        if (offset > 0 && doc.Status == 206) {
            received = offset;
            size = length >= 0 ? offset + length : 0;
            ::lseek(fd, 0, SEEK_END);
        } else { // the whole body (a server that ignores ranges starts again)
            received = 0;
            size = std::max(0LL, length);
            if (::ftruncate(fd, 0) != 0) writeFailed = true;
            ::lseek(fd, 0, SEEK_SET);
        }
        Progress(taken.Id, ProgressPercent(received, size), size, last);
        return;
    };
    const auto chunk = [&](const char* data, std::size_t count) {
        if (writeFailed || !atomicfile::WriteAll(fd, data, count)) {
            writeFailed = true;
            return false;
        }
        received += static_cast<long long>(count);
        Progress(taken.Id, ProgressPercent(received, size), size, last);
        return true;
    };
    const int r = doc.FetchChunks(url, FTuning.ChunkSize, started, chunk, taken.Cancel.get());
    ::close(fd);

    const bool whole = r == 0 && !writeFailed && (size == 0 || received >= size);
    if (*taken.Cancel && !(whole && size > 0)) return 1; // stopped: kept for the next run
    if (writeFailed) {
        reason = st.Failed + st.NoWrite;
        return -1;
    }
    if (!whole) {
        struct stat s {};
        if (::stat(part.c_str(), &s) == 0 && s.st_size == 0) { // nothing to resume from
            ::unlink(part.c_str());
            taken.Row.PartName.clear();
        }
        if (doc.Status == 0) reason = st.Failed + st.NoConnection;
        else if (doc.Status >= 400) {
            reason = st.Failed;
            reason += "HTTP ";
            reason += std::to_string(doc.Status);
        } else reason = st.Failed + st.Broken;
        if (doc.Status == 416) { // the range asked for does not fit: start again next time
            if (::truncate(part.c_str(), 0) != 0) { /* the next try meets the same answer */ }
        }
        return -1;
    }
    Progress(taken.Id, 100, size, last);

    // Complete: the final name is the first free one now. A page that gets its media keeps the
    // folder of its name free for them too. A medium of a page takes the very name the page
    // refers to, in the page's own folder.
    const bool page = !media && IsPageFile(name);
    const bool localize = page && !settings.Html2Text;
    std::string finalName;
    if (media) {
        finalName = folder + name;
        if (::rename(part.c_str(), finalName.c_str()) != 0) finalName.clear();
    } else {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const std::string candidate = folder + FreeNameIn(folder, name, localize);
            if (::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
                finalName = candidate;
                break;
            }
            if (errno != EEXIST) break;
        }
    }
    if (finalName.empty()) {
        reason = st.Failed + st.NoWrite;
        return -1;
    }
    taken.Row.PartName.clear();

    if (page && settings.Html2Text) PageToText(folder, finalName, taken.Id);
    else if (localize) PlanPageMedia(row, finalName, url);
    return 0;
}

// The text of a saved page beside it under a free name; the page goes. The conversion works on
// a plain name of the folder, as the page routines take names as GBK.
void TDownloadManager::PageToText(const std::string& folder, const std::string& fileName, std::uint64_t id) {
    const std::string work = folder + ".page-" + std::to_string(id) + "-" + std::to_string(::getpid());
    if (::rename(fileName.c_str(), (work + ".htm").c_str()) != 0) return;
    try {
        THTMLDOC().HtmlFileToText(work + ".htm");
    } catch (const std::exception&) {
    }
    if (!Exists(work + ".txt")) { // not converted: the page stays as it was
        ::rename((work + ".htm").c_str(), fileName.c_str());
        return;
    }
    const std::string leaf = fileName.substr(fileName.rfind('/') + 1);
    const std::string textName = leaf.substr(0, leaf.size() - ExtOf(leaf).size()) + ".txt";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string target = folder + FreeName(folder, textName);
        if (::renameat2(AT_FDCWD, (work + ".txt").c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0 ||
            errno != EEXIST)
            break;
    }
}

void TDownloadManager::PlanPageMedia(const TPlanRow& page, const std::string& fileName, const std::string& url) {
    std::string body;
    {
        std::ifstream in(fileName, std::ios::binary);
        if (!in) return;
        std::ostringstream s;
        s << in.rdbuf();
        body = s.str();
    }
    // The page refers to its media folder in its own character set: GBK unless it declares
    // another one (then it is taken as UTF-8, the file system's). The page routines name the
    // folder after a stand-in that is replaced by the folder's name in that set.
    const std::string leaf = fileName.substr(fileName.rfind('/') + 1);
    const std::string title = leaf.substr(0, leaf.size() - ExtOf(leaf).size());
    // (A UTF-8 character after it tells: only a page declared in another set is converted.)
    const std::string probe = body + "\xE9\xA1\xB5";
    const bool gb = PageToGbk(probe) == probe;
    std::string standIn = "\x01media";
    while (body.find(standIn) != std::string::npos)
        standIn += '\x01';
    THTMLDOC doc;
    std::vector<std::string> lines{std::move(body)}, found;
    doc.ReplaceTagLinks("<img ", " src=", lines, standIn + ".htm", url, found);
    doc.ReplaceTagLinks("<PARAM NAME=movie ", " VALUE=", lines, standIn + ".htm", url, found);
    doc.ReplaceTagLinks("<EMBED ", " src=", lines, standIn + ".htm", url, found);
    if (found.empty()) return;
    std::string& text = lines[0];
    const std::string from = standIn + "/", to = (gb ? codec::Utf8ToGbk(title) : title) + "/";
    for (auto p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
        text.replace(p, from.size(), to);
    if (!atomicfile::WriteFile(fileName, text)) return;

    // Addresses of the same file name share the one name the page now refers to: the first
    // is fetched.
    std::vector<TPlanRow> rows;
    std::vector<std::string> names;
    for (const auto& address : found) {
        const std::string name = UrlToFileName(address);
        if (std::find(names.begin(), names.end(), name) != names.end()) continue;
        names.push_back(name);
        TPlanRow m;
        m.Sub = {page.Sub[colPage], std::string(), Texts().Planned, "-", address, gb ? name : codec::Utf8ToGbk(name)};
        m.SubFolder = codec::Utf8ToGbk(title);
        rows.push_back(std::move(m));
    }
    {
        std::lock_guard lock(FGate);
        for (auto& m : rows) {
            m.Id = FNextId++;
            m.Caption = std::to_string(FRows.size());
            FRows.push_back(std::move(m));
        }
        SaveLocked();
    }
    FWake.notify_all();
    FView.PlanChanged();
}

} // namespace downplan
