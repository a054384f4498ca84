#include "loopback_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace testserver {

namespace {

// A head that reaches this size without a blank line gets no reply; it may overshoot the size by
// less than one 4096-byte read.
constexpr std::size_t kMaxRequestHead = 64 * 1024;
constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz";
// The number of letters; sizeof kAlphabet would also count the terminating zero.
constexpr std::size_t kPatternPeriod = 26;

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

std::string Trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32)
        --e;
    return std::string(s.substr(b, e - b));
}

// Standard base64 with '=' padding, so "u:p" gives "dTpw" and "ab" gives "YWI=".
std::string Base64(std::string_view in) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                           (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += kDigits[v & 63];
    }
    if (i + 1 == in.size()) {
        const unsigned v = static_cast<unsigned char>(in[i]) << 16;
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        const unsigned v =
            (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

const char* ReasonOf(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 407:
        return "Proxy Authentication Required";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// Sends everything; false when the peer is gone.
bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL makes a write to a closed peer fail instead of raising SIGPIPE.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ParseRequest(const std::string& head, Request& r) {
    const auto lineEnd = head.find("\r\n");
    r.Line = head.substr(0, lineEnd);
    const auto s1 = r.Line.find(' ');
    const auto s2 = r.Line.rfind(' ');
    if (s1 == std::string::npos || s2 == s1) return false;
    r.Method = r.Line.substr(0, s1);
    r.Target = r.Line.substr(s1 + 1, s2 - s1 - 1);
    r.Version = r.Line.substr(s2 + 1);
    if (r.Version.rfind("HTTP/", 0) != 0) return false;
    r.Path = r.Target;
    const auto scheme = r.Target.find("://");
    if (scheme != std::string::npos && r.Target[0] != '/') {
        const auto slash = r.Target.find('/', scheme + 3);
        r.Path = slash == std::string::npos ? "/" : r.Target.substr(slash);
    }
    // Headers end at the first empty line. Each one splits at its first colon, and only the value
    // is trimmed; lines without a colon are skipped and repeated names are kept.
    std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        auto end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        const std::string_view line(head.data() + pos, end - pos);
        pos = end + 2;
        if (line.empty()) break;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        r.Headers.emplace_back(std::string(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
    return true;
}

} // namespace

// A missing header and an empty one both give ""; Has tells them apart.
std::string Request::Header(std::string_view name) const {
    for (const auto& [k, v] : Headers)
        if (SameName(k, name)) return v;
    return {};
}

bool Request::Has(std::string_view name) const {
    return std::any_of(Headers.begin(), Headers.end(),
                       [&](const auto& h) { return SameName(h.first, name); });
}

Reply Reply::Text(std::string body, int status) {
    Reply r;
    r.Status = status;
    r.Body = std::move(body);
    return r;
}

Reply Reply::Redirect(std::string location, int status) {
    Reply r;
    r.Status = status;
    r.Headers.emplace_back("Location", std::move(location));
    r.Body = "moved";
    return r;
}

LoopbackServer::LoopbackServer() {
    FListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FListenFd < 0) throw std::runtime_error("loopback server: socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname reads the choice back.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(FListenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(FListenFd, 64) != 0 ||
        ::getsockname(FListenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(FListenFd);
        throw std::runtime_error("loopback server: cannot listen on 127.0.0.1");
    }
    FPort = ntohs(addr.sin_port);
    FAcceptThread = std::thread([this] { AcceptLoop(); });
}

// Shutting the open connections under the lock makes their blocked reads and writes return. The
// notify ends every Sleep, and shutting the listening socket wakes accept4 so that AcceptLoop sees
// FStopping. The listening socket is closed only after that thread is joined.
LoopbackServer::~LoopbackServer() {
    {
        std::lock_guard lock(FLock);
        FStopping = true;
        for (const int fd : FOpenFds)
            ::shutdown(fd, SHUT_RDWR);
    }
    FWake.notify_all();
    ::shutdown(FListenFd, SHUT_RDWR);
    FAcceptThread.join();
    ::close(FListenFd);
    ReapConnections(true);
}

std::string LoopbackServer::HostPort() const {
    return "127.0.0.1:" + std::to_string(FPort);
}
std::string LoopbackServer::Origin() const {
    return "http://" + HostPort();
}
std::string LoopbackServer::Url(std::string_view path) const {
    return Origin() + std::string(path);
}

void LoopbackServer::Serve(const std::string& path, Reply reply) {
    Serve(path, Handler([reply = std::move(reply)](const Request&) { return reply; }));
}

void LoopbackServer::Serve(const std::string& path, Handler handler) {
    std::lock_guard lock(FLock);
    FRoutes[path] = std::move(handler);
}

void LoopbackServer::RequireProxyLogin(const std::string& user, const std::string& password) {
    std::lock_guard lock(FLock);
    // Every later request needs exactly this Proxy-Authorization, e.g. "Basic dTpw" for "u" and
    // "p".
    FProxyAuth = "Basic " + Base64(user + ":" + password);
}

std::vector<Request> LoopbackServer::Requests() const {
    std::lock_guard lock(FLock);
    return FRequests;
}

std::size_t LoopbackServer::RequestCount() const {
    std::lock_guard lock(FLock);
    return FRequests.size();
}

void LoopbackServer::ClearRequests() {
    std::lock_guard lock(FLock);
    FRequests.clear();
}

// Byte i is the letter (offset + i) mod 26, so Pattern(27, 3) is "bcd", and any slice of a
// generated body equals Pattern at its offset.
std::string LoopbackServer::Pattern(long long offset, std::size_t count) {
    std::string s(count, '\0');
    for (std::size_t i = 0; i < count; ++i)
        s[i] = kAlphabet[static_cast<std::size_t>(offset + static_cast<long long>(i)) % kPatternPeriod];
    return s;
}

int LoopbackServer::UnusedPort() {
    // If socket fails, fd is -1, bind fails too and 0 is returned.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    // A port the kernel just handed out and that nobody listens on once it is closed again.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

void LoopbackServer::AcceptLoop() {
    for (;;) {
        const int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        // The destructor's shutdown is what wakes accept4, so FStopping is checked first; a
        // connection accepted just then is closed unanswered.
        if (FStopping) {
            if (fd >= 0) ::close(fd);
            return;
        }
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        ReapConnections(false);
        std::lock_guard lock(FLock);
        // Checked again under the lock: a socket added after the destructor shut the open ones
        // would miss that shutdown.
        if (FStopping) {
            ::close(fd);
            return;
        }
        FOpenFds.push_back(fd);
        // Done is set once HandleConnection returns, which lets ReapConnections join that thread.
        auto done = std::make_shared<std::atomic<bool>>(false);
        FConnections.push_back({std::thread([this, fd, done] {
                                    HandleConnection(fd);
                                    *done = true;
                                }),
                                done});
    }
}

// Running threads stay in front, and none do when all is set. The rest are joined after the lock
// is released, because a finishing connection thread takes FLock itself.
void LoopbackServer::ReapConnections(bool all) {
    std::vector<std::thread> finished;
    {
        std::lock_guard lock(FLock);
        auto it = std::partition(FConnections.begin(), FConnections.end(),
                                 [all](const Connection& c) { return !all && !*c.Done; });
        for (auto i = it; i != FConnections.end(); ++i)
            finished.push_back(std::move(i->Thread));
        FConnections.erase(it, FConnections.end());
    }
    for (auto& t : finished)
        t.join();
}

// Returns false as soon as the server is stopping; callers then stop sending.
bool LoopbackServer::Sleep(int ms) {
    std::unique_lock lock(FLock);
    return !FWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return FStopping.load(); });
}

void LoopbackServer::HandleConnection(int fd) {
    // The receive timeout keeps a silent client from holding the thread longer than 10 s per read.
    // An incomplete or unparsable head gets no reply, and the request body is never read.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestHead) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
    }
    Request request;
    if (head.find("\r\n\r\n") != std::string::npos && ParseRequest(head, request)) {
        std::string proxyAuth;
        {
            std::lock_guard lock(FLock);
            // Recorded before the login check, so refused requests also appear in Requests.
            FRequests.push_back(request);
            proxyAuth = FProxyAuth;
        }
        Reply reply;
        if (!proxyAuth.empty() && request.Header("Proxy-Authorization") != proxyAuth) {
            reply = Reply::Text("proxy login required", 407);
            reply.Headers.emplace_back("Proxy-Authenticate", "Basic realm=\"loopback\"");
        } else {
            reply = Lookup(request);
        }
        SendReply(fd, reply);
    }
    {
        std::lock_guard lock(FLock);
        // Removed before close, so the destructor cannot shut a descriptor number that has been
        // reused.
        FOpenFds.erase(std::remove(FOpenFds.begin(), FOpenFds.end(), fd), FOpenFds.end());
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

// The handler runs outside the lock, so it may itself call Serve or Requests.
Reply LoopbackServer::Lookup(const Request& request) {
    Handler handler;
    {
        std::lock_guard lock(FLock);
        const auto it = FRoutes.find(request.Path);
        if (it != FRoutes.end()) handler = it->second;
    }
    return handler ? handler(request) : Reply::Text("not found", 404);
}

void LoopbackServer::SendReply(int fd, const Reply& reply) {
    if (reply.StallBeforeHeadersMs > 0 && !Sleep(reply.StallBeforeHeadersMs)) return;
    // Raw bytes go out verbatim, with no status line and no other reply field.
    if (!reply.Raw.empty()) {
        SendAll(fd, reply.Raw.data(), reply.Raw.size());
        return;
    }
    const bool generated = reply.GeneratedBytes >= 0;
    const long long size = generated ? reply.GeneratedBytes : static_cast<long long>(reply.Body.size());
    std::string head = "HTTP/1.0 " + std::to_string(reply.Status) + " " + ReasonOf(reply.Status) + "\r\n";
    for (const auto& [k, v] : reply.Headers)
        head += k + ": " + v + "\r\n";
    // LengthText is sent as given, whatever the body. Otherwise SendLength sends the real size,
    // which is GeneratedBytes when that is 0 or more.
    if (!reply.LengthText.empty())
        head += "Content-Length: " + reply.LengthText + "\r\n";
    else if (reply.SendLength)
        head += "Content-Length: " + std::to_string(size) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (!SendAll(fd, head.data(), head.size())) return;

    // The body goes out in pieces that end where a cut or a stall is due.
    static const std::string kBlock = Pattern(0, kPatternPeriod * 2521); // ~64 KiB, whole periods
    long long sent = 0;
    // The head still states the full size: a size of 1000 with CloseAfter 300 sends 300 bytes and
    // closes.
    const long long end = reply.CloseAfter >= 0 ? std::min(size, reply.CloseAfter) : size;
    // There are StallCount pauses, the first at StallAt bytes and then one every StallAt bytes
    // (every byte when StallAt is 0). StallAt 100 with StallCount 3 pauses at 100, 200 and 300,
    // and pieces end exactly there.
    int stallsLeft = reply.StallAt >= 0 ? reply.StallCount : 0;
    long long nextStall = reply.StallAt;
    auto stallDue = [&] { return stallsLeft > 0 && nextStall == sent; };
    while (sent < end) {
        if (stallDue()) {
            if (!Sleep(reply.StallMs)) return;
            --stallsLeft;
            nextStall += std::max(1LL, reply.StallAt);
            continue;
        }
        long long piece = end - sent;
        if (stallsLeft > 0) piece = std::min(piece, nextStall - sent);
        if (generated) {
            // kBlock holds whole periods of the pattern; start it at the phase of `sent`.
            const std::size_t phase = static_cast<std::size_t>(sent % static_cast<long long>(kPatternPeriod));
            piece = std::min<long long>(piece, static_cast<long long>(kBlock.size() - phase));
            if (!SendAll(fd, kBlock.data() + phase, static_cast<std::size_t>(piece))) return;
        } else {
            if (!SendAll(fd, reply.Body.data() + sent, static_cast<std::size_t>(piece))) return;
        }
        sent += piece;
    }
    // A stall due at the very end, as with StallAt equal to the size, happens after the last byte.
    if (stallDue()) Sleep(reply.StallMs); // all sent, the connection held open a while
}

} // namespace testserver
