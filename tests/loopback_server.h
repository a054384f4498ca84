// An HTTP/1.x server on 127.0.0.1 for the tests and benchmarks: it runs inside the test process,
// on an ephemeral port, and answers each path with a scripted reply (status, headers, body, and
// faults such as a missing or bogus Content-Length, a cut body, a stall, a redirect). It also
// acts as a proxy (request lines in absolute form, optionally demanding a Basic login) and
// records every request it read, so tests can check what a client sent.
//
// One response per connection; the server closes the connection after it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testserver {

// One request as the server read it.
struct Request {
    std::string Line;    // the request line, e.g. "GET /x HTTP/1.0"
    std::string Method;  // "GET"
    std::string Target;  // as sent: "/x?y", or "http://host/x?y" through a proxy
    std::string Version; // "HTTP/1.0"
    std::string Path;    // Target without scheme and host: "/x?y"
    std::vector<std::pair<std::string, std::string>> Headers; // in order, names as sent

    // The value of the first header of that name (case ignored); empty when there is none.
    std::string Header(std::string_view name) const;
    bool Has(std::string_view name) const;
};

// What the server answers.
struct Reply {
    int Status = 200;
    std::vector<std::pair<std::string, std::string>> Headers; // sent after the status line
    std::string Body;
    long long GeneratedBytes = -1; // >= 0: a body of that many Pattern bytes, made while sending
    bool SendLength = true;        // send Content-Length with the body's size
    std::string LengthText;        // non-empty: sent as the Content-Length value instead
    long long CloseAfter = -1;     // >= 0: close the connection after that many body bytes
    int StallBeforeHeadersMs = 0;  // wait before the status line
    long long StallAt = -1;        // >= 0: after that many body bytes, wait StallMs ...
    int StallMs = 0;
    int StallCount = 1; // ... and again after every further StallAt bytes, this often
    std::string Raw;    // non-empty: sent verbatim instead of everything above

    static Reply Text(std::string body, int status = 200);
    static Reply Redirect(std::string location, int status = 302);
};

using Handler = std::function<Reply(const Request&)>;

class LoopbackServer {
public:
    LoopbackServer();  // listens at once; throws std::runtime_error when it cannot
    ~LoopbackServer(); // breaks off stalls and open connections, joins every thread
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int Port() const { return FPort; }
    std::string Origin() const;                   // "http://127.0.0.1:PORT"
    std::string Url(std::string_view path) const; // Origin() + path
    std::string HostPort() const;                 // "127.0.0.1:PORT"

    // Replies by path (query included, matched exactly); other paths get 404.
    void Serve(const std::string& path, Reply reply);
    void Serve(const std::string& path, Handler handler);

    // Proxy login: every request needs "Proxy-Authorization: Basic" with these credentials,
    // otherwise it gets 407 with a Basic challenge. Absolute-form request lines are always
    // accepted and answered from the same table by their path.
    void RequireProxyLogin(const std::string& user, const std::string& password);

    std::vector<Request> Requests() const;
    std::size_t RequestCount() const;
    void ClearRequests();

    // The bytes of a generated body, from `offset` on.
    static std::string Pattern(long long offset, std::size_t count);
    // A port on 127.0.0.1 on which nothing listens (connections are refused).
    static int UnusedPort();

private:
    struct Connection {
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> Done;
    };

    void AcceptLoop();
    void HandleConnection(int fd);
    Reply Lookup(const Request& request);
    void SendReply(int fd, const Reply& reply);
    bool Sleep(int ms); // false when the server is stopping
    void ReapConnections(bool all);

    int FListenFd = -1;
    int FPort = 0;
    std::atomic<bool> FStopping{false};
    std::thread FAcceptThread;

    mutable std::mutex FLock; // guards everything below
    std::condition_variable FWake;
    std::map<std::string, Handler> FRoutes;
    std::string FProxyAuth; // the expected "Basic ..." value; empty: no login needed
    std::vector<Request> FRequests;
    std::vector<int> FOpenFds;
    std::vector<Connection> FConnections;
};

} // namespace testserver
