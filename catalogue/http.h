// Web helpers shared by the player and the media search tool: the connection and page tests,
// address and HTML text helpers, HTTP transfers, and the HTML document class. All texts are
// GBK bytes.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

// The user-agent word sent with every request of the suite.
inline constexpr const char* kUserAgent = "tarbelo";

// ---------------------------------------------------------------------------------------
// Connection and page tests

// Whether the system reports a connection to the Internet.
bool IsConnected();

// Whether the extension of the file name or address (from its last "." to the end, none when
// a "/", "\" or ":" comes after that "."), in lower case, is one of the page extensions. A
// query belongs to the extension: "live.asp?id=1" is no page, "page.asp" is one.
bool IsPageExt(const std::string& name);

// ---------------------------------------------------------------------------------------
// Address and HTML text helpers

std::string HostOf(const std::string& url);
std::string UrlBaseDir(const std::string& url);
// The page base for ResolveHref and ParseAnchor: UrlBaseDir of the address, with "https://"
// kept in front when the address is an https one (so the page's relative links stay https).
std::string UrlLinkBase(const std::string& url);
std::string UrlFolder(const std::string& url);
int LastSlashPos(const std::string& s); // 1-based; 0 when there is none
std::string PageFileName(const std::string& path);
std::string UrlToFileName(const std::string& url);
std::string MakeFolderName(const std::string& s);
std::string StripNameChars(const std::string& s);
// Creates the folders of `path` from left to right; throws std::runtime_error naming the
// folder that cannot be made.
void ForceFolders(const std::string& path);
// An absolute link without its scheme, or empty for a link to ignore. Addresses without scheme
// stand for http: an https link, and every relative link of a page whose base begins with
// "https://" (UrlLinkBase), keeps "https://" in front. "//host/path" names its own host.
std::string ResolveHref(const std::string& link, const std::string& pageBase, const std::string& host);
bool ParseAnchor(const std::string& line, const std::string& pageBase, std::string& result);
std::string HtmlToText(const std::string& fragment, const std::string& linkAddress);
std::string StripElements(const std::string& openTag, const std::string& text);
// Rewrite an HTML file in place so that each occurrence of the tag (or each link) begins a line.
void SplitAtTag(const std::string& fileName, const std::string& tag);
void SplitLinks(const std::string& fileName);

// Character references ("&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&nbsp;", "&#38;",
// "&#x4E2D;") replaced by their characters (GBK bytes); anything else is kept as it stands.
std::string DecodeCharRefs(const std::string& text);

// A page's bytes in GBK: a page whose HTTP header or <meta> declares another character set
// is converted; GB-family and undeclared pages are returned as they are, and so is a page whose
// bytes are not valid in the set it declares but valid GB18030 (GB text under a new template).
// The mirror case: a GB-family or undeclared page whose bytes are not GB18030 text but valid
// UTF-8 is read as UTF-8.
std::string PageToGbk(const std::string& body, const std::string& contentTypeHeader = std::string());

// ---------------------------------------------------------------------------------------
// Transfers. They never raise for network failures; they return their result codes.
// Every request is an HTTP/1.0 GET with the user agent kUserAgent and no-cache headers, follows
// redirects (http and https only) and goes through the environment's proxy (http_proxy ...).
// A response with a status of 400 or above is a failed transfer. Files are written beside the
// target under a hidden temporary name and renamed over it only when complete, so after any
// failure the file that was there stays as it was.

// Transfer results.
inline constexpr int kTransferDone = 0;
inline constexpr int kTransferIncomplete = -1;
inline constexpr int kTransferBroken = -2;

struct TTransferTimeouts {
    int ConnectMs = 60000;
    int SendMs = 60000;
    int ReceiveMs = 60000;
};

// A short text file (a version file): the whole body up to its first zero byte, trimmed;
// empty on any failure, also for an error status or a body over 1 MiB.
std::string FetchText(const std::string& url, const TTransferTimeouts& timeouts = {});

// Stores the body in the file (replacing it); false, with no file made or changed, when the
// request could not be opened or the body did not arrive whole, or is longer than `maxBytes`
// (0: no limit).
bool FetchToFile(const std::string& url, const std::string& fileName, const TTransferTimeouts& timeouts = {},
                 long long maxBytes = 0);

struct TDownloadOptions {
    int TimeoutMs = 60000;                     // connect, send and receive
    int ChunkSize = 1000;                      // bytes per read: the unit of progress and flag checks
    std::function<void(int)> Progress;         // 0..100, called on the transferring thread
    std::atomic<bool>* Cancel = nullptr;       // set by the owner to break off
    std::atomic<bool>* Busy = nullptr;         // set while the transfer runs
    const std::atomic<bool>* Stop = nullptr;   // the calling worker has been told to stop
    std::vector<std::string> DeleteFirst;      // files deleted before the transfer
    bool TestConnection = true;                // also ask IsConnected first
    std::string* ContentType = nullptr;        // gets the response's Content-Type (for PageToGbk)
    long long MaxBytes = 0;                    // a longer body is not completed (0: no limit)
};

