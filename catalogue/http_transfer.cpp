// HTTP transfers on libcurl: FetchText, FetchToFile, DownloadToFile and the fetches of THTMLDOC.
// Each is one easy handle, driven through a multi handle of its own so that the receive
// watchdog and the caller's flags are read every few milliseconds even while nothing arrives.
//
// Every request is an HTTP/1.0 GET with the user agent "tarbelo", "Pragma: no-cache" and
// "Cache-Control: no-cache" (nothing is ever kept in a cache here), no Accept header, redirects
// followed (http and https only, at most kMaxRedirects), and the proxy of the environment
// (http_proxy, https_proxy, all_proxy, no_proxy) unless a document names its own.
//
// Time-outs: the connect time-out is libcurl's; the receive time-out is a watchdog that breaks
// the transfer off when no byte has arrived for that long after the request went out (a total
// time-out would cut a long but healthy download). The request is a few hundred bytes that the
// socket takes at once, so there is no separate send time-out.
//
// Addresses: "http://" and "https://" are recognised in any letter case and kept; an address
// without a scheme is fetched over http. Bytes that may not stand in an address (blanks,
// control characters, GBK bytes) are percent-encoded before libcurl sees them.
//
// Responses with a status of 400 or above are failed transfers. Files are written to a hidden
// temporary file beside the target and renamed over it only when the transfer completed, so a
// target is never half-written and an old one stays as it was after any failure.
//
// Nothing here logs; in particular a proxy password never leaves the request.

#include "catalogue/http.h"
#include "catalogue/http_textutil.h"

#include "platform/atomicfile.h"
#include "platform/sysutils.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kMaxRedirects = 10;
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;   // all response headers of one fetch
constexpr std::size_t kMaxContentLengthText = 32;     // longer values are not numbers
constexpr std::size_t kFetchTextCap = 1024 * 1024;    // version files are a few bytes
constexpr std::size_t kLoadCap = 64u * 1024 * 1024;   // a web page held in memory
constexpr long kFileBufferSize = 256 * 1024;          // libcurl's receive buffer for files
constexpr std::size_t kWriteBufferSize = 1024 * 1024; // file writes are gathered to this size
constexpr int kPollMs = 50;                           // how often flags are read while waiting

void EnsureCurl() {
    static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)init;
}

using httptext::StartsWithCI;
using sysutils::TrimView;

// An address cut into its scheme ("http://" or "https://", in lower case) and the rest. Another
// scheme is kept as written, so that libcurl refuses it.
struct TAddress {
    std::string Scheme;
    std::string Rest;
};

TAddress SplitAddress(const std::string& url) {
    const std::string_view s = TrimView(url);
    for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")})
        if (StartsWithCI(s, scheme)) return {std::string(scheme), std::string(s.substr(scheme.size()))};
    const auto sep = s.find("://");
    if (sep != std::string_view::npos && s.find('/') > sep)
        return {std::string(s.substr(0, sep + 3)), std::string(s.substr(sep + 3))};
    return {"http://", std::string(s)};
}

