#include "platform/atomicfile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace atomicfile {

namespace {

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

} // namespace

bool WriteFile(const std::string& fileName, std::string_view bytes, std::string* error) {
    const std::string folder = FolderOf(fileName);
    const auto slash = fileName.rfind('/');
    const std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    const std::string prefix = (slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1)) + "." + base +
                               ".tmp" + std::to_string(::getpid()) + "-";

    // A new file gets the usual permissions (the umask applies); a replaced one keeps its own.
    static std::atomic<unsigned> serial{0};
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = prefix + std::to_string(serial.fetch_add(1));
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return Fail(error, "cannot create a temporary file in " + folder, errno);
    struct stat st {};
    const bool keepMode = ::stat(fileName.c_str(), &st) == 0;

    auto abandon = [&](const std::string& what) {
        const int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return Fail(error, what, err);
    };

    if (keepMode && ::fchmod(fd, st.st_mode & 07777) != 0) return abandon("cannot set the permissions of " + tmp);
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon("cannot write " + fileName);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return abandon("cannot flush " + fileName);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return Fail(error, "cannot close " + fileName, err);
    }
    if (::rename(tmp.c_str(), fileName.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return Fail(error, "cannot replace " + fileName, err);
    }
    // Make the rename itself durable.
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

} // namespace atomicfile
