#include "catalogue/http.h"

#include "platform/netstate.h"
#include "platform/sysutils.h"

#include <array>
#include <string_view>

bool IsConnected() { return netstate::ProbeConnection(); }

bool IsPageExt(const std::string& name) {
    static constexpr std::array<std::string_view, 13> kPageExts = {
        ".htm", ".html", ".shtml", ".pl", ".cgi", ".php3", ".php", ".xml", ".asp", ".cfm", ".phtml", ".shtm", ".phtm"};
    std::string_view s(name);
    s = s.substr(0, s.find_first_of("?#"));
    const auto delim = s.find_last_of("/\\:");
    const auto dot = s.rfind('.');
    if (dot == std::string_view::npos || (delim != std::string_view::npos && dot < delim)) return false;
    const std::string ext = sysutils::LowerCase(s.substr(dot));
    for (const auto e : kPageExts)
        if (ext == e) return true;
    return false;
}