std::string CurlAddress(const TAddress& a) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = a.Scheme;
    out.reserve(a.Scheme.size() + a.Rest.size());
    for (const char c : a.Rest) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7F) {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// A Content-Length value as a number; nothing when it is not one.
std::optional<long long> ParseLength(std::string_view text) {
    text = TrimView(text);
    if (text.empty() || text.size() > 18) return std::nullopt; // 18 digits always fit
    long long v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// What one request asks of libcurl.
struct TRequest {
    std::string Url;
    long ConnectMs = 60000;
    long ReceiveMs = 60000;
    long BufferSize = 0;   // 0: libcurl's default
    std::string Proxy;     // empty: the environment's proxy settings
    std::string ProxyUser; // given to the proxy when one is named
    std::string ProxyKey;
    std::string Range;   // non-empty: asked for as "Range: bytes=<Range>"
    std::string IfRange; // non-empty (with Range): sent as "If-Range: <IfRange>"
};

// One GET. The owner supplies three hooks, all optional:
//  - Headers: the final response's headers are in (redirects are followed before it); false
//    stops before the body is read.
//  - Body: a piece of the body as libcurl delivers it; false stops reading.
//  - Interrupted: polled while data flows and while waiting; true breaks the transfer off.
class TExchange {
public:
    enum class TOutcome {
        Done,       // the body was read to its end
        NoRequest,  // the address cannot be requested at all
        SendFailed, // no final response arrived (connect, time-out, refused, bad reply)
        ReadFailed, // the body broke off
        Stopped,    // a hook stopped it
    };

    std::function<bool()> Headers;
    std::function<bool(const char*, std::size_t)> Body;
    std::function<bool()> Interrupted;

    // Headers of the final response.
    int Status = 0;
    bool HasLength = false;
    std::string LengthText; // the Content-Length value, trimmed (cut at 33 characters)
    std::string ContentType; // the Content-Type value, trimmed
    std::string ETag, LastModified, ContentRange; // trimmed values, empty when not sent
    // libcurl refused the response for a Content-Length that is not a number.
    bool LengthRefused = false;
    bool Final = false;

    explicit TExchange(TRequest request) : FRequest(std::move(request)) {
        FRequest.ConnectMs = std::max(1L, FRequest.ConnectMs);
        FRequest.ReceiveMs = std::max(1L, FRequest.ReceiveMs);
    }

    TOutcome Run() {
        EnsureCurl();
        curl_slist* headers = nullptr;
        for (const char* h : {"Pragma: no-cache", "Cache-Control: no-cache", "Accept:"})
            headers = curl_slist_append(headers, h);
        const std::string ifRange = "If-Range: " + FRequest.IfRange;
        if (!FRequest.Range.empty() && !FRequest.IfRange.empty() && headers)
            headers = curl_slist_append(headers, ifRange.c_str());
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, &curl_slist_free_all);
        char error[CURL_ERROR_SIZE] = {};
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
        if (!easy || !headers) return TOutcome::NoRequest;

        CURL* e = easy.get();
        curl_easy_setopt(e, CURLOPT_URL, FRequest.Url.c_str());
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
        curl_easy_setopt(e, CURLOPT_USERAGENT, kUserAgent);
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList.get());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS,
                         1L); // a proxy tunnel's answer is not the response
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, FRequest.ConnectMs);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
        if (FRequest.BufferSize > 0) curl_easy_setopt(e, CURLOPT_BUFFERSIZE, FRequest.BufferSize);
        if (!FRequest.Range.empty()) curl_easy_setopt(e, CURLOPT_RANGE, FRequest.Range.c_str());
        if (!FRequest.Proxy.empty()) {
            curl_easy_setopt(e, CURLOPT_PROXY, FRequest.Proxy.c_str());
            curl_easy_setopt(e, CURLOPT_NOPROXY, ""); // the named proxy serves every host
            if (!FRequest.ProxyUser.empty() || !FRequest.ProxyKey.empty()) {
                curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, FRequest.ProxyUser.c_str());
                curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, FRequest.ProxyKey.c_str());
                // Basic, sent with the first request: the proxy answers at once, and a 407
                // is the final word on a wrong login.
                curl_easy_setopt(e, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
            }
        }
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &TExchange::OnHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &TExchange::OnWrite);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &TExchange::OnRequestReady);
        curl_easy_setopt(e, CURLOPT_PREREQDATA, this);

        // Driven here rather than by curl_easy_perform, whose wait between looks at the
        // transfer can be a whole second.
        std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), &curl_multi_cleanup);
        if (!multi || curl_multi_add_handle(multi.get(), e) != CURLM_OK) return TOutcome::NoRequest;
        CURLcode rc = CURLE_OK;
        bool stalled = false;
        for (;;) {
            int running = 0;
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
                rc = CURLE_FAILED_INIT;
                break;
            }
            if (running == 0) {
                int left = 0;
                while (const CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
                    if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
                break;
            }
            if (FError || FStoppedByHook) break;
            if (Interrupted) {
                try {
                    if (Interrupted()) {
                        FStoppedByHook = true;
                        break;
                    }
                } catch (...) {
                    FError = std::current_exception();
                    break;
                }
            }
            int waitMs = kPollMs;
            if (FWaiting) {
                const auto idle =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - FLastByte).count();
                if (idle >= FRequest.ReceiveMs) {
                    stalled = true;
                    break;
                }
                waitMs = static_cast<int>(std::min<long long>(waitMs, FRequest.ReceiveMs - idle));
            }
            curl_multi_poll(multi.get(), nullptr, 0, waitMs, nullptr);
        }
        curl_multi_remove_handle(multi.get(), e);

        if (FError) std::rethrow_exception(FError);
        if (FStoppedByHook) return TOutcome::Stopped;
        if (stalled) return Final ? TOutcome::ReadFailed : TOutcome::SendFailed;
        if (rc == CURLE_OK) return TOutcome::Done;
        if (!Final) {
            if (rc == CURLE_WEIRD_SERVER_REPLY && std::strstr(error, "Content-Length")) LengthRefused = true;
            if (!FAnyResponse && (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL ||
                                  rc == CURLE_FAILED_INIT || rc == CURLE_OUT_OF_MEMORY))
                return TOutcome::NoRequest;
            return TOutcome::SendFailed;
        }
        return TOutcome::ReadFailed;
    }

