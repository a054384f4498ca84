#include "disksearch/diskWalk.h"

#include "platform/codec.h"
#include "platform/drives.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The walk hands over what it found at most this often (and at the end), reading the clock
// after every so many entries.
std::atomic<int> gBatchIntervalMs{TDiskWalker::kDefaultBatchIntervalMs};
constexpr unsigned kEntriesPerClockRead = 256;
constexpr std::size_t kListBufferSize = 32 * 1024;

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool IsDotEntry(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// The name in lower case, as UTF-8. Plain ASCII names are folded byte by byte; other names go
// through Unicode case mapping of the name as shown (a GBK name in its Chinese characters).
void LowerNameInto(std::string& out, std::string_view name) {
    out.assign(name);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            const QByteArray lower = DisplayName(name).toLower().toUtf8();
            out.assign(lower.constData(), static_cast<std::size_t>(lower.size()));
            return;
        }
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
}

constexpr std::array<std::string_view, 4> kAudioExtensions = {".mp3", ".wma", ".rm", ".wav"};
constexpr std::array<std::string_view, 5> kVideoExtensions = {".mpg", ".avi", ".rm", ".mpeg", ".asf"};

std::function<void(std::string_view)>& EntryHook() {
    static std::function<void(std::string_view)> hook;
    return hook;
}

// openat2() is missing on old kernels and may be refused by a sandbox.
std::atomic<bool> gNoOpenat2{false};

long OpenAt2(int parent, const char* name, std::uint64_t resolve) {
    struct open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = resolve;
    return ::syscall(SYS_openat2, parent, name, &how, sizeof how);
}

} // namespace

