/*
 * Builds the table of outside hosts and addresses. DefaultEndpoints fills in the built-in values.
 * LoadEndpoints starts from those and overwrites a field only when the file's trimmed value passes
 * that key's form check. Endpoints() keeps one copy for the whole process, loaded on the first
 * call under a mutex. The TEndpoints methods build full addresses from the stored hosts and the
 * fixed paths in the header. SetEndpointsForTesting replaces the cached copy and marks it loaded,
 * so the file is not read after that.
 */
#include "platform/endpoints.h"

#include "platform/codec.h"
#include "platform/inifile.h"
#include "platform/progfiles.h"
#include "platform/sysutils.h"

#include <cstdlib>
#include <mutex>

namespace endpoints {
namespace {

// The size check comes first, so the comparison always covers exactly prefix.size() characters; a
// shorter s fails at once.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && sysutils::SameText(s.substr(0, prefix.size()), prefix);
}

bool HasScheme(std::string_view s) {
    return StartsWithNoCase(s, "http://") || StartsWithNoCase(s, "https://");
}

// Nothing that could end a header line, a command argument or an address.
bool PlainText(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) <= 32 || c == 0x7F) return false;
    return true;
}

bool IsHost(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '-' || c == '_' || c == ':' || c == '[' || c == ']';
        if (!ok) return false;
    }
    return true;
}

bool IsServer(std::string_view s) {
    if (StartsWithNoCase(s, "http://"))
        s.remove_prefix(7);
    else if (StartsWithNoCase(s, "https://"))
        s.remove_prefix(8);
    while (!s.empty() && s.back() == '/')
        s.remove_suffix(1);
    return IsHost(s);
}

bool IsAddress(std::string_view s) {
    return HasScheme(s) && PlainText(s) && s.size() > 8;
}

bool IsTemplate(std::string_view s) {
    // Only checks that "{word}" appears somewhere; its position is not checked.
    return IsAddress(s) && s.find("{word}") != std::string_view::npos;
}

// Needs at least one character on each side of '@': "a@b" passes, "@b" and "a@" fail. It also
// refuses ?&<>"' because SupportMailto appends its own "?subject=" query to this value.
bool IsMail(std::string_view s) {
    const std::size_t at = s.find('@');
    return PlainText(s) && at != std::string_view::npos && at > 0 && at + 1 < s.size() &&
           s.find_first_of("?&<>\"'") == std::string_view::npos;
}

bool IsDigits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// A value in the file as GBK: UTF-8 text is converted, anything else is taken as GBK already.
std::string AsGbk(std::string_view v) {
    return codec::IsValidUtf8(v) ? codec::Utf8ToGbk(v) : std::string(v);
}

// A key that is absent reads as "" and keeps the default, as does a value that fails `valid`; only
// a non-empty valid value replaces `field`.
void Take(const TIniFile& ini, std::string_view section, std::string_view key,
          bool (*valid)(std::string_view), std::string& field) {
    const std::string v = sysutils::Trim(ini.ReadString(section, key, ""));
    if (!v.empty() && valid(v)) field = v;
}

// Keeps the unreserved characters and turns every other byte into uppercase %XX, including each
// byte of a multi-byte UTF-8 character. A space becomes "%20" and '@' becomes "%40".
std::string PercentEncode(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// A function-local static is built on first use, so its construction does not depend on static
// initialisation order. Endpoints and SetEndpointsForTesting share this mutex.
std::mutex& Lock() {
    static std::mutex m;
    return m;
}

} // namespace

std::string TEndpoints::UpdateUrl(std::string_view path) const {
    std::string base = UpdateServer;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    if (!HasScheme(base)) base.insert(0, "http://");
    return base + std::string(path);
}

std::string TEndpoints::FeedbackUrl() const {
    return FeedbackPage.empty() ? UpdateUrl(kFeedbackPath) : FeedbackPage;
}

std::string TEndpoints::WeatherUrl() const {
    // Always plain http; WeatherHost passed IsHost, so it carries no scheme of its own.
    return "http://" + WeatherHost + std::string(kWeatherPath);
}

std::string TEndpoints::NewsSource(TNews which) const {
    const auto i = static_cast<std::size_t>(which);
    // A value outside the enumerators gives an empty string instead of indexing past the arrays.
    if (i >= kNewsCount) return {};
    return NewsHosts[i] + std::string(kNewsPaths[i]);
}

std::string TEndpoints::SupportMailto(std::string_view subjectUtf8) const {
    std::string url = "mailto:" + SupportMail;
    // With no subject the result is just "mailto:" plus the address.
    if (!subjectUtf8.empty()) url += "?subject=" + PercentEncode(subjectUtf8);
    return url;
}