// 0 completed, -1 not completed, -2 broken off by an error. Throws std::runtime_error for a
// target folder that cannot be made or a Content-Length that is not a number. Once past the
// stop test, the last progress reported is always 100 and the busy flag is cleared, also when
// it throws.
int DownloadToFile(const std::string& url, const std::string& target, const TDownloadOptions& options);

// ---------------------------------------------------------------------------------------
// The HTML document of the media search tool

struct TMemoryStream {
    std::string Data;
    std::size_t Position = 0;
    void Clear() {
        Data.clear();
        Position = 0;
    }
};

class THTMLDOC {
public:
    THTMLDOC() = default;
    virtual ~THTMLDOC() = default;

    virtual void ClearLinks();

    // 0 when the body was read to its end, -1 otherwise; the stream is emptied first and
    // positioned at 0 on return. Sets Host and BasePath. An error page (status 400 or above)
    // is kept in the stream for the parser but gives -1; a body is held up to 64 MiB (-1 past
    // that); with Stopped the request is sent and no body read.
    int LoadFromURL(const std::string& url, TMemoryStream& stream);
    // Announced length, 0 when none or the request could not be sent, -1 without a
    // connection or request. Reads no body. Sets Host and BasePath. An error status gives 0.
    long long GetRemoteSize(const std::string& url);
    // The body of `url` fetched as LoadFromURL fetches it (proxy, login, FetchTimeoutMs) but
    // handed over instead of held, for the download worker: `started` gets the announced
    // length (-1 when none) once the response is in, `chunk` each piece of the body (at most
    // `chunkSize` bytes) and returns false to stop reading; `cancel` is also read while
    // waiting. 0 when the body was read to its end or stopped after the response came in; -1
    // without a connection, when the request failed, the status was 400 or above (nothing is
    // handed over) or the body broke off. Sets Host and BasePath. The hooks' exceptions reach
    // the caller. With RangeFrom above 0 the rest of the body from that byte on is asked for
    // (a 206 answer hands over that rest, a 200 answer the whole body); Status is the final
    // response's status, 0 when none came in.
    // `delivered` (optional) is called after the chunks of each piece the connection delivered,
    // and returns false to stop reading: the place to write what the chunks gathered.
    int FetchChunks(const std::string& url, int chunkSize, const std::function<void(long long)>& started,
                    const std::function<bool(const char*, std::size_t)>& chunk,
                    const std::atomic<bool>* cancel = nullptr, const std::function<bool()>& delivered = {});
    void ParseLinks(const std::vector<std::string>& lines);
    std::string ExtractTitle(const std::string& text) const;
    void HtmlFileToText(const std::string& fileName) const;
    void HtmlLineToText(std::string& line, bool& inBlock) const;
    void LocalizePageMedia(const std::string& fileName, std::vector<std::string>& found,
                           const std::string& pageURL) const;
    void ReplaceTagLinks(const std::string& openTag, const std::string& attr, std::vector<std::string>& lines,
                         const std::string& pagePath, const std::string& pageURL,
                         std::vector<std::string>& found) const;
    std::string ExtractFileTitle(const std::string& fileName) const;

    std::vector<std::string> LinkTexts;
    std::vector<std::string> LinkURLs;
    int LinkCount = 0;
    std::string Title;
    std::string ProxySite;
    std::string ProxyPort;
    // The proxy's login, sent to the proxy only: without UseProxy no web server gets it.
    std::string ProxyUser;
    std::string ProxyKey;
    bool UseProxy = false;
    std::string Host;
    std::string BasePath;
    // Scheme of the address last fetched or measured ("http://" or "https://"), set with Host
    // and BasePath; ParseLinks gives the page's relative links this scheme.
    std::string Scheme = "http://";
    bool Stopped = false;
    // Set by the owner (from any thread) to break off a page fetch or a size check at once, as
    // when a window closes; unlike Stopped it also ends a fetch that is already reading.
    const std::atomic<bool>* Cancel = nullptr;
    // The Content-Type header of the page LoadFromURL fetched last (empty when it had none), for
    // PageToGbk.
    std::string ContentType;
    // FetchChunks: the byte to resume from (0: the whole body) with the validator the rest must
    // match (sent as If-Range when not empty), and what the final response said: its status,
    // Content-Type (also set here), ETag, Last-Modified and Content-Range (empty when not sent).
    long long RangeFrom = 0;
    std::string IfRange;
    int Status = 0;
    std::string ETag;
    std::string LastModified;
    std::string ContentRange;

    // Time-outs of page fetches and of size checks.
    int FetchTimeoutMs = 60000;
    int SizeTimeoutMs = 10000;
};
