#include "platform/progfiles.h"

#include "platform/atomicfile.h"
#include "platform/progdir.h"

#include <cerrno>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace progfiles {
namespace {

std::string WithSlash(std::string s) {
    if (!s.empty() && s.back() != '/') s += '/';
    return s;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

// The entry of `folder` spelled like `name` in any case: the exact spelling when present, else
// the first such entry in byte order; empty when there is none.
std::string FindEntry(const std::string& folder, const std::string& name) {
    if (Exists(folder + name)) return name;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return {};
    std::string best;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view candidate(entry->d_name);
        if (SameIgnoringCase(candidate, name) && (best.empty() || candidate < best)) best = candidate;
    }
    ::closedir(dir);
    return best;
}

// The levels of a relative name; empty levels and "." are dropped.
std::vector<std::string> Levels(std::string_view name) {
    std::vector<std::string> levels;
    std::size_t pos = 0;
    while (pos <= name.size()) {
        std::size_t next = name.find('/', pos);
        if (next == std::string_view::npos) next = name.size();
        const std::string_view level = name.substr(pos, next - pos);
        if (!level.empty() && level != ".") levels.emplace_back(level);
        pos = next + 1;
    }
    return levels;
}

// True when `shipped` is a file changed later than the user's file `own`: a newer installation
// brought it (a package upgrade), and the user's older copy of it is out of date.
bool ShippedIsNewer(const std::string& own, const std::string& shipped) {
    struct stat mine {}, theirs {};
    if (::stat(own.c_str(), &mine) != 0 || ::stat(shipped.c_str(), &theirs) != 0) return false;
    if (!S_ISREG(mine.st_mode) || !S_ISREG(theirs.st_mode)) return false;
    if (theirs.st_mtim.tv_sec != mine.st_mtim.tv_sec) return theirs.st_mtim.tv_sec > mine.st_mtim.tv_sec;
    return theirs.st_mtim.tv_nsec > mine.st_mtim.tv_nsec;
}

bool CopyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return false;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    return atomicfile::WriteFile(to, bytes);
}

} // namespace

std::string ResolveCase(const std::string& base, std::string_view name) {
    std::string path = base;
    bool found = true;
    for (const std::string& level : Levels(name)) {
        if (!path.empty() && path.back() != '/') path += '/';
        // Below a missing level nothing can be found: the rest keeps the asked spelling.
        const std::string entry = found ? FindEntry(path, level) : std::string();
        found = !entry.empty();
        path += found ? entry : level;
    }
    return path;
}

TProgramFiles::TProgramFiles(std::string programFolder, std::string userFolder, TWritable writable)
    : FProgramFolder(WithSlash(programFolder.empty() ? std::string("./") : std::move(programFolder))),
      FUserFolder(WithSlash(userFolder.empty() ? progdir::DataFolder() : std::move(userFolder))) {
    // A package's program folder is never written, whoever runs the program (root can write it).
    FPackage = Exists(FProgramFolder + std::string(kPackageMarker));
    if (FPackage)
        FWritable = false;
    else if (writable == TWritable::Probe)
        FWritable = ::access(FProgramFolder.c_str(), W_OK) == 0;
    else
        FWritable = writable == TWritable::Yes;
    // Without a home folder there is nowhere else to write: writes go to the program folder and
    // fail there as they would have.
    if (FUserFolder.empty()) FUserFolder = FProgramFolder;
}

std::string TProgramFiles::Read(std::string_view name) const {
    if (FWritable) return ResolveCase(FProgramFolder, name);
    std::string own = ResolveCase(FUserFolder, name);
    std::string shipped = ResolveCase(FProgramFolder, name);
    if (Exists(own) && !ShippedIsNewer(own, shipped)) return own;
    if (Exists(shipped)) return shipped;
    return own;
}

std::string TProgramFiles::Write(std::string_view name) const {
    const std::string& base = FWritable ? FProgramFolder : FUserFolder;
    if (!FWritable && !progdir::MakePrivateFolder(base)) return ResolveCase(base, name);
    std::string path = ResolveCase(base, name);
    // The folders between the base and the file itself.
    for (std::size_t slash = path.find('/', base.size()); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (::mkdir(folder.c_str(), FWritable ? 0777 : 0700) != 0 && errno != EEXIST) break;
    }
    return path;
}

std::string TProgramFiles::Modify(std::string_view name) const {
    std::string path = Write(name);
    if (FWritable) return path;
    const std::string shipped = ResolveCase(FProgramFolder, name);
    if (Exists(path) && !ShippedIsNewer(path, shipped)) return path;
    if (IsFile(shipped)) CopyFile(shipped, path);
    return path;
}

std::string TProgramFiles::WriteFolder(std::string_view name) const {
    const std::string path = Write(name);
    if (::mkdir(path.c_str(), FWritable ? 0777 : 0700) != 0 && errno != EEXIST) return {};
    return IsFolder(path) ? WithSlash(path) : std::string();
}

const TProgramFiles& Files() {
    static const TProgramFiles files(progdir::ProgramFolder());
    return files;
}

} // namespace progfiles