TEndpoints DefaultEndpoints() {
    // Placeholders under the reserved ".example" names: a build for release sets the real
    // addresses in endpoints.ini.
    TEndpoints e;
    e.UpdateServer = "update.kelvane.example";
    e.HomePage = "http://www.kelvane.example/";
    e.SupportMail = "support@kelvane.example";
    e.ContactMail = "info@kelvane.example";
    e.ContactNumber = "12345678";
    // Stored as GBK, the same encoding LoadEndpoints gives a Name read from the file.
    e.MakerName = codec::Utf8ToGbk("Kelvane软件工作室");
    e.EngineDownloadPage = "http://www.kelvane.example/engines.htm";
    e.WeatherHost = "weather.forecast-service.example";
    e.NewsHosts = {
        "news.portal-one.example", "business.portal-two.example",   "daily.city-paper.example",
        "news.region.example",     "ent.city-paper.example",        "tech.city-paper.example",
        "auto.portal-two.example", "military.portal-three.example",
    };
    e.MusicSearchHost = "music.search-portal.example";
    e.FilmSiteHost = "www.film-site.example";
    e.WebSearchHost = "www.web-search.example";
    e.WebSearchDomain = "web-search.example";
    e.SoftSearchHost = "search.soft-site.example";
    e.SoftSiteHost = "www.soft-site.example";
    e.MediaSearchHost = "mp3.web-search.example";
    return e;
}

TEndpoints LoadEndpoints(const std::string& iniFile) {
    // Fields whose default is empty (FeedbackPage and the search templates) stay empty unless the
    // file sets them.
    TEndpoints e = DefaultEndpoints();
    const TIniFile ini(iniFile);
    Take(ini, "update", "Server", IsServer, e.UpdateServer);
    Take(ini, "maker", "HomePage", IsAddress, e.HomePage);
    Take(ini, "maker", "FeedbackPage", IsAddress, e.FeedbackPage);
    Take(ini, "maker", "SupportMail", IsMail, e.SupportMail);
    Take(ini, "maker", "ContactMail", IsMail, e.ContactMail);
    Take(ini, "maker", "ContactNumber", IsDigits, e.ContactNumber);
    // Name gets no form check; it is only trimmed and converted to GBK.
    if (const std::string name = sysutils::Trim(ini.ReadString("maker", "Name", "")); !name.empty())
        e.MakerName = AsGbk(name);
    Take(ini, "maker", "EngineDownload", IsAddress, e.EngineDownloadPage);
    Take(ini, "weather", "Host", IsHost, e.WeatherHost);
    // kNewsKeys and NewsHosts share the same index order, so key i overrides host i.
    for (std::size_t i = 0; i < kNewsCount; ++i)
        Take(ini, "news", kNewsKeys[i], IsHost, e.NewsHosts[i]);
    Take(ini, "search", "MusicSearchHost", IsHost, e.MusicSearchHost);
    Take(ini, "search", "FilmSiteHost", IsHost, e.FilmSiteHost);
    Take(ini, "search", "WebSearchHost", IsHost, e.WebSearchHost);
    Take(ini, "search", "WebSearchDomain", IsHost, e.WebSearchDomain);
    Take(ini, "search", "SoftSearchHost", IsHost, e.SoftSearchHost);
    Take(ini, "search", "SoftSiteHost", IsHost, e.SoftSiteHost);
    Take(ini, "search", "MediaSearchHost", IsHost, e.MediaSearchHost);
    Take(ini, "search", "MusicSearchUrl", IsTemplate, e.MusicSearchUrl);
    Take(ini, "search", "FilmSearchUrl", IsTemplate, e.FilmSearchUrl);
    Take(ini, "search", "FlashSearchUrl", IsTemplate, e.FlashSearchUrl);
    Take(ini, "search", "WebSearchUrl", IsTemplate, e.WebSearchUrl);
    Take(ini, "search", "SoftSearchUrl", IsTemplate, e.SoftSearchUrl);
    Take(ini, "search", "LyricsUrl", IsTemplate, e.LyricsUrl);
    return e;
}

std::string EndpointsFile() {
    // A variable that is set but empty counts as unset.
    if (const char* env = std::getenv("QOLBY_ENDPOINTS"); env != nullptr && env[0] != '\0') return env;
    return progfiles::Files().Read("endpoints.ini");
}

namespace {
TEndpoints& Current() {
    static TEndpoints current;
    return current;
}
bool& Loaded() {
    static bool loaded = false;
    return loaded;
}
} // namespace

const TEndpoints& Endpoints() {
    // The lock is held across the load, so threads calling at once for the first time load the
    // file only once. The returned reference is to the same static each time, and
    // SetEndpointsForTesting rewrites it in place.
    std::lock_guard lock(Lock());
    if (!Loaded()) {
        Current() = LoadEndpoints(EndpointsFile());
        Loaded() = true;
    }
    return Current();
}

void SetEndpointsForTesting(const TEndpoints& endpoints) {
    std::lock_guard lock(Lock());
    Current() = endpoints;
    // Marking it loaded stops a later Endpoints() from replacing these values with the file.
    Loaded() = true;
}

} // namespace endpoints
