#include "disksearch/fileOpr.h"

#include "disksearch/searchDisk2.h"
#include "mediasearch/openpath.h"

#include <QMessageBox>
#include <QPointer>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using TKind = TFileOprResult::TKind;

// File and folder names are kept as the bytes the file system gives; this is how they are shown.
QString Decode(const std::string& bytes) {
    return DisplayName(bytes);
}

std::string BaseName(const std::string& fileName) {
    const std::size_t slash = fileName.rfind('/');
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

std::string FolderOf(const std::string& fileName) {
    const std::size_t slash = fileName.rfind('/');
    return slash == std::string::npos ? std::string(".") : fileName.substr(0, slash + 1);
}

TFileOprResult Failure(int error, std::string target = {}) {
    if (error == ENOENT) return {TKind::Missing, error, std::move(target)};
    if (error == EEXIST) return {TKind::Clash, error, std::move(target)};
    return {TKind::Failed, error, std::move(target)};
}

// The file itself is there (a link counts, it can be moved or removed).
bool Exists(const std::string& fileName) {
    struct stat st {};
    return ::lstat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool SameFolder(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Tests look at the copy between its chunks (the copy's thread).
std::function<void()>& ChunkHook() {
    static std::function<void()> hook;
    return hook;
}

bool WriteAllAt(int fd, const char* data, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// Copies the bytes [from, to) of `in` to the same place in `out`: in the kernel where the file
// systems allow it, by reads and writes otherwise. 0 or an errno.
int CopyRange(int in, int out, off_t from, off_t to, bool& kernelCopy, const std::atomic<bool>& cancel,
              std::atomic<std::int64_t>* done) {
    constexpr std::size_t kChunk = 8 << 20; // the cancel flag is read between chunks
    std::vector<char> buffer;
    const auto advance = [&](ssize_t n) {
        from += n;
        if (done) done->fetch_add(n, std::memory_order_relaxed);
        if (ChunkHook()) ChunkHook()();
    };
    while (from < to) {
        if (cancel.load(std::memory_order_relaxed)) return ECANCELED;
        const std::size_t want = static_cast<std::size_t>(std::min<off_t>(to - from, kChunk));
        if (kernelCopy) {
            loff_t inPos = from, outPos = from;
            const ssize_t n = ::copy_file_range(in, &inPos, out, &outPos, want, 0);
            if (n > 0) {
                advance(n);
                continue;
            }
            if (n == 0) return EIO; // the file shrank under the copy
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM)
                return errno;
            kernelCopy = false;
        }
        if (buffer.empty()) buffer.resize(1 << 20);
        const ssize_t n = ::pread(in, buffer.data(), std::min(want, buffer.size()), from);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        if (!WriteAllAt(out, buffer.data(), static_cast<std::size_t>(n), from)) return errno;
        advance(n);
    }
    return 0;
}

// Copies the data of `in` into the empty file `out`, leaving the holes of a sparse file holes.
int CopyData(int in, int out, off_t size, const std::atomic<bool>& cancel, std::atomic<std::int64_t>* done) {
    bool kernelCopy = true;
    off_t pos = 0;
    while (pos < size) {
        off_t data = ::lseek(in, pos, SEEK_DATA);
        off_t hole = size;
        if (data < 0) {
            if (errno == ENXIO) break; // only a hole is left
            data = pos;                // the file system does not tell: copy everything
        } else {
            hole = ::lseek(in, data, SEEK_HOLE);
            if (hole < 0 || hole > size) hole = size;
        }
        if (data >= size) break;
        if (done) done->fetch_add(data - pos, std::memory_order_relaxed); // a hole costs nothing
        if (const int error = CopyRange(in, out, data, hole, kernelCopy, cancel, done)) return error;
        pos = hole;
    }
    return ::ftruncate(out, size) == 0 ? 0 : errno;
}

// A hidden name of the target folder for the copy while it is made: the target's own name
// (cut to leave room) with a random ending. The program may die midway; the target's name then
// holds nothing, so the next copy is not refused over a half file.
int OpenTemporary(const std::string& target, std::string& temporary) {
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    constexpr std::size_t kRoom = 200; // NAME_MAX is 255 bytes; ".~", ".XXXXXX" and a margin
    if (name.size() > kRoom) name.resize(kRoom);
    temporary = folder + ".~" + name + ".XXXXXX";
    return ::mkostemp(temporary.data(), O_CLOEXEC);
}

// Gives the finished copy its name, never over a file that took the name meanwhile.
int RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the no-replace rename: a hard link cannot replace either.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Copies a regular file to a new file of the given name. Pipes, sockets and devices are never
// opened; a file of that name stays as it is; a failed copy leaves nothing behind, and the name
// is only taken by the complete copy.
TFileOprResult CopyExclusive(const std::string& source, const std::string& target,
                             const std::atomic<bool>& cancel, TFileProgress* progress) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return Failure(errno, target);
    if (!S_ISREG(st.st_mode)) return {TKind::NotRegular, 0, target};
    // Opened without waiting, in case something else took the name since.
    const int in = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in < 0) return Failure(errno, target);
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return {TKind::NotRegular, 0, target};
    }
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
    std::atomic<std::int64_t>* done = nullptr;
    if (progress) {
        progress->Done = 0;
        progress->Total = st.st_size;
        done = &progress->Done;
    }
    std::string temporary;
    const int out = OpenTemporary(target, temporary);
    if (out < 0) {
        const int error = errno == ENOENT ? ENOTDIR : errno; // the target folder is gone
        ::close(in);
        return Failure(error, target);
    }
    int error = CopyData(in, out, st.st_size, cancel, done);
    if (error == 0) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
        ::fchmod(out, st.st_mode & 07777); // the mode as it was, whatever the umask
    }
    if (::close(out) != 0 && error == 0) error = errno;
    ::close(in);
    if (error == 0) error = RenameNoReplace(temporary, target);
    if (error == 0) return {TKind::Done, 0, target};
    ::unlink(temporary.c_str());
    if (error == ECANCELED) return {TKind::Cancelled, error, target};
    if (error == EEXIST) return {TKind::Clash, error, target};
    return {TKind::Failed, error, target};
}

