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
#include <sys/statvfs.h>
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
    std::string DiskFull = codec::Utf8ToGbk("磁盘空间不足");
    std::string TooLong = codec::Utf8ToGbk("内容超出所告长度");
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

bool IsAsciiLowerEqual(const std::string& a, const std::string& b) {
    return sysutils::SameText(a, b);
}

// Whether a response's Content-Type names a web page.
bool IsPageType(const std::string& contentType) {
    std::string type = sysutils::LowerCase(sysutils::Trim(contentType.substr(0, contentType.find(';'))));
    return type == "text/html" || type == "application/xhtml+xml";
}

// A Content-Range value "bytes FROM-TO/TOTAL": FROM, and TOTAL (-1 for "*").
bool ParseContentRange(const std::string& value, long long& from, long long& total) {
    long long to = 0;
    char star = 0;
    if (std::sscanf(value.c_str(), "bytes %lld-%lld/%lld", &from, &to, &total) == 3)
        return from >= 0 && to >= from;
    if (std::sscanf(value.c_str(), "bytes %lld-%lld/%c", &from, &to, &star) == 3 && star == '*') {
        total = -1;
        return from >= 0 && to >= from;
    }
    return false;
}

// The validator of a response: a strong ETag, else its Last-Modified, else none.
std::string ValidatorOf(const THTMLDOC& doc) {
    if (!doc.ETag.empty() && doc.ETag.rfind("W/", 0) != 0) return doc.ETag;
    return doc.LastModified;
}

bool FileSystemSpace(const std::string& folder, long long& free, long long& total) {
    struct statvfs s {};
    if (::statvfs(folder.c_str(), &s) != 0) return false;
    free = static_cast<long long>(s.f_bavail) * static_cast<long long>(s.f_frsize);
    total = static_cast<long long>(s.f_blocks) * static_cast<long long>(s.f_frsize);
    return true;
}

long long FileSize(const std::string& path) {
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0 ? static_cast<long long>(s.st_size) : -1;
}

} // namespace

// A worker of a run. It frees nothing itself: the plan joins it when the next run starts or
// the plan goes.
class TDownLoadThread {
public:
    explicit TDownLoadThread(TDownloadManager& plan) : FPlan(plan), FThread([this] { Execute(); }) {}
    ~TDownLoadThread() { Join(); }
    TDownLoadThread(const TDownLoadThread&) = delete;
    TDownLoadThread& operator=(const TDownLoadThread&) = delete;
    void Join() {
        if (FThread.joinable()) FThread.join();
    }

private:
    void Execute();

    TDownloadManager& FPlan;
    std::thread FThread;
};

long long DiskMargin(long long total) {
    return std::max(256LL << 20, total / 50);
}