private:
    void Touch() { FLastByte = Clock::now(); }

    void Fail(std::exception_ptr error) { FError = std::move(error); }

    static size_t OnHeader(char* data, size_t, size_t size, void* self) {
        auto* x = static_cast<TExchange*>(self);
        x->Touch();
        x->FHeaderBytes += size;
        if (x->FHeaderBytes > kMaxHeaderBytes) return 0;
        const std::string_view line(data, size);
        if (StartsWithCI(line, "http/")) {
            // A new response: after a redirect the previous one's headers no longer count.
            x->FAnyResponse = true;
            x->Status = 0;
            x->HasLength = false;
            x->LengthText.clear();
            x->ContentType.clear();
            x->ETag.clear();
            x->LastModified.clear();
            x->ContentRange.clear();
            x->FHasLocation = false;
            const auto sp = line.find(' ');
            if (sp != std::string_view::npos)
                for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
                    x->Status = x->Status * 10 + (line[i] - '0');
        } else if (StartsWithCI(line, "content-length:")) {
            x->HasLength = true;
            x->LengthText = std::string(TrimView(line.substr(15)).substr(0, kMaxContentLengthText + 1));
        } else if (StartsWithCI(line, "content-type:")) {
            x->ContentType = std::string(TrimView(line.substr(13)));
        } else if (StartsWithCI(line, "etag:")) {
            x->ETag = std::string(TrimView(line.substr(5)).substr(0, 256));
        } else if (StartsWithCI(line, "last-modified:")) {
            x->LastModified = std::string(TrimView(line.substr(14)).substr(0, 256));
        } else if (StartsWithCI(line, "content-range:")) {
            x->ContentRange = std::string(TrimView(line.substr(14)).substr(0, 256));
        } else if (StartsWithCI(line, "location:")) {
            x->FHasLocation = true;
        } else if (TrimView(line).empty()) {
            // End of one response's headers. libcurl goes on to the next response after an
            // informational status or a redirect it follows.
            if (x->Status / 100 == 1 || (x->Status / 100 == 3 && x->FHasLocation)) return size;
            x->Final = true;
            try {
                if (x->Headers && !x->Headers()) {
                    x->FStoppedByHook = true;
                    return 0;
                }
            } catch (...) {
                x->Fail(std::current_exception());
                return 0;
            }
        }
        return size;
    }

    static size_t OnWrite(char* data, size_t, size_t size, void* self) {
        auto* x = static_cast<TExchange*>(self);
        x->Touch();
        if (!x->Final || !x->Body || size == 0) return size;
        try {
            if (!x->Body(data, size)) {
                x->FStoppedByHook = true;
                return CURL_WRITEFUNC_ERROR;
            }
        } catch (...) {
            x->Fail(std::current_exception());
            return CURL_WRITEFUNC_ERROR;
        }
        return size;
    }

    static int OnRequestReady(void* self, char*, char*, int, int) {
        auto* x = static_cast<TExchange*>(self);
        x->FWaiting = true;
        x->Touch();
        return CURL_PREREQFUNC_OK;
    }

    TRequest FRequest;
    std::exception_ptr FError;
    bool FStoppedByHook = false;
    bool FAnyResponse = false;
    bool FHasLocation = false;
    bool FWaiting = false; // the request is out: the receive watchdog runs
    Clock::time_point FLastByte = Clock::now();
    std::size_t FHeaderBytes = 0;
};