// Why the system refused, in words.
QString ReasonText(int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("磁盘空间不足");
    case EACCES:
    case EPERM:
        return QStringLiteral("没有权限");
    case EROFS:
        return QStringLiteral("磁盘是只读的");
    case EBUSY:
    case ETXTBSY:
        return QStringLiteral("文件正在被使用");
    case ENAMETOOLONG:
        return QStringLiteral("文件名太长");
    case EIO:
        return QStringLiteral("读写磁盘出错");
    case ENOTDIR:
    case ENOENT:
        return QStringLiteral("目标文件夹不存在");
    default:
        return QStringLiteral("系统错误 %1").arg(error);
    }
}

} // namespace

namespace fileopr {

void SetChunkHookForTesting(std::function<void()> hook) {
    ChunkHook() = std::move(hook);
}

TFileOprResult DeleteFile(const std::string& fileName) {
    if (!Exists(fileName)) return {TKind::Missing, ENOENT, {}};
    if (::unlink(fileName.c_str()) != 0) return Failure(errno);
    return {};
}

TFileOprResult MoveFile(const std::string& fileName, const std::string& folder,
                        const std::atomic<bool>& cancel, TFileProgress* progress) {
    const std::string target = folder + BaseName(fileName);
    if (!Exists(fileName)) return {TKind::Missing, ENOENT, target};
    if (SameFolder(FolderOf(fileName), folder)) return {TKind::SameFolder, 0, target};
    if (::renameat2(AT_FDCWD, fileName.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the no-replace rename.
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0) return {TKind::Clash, EEXIST, target};
        if (::rename(fileName.c_str(), target.c_str()) == 0) return {};
        return Failure(errno == ENOENT ? EIO : errno, target);
    }
    if (errno != EXDEV) return errno == ENOENT ? Failure(ENOTDIR, target) : Failure(errno, target);
    // Another file system: copy, then remove the original.
    TFileOprResult copied = CopyExclusive(fileName, target, cancel, progress);
    if (!copied.ok()) return copied;
    if (::unlink(fileName.c_str()) != 0) {
        const int error = errno;
        ::unlink(target.c_str());
        return Failure(error, target);
    }
    return {};
}

TFileOprResult CopyFile(const std::string& fileName, const std::string& folder,
                        const std::atomic<bool>& cancel, TFileProgress* progress) {
    const std::string target = folder + BaseName(fileName);
    if (!Exists(fileName)) return {TKind::Missing, ENOENT, target};
    if (SameFolder(FolderOf(fileName), folder)) return {TKind::SameFolder, 0, target};
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) return {TKind::Clash, EEXIST, target};
    return CopyExclusive(fileName, target, cancel, progress);
}

