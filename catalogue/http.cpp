#include "catalogue/http.h"

#include "platform/netstate.h"
#include "platform/sysutils.h"

#include <array>
#include <string_view>

bool IsConnected() { return netstate::ProbeConnection(); }

bool IsPageExt(const std::string& name) {
    static constexpr std::array<std::string_view, 13> kPageExts = {
        ".htm", ".html", ".shtml", ".pl", ".cgi", ".php3", ".php", ".xml", ".asp", ".cfm", ".phtml", ".shtm", ".phtm"};
    // The extension runs from the last "." to the end, unless a "\" or ":" comes later; a
    // query after it is part of it, so "live.asp?id=1" is no page by its extension.
    const auto at = name.find_last_of(".\\:");
    if (at == std::string::npos || name[at] != '.') return false;
    const std::string ext = sysutils::LowerCase(std::string_view(name).substr(at));
    for (const auto e : kPageExts)
        if (ext == e) return true;
    return false;
}