// The body's file: a replacement of the target (a hidden temporary file beside it, renamed
// over it only when told), written in large pieces.
class TTempFile {
public:
    bool Create(const std::string& target) { return FFile.Create(target); }

    bool Append(const char* data, std::size_t size) {
        if (FFailed) return false;
        if (FBuffer.empty()) FBuffer.reserve(kWriteBufferSize);
        if (FBuffer.size() + size > kWriteBufferSize && !Flush()) return false;
        if (size >= kWriteBufferSize) return Write(std::string_view(data, size));
        FBuffer.insert(FBuffer.end(), data, data + size);
        return true;
    }

    // Writes what is buffered and puts the file in the target's place.
    bool Commit() { return Flush() && FFile.Commit(); }

private:
    bool Flush() {
        if (FBuffer.empty()) return !FFailed;
        const bool ok = Write(std::string_view(FBuffer.data(), FBuffer.size()));
        FBuffer.clear();
        return ok;
    }

    bool Write(std::string_view bytes) {
        if (!FFile.Append(bytes)) FFailed = true;
        return !FFailed;
    }

    atomicfile::TReplacement FFile;
    bool FFailed = false;
    std::vector<char> FBuffer;
};

// The download's progress position: a percentage of the announced size, or without one the
// whole kilobytes received, divided by 10 until below 100 once they exceed 100.
int ProgressOf(long long received, long long expected) {
    if (expected > 0) return static_cast<int>(received * 100 / expected);
    if (expected == 0) return 0;
    long long p = received / 1000;
    if (p > 100) do
            p /= 10;
        while (p >= 100);
    return static_cast<int>(p);
}

TRequest RequestFor(const std::string& url, long connectMs, long receiveMs) {
    TRequest request;
    request.Url = CurlAddress(SplitAddress(url));
    request.ConnectMs = connectMs;
    request.ReceiveMs = receiveMs;
    return request;
}

bool Set(const std::atomic<bool>* flag) {
    return flag && flag->load(std::memory_order_relaxed);
}

// Sets the busy flag for the lifetime of a download.
class TBusy {
public:
    explicit TBusy(std::atomic<bool>* flag) : FFlag(flag) {
        if (FFlag) *FFlag = true;
    }
    ~TBusy() {
        if (FFlag) *FFlag = false;
    }
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

private:
    std::atomic<bool>* FFlag;
};

bool HasExtension(const std::string& path) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

int DownloadBody(const std::string& url, const std::string& target, const TDownloadOptions& o) {
    for (const auto& f : o.DeleteFirst) {
        std::error_code ec;
        std::filesystem::remove(f, ec);
    }
    const std::string file = HasExtension(target) ? target : target + ".htm";
    const auto slash = file.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        const std::string folder = file.substr(0, slash + 1);
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) ForceFolders(folder);
    }
    if (o.TestConnection && !IsConnected()) return kTransferIncomplete;

    TTempFile temp;
    if (!temp.Create(file)) return kTransferBroken;

    TRequest request = RequestFor(url, o.TimeoutMs, o.TimeoutMs);
    request.BufferSize = kFileBufferSize;
    TExchange x(request);
    const long long chunk = std::max(1, o.ChunkSize);
    long long expected = -1;
    long long received = 0;
    long long inChunk = 0; // bytes of the chunk being filled
    bool refused = false;  // status 400 or above
    bool badLength = false;
    bool writeFailed = false;
    bool tooLong = false; // past the caller's limit

    // One chunk taken: report progress and read the flags.
    auto chunkDone = [&] {
        if (o.Progress) o.Progress(ProgressOf(received, expected));
        return !Set(o.Stop) && !Set(o.Cancel);
    };
    x.Headers = [&] {
        if (o.ContentType) *o.ContentType = x.ContentType;
        if (x.Status >= 400) return !(refused = true);
        if (x.HasLength) {
            const auto n = ParseLength(x.LengthText);
            if (!n) return !(badLength = true);
            expected = *n;
            if (o.MaxBytes > 0 && expected > o.MaxBytes) return !(tooLong = true);
        }
        if (o.Progress) o.Progress(0);
        return true;
    };
    x.Body = [&](const char* data, std::size_t size) {
        if (o.MaxBytes > 0 && received + static_cast<long long>(size) > o.MaxBytes) return !(tooLong = true);
        if (!temp.Append(data, size)) return !(writeFailed = true);
        // The file takes libcurl's pieces whole; progress and flags go by the caller's chunks.
        auto left = static_cast<long long>(size);
        while (left > 0) {
            const long long take = std::min(left, chunk - inChunk);
            left -= take;
            inChunk += take;
            received += take;
            if (inChunk == chunk) {
                inChunk = 0;
                if (!chunkDone()) return false;
            }
        }
        return true;
    };
    x.Interrupted = [&] { return Set(o.Stop) || Set(o.Cancel); };

    const auto outcome = x.Run();
    if (badLength || x.LengthRefused)
        throw std::runtime_error("DownloadToFile: the Content-Length of " + url + " is not a number");
    if (writeFailed) return kTransferBroken;
    if (outcome != TExchange::TOutcome::Done || refused || tooLong) return kTransferIncomplete;
    if (inChunk > 0 && !chunkDone()) return kTransferIncomplete;
    if (Set(o.Cancel)) return kTransferIncomplete;
    return temp.Commit() ? kTransferDone : kTransferBroken;
}

} // namespace

