/*
 * Reads the system's interface table and default route and turns one interface's received-byte
 * counter into the meter's history, rate text and picture. TSystemNetSource parses the net-dev
 * file with ParseNetDev, adds interface indexes and IPv4 addresses from getifaddrs, and finds the
 * host's address by host name or else through the default route's interface.
 * TNetStatus::FindAdapter picks the watched interface by name and sets its baseline; until it
 * finds a non-empty table, ReadCounters counts nothing. Each ShowStatus then reads the counters,
 * shifts the 61-slot history, formats the tick with RateTextOf, draws into FPicture and calls the
 * box's refresh.
 */
#include "player/netstat.h"

#include "catalogue/myGraph.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPen>
#include <QPoint>
#include <QRect>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ifaddrs.h>
#include <limits.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

// The classic sixteen-colour palette the meter is drawn in.
const QColor kYellow(255, 255, 0);
const QColor kSilver(192, 192, 192);
const QColor kGray(128, 128, 128);
const QColor kLime(0, 255, 0);
const QColor kGreen(0, 128, 0);
const QColor kWhite(255, 255, 255);

// Returned wherever no IPv4 address is known, so FindAdapter's substring search finds no dotted
// address in such a row.
constexpr const char* kNotFound = "!not_found!";

// Drops leading and trailing bytes at or below 32 (space and control characters); an all-blank
// input gives an empty string because b meets e.
std::string Trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
    return std::string(s.substr(b, e - b));
}

std::string Dotted(const std::array<std::uint8_t, 4>& a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]);
}

// The first address the table lists for the interface index, as GetIfAddress gives it.
std::string AddressText(const std::vector<TNetInterface>& table, std::uint32_t ifIndex) {
    // The table's order decides: the first row with this index that has any address gives its
    // first collected address.
    for (const TNetInterface& row : table)
        if (row.index == ifIndex && !row.ipv4.empty()) return Dotted(row.ipv4.front());
    return kNotFound;
}

// Valid only for an AF_INET address; every caller checks the family before calling.
std::array<std::uint8_t, 4> Octets(const sockaddr* sa) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    std::array<std::uint8_t, 4> a{};
    std::memcpy(a.data(), &in->sin_addr.s_addr, 4); // network order: first octet first
    return a;
}

// False when the file cannot be opened or a read error sets badbit.
bool ReadWholeFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return !in.bad();
}

// An alias label such as "eth0:1" belongs to the interface "eth0".
std::string InterfaceOfLabel(const char* label) {
    // A label without a colon is returned whole.
    std::string name(label);
    const std::size_t colon = name.find(':');
    if (colon != std::string::npos) name.resize(colon);
    return name;
}

class TSystemNetSource final : public TNetSource {
public:
    TSystemNetSource(std::string netDevPath, std::string routePath)
        : FNetDevPath(std::move(netDevPath)), FRoutePath(std::move(routePath)) {}

    // A missing net-dev file gives nullopt, but a failing getifaddrs still returns the rows, just
    // without addresses.
    std::optional<std::vector<TNetInterface>> Interfaces() override {
        std::string text;
        if (!ReadWholeFile(FNetDevPath, text)) return std::nullopt;
        std::vector<TNetInterface> table = ParseNetDev(text);
        for (TNetInterface& row : table) row.index = ::if_nametoindex(row.name.c_str());

        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) == 0) {
            for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
                // Entries without an address or name, and all non-IPv4 families, are skipped.
                if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || i->ifa_name == nullptr)
                    continue;
                const std::string name = InterfaceOfLabel(i->ifa_name);
                // Alias addresses are appended to their base interface's row, so one row can
                // collect several addresses in getifaddrs order.
                for (TNetInterface& row : table)
                    if (row.name == name) row.ipv4.push_back(Octets(i->ifa_addr));
            }
            ::freeifaddrs(list);
        }
        return table;
    }

    std::string HostAddress() override {
        // The default route is consulted only when the host-name lookup yields nothing.
        std::string address = HostNameAddress();
        if (address.empty()) address = DefaultRouteAddress();
        return address;
    }