QString FailureText(const TFileOprResult& result, const QString& verb, const std::string& fileName) {
    const QString file = Decode(fileName);
    switch (result.Kind) {
    case TKind::Done:
    case TKind::Cancelled:
        return {};
    case TKind::Missing:
        return QStringLiteral("找不到这个文件，它可能已被删除或移走:\n") + file;
    case TKind::NotRegular:
        return QStringLiteral("这不是一个普通文件，不能") + verb + QStringLiteral(":\n") + file;
    case TKind::Clash:
        return QStringLiteral("目标文件夹里已经有同名的文件，文件没有") + verb + QStringLiteral(":\n") +
               Decode(result.Target);
    case TKind::SameFolder:
        return QStringLiteral("文件已经在这个文件夹里，不能") + verb +
               QStringLiteral("到它自己所在的文件夹:\n") + Decode(FolderOf(fileName));
    case TKind::Failed:
        return QStringLiteral("文件") + verb + QStringLiteral("失败(") + ReasonText(result.Error) +
               QStringLiteral("):\n") + file;
    }
    return {};
}

} // namespace fileopr

// --- TFileOprClass -------------------------------------------------------------------------------

TFileOprClass::TFileOprClass(QObject* parent) : QObject(parent) {
    FProgressTimer.setInterval(kProgressIntervalMs);
    connect(&FProgressTimer, &QTimer::timeout, this, [this] {
        const std::int64_t total = FProgress.Total;
        if (total >= 0) emit Progress(FProgress.Done, total);
    });
}

TFileOprClass::~TFileOprClass() {
    FCancel = true;
    if (FThread.joinable()) FThread.join();
}

void TFileOprClass::Start(std::function<TFileOprResult()> work, QString verb, QString successText,
                          std::string fileName) {
    FCancel = false;
    FProgress.Done = 0;
    FProgress.Total = -1;
    FProgressTimer.start();
    FThread = std::thread([this, work = std::move(work), verb = std::move(verb),
                           successText = std::move(successText), fileName = std::move(fileName)] {
        TFileOprResult result = work();
        // The answer goes to the window's thread; it is dropped when this object is gone.
        QMetaObject::invokeMethod(
            this,
            [this, result = std::move(result), verb, successText, fileName] {
                if (FThread.joinable()) FThread.join();
                FProgressTimer.stop();
                if (result.ok()) {
                    if (!successText.isEmpty())
                        QMessageBox::information(nullptr, kApplicationTitle, successText);
                } else if (result.Kind != TFileOprResult::TKind::Cancelled) {
                    QMessageBox::warning(nullptr, kApplicationTitle,
                                         fileopr::FailureText(result, verb, fileName));
                }
                emit Done(result.ok());
            },
            Qt::QueuedConnection);
    });
}

bool TFileOprClass::DeleteFileAsk(const std::string& fileName) {
    if (!Exists(fileName)) {
        QMessageBox::warning(
            nullptr, kApplicationTitle,
            fileopr::FailureText({TKind::Missing, ENOENT, {}}, QStringLiteral("删除"), fileName));
        return false;
    }
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("删除文件"),
                    QStringLiteral("你确认要删除以下文件:") + QLatin1Char('\n') + Decode(fileName),
                    QMessageBox::Ok | QMessageBox::Cancel);
    if (box.exec() != QMessageBox::Ok) return false;
    Start([fileName] { return fileopr::DeleteFile(fileName); }, QStringLiteral("删除"), {}, fileName);
    return true;
}

bool TFileOprClass::MoveFileTo(const std::string& fileName) {
    const std::string folder = openpath::SelectFolderBytes(QStringLiteral("请指定要移动到目标文件夹"));
    if (folder.empty()) return false;
    Start([this, fileName,
           target = folder] { return fileopr::MoveFile(fileName, target, FCancel, &FProgress); },
          QStringLiteral("移送"), QStringLiteral("文件已经成功移送"), fileName);
    return true;
}

bool TFileOprClass::CopyFileTo(const std::string& fileName) {
    const std::string folder = openpath::SelectFolderBytes(QStringLiteral("请指定要复制到目标文件夹"));
    if (folder.empty()) return false;
    Start([this, fileName,
           target = folder] { return fileopr::CopyFile(fileName, target, FCancel, &FProgress); },
          QStringLiteral("复制"), QStringLiteral("文件已经成功复制"), fileName);
    return true;
}