std::string FetchText(const std::string& url, const TTransferTimeouts& timeouts) {
    TExchange x(RequestFor(url, timeouts.ConnectMs, timeouts.ReceiveMs));
    std::string body;
    bool failed = false;
    x.Headers = [&] { return !(failed = x.Status >= 400); };
    x.Body = [&](const char* data, std::size_t size) {
        if (body.size() + size > kFetchTextCap) return !(failed = true);
        body.append(data, size);
        return true;
    };
    if (x.Run() != TExchange::TOutcome::Done || failed) return {};
    const auto zero = body.find('\0');
    if (zero != std::string::npos) body.resize(zero);
    return std::string(TrimView(body));
}

bool FetchToFile(const std::string& url, const std::string& fileName, const TTransferTimeouts& timeouts,
                 long long maxBytes) {
    TTempFile temp;
    if (!temp.Create(fileName)) return false;
    TRequest request = RequestFor(url, timeouts.ConnectMs, timeouts.ReceiveMs);
    request.BufferSize = kFileBufferSize;
    TExchange x(request);
    bool failed = false;
    long long received = 0;
    x.Headers = [&] { return !(failed = x.Status >= 400); };
    x.Body = [&](const char* data, std::size_t size) {
        received += static_cast<long long>(size);
        if (maxBytes > 0 && received > maxBytes) return !(failed = true);
        return temp.Append(data, size) || (failed = true, false);
    };
    if (x.Run() != TExchange::TOutcome::Done || failed) return false;
    return temp.Commit();
}

int DownloadToFile(const std::string& url, const std::string& target, const TDownloadOptions& options) {
    if (Set(options.Stop)) return kTransferIncomplete;
    TBusy busy(options.Busy);
    int result = kTransferIncomplete;
    std::exception_ptr error;
    try {
        result = DownloadBody(url, target, options);
    } catch (...) {
        error = std::current_exception();
    }
    // However it ended, the last position reported is 100.
    if (options.Progress) options.Progress(100);
    if (error) std::rethrow_exception(error);
    return result;
}

// ---------------------------------------------------------------------------------------
// THTMLDOC's fetches

namespace {

// Sets Host, BasePath and Scheme of a document from an address and gives the request, with
// the document's proxy. ProxyUser and ProxyKey belong to the proxy: without one they are not
// sent anywhere, so that a web server never learns the proxy password.
TRequest DocumentRequest(THTMLDOC& doc, const std::string& url, int timeoutMs) {
    const TAddress a = SplitAddress(url);
    doc.Host = HostOf(a.Rest);
    doc.BasePath = UrlFolder(a.Rest);
    doc.Scheme = a.Scheme;
    TRequest request;
    request.Url = CurlAddress(a);
    request.ConnectMs = timeoutMs;
    request.ReceiveMs = timeoutMs;
    const std::string_view site = TrimView(doc.ProxySite);
    if (doc.UseProxy && !site.empty()) {
        const std::string_view port = TrimView(doc.ProxyPort);
        request.Proxy = std::string(site);
        if (!port.empty()) request.Proxy.append(1, ':').append(port);
        request.ProxyUser = doc.ProxyUser;
        request.ProxyKey = doc.ProxyKey;
    }
    return request;
}

} // namespace