private:
    // The first IPv4 address of the host name that is not a loopback address (Debian maps
    // the host name to 127.0.1.1, which belongs to no real interface).
    static std::string HostNameAddress() {
        // The zeroed buffer one byte larger than the size passed keeps a terminating NUL even if
        // gethostname truncates.
        char host[HOST_NAME_MAX + 1] = {};
        if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return {};
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        if (::getaddrinfo(host, nullptr, &hints, &res) != 0) return {};
        std::string found;
        for (const addrinfo* a = res; a != nullptr && found.empty(); a = a->ai_next) {
            if (a->ai_addr == nullptr || a->ai_family != AF_INET) continue;
            const std::array<std::uint8_t, 4> octets = Octets(a->ai_addr);
            // Any address whose first octet is 127 is in the loopback range and is passed over;
            // the loop stops at the first other one.
            if (octets[0] != 127) found = Dotted(octets);
        }
        ::freeaddrinfo(res);
        return found;
    }

    // Empty when the route file is unreadable, has no default route, or that interface (or any
    // alias label of it) has no IPv4 address.
    std::string DefaultRouteAddress() {
        std::string text;
        if (!ReadWholeFile(FRoutePath, text)) return {};
        const std::string name = DefaultRouteInterface(text);
        if (name.empty()) return {};
        std::string found;
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0) return {};
        for (const ifaddrs* i = list; i != nullptr && found.empty(); i = i->ifa_next) {
            if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || i->ifa_name == nullptr) continue;
            if (InterfaceOfLabel(i->ifa_name) == name) found = Dotted(Octets(i->ifa_addr));
        }
        ::freeifaddrs(list);
        return found;
    }

    std::string FNetDevPath;
    std::string FRoutePath;
};

// A zero or negative n gives 1; RateTextOf calls it only with small n.
std::uint64_t Pow10(int n) {
    std::uint64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

} // namespace

// ---------------------------------------------------------------------------------------
// The system's table

std::shared_ptr<TNetSource> MakeSystemNetSource(std::string netDevPath, std::string routePath) {
    return std::make_shared<TSystemNetSource>(std::move(netDevPath), std::move(routePath));
}

