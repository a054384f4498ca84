/*
 * Decides whether the machine is on line by walking the interface list for an interface that is up
 * and running, is not loopback, and holds a usable address. Tests can install a probe function
 * that replaces this check. The probe is kept in a function-local static behind its own mutex.
 * ProbeConnection copies it under the lock and calls the copy after the lock is released, so the
 * probe itself runs unlocked.
 */
#include "platform/netstate.h"

#include <arpa/inet.h>
#include <cstdint>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <utility>

namespace netstate {
namespace {

std::mutex& ProbeLock() {
    static std::mutex m;
    return m;
}

std::function<bool()>& Probe() {
    static std::function<bool()> probe;
    return probe;
}

// Link-local addresses are given to any cable without a network behind it.
bool IsUsableAddress(const sockaddr* sa) {
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        const std::uint32_t a = ntohl(in->sin_addr.s_addr);
        return a != 0 && (a >> 16) != 0xA9FE; // 169.254.0.0/16
    }
    if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        return !IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr) && !IN6_IS_ADDR_UNSPECIFIED(&in6->sin6_addr) &&
               !IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
    }
    // Entries of any other family, such as link-layer ones, never count as a connection.
    return false;
}

} // namespace

bool SystemReportsConnection() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool connected = false;
    // The loop stops at the first usable address, and the list is freed on every path after
    // getifaddrs succeeds.
    for (const ifaddrs* i = list; i != nullptr && !connected; i = i->ifa_next) {
        if (i->ifa_addr == nullptr) continue;
        const unsigned flags = i->ifa_flags;
        if ((flags & IFF_LOOPBACK) || !(flags & IFF_UP) || !(flags & IFF_RUNNING)) continue;
        connected = IsUsableAddress(i->ifa_addr);
    }
    ::freeifaddrs(list);
    return connected;
}

void SetConnectionProbe(std::function<bool()> probe) {
    std::lock_guard lock(ProbeLock());
    Probe() = std::move(probe);
}

bool ProbeConnection() {
    std::function<bool()> probe;
    {
        std::lock_guard lock(ProbeLock());
        probe = Probe();
    }
    return probe ? probe() : SystemReportsConnection();
}

} // namespace netstate
