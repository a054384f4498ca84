#include "platform/progdir.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace progdir {
namespace {

std::string WithSlash(std::string s) {
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}

std::string EnvPath(const char* name) {
    const char* v = std::getenv(name);
    // Relative paths in these variables are invalid and ignored.
    if (v == nullptr || v[0] != '/') return {};
    return v;
}

std::string HomeFolder() {
    std::string home = EnvPath("HOME");
    if (!home.empty()) return home;
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* res = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir)
        return res->pw_dir;
    return {};
}

// Makes `path` a folder that only this user can enter: creates it with mode 0700, refuses a
// symbolic link (unless `followLink`), anything but a folder and a folder of another user, and
// narrows a wider mode.
bool EnsurePrivateFolder(const std::string& path, bool followLink = false) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | (followLink ? 0 : O_NOFOLLOW) | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
    if (ok && (st.st_mode & 07777) != 0700) ok = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return ok;
}

// Creates every missing folder of `path` (ordinary mode for the ancestors, `mode` for the last).
bool MakeFolders(const std::string& path, mode_t mode) {
    std::string part;
    std::size_t pos = 0;
    while (pos < path.size()) {
        std::size_t next = path.find('/', pos + 1);
        if (next == std::string::npos) next = path.size();
        part = path.substr(0, next);
        pos = next;
        if (part.empty() || part == "/") continue;
        const bool last = next >= path.size() || path.find_first_not_of('/', next) == std::string::npos;
        if (::mkdir(part.c_str(), last ? mode : 0755) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

const std::string& ProgramFolder() {
    static const std::string folder = [] {
        std::vector<char> buf(PATH_MAX + 1);
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
        if (n <= 0) return std::string("./");
        std::string exe(buf.data(), static_cast<std::size_t>(n));
        const std::size_t slash = exe.rfind('/');
        if (slash == std::string::npos) return std::string("./");
        return exe.substr(0, slash + 1);
    }();
    return folder;
}

std::string RuntimeFolder() {
    // The session's runtime folder when there is one, else a folder of our own in the system's
    // temporary folder, else one in the home folder (when someone else took the temporary one).
    if (const std::string xdg = EnvPath("XDG_RUNTIME_DIR"); !xdg.empty()) {
        const std::string folder = WithSlash(xdg) + "qolby";
        if (EnsurePrivateFolder(folder)) return folder + "/";
    }
    std::string tmp = EnvPath("TMPDIR");
    if (tmp.empty()) tmp = "/tmp";
    if (const std::string folder = WithSlash(tmp) + "qolby-" + std::to_string(::getuid());
        EnsurePrivateFolder(folder))
        return folder + "/";
    if (const std::string home = HomeFolder(); !home.empty()) {
        const std::string cache = WithSlash(home) + ".cache";
        if (MakeFolders(cache, 0700) && EnsurePrivateFolder(cache + "/qolby-run"))
            return cache + "/qolby-run/";
    }
    return {};
}

std::string ScratchFolder() {
    const std::string runtime = RuntimeFolder();
    if (runtime.empty()) return {};
    const std::string scratch = runtime + "tmp";
    return EnsurePrivateFolder(scratch) ? scratch + "/" : std::string();
}

std::string ConfigFolder() {
    std::string base = EnvPath("XDG_CONFIG_HOME");
    if (base.empty()) {
        const std::string home = HomeFolder();
        if (home.empty()) return {};
        base = WithSlash(home) + ".config";
    }
    const std::string folder = WithSlash(base) + "qolby";
    MakeFolders(folder, 0700);
    return folder + "/";
}

std::string DataFolder() {
    std::string base = EnvPath("XDG_DATA_HOME");
    if (base.empty()) {
        const std::string home = HomeFolder();
        if (home.empty()) return {};
        base = WithSlash(home) + ".local/share";
    }
    return WithSlash(base) + "qolby/";
}

bool MakePrivateFolder(const std::string& path) {
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.empty()) return false;
    if (const std::size_t slash = folder.rfind('/'); slash != std::string::npos && slash > 0)
        if (!MakeFolders(folder.substr(0, slash), 0700)) return false;
    return EnsurePrivateFolder(folder, true);
}

} // namespace progdir