int THTMLDOC::LoadFromURL(const std::string& url, TMemoryStream& stream) {
    stream.Clear();
    ContentType.clear();
    const TRequest request = DocumentRequest(*this, url, FetchTimeoutMs);
    if (!IsConnected()) return -1;
    TExchange x(request);
    x.Interrupted = [cancel = Cancel] { return Set(cancel); };
    bool complete = true; // false: an error page, a stop or an oversized body
    x.Headers = [&] {
        if (x.Status >= 400) complete = false; // an error page is kept for the parser
        ContentType = x.ContentType;
        if (Stopped) return false;
        if (const auto n = ParseLength(x.LengthText); n && x.HasLength)
            stream.Data.reserve(static_cast<std::size_t>(std::min<long long>(*n, kLoadCap)));
        return true;
    };
    x.Body = [&](const char* data, std::size_t size) {
        if (stream.Data.size() + size > kLoadCap) {
            stream.Data.append(data, kLoadCap - stream.Data.size());
            return false;
        }
        stream.Data.append(data, size);
        return true;
    };
    const auto outcome = x.Run();
    stream.Position = 0;
    return outcome == TExchange::TOutcome::Done && complete ? 0 : -1;
}

long long THTMLDOC::GetRemoteSize(const std::string& url) {
    const TRequest request = DocumentRequest(*this, url, SizeTimeoutMs);
    if (!IsConnected()) return -1;
    TExchange x(request);
    x.Headers = [] { return false; }; // the headers are all we want
    x.Interrupted = [cancel = Cancel] { return Set(cancel); };
    const auto outcome = x.Run();
    if (outcome == TExchange::TOutcome::NoRequest) return -1;
    // A missing resource announces no length of its own (an error page's length is not it).
    if (!x.Final || x.Status >= 400 || !x.HasLength) return 0;
    return ParseLength(x.LengthText).value_or(0);
}

int THTMLDOC::FetchChunks(const std::string& url, int chunkSize,
                          const std::function<void(long long)>& started,
                          const std::function<bool(const char*, std::size_t)>& chunk,
                          const std::atomic<bool>* cancel, const std::function<bool()>& delivered) {
    TRequest request = DocumentRequest(*this, url, FetchTimeoutMs);
    request.BufferSize = kFileBufferSize;
    Status = 0;
    ContentType.clear();
    ETag.clear();
    LastModified.clear();
    ContentRange.clear();
    if (RangeFrom > 0) {
        request.Range = std::to_string(RangeFrom) + "-";
        request.IfRange = IfRange;
    }
    if (!IsConnected()) return -1;
    TExchange x(request);
    const long long size = std::max(1, chunkSize);
    long long inChunk = 0;
    bool refused = false;
    x.Headers = [&] {
        Status = x.Status;
        ContentType = x.ContentType;
        ETag = x.ETag;
        LastModified = x.LastModified;
        ContentRange = x.ContentRange;
        if (x.Status >= 400) return !(refused = true);
        const auto n = x.HasLength ? ParseLength(x.LengthText) : std::nullopt;
        if (started) started(n.value_or(-1));
        return true;
    };
    x.Body = [&](const char* data, std::size_t count) {
        // Pieces end at every multiple of the chunk size, counted over the whole body.
        while (count > 0) {
            const auto take =
                static_cast<std::size_t>(std::min<long long>(static_cast<long long>(count), size - inChunk));
            inChunk = (inChunk + static_cast<long long>(take)) % size;
            if (chunk && !chunk(data, take)) return false;
            if (Set(cancel)) return false;
            data += take;
            count -= take;
        }
        return !delivered || delivered();
    };
    x.Interrupted = [cancel] { return Set(cancel); };
    const auto outcome = x.Run();
    if (refused) return -1;
    if (outcome == TExchange::TOutcome::Done) return 0;
    return outcome == TExchange::TOutcome::Stopped && x.Final ? 0 : -1;
}