QString DisplayName(std::string_view bytes) {
    if (codec::IsValidUtf8(bytes))
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    const std::string shown = codec::FileNameToUtf8(bytes);
    return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

std::int64_t TDiskResult::Bytes() const {
    if (Size == kSizeUnknown) {
        struct stat st {};
        Size =
            ::stat((Folder + Name).c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : kSizeMissing;
    }
    return Size;
}

std::string TDiskResult::SizeText() const {
    const std::int64_t bytes = Bytes();
    return bytes < 0 ? std::string() : DiskSizeText(bytes);
}

std::string DiskSizeText(std::int64_t bytes) {
    const double mb = static_cast<double>(bytes) / 1e6;
    std::array<char, 64> buf{};
    int digits = 1; // digits before the decimal point
    for (double v = mb; v >= 10.0 && digits < 100; v /= 10.0)
        ++digits;
    if (digits > 6) {
        std::snprintf(buf.data(), buf.size(), "%.5E", mb);
        return std::string(buf.data()) + " MB";
    }
    // Six significant digits at most, then padded to two decimals.
    const int decimals = std::min(2, 6 - digits);
    std::snprintf(buf.data(), buf.size(), "%.*f", decimals, mb);
    std::string text = buf.data();
    if (decimals == 0)
        text += ".00";
    else if (decimals == 1)
        text += "0";
    return text + " MB";
}

// --- TWalkRules --------------------------------------------------------------------------------

TWalkRules TWalkRules::Make(bool audio, bool video, std::string filter) {
    TWalkRules rules;
    if (audio) rules.Extensions.assign(kAudioExtensions.begin(), kAudioExtensions.end());
    if (video)
        for (std::string_view ext : kVideoExtensions)
            if (std::find(rules.Extensions.begin(), rules.Extensions.end(), ext) == rules.Extensions.end())
                rules.Extensions.emplace_back(ext);
    if (filter.find("*.*") != std::string::npos) {
        filter.clear();
    } else {
        std::erase(filter, '*');
        std::erase(filter, '.');
    }
    rules.Filter = std::move(filter);
    return rules;
}

bool TWalkRules::Matches(std::string_view lowerName) const {
    if (!Filter.empty() && lowerName.find(Filter) == std::string_view::npos) return false;
    const std::size_t dot = lowerName.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view ext = lowerName.substr(dot);
    return std::find(Extensions.begin(), Extensions.end(), ext) != Extensions.end();
}

// --- TDiskWalker -------------------------------------------------------------------------------

TDiskWalker::TDiskWalker(TWalkRules rules, std::vector<TWalkRoot> roots, const std::atomic<bool>& stop,
                         TBatchSink onBatch, std::function<void()> onEnd)
    : FRules(std::move(rules)), FRoots(std::move(roots)), FStop(stop), FOnBatch(std::move(onBatch)),
      FOnEnd(std::move(onEnd)) {}

TDiskWalker::~TDiskWalker() {
    Wait();
}

void TDiskWalker::SetEntryHookForTesting(std::function<void(std::string_view name)> hook) {
    EntryHook() = std::move(hook);
}

void TDiskWalker::SetBatchIntervalForTesting(int ms) {
    gBatchIntervalMs = ms;
}

void TDiskWalker::Start() {
    FThread = std::thread([this] { Run(); });
}

void TDiskWalker::Wait() {
    if (FThread.joinable()) FThread.join();
}

void TDiskWalker::Run() {
    FLastPost = NowMs();
    FHook = EntryHook() ? &EntryHook() : nullptr;
    FBatchIntervalMs = gBatchIntervalMs;
    FEntriesPerClockRead = FBatchIntervalMs > 0 ? kEntriesPerClockRead : 1;
    try {
        for (const TWalkRoot& root : FRoots) {
            if (FStop.load(std::memory_order_relaxed)) break;
            WalkRoot(root);
        }
    } catch (const std::exception&) {
        // Out of memory: the walk ends with what it has.
    }
    Post(true);
    FOnEnd();
}

void TDiskWalker::WalkRoot(const TWalkRoot& root) {
    FBatch.Status = TWalkBatch::TStatus::Location;
    FBatch.StatusText = root.Location;
    Post(true);

    const int fd = ::open(root.Path.empty() ? "/" : root.Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return; // a folder that cannot be listed yields nothing

    FCrossMounts = root.CrossMounts;
    FLocalMounts.clear();
    FSeenFolders.clear();
    FRootPath = root.Path;
    FRealRoot = root.Path;
    if (FCrossMounts) {
        for (const auto& [point, kind] : drives::MountKinds())
            if (drives::IsLocalStorage(kind)) FLocalMounts.push_back(point);
        std::sort(FLocalMounts.begin(), FLocalMounts.end());
        if (char* real = ::realpath(root.Path.empty() ? "/" : root.Path.c_str(), nullptr)) {
            FRealRoot = std::string(real) == "/" ? std::string() : std::string(real);
            std::free(real);
        }
        // Without a disk mounted below the folder the walk stays where it is, and no folder can
        // come twice.
        const std::string below = FRealRoot + "/";
        FCrossMounts = std::any_of(FLocalMounts.begin(), FLocalMounts.end(), [&](const std::string& point) {
            return point.size() > below.size() && point.compare(0, below.size(), below) == 0;
        });
        struct stat st {};
        if (FCrossMounts && ::fstat(fd, &st) == 0) FSeenFolders.insert({st.st_dev, st.st_ino});
    }
    std::string path = root.Path;
    WalkFolder(path, fd, 0);
}

int TDiskWalker::OpenSubfolder(int parent, const char* name, const std::string& path) {
    // Never through a symbolic link. A mount below is entered only by a walk that crosses mounts,
    // and only when it holds local storage; the kernel tells where a mount begins.
    const auto mayCross = [&] {
        if (!FCrossMounts) return false;
        const std::string point = FRealRoot + path.substr(FRootPath.size()) + "/" + name;
        return std::binary_search(FLocalMounts.begin(), FLocalMounts.end(), point);
    };
    int fd = -1;
    if (!gNoOpenat2.load(std::memory_order_relaxed)) {
        long r = OpenAt2(parent, name, RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
        if (r < 0 && errno == EXDEV) {
            if (!mayCross()) return -1;
            r = OpenAt2(parent, name, RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
        }
        if (r < 0 && (errno == ENOSYS || errno == EPERM)) gNoOpenat2 = true;
        if (r < 0 && !gNoOpenat2.load(std::memory_order_relaxed)) return -1;
        fd = static_cast<int>(r);
    }
    if (fd < 0) {
        // Without openat2 a mount shows as a folder on another device.
        fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return -1;
        struct stat st {
        }, parentSt{};
        if (::fstat(fd, &st) != 0 || ::fstat(parent, &parentSt) != 0 ||
            (st.st_dev != parentSt.st_dev && !mayCross())) {
            ::close(fd);
            return -1;
        }
    }
    if (FCrossMounts) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !FSeenFolders.insert({st.st_dev, st.st_ino}).second) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

void TDiskWalker::WalkFolder(std::string& path, int fd, std::size_t depth) {
    // The listing is closed however the walk leaves it.
    struct TClose {
        int Fd;
        ~TClose() { ::close(Fd); }
    } const closer{fd};
    if (FListBuffers.size() <= depth) FListBuffers.emplace_back(kListBufferSize);
    char* const buffer = FListBuffers[depth].data();
    const std::size_t pathLength = path.size();
    std::string folder; // path + "/", made at the first match
    ssize_t filled = 0, pos = 0;
    for (;;) {
        if (FStop.load(std::memory_order_relaxed)) break;
        if (pos >= filled) {
            // A listing that fails ends like a complete one.
            filled = ::getdents64(fd, buffer, kListBufferSize);
            pos = 0;
            if (filled <= 0) break;
        }
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + pos);
        pos += entry->d_reclen;
        const char* name = entry->d_name;
        // "." and ".." name no file of the folder: they are no entries of it.
        if (IsDotEntry(name)) continue;
        if (FHook) (*FHook)(name);
        unsigned char type = entry->d_type;
        std::int64_t size = TDiskResult::kSizeUnknown;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                type = S_ISDIR(st.st_mode)   ? DT_DIR
                       : S_ISLNK(st.st_mode) ? DT_LNK
                       : S_ISREG(st.st_mode) ? DT_REG
                                             : DT_FIFO;
                if (type == DT_REG) size = st.st_size;
            }
        }
        if (type == DT_DIR) {
            // A folder that cannot be opened is passed over.
            const int sub = OpenSubfolder(fd, name, path);
            if (sub >= 0) {
                path += '/';
                path += name;
                WalkFolder(path, sub, depth + 1); // closes `sub`
                path.resize(pathLength);
            }
        } else if (type == DT_REG || type == DT_LNK) {
            LowerNameInto(FLowerName, name);
            FBatch.Status = TWalkBatch::TStatus::File;
            if (FRules.Matches(FLowerName)) {
                // Regular files only, as the listing tells: a link counts when it leads to one
                // (its size is the file's); a dangling link and a link to a folder are no files.
                // Nothing is opened.
                struct stat st {};
                if (type == DT_REG)
                    Found(name, size, path, folder);
                else if (::fstatat(fd, name, &st, 0) == 0 && S_ISREG(st.st_mode))
                    Found(name, st.st_size, path, folder);
            }
        }
        if (++FEntriesSincePost >= FEntriesPerClockRead) Post(false);
    }
}

void TDiskWalker::Found(const char* name, std::int64_t size, const std::string& path, std::string& folder) {
    if (folder.empty()) folder = path + '/';
    FBatch.Results.push_back({name, folder, size});
}

void TDiskWalker::Post(bool always) {
    FEntriesSincePost = 0;
    const std::int64_t now = NowMs();
    if (!always && now - FLastPost < FBatchIntervalMs) return;
    if (FBatch.Status == TWalkBatch::TStatus::File) FBatch.StatusText = FLowerName;
    if (FBatch.Results.empty() && FBatch.Status == TWalkBatch::TStatus::None) return;
    FLastPost = now;
    FOnBatch(std::move(FBatch));
    FBatch = TWalkBatch{};
}
