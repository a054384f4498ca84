// The file commands of the disk search tool's result table: delete, move and copy one file.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

// How a file command ended.
struct TFileOprResult {
    enum class TKind {
        Done,
        Missing,    // the file is not there (any more)
        NotRegular, // a pipe, socket, device or folder: never opened
        Clash,      // a file of that name is in the target folder
        SameFolder, // the target folder is the file's own folder
        Failed,     // the system refused; Error tells why
        Cancelled   // the window closed during a copy
    } Kind = TKind::Done;
    int Error = 0;      // errno of a failure
    std::string Target; // the file made or met in the target folder
    bool ok() const { return Kind == TKind::Done; }
};

// How far a copy has come, read by the window while the copy's thread writes it. Total stays
// -1 for a command that copies nothing (a delete, a move within one file system).
struct TFileProgress {
    std::atomic<std::int64_t> Done{0};
    std::atomic<std::int64_t> Total{-1};
};

namespace fileopr {

// The file work itself, for any thread. Folders end in "/". A copy never replaces a file, keeps
// the holes of a sparse file, mode and times, and leaves no partial file behind; a move across
// file systems is a copy, then the original is removed. `cancel` is read between chunks. A copy
// is made under a hidden temporary name in the target folder and takes its name when complete.
TFileOprResult DeleteFile(const std::string& fileName);
TFileOprResult MoveFile(const std::string& fileName, const std::string& folder,
                        const std::atomic<bool>& cancel, TFileProgress* progress = nullptr);
TFileOprResult CopyFile(const std::string& fileName, const std::string& folder,
                        const std::atomic<bool>& cancel, TFileProgress* progress = nullptr);

// Tests look at a copy between its chunks: the hook runs on the copy's thread after each one.
void SetChunkHookForTesting(std::function<void()> hook);

// What the user reads about a failed command ("删除", "移送" or "复制" as the verb).
QString FailureText(const TFileOprResult& result, const QString& verb, const std::string& fileName);

} // namespace fileopr

// The three commands on one file, each taking its full name (bytes). The questions (confirmation,
// folder picker) are asked on the window's thread; the file work runs on a thread of its own so
// the window stays responsive. A command that starts the work returns true, and Done() follows on
// the window's thread, after the message that tells the user how it went (every failure is told).
// A command that ends at once (cancelled, no file) returns false and sends no Done().
class TFileOprClass : public QObject {
    Q_OBJECT
public:
    explicit TFileOprClass(QObject* parent = nullptr);
    // A copy in progress is broken off (its partial file removed) and waited for.
    ~TFileOprClass() override;

    // Asks "删除文件" and deletes the file on OK.
    bool DeleteFileAsk(const std::string& fileName);
    // Asks for a folder and moves the file there under its own name, never over another file.
    bool MoveFileTo(const std::string& fileName);
    // Asks for a folder and copies the file there under its own name, never over another file.
    bool CopyFileTo(const std::string& fileName);

    // Whether the command's work runs (between a command that returned true and Done()).
    bool Running() const { return FThread.joinable(); }
    // How often a running copy reports how far it has come.
    static constexpr int kProgressIntervalMs = 200;

signals:
    // Bytes copied so far of the whole, while a copy runs.
    void Progress(qint64 done, qint64 total);
    void Done(bool ok);

private:
    void Start(std::function<TFileOprResult()> work, QString verb, QString successText, std::string fileName);

    std::thread FThread;
    std::atomic<bool> FCancel{false};
    TFileProgress FProgress;
    QTimer FProgressTimer;
};