std::vector<TNetInterface> ParseNetDev(std::string_view text) {
    std::vector<TNetInterface> rows;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        // Moves past the newline; for a last line without one, end equals the size and the loop
        // ends.
        pos = end + 1;

        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue; // the two heading lines
        const std::string name = Trim(line.substr(0, colon));
        if (name.empty()) continue;
        const std::string rest(line.substr(colon + 1));
        const char* begin = rest.c_str();
        while (*begin == ' ' || *begin == '\t') ++begin;
        // The received-byte count is the first field after the colon; a row whose text there does
        // not start with a digit is skipped.
        if (*begin < '0' || *begin > '9') continue;
        char* stop = nullptr;
        // Only that first number is read; the other columns are ignored.
        const unsigned long long bytes = std::strtoull(begin, &stop, 10);
        TNetInterface row;
        row.name = name;
        // Truncating cast: only the low 32 bits are kept, matching the wrapping arithmetic in
        // ReadCounters.
        row.rxBytes = static_cast<std::uint32_t>(bytes); // the kernel's 64-bit counter modulo 2^32
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string DefaultRouteInterface(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::string line;
    std::getline(in, line); // heading
    std::string best;
    unsigned long bestMetric = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string iface, dest, gateway, flags, refcnt, use, metric, mask;
        // Rows with fewer than eight whitespace-separated fields are skipped.
        if (!(fields >> iface >> dest >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
        // Flags are hexadecimal and bit 0 marks the route as up; a default route has destination
        // and mask both zero.
        const unsigned long up = std::strtoul(flags.c_str(), nullptr, 16) & 0x1;
        if (!up || std::strtoul(dest.c_str(), nullptr, 16) != 0 || std::strtoul(mask.c_str(), nullptr, 16) != 0)
            continue;
        const unsigned long m = std::strtoul(metric.c_str(), nullptr, 10);
        // The lowest metric wins; on a tie the first listed row stays because the test is strict.
        if (best.empty() || m < bestMetric) {
            best = iface;
            bestMetric = m;
        }
    }
    return best;
}

// ---------------------------------------------------------------------------------------
// Rate text

std::string RateTextOf(std::uint32_t bytes) {
    // bytes / 1024 rounded half away from zero, exactly, to two decimals, or to fewer when
    // the integer part has more than four digits (six significant digits in all).
    const std::uint64_t d = bytes;
    int intDigits = 0;
    // Counts the digits of the whole kilobytes; below 1024 bytes this is zero.
    for (std::uint64_t v = d / 1024; v != 0; v /= 10) ++intDigits;
    // E.g. 5,000,000 bytes is 4882 KB (4 digits, 2 decimals); 4,294,967,295 bytes is 4,194,303 KB
    // (7 digits), giving -1, i.e. rounding to tens.
    const int decimals = std::min(2, 6 - intDigits);
    std::uint64_t hundredths;
    if (decimals >= 0) {
        // Adding half the divisor rounds half up, all in integers: 1000 bytes gives (200000 +
        // 1024) / 2048 = 98, i.e. "0.98KB/s".
        const std::uint64_t scaled = (d * Pow10(decimals) * 2 + 1024) / 2048;
        hundredths = scaled * Pow10(2 - decimals);
    } else {
        // For 4,294,967,295 bytes: unit 10, scaled = 8,589,944,830 / 20,480 = 419,430, hundredths
        // 419,430,000, i.e. "4194300.00KB/s".
        const std::uint64_t unit = Pow10(-decimals);
        const std::uint64_t scaled = (d * 2 + 1024 * unit) / (2048 * unit);
        hundredths = scaled * unit * 100;
    }
    const std::uint64_t frac = hundredths % 100;
    // The fraction is zero-padded to two digits, so 5 hundredths reads ".05".
    return std::to_string(hundredths / 100) + "." + (frac < 10 ? "0" : "") + std::to_string(frac) + "KB/s";
}

// ---------------------------------------------------------------------------------------
// The meter

TNetStatus::TNetStatus(std::shared_ptr<TNetSource> source)
    : FSource(source ? std::move(source) : MakeSystemNetSource()) {}

// Reads the whole table again on every call.
std::string TNetStatus::GetIfAddress(std::uint32_t ifIndex) {
    const std::optional<std::vector<TNetInterface>> table = FSource->Interfaces();
    if (!table) return kNotFound;
    return AddressText(*table, ifIndex);
}

void TNetStatus::FindAdapter() { FindAdapter(FSource->HostAddress()); }

void TNetStatus::FindAdapter(const std::string& hostAddress) {
    // Clears all watch state and totals, so a repeated call starts counting afresh.
    FWatching = false;
    FWatchedPresent = false;
    FWatchedName.clear();
    FSelected = 0;
    FTotal = 0;
    FPrevTotal = 0;

    // An empty host address matches nothing and leaves the first row chosen.
    const std::string host = Trim(hostAddress);
    const std::optional<std::vector<TNetInterface>> table = FSource->Interfaces();
    if (table && !table->empty()) {
        // A substring test, as it always was: 10.0.0.1 also finds 10.0.0.12.
        for (std::size_t pos = 0; pos < table->size(); ++pos) {
            if (!host.empty() && AddressText(*table, (*table)[pos].index).find(host) != std::string::npos) {
                FSelected = static_cast<int>(pos);
                break;
            }
        }
        // The chosen row, or row 0 when nothing matched, is watched by name; the ReadCounters call
        // that follows adds only bytes received between the two readings. An empty or unreadable
        // table leaves FWatching false.
        const TNetInterface& watched = (*table)[static_cast<std::size_t>(FSelected)];
        FWatching = true;
        FWatchedPresent = true;
        FWatchedName = watched.name;
        FLastSeen = watched.rxBytes;
    }
    ReadCounters();
}

void TNetStatus::ReadCounters() {
    if (!FWatching) return;
    const std::optional<std::vector<TNetInterface>> table = FSource->Interfaces();
    // An unreadable table changes nothing: the counter runs on, and the next good reading
    // counts the whole gap.
    if (!table) return;
    const auto it = std::find_if(table->begin(), table->end(),
                                 [&](const TNetInterface& row) { return row.name == FWatchedName; });
    if (it == table->end()) {
        // The interface was removed; a new one of that name starts its counter afresh.
        FWatchedPresent = false;
        return;
    }
    // Follows the interface's position when rows are added or removed before it.
    FSelected = static_cast<int>(it - table->begin());
    // A returning interface only sets the baseline: bytes received while it was gone are never
    // counted.
    if (!FWatchedPresent) {
        FWatchedPresent = true;
        FLastSeen = it->rxBytes;
        return;
    }
    // E.g. FLastSeen 4,294,967,000 and a reading of 200 add 200 - 4,294,967,000 mod 2^32 = 496.
    FTotal += it->rxBytes - FLastSeen; // modulo 2^32: a wrapped counter still gives the true delta
    FLastSeen = it->rxBytes;
}

void TNetStatus::ShowStatus(const TPaintBox& box, int style) {
    ReadCounters();
    // Unsigned subtraction wraps too, so the delta is right as long as a tick receives fewer than
    // 2^32 bytes.
    const std::uint32_t delta = FTotal - FPrevTotal;
    FPrevTotal = FTotal;

    // Shifts slots 0..59 into 1..60, dropping the oldest sample; slot 0 then takes the new one.
    std::move_backward(FHistory.begin(), FHistory.end() - 1, FHistory.end());
    // The history is clamped to the full scale, while the rate text uses the unclamped delta.
    FHistory[0] = std::min(delta / 1024.0, FFullScale);
    FRateText = RateTextOf(delta);

    if (style == 0)
        DrawSignal(box);
    else
        DrawFlux(box);
}

void TNetStatus::ShowStatus(int style, QSize clientSize) {
    // The empty function leaves the drawers with no refresh to call.
    ShowStatus(TPaintBox{clientSize, QGuiApplication::palette().color(QPalette::Window), QGuiApplication::font(), {}},
               style);
}

bool TNetStatus::PreparePicture(const TPaintBox& box) {
    // An empty box makes the picture null and nothing is drawn; the drawers still call refresh.
    if (box.clientSize.isEmpty()) {
        FPicture = QImage();
        return false;
    }
    // The image is reallocated only when the size changes; the fill clears the old drawing each
    // time.
    if (FPicture.size() != box.clientSize) FPicture = QImage(box.clientSize, QImage::Format_RGB32);
    FPicture.fill(box.color);
    return true;
}

void TNetStatus::DrawRateText(const TPaintBox& box, int x, int y) {
    QPainter p(&FPicture);
    QFont font = QGuiApplication::font();
    // The application font takes the box font's size, a pixel size in preference to a point size.
    if (box.font.pixelSize() > 0)
        font.setPixelSize(box.font.pixelSize());
    else if (box.font.pointSizeF() > 0)
        font.setPointSizeF(box.font.pointSizeF());
    font.setStyleStrategy(QFont::NoAntialias);
    p.setFont(font);
    p.setRenderHint(QPainter::TextAntialiasing, false);
    p.setPen(kWhite);
    p.setBackgroundMode(Qt::TransparentMode);
    // (x, y) is the top left of the text cell.
    p.drawText(x, y + p.fontMetrics().ascent(), QString::fromLatin1(FRateText.data(), static_cast<int>(FRateText.size())));
}

void TNetStatus::DrawSignal(const TPaintBox& box) {
    // Six bars over steps of a seventh of the scale; a zero full scale becomes step 1 to avoid
    // dividing by zero. With full scale 100, 30 KB gives q 2 and two lit bars, 95 KB gives six,
    // and 5 KB gives q 0 but still one bar.
    double step = FFullScale / 7;
    if (step == 0) step = 1;
    const double newest = FHistory[0];
    const double q = std::trunc(newest / step);
    int level = q >= 6 ? 6 : q > 0 ? static_cast<int>(q) : 0;
    if (level == 0 && newest > 0) level = 1;

    if (PreparePicture(box)) {
        const int h = FPicture.height();
        {
            QPainter p(&FPicture);
            p.setRenderHint(QPainter::Antialiasing, false);
            p.setPen(QPen(level > 0 ? kYellow : kSilver, 1));
            // The mast runs from near the bottom to y 4, then the polyline draws a small V hanging
            // from its top.
            const QPoint antenna[] = {{5, h - 3}, {5, 4}, {7, 4}, {5, 10}, {3, 4}, {5, 4}};
            p.drawPolyline(antenna, 6);
            for (int k = 0; k < 6; ++k) {
                // Bar k is 2 px wide at x 8 + 4k and 2 + 2k px tall; every bar's bottom edge is at
                // h - 2.
                const QRect bar(8 + 4 * k, h - 4 - 2 * k, 2, 2 + 2 * k);
                p.fillRect(bar, k < level ? kLime : kGray);
            }
        }
        DrawRateText(box, 34, 5);
    }
    if (box.refresh) box.refresh();
}

void TNetStatus::DrawFlux(const TPaintBox& box) {
    if (PreparePicture(box)) {
        const int w = FPicture.width();
        const int h = FPicture.height();
        std::array<QPoint, kHistorySlots> curve;
        for (int i = 0; i < kHistorySlots; ++i) {
            // The first and last points are pinned to zero so the filled polygon closes along the
            // bottom; slots 0 and 60 are therefore not drawn.
            const double sample = (i == 0 || i == kHistorySlots - 1) ? 0.0 : FHistory[static_cast<std::size_t>(i)];
            curve[static_cast<std::size_t>(i)] =
                QPoint(GraphYNonZero(kHistorySlots, 0, i, w - 4), 2 + GraphY(FFullScale, 0, sample, h - 4));
        }
        {
            QPainter p(&FPicture);
            p.setRenderHint(QPainter::Antialiasing, false);
            p.setPen(QPen(kGreen, 1));
            p.setBrush(Qt::NoBrush);
            // A green rounded frame around the whole picture; the curve is then filled lime inside
            // it.
            p.drawRoundedRect(QRectF(0, 0, w - 1, h - 1), 2.5, 2.5);
            p.setBrush(kLime);
            p.drawPolygon(curve.data(), kHistorySlots);
        }
        DrawRateText(box, 2, 3);
    }
    if (box.refresh) box.refresh();
}
