// Every outside host and address the suite talks to, in one place. Other modules take hosts only
// from here; the paths and query keys on those hosts are fixed by the modules that use them.
//
// The defaults are built in. A file "endpoints.ini" in the program folder overrides any of them
// (the environment variable QOLBY_ENDPOINTS names another file instead; tests use it to send every
// request to 127.0.0.1). The file is UTF-8 text (GBK is accepted too); a value that is empty or
// not of the right form keeps the default. Keys:
//
//   [update]    Server          host of the maker's web server, optionally with port, or a base
//                               address "http://host[:port]" / "https://host[:port]"; the update
//                               files, the feedback page and the site news file live there
//   [maker]     HomePage        address of the maker's home page ("http://..." or "https://...")
//               FeedbackPage    address of the feedback page (default: "/advice.htm" on Server)
//               SupportMail     address the "write to us" mail goes to
//               ContactMail     e-mail address shown on the start page
//               ContactNumber   instant-messaging contact number shown on the start page (digits)
//               Name            the maker's line of the About box
//               EngineDownload  page offered when a playback engine cannot be created
//   [weather]   Host            host of the weather service (path "/forecast/cf.php")
//   [news]      General, Business, Sports, Lottery, Entertainment, Technology, Auto, Military
//                               hosts of the eight news sources of the news menu; each source
//                               adds its fixed path (NewsSource)
//   [search]    MusicSearchHost, FilmSiteHost, WebSearchHost, WebSearchDomain, SoftSearchHost,
//               SoftSiteHost, MediaSearchHost
//                               hosts of the search services of the media search tool
//               MusicSearchUrl, FilmSearchUrl, FlashSearchUrl, WebSearchUrl, SoftSearchUrl,
//               LyricsUrl
//                               optional: the whole address of a kind's first result page (and
//                               of the lyrics page), "http(s)://..." with "{word}" where the
//                               search word goes; empty: the fixed path on the kind's host
//
// Hosts may carry a port ("127.0.0.1:8080"). Text values are held as GBK bytes.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace endpoints {

// Fixed paths on the maker's web server.
inline constexpr std::string_view kChannelVersionPath = "/database/ver_chan.txt";
inline constexpr std::string_view kChannelArchivePath = "/database/channel.zip";
inline constexpr std::string_view kProgramVersionPath = "/upgrade/ver_tv.txt";
inline constexpr std::string_view kInstallerPath = "/upgrade/qolbyup.exe";
inline constexpr std::string_view kSiteNewsPath = "/database/tvMessage.txt";
inline constexpr std::string_view kFeedbackPath = "/advice.htm";
// Path of the forecast page on the weather service.
inline constexpr std::string_view kWeatherPath = "/forecast/cf.php";

// The news sources of the news menu, in menu order from "综合新闻" down.
enum class TNews : std::size_t {
    General,
    Business,
    Sports,
    Lottery,
    Entertainment,
    Technology,
    Auto,
    Military
};
inline constexpr std::size_t kNewsCount = 8;
// The fixed path after each source's host (empty: the host's front page).
inline constexpr std::array<std::string_view, kNewsCount> kNewsPaths = {
    "", "/", "/sports/", "/sports/lottery/", "", "", "", "/"};
// Key names of the news sources in the [news] section, same order.
inline constexpr std::array<std::string_view, kNewsCount> kNewsKeys = {
    "General", "Business", "Sports", "Lottery", "Entertainment", "Technology", "Auto", "Military"};

struct TEndpoints {
    // Maker's web server: "host[:port]" or "http(s)://host[:port]".
    std::string UpdateServer;
    std::string HomePage;
    std::string FeedbackPage; // empty: kFeedbackPath on UpdateServer
    std::string SupportMail;
    std::string ContactMail;
    std::string ContactNumber;
    std::string MakerName; // GBK
    std::string EngineDownloadPage;
    std::string WeatherHost;
    std::array<std::string, kNewsCount> NewsHosts;
    std::string MusicSearchHost;
    std::string FilmSiteHost;
    std::string WebSearchHost;
    std::string WebSearchDomain;
    std::string SoftSearchHost;
    std::string SoftSiteHost;
    std::string MediaSearchHost;
    // Address templates with "{word}" (empty: the host and its fixed path).
    std::string MusicSearchUrl;
    std::string FilmSearchUrl;
    std::string FlashSearchUrl;
    std::string WebSearchUrl;
    std::string SoftSearchUrl;
    std::string LyricsUrl;

    // "http://" + server + path, or the server's own scheme when it names one.
    std::string UpdateUrl(std::string_view path) const;
    std::string FeedbackUrl() const;
    std::string WeatherUrl() const;
    // The stored form of a news source: host and fixed path, without scheme.
    std::string NewsSource(TNews which) const;
    // "mailto:" address of the support mail with the given subject (percent-encoded as UTF-8
    // when `subject` is UTF-8; the caller converts GBK text first).
    std::string SupportMailto(std::string_view subjectUtf8) const;

    bool operator==(const TEndpoints&) const = default;
};

// The built-in defaults.
TEndpoints DefaultEndpoints();

// The defaults overridden by the given file (a missing file changes nothing).
TEndpoints LoadEndpoints(const std::string& iniFile);

// The file the suite reads: $QOLBY_ENDPOINTS when set, else "endpoints.ini" of the program folder
// (the user's own copy first when the suite is installed read-only; see progfiles).
std::string EndpointsFile();

// The suite's endpoints, loaded from EndpointsFile() on first use. The reference stays valid for
// the whole run.
const TEndpoints& Endpoints();

// Replaces what Endpoints() gives (tests; call before any worker that reads them is started).
void SetEndpointsForTesting(const TEndpoints& endpoints);

} // namespace endpoints
