// The walk of the disk search tool: lists folders depth first on a thread of its own and hands
// what it finds to the window in batches. It touches no widget.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

// One file found by a walk, as the file system gives it (bytes, UTF-8 by convention).
struct TDiskResult {
    static constexpr std::int64_t kSizeUnknown = -1; // not asked for yet
    static constexpr std::int64_t kSizeMissing = -2; // the file was gone when asked

    std::string Name;   // the name as stored on disk
    std::string Folder; // the folder's path followed by one "/"
    // The size in bytes. A walk lists a folder's files without asking each for its size (that
    // would cost as much as the listing itself); the size is asked for when a row first shows
    // it, once.
    mutable std::int64_t Size = kSizeUnknown;

    std::int64_t Bytes() const;
    // "3.50 MB"; empty for a file that was gone when its size was asked for.
    std::string SizeText() const;
};

// How the tool writes a file or folder name kept as bytes: as UTF-8 when the bytes are UTF-8,
// else as GBK when they are GBK (names from old discs and archives), else with every byte that
// is no part of a UTF-8 character written as \xNN.
QString DisplayName(std::string_view bytes);

// The size text of the result table: megabytes (10^6 bytes) with two decimals and at most six
// significant digits, then " MB". The whole 64-bit size counts.
std::string DiskSizeText(std::int64_t bytes);

// Which files a walk collects.
struct TWalkRules {
    std::vector<std::string> Extensions; // lower case, with the dot
    std::string Filter; // UTF-8, compared with the lower-cased name as shown; empty: every name

    // The extension sets of the check boxes and the filter as typed: "*.*" anywhere means no
    // filter, otherwise every "*" and "." is removed from it.
    static TWalkRules Make(bool audio, bool video, std::string filter);
    bool Matches(std::string_view lowerName) const;
};

// One place to walk.
struct TWalkRoot {
    std::string Path;         // a folder without trailing "/"; "" is the root folder
    std::string Location;     // how the location list writes it (the status shows it)
    bool CrossMounts = false; // enter the local file systems mounted below it (a chosen folder);
                              // a drive's walk stays on its own file system
};

// What the walk hands over: the files found since the last batch and what it looks at now.
struct TWalkBatch {
    std::vector<TDiskResult> Results;
    enum class TStatus { None, Location, File } Status = TStatus::None;
    std::string StatusText; // the root's Location (Location) or the lower-cased file name (File)
};

// Walks its roots one after another on its own thread. Only regular files are collected (links
// to regular files among them); symbolic links to folders are never followed; pipes, sockets and
// devices are never opened. The stop flag is read before every entry.
class TDiskWalker {
public:
    // How often the walk hands over what it found: often enough for a lively status, seldom
    // enough that the window does not spend the walk laying out and painting the table.
    static constexpr int kDefaultBatchIntervalMs = 100;
    using TBatchSink = std::function<void(TWalkBatch&&)>;
    // Called on the walk's thread; the sinks must hand their data over to the window's thread.
    TDiskWalker(TWalkRules rules, std::vector<TWalkRoot> roots, const std::atomic<bool>& stop,
                TBatchSink onBatch, std::function<void()> onEnd);
    ~TDiskWalker(); // waits for the thread: set the stop flag first
    TDiskWalker(const TDiskWalker&) = delete;
    TDiskWalker& operator=(const TDiskWalker&) = delete;

    void Start();
    void Wait();

    // Tests hold a walk at an entry: the hook runs on the walk's thread with each entry's name,
    // after the stop flag was read for it. Set it only while no walk runs.
    static void SetEntryHookForTesting(std::function<void(std::string_view name)> hook);
    // Tests see every entry's status: 0 hands over a batch after every entry (default
    // kDefaultBatchIntervalMs).
    static void SetBatchIntervalForTesting(int ms);

private:
    void Run();
    void WalkRoot(const TWalkRoot& root);
    void WalkFolder(std::string& path, int fd, std::size_t depth);
    int OpenSubfolder(int parent, const char* name, const std::string& path);
    void Found(const char* name, std::int64_t size, const std::string& path, std::string& folder);
    void Post(bool always);

    TWalkRules FRules;
    std::vector<TWalkRoot> FRoots;
    const std::atomic<bool>& FStop;
    TBatchSink FOnBatch;
    std::function<void()> FOnEnd;
    std::thread FThread;

    // State of the walk (the walk's thread only).
    const std::function<void(std::string_view)>* FHook = nullptr;
    std::int64_t FBatchIntervalMs = kDefaultBatchIntervalMs;
    unsigned FEntriesPerClockRead = 256;
    bool FCrossMounts = false;
    std::vector<std::string> FLocalMounts; // mount points the walk may enter (sorted)
    std::string FRootPath;                 // the root as given
    std::string FRealRoot;                 // the root without links, as the mount table writes it
    struct TFolderIdHash {
        std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& id) const {
            return std::hash<std::uint64_t>()(id.second * 0x9E3779B97F4A7C15ull ^ id.first);
        }
    };
    // Folders entered by a walk that crosses mounts (device, inode): a folder bound to a second
    // place below the chosen one is walked once.
    std::unordered_set<std::pair<std::uint64_t, std::uint64_t>, TFolderIdHash> FSeenFolders;
    TWalkBatch FBatch;
    std::string FLowerName;
    std::int64_t FLastPost = 0;
    unsigned FEntriesSincePost = 0;
    std::vector<std::vector<char>> FListBuffers; // one listing buffer per level
};
