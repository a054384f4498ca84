/*
 * Formats a program's version record as dotted text, and strips characters from a string so it can
 * serve as a file name.
 */
#include "catalogue/winfile.h"

#include "platform/sysutils.h"
#include "platform/versioninfo.h"

#include <string_view>

std::string GetFileVersionText(const std::string& programFileName) {
    const auto v = versioninfo::ReadFileVersion(programFileName).value_or(versioninfo::TVersion{0, 0, 0, 0});
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

std::string CleanFileName(const std::string& s) {
    static constexpr std::string_view kDeleted = "=-\\/:*?\"<>|%_";
    const std::string_view t = sysutils::TrimView(s);
    std::string out;
    out.reserve(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        // A lead byte in the last position has no trail byte, so it falls through to the filter
        // below.
        if (sysutils::IsGbkLead(static_cast<unsigned char>(c)) && i + 1 < t.size()) {
            // A double-byte character: its trail byte may be "\\", "|" or "_".
            out.append(t.substr(i, 2));
            // Skips the trail byte so it is never tested against the deleted set.
            ++i;
        } else if (kDeleted.find(c) == std::string_view::npos) {
            out.push_back(c);
        }
    }
    return out;
}
