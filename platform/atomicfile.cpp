#include "platform/atomicfile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace atomicfile {

namespace {

// Bytes of the target's name that go into a temporary name, so that the temporary name stays
// within the file system's limit of 255 bytes.
constexpr std::size_t kNameBytes = 200;

bool Fail(std::string* error, const std::string& what, int err) {
    if (error) *error = what + ": " + std::strerror(err);
    return false;
}

std::string FolderOf(const std::string& fileName) {
    const auto slash = fileName.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return fileName.substr(0, slash);
}

// The folder part with its "/" (empty for a bare name) and the temporary-name prefix
// ".<name>.tmp" of a target.
struct TTempPrefix {
    std::string Dir;
    std::string Prefix;
};

TTempPrefix TempPrefixOf(const std::string& target) {
    const auto slash = target.rfind('/');
    TTempPrefix p;
    p.Dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    p.Prefix.append(1, '.').append(base, 0, kNameBytes).append(".tmp");
    return p;
}

// The writer's process id of a temporary name "<prefix><pid>-<serial>", or 0 when the name
// is not one of them.
pid_t WriterOf(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return 0;
    name.remove_prefix(prefix.size());
    const auto dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size() || dash > 9) return 0;
    long long pid = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (i == dash) continue;
        if (name[i] < '0' || name[i] > '9') return 0;
        if (i < dash) pid = pid * 10 + (name[i] - '0');
    }
    return pid > 0 ? static_cast<pid_t>(pid) : 0;
}

bool ProcessRuns(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

} // namespace

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteAllAt(int fd, const void* data, std::size_t size, std::uint64_t offset) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

int RemoveDeadTemporaries(const std::string& target) {
    const TTempPrefix t = TempPrefixOf(target);
    DIR* dir = ::opendir(t.Dir.empty() ? "." : t.Dir.c_str());
    if (!dir) return 0;
    int removed = 0;
    while (const dirent* e = ::readdir(dir)) {
        const pid_t pid = WriterOf(e->d_name, t.Prefix);
        // Files of this process belong to writers on other threads, which remove their own.
        if (pid == 0 || pid == ::getpid() || ProcessRuns(pid)) continue;
        const std::string path = t.Dir + e->d_name;
        // Its writer's lock is the last word: a writer in another process namespace, or one
        // whose process id was taken again, still holds it.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::unlink(path.c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

TReplacement::~TReplacement() {
    if (FFd >= 0) ::close(FFd);
    if (!FTemp.empty()) ::unlink(FTemp.c_str());
}

bool TReplacement::Abandon(const std::string& what, int err, std::string* error) {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
    if (!FTemp.empty()) ::unlink(FTemp.c_str());
    FTemp.clear();
    return Fail(error, what, err);
}

bool TReplacement::Create(const std::string& target, std::string* error) {
    if (FFd >= 0 || !FTemp.empty()) Abandon("replaced", 0, nullptr);
    FTarget = target;
    RemoveDeadTemporaries(target);
    const TTempPrefix t = TempPrefixOf(target);
    const std::string prefix = t.Dir + t.Prefix + std::to_string(::getpid()) + "-";

    static std::atomic<unsigned> serial{0};
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = prefix + std::to_string(serial.fetch_add(1));
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return Fail(error, "cannot create a temporary file in " + FolderOf(target), errno);
    FFd = fd;
    FTemp = tmp;
    // Held until the file is renamed or removed: it tells a running writer from a dead one.
    if (::flock(FFd, LOCK_EX) != 0) return Abandon("cannot lock " + FTemp, errno, error);
    // A new file gets the usual permissions (the umask applies); a replaced one keeps its own.
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && ::fchmod(FFd, st.st_mode & 07777) != 0)
        return Abandon("cannot set the permissions of " + FTemp, errno, error);
    return true;
}

bool TReplacement::Append(std::string_view bytes, std::string* error) {
    if (FFd < 0) return Fail(error, "cannot write " + FTarget, EBADF);
    if (!WriteAll(FFd, bytes.data(), bytes.size())) return Abandon("cannot write " + FTarget, errno, error);
    return true;
}

bool TReplacement::Commit(std::string* error) {
    if (FFd < 0) return Fail(error, "cannot write " + FTarget, EBADF);
    if (::fsync(FFd) != 0) return Abandon("cannot flush " + FTarget, errno, error);
    // Renamed while still open and locked, so that no cleaner takes it for a dead writer's.
    if (::rename(FTemp.c_str(), FTarget.c_str()) != 0) return Abandon("cannot replace " + FTarget, errno, error);
    FTemp.clear();
    ::close(FFd); // the bytes are on disk already
    FFd = -1;
    // Make the rename itself durable.
    const int dfd = ::open(FolderOf(FTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool WriteFile(const std::string& fileName, std::string_view bytes, std::string* error) {
    TReplacement r;
    return r.Create(fileName, error) && r.Append(bytes, error) && r.Commit(error);
}

} // namespace atomicfile
