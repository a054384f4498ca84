#include "catalogue/http.h"
#include "catalogue/http_textutil.h"

#include "platform/netstate.h"

#include <array>
#include <string_view>

bool IsConnected() { return netstate::ProbeConnection(); }

bool IsPageExt(const std::string& name) {
    static constexpr std::array<std::string_view, 13> kPageExts = {
        ".htm", ".html", ".shtml", ".pl", ".cgi", ".php3", ".php", ".xml", ".asp", ".cfm", ".phtml", ".shtm", ".phtm"};
    // A query after the extension is part of it, so "live.asp?id=1" is no page by its extension.
    const std::string ext = httptext::Lower(httptext::FileExt(name));
    for (const auto e : kPageExts)
        if (ext == e) return true;
    return false;
}