const TPlanTexts& Texts() {
    static const TPlanTexts texts{codec::Utf8ToGbk("计划"), codec::Utf8ToGbk("下载中"),
                                  codec::Utf8ToGbk("完成")};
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
        if (c == ' ')
            c = '_';
        else if (c == '(' || c == ')')
            c = '~';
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
bool IsPageFile(const std::string& name) {
    return IsPageExt(codec::Utf8ToGbk(name));
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

std::string FreeName(const std::string& folder, const std::string& name) {
    return FreeNameIn(folder, name, false);
}

// ---------------------------------------------------------------------------------------

TDownloadManager::TDownloadManager(TDownloadView& view, std::string planFile, TTuning tuning)
    : FView(view), FPlanFile(std::move(planFile)), FTuning(std::move(tuning)) {
    Load();
    if (!FPlanFile.empty()) FWriter = std::thread([this] { Writer(); });
}

TDownloadManager::~TDownloadManager() {
    Cancel();
    std::vector<std::unique_ptr<TDownLoadThread>> workers;
    {
        std::lock_guard lock(FGate);
        workers.swap(FWorkers);
    }
    workers.clear(); // joins them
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
        // ending in ".part", in bytes that are GBK text (what the writer stores); anything else
        // names no file we wrote and would not be written back as it was read.
        if (fields.size() > 2 + kColumns) {
            const std::string& stored = fields[2 + kColumns];
            const std::string part = codec::GbkToUtf8(stored);
            if (part.size() > 6 && part.front() == '/' && part.compare(part.size() - 5, 5, ".part") == 0 &&
                codec::Utf8ToGbk(part) == stored)
                row.PartName = part;
        }
        if (fields.size() > 3 + kColumns && !row.PartName.empty()) row.Validator = fields[3 + kColumns];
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
        // The file is GBK throughout: the local path too, when GBK can hold it (else the row
        // starts its file again next time).
        const std::string part = codec::Utf8ToGbk(r.PartName);
        const bool kept = codec::GbkToUtf8(part) == r.PartName;
        text += '\t';
        text += kept ? Field(part) : std::string();
        text += '\t';
        text += kept ? Field(r.Validator) : std::string();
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
        const auto it =
            std::find_if(FRows.begin(), FRows.end(), [id](const TPlanRow& r) { return r.Id == id; });
        if (it == FRows.end()) return;
        if (const auto run = FRowRuns.find(id); run != FRowRuns.end() && run->second.Cancel)
            *run->second.Cancel = true;
        // Its unfinished file goes with it: removed here when no worker has the row, else by
        // the worker when it lets go of it. Once only: its name may be free for another row at
        // once after.
        if (it->Sub[colState] != Texts().Downloading && !it->PartName.empty()) ::unlink(it->PartName.c_str());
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
    std::vector<std::unique_ptr<TDownLoadThread>> finished;
    std::unique_lock lock(FGate);
    if (FRunningWorkers > 0) return 0;
    finished.swap(FWorkers);
    lock.unlock();
    finished.clear(); // they have ended; only their last notice may be under way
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
        FWorkers.push_back(std::make_unique<TDownLoadThread>(*this));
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

void TDownLoadThread::Execute() {
    TDownloadManager& p = FPlan;
    for (;;) {
        TDownloadManager::TTaken taken;
        {
            std::unique_lock lock(p.FGate);
            if (p.FCancelDownload) break;
            auto wake = Clock::time_point::max();
            const auto take = p.TakeRow(taken, wake);
            if (take == TDownloadManager::TTake::None) break;
            if (take == TDownloadManager::TTake::Wait) { // a failed row waits out its pause
                p.FWake.wait_until(lock, wake);
                continue;
            }
        }
        p.FView.PlanChanged();
        TRunSettings settings;
        if (!p.FView.Settings(settings)) { // the window is going: nowhere to save
            p.PutBack(taken);
            break;
        }
        std::string reason;
        int result = -1;
        try {
            result = p.Transfer(taken, settings, reason);
        } catch (const std::exception&) {
            reason = StatusTexts().Failed + StatusTexts().Broken;
        }
        p.Finish(taken, result, reason);
        const int planned = std::max(1, p.FPlannedCount.load());
        p.FView.ShowTotal(static_cast<int>(static_cast<long long>(p.FDoneCount.load()) * 100 / planned));
    }
    int left = 0;
    {
        std::lock_guard lock(p.FGate);
        left = --p.FRunningWorkers;
    }
    p.FView.WorkerDone(left);
}

void TDownloadManager::PutBack(const TTaken& taken) {
    {
        std::lock_guard lock(FGate);
        TPlanRow* row = Find(taken.Id);
        if (!row) { // deleted meanwhile: its unfinished file was left to this worker
            if (!taken.Row.PartName.empty()) ::unlink(taken.Row.PartName.c_str());
            return;
        }
        row->Sub[colState] = Texts().Planned;
        if (const auto run = FRowRuns.find(taken.Id); run != FRowRuns.end() && run->second.Tries > 0)
            --run->second.Tries;
        SaveLocked();
    }
    FView.PlanChanged();
}

void TDownloadManager::SetPart(std::uint64_t id, const std::string& part, const std::string& validator) {
    std::lock_guard lock(FGate);
    if (TPlanRow* r = Find(id)) {
        r->PartName = part;
        r->Validator = validator;
        SaveLocked();
    }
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
        row->Validator = taken.Row.Validator;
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
    if (sysutils::Trim(settings.SaveFolder).empty()) { // never the root for want of a folder
        reason = st.Failed + st.NoFolder;
        return -1;
    }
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
    std::string validator = row.Validator;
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
        validator.clear();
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
    // Without a validator nothing tells that the rest belongs to the same file: start again.
    if (offset > 0 && validator.empty()) offset = 0;
    if (part != row.PartName || validator != row.Validator) {
        taken.Row.PartName = part;
        taken.Row.Validator = validator;
        std::lock_guard lock(FGate);
        if (TPlanRow* r = Find(taken.Id)) {
            r->PartName = part;
            r->Validator = validator;
            SaveLocked();
        } else { // deleted meanwhile
            ::close(fd);
            ::unlink(part.c_str());
            taken.Row.PartName.clear();
            return -1;
        }
    }

    const auto spaceOf = [this](const std::string& dir, long long& free, long long& total) {
        return FTuning.DiskSpace ? FTuning.DiskSpace(dir, free, total) : FileSystemSpace(dir, free, total);
    };
    THTMLDOC doc;
    long long size = 0, received = 0;
    bool writeFailed = false, diskFull = false, tooLong = false, restart = false;
    long long last = -1; // the percentage shown last
    // The chunks of what the connection delivered at once go to the file in one write.
    std::string buffer;
    // Whether `count` more bytes leave the folder's file system its margin.
    const auto roomFor = [&](long long count) {
        long long free = 0, total = 0;
        if (!spaceOf(folder, free, total)) return true;
        return free - count >= DiskMargin(total);
    };
    const auto flush = [&] {
        if (buffer.empty() || writeFailed || diskFull) return !writeFailed && !diskFull;
        if (!roomFor(static_cast<long long>(buffer.size()))) {
            diskFull = true;
        } else if (!atomicfile::WriteAll(fd, buffer.data(), buffer.size())) {
            writeFailed = true;
        }
        buffer.clear();
        return !writeFailed && !diskFull;
    };
    const auto started = [&](long long length) {
        buffer.clear();
        long long rangeFrom = -1, rangeTotal = -1;
        if (offset > 0 && doc.Status == 206) {
            // The rest of this very file, from where the unfinished one ends; anything else
            // would splice two files.
            if (!ParseContentRange(doc.ContentRange, rangeFrom, rangeTotal) || rangeFrom != offset) {
                restart = true;
                return;
            }
            received = offset;
            size = rangeTotal > 0 ? rangeTotal : length >= 0 ? offset + length : 0;
            ::lseek(fd, 0, SEEK_END);
        } else { // the whole body (a server that ignores ranges or whose file changed starts again)
            received = 0;
            size = std::max(0LL, length);
            if (::ftruncate(fd, 0) != 0) writeFailed = true;
            ::lseek(fd, 0, SEEK_SET);
            const std::string now = ValidatorOf(doc);
            if (now != validator) {
                validator = now;
                taken.Row.Validator = now;
                SetPart(taken.Id, part, now);
            }
        }
        if (size > received && !roomFor(size - received)) diskFull = true;
        Progress(taken.Id, ProgressPercent(received, size), size, last);
    };
    const auto chunk = [&](const char* data, std::size_t count) {
        if (restart || writeFailed || diskFull) return false;
        if (size > 0 && received + static_cast<long long>(count) > size) { // more than announced
            tooLong = true;
            return false;
        }
        buffer.append(data, count);
        received += static_cast<long long>(count);
        Progress(taken.Id, ProgressPercent(received, size), size, last);
        return true;
    };

    int r = -1;
    for (int attempt = 0; attempt < 2; ++attempt) {
        doc = THTMLDOC();
        doc.UseProxy = settings.UseProxy;
        doc.ProxySite = settings.ProxySite;
        doc.ProxyPort = settings.ProxyPort;
        doc.ProxyUser = sysutils::Trim(settings.ProxyUser);
        doc.ProxyKey = sysutils::Trim(settings.ProxyKey);
        doc.FetchTimeoutMs = FTuning.TimeoutMs;
        doc.RangeFrom = offset;
        doc.IfRange = offset > 0 ? validator : std::string();
        restart = false;
        r = doc.FetchChunks(url, FTuning.ChunkSize, started, chunk, taken.Cancel.get(), flush);
        if (!restart) break;
        // The server's rest does not fit the unfinished file: the whole file once more.
        offset = 0;
        validator.clear();
        if (::ftruncate(fd, 0) != 0) writeFailed = true;
        if (writeFailed) break;
    }
    flush(); // what arrived is kept for the next try
    ::close(fd);

    const bool whole =
        r == 0 && !restart && !writeFailed && !diskFull && !tooLong && (size == 0 || received >= size);
    if (*taken.Cancel && !(whole && size > 0)) return 1; // stopped: kept for the next run
    if (writeFailed || diskFull || tooLong) {
        reason = st.Failed + (writeFailed ? st.NoWrite : diskFull ? st.DiskFull : st.TooLong);
        if (tooLong) { // not the announced file: the next try starts it again
            ::unlink(part.c_str());
            taken.Row.PartName.clear();
            taken.Row.Validator.clear();
        }
        return -1;
    }
    if (!whole) {
        if (FileSize(part) == 0) { // nothing to resume from
            ::unlink(part.c_str());
            taken.Row.PartName.clear();
            taken.Row.Validator.clear();
        }
        if (doc.Status == 0)
            reason = st.Failed + st.NoConnection;
        else if (doc.Status >= 400) {
            reason = st.Failed;
            reason += "HTTP ";
            reason += std::to_string(doc.Status);
        } else
            reason = st.Failed + st.Broken;
        if (doc.Status == 416) {                    // the range asked for does not fit: start again next time
            if (::truncate(part.c_str(), 0) != 0) { /* the next try meets the same answer */
            }
        }
        return -1;
    }
    Progress(taken.Id, 100, size, last);

    // Complete: the final name is the first free one now. A page that gets its media keeps the
    // folder of its name free for them too. A medium of a page takes the very name the page
    // refers to, in the page's own folder. What is a page the server says (its Content-Type);
    // the name tells only when it says nothing.
    const bool page = !media && (doc.ContentType.empty() ? IsPageFile(name) : IsPageType(doc.ContentType));
    const bool readable = page && received <= kPageCap;
    const bool localize = readable && !settings.Html2Text;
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
    taken.Row.Validator.clear();

    if (readable && settings.Html2Text)
        PageToText(folder, finalName, taken.Id);
    else if (localize)
        PlanPageMedia(row, finalName, url);
    return 0;
}

// The text of a saved page beside it under a free name; the page goes. The conversion works on
// a plain name of the folder, as the page routines take names as GBK.
void TDownloadManager::PageToText(const std::string& folder, const std::string& fileName, std::uint64_t id) {
    if (FileSize(fileName) > kPageCap) return;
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

void TDownloadManager::PlanPageMedia(const TPlanRow& page, const std::string& fileName,
                                     const std::string& url) {
    if (FileSize(fileName) > kPageCap) return;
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
        m.Sub = {page.Sub[colPage], std::string(),
                 Texts().Planned,   "-",
                 address,           gb ? name : codec::Utf8ToGbk(name)};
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
