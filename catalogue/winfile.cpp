#include "catalogue/winfile.h"

#include "platform/sysutils.h"
#include "platform/versioninfo.h"

#include <cstring>

std::string GetFileVersionText(const std::string& programFileName) {
    const auto v = versioninfo::ReadFileVersion(programFileName).value_or(versioninfo::TVersion{0, 0, 0, 0});
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

std::string CleanFileName(const std::string& s) {
    static constexpr char kDeleted[] = "=-\\/:*?\"<>|%_";
    std::string out;
    for (const char c : sysutils::TrimView(s))
        if (std::strchr(kDeleted, c) == nullptr || c == '\0') out.push_back(c);
    return out;
}
