// The network traffic meter of the player's status strip: once a second it reads the received
// bytes of one network interface and draws them, as signal-strength bars or as a flow curve of
// the last minute, into an off-screen picture that the window copies onto its paint box.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QSize>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------------------
// Where the meter gets its numbers from

// One row of the system's interface table.
struct TNetInterface {
    std::uint32_t index = 0;   // the system's interface index
    std::string name;          // "eth0", "wlan0", ...
    std::uint32_t rxBytes = 0; // received-byte counter, modulo 2^32 (it wraps)
    std::vector<std::array<std::uint8_t, 4>> ipv4; // IPv4 addresses, first octet first
};

class TNetSource {
public:
    virtual ~TNetSource() = default;
    // The interface table in the system's order; nullopt when it cannot be read.
    virtual std::optional<std::vector<TNetInterface>> Interfaces() = 0;
    // The machine's own IPv4 address as dotted text; empty when it cannot be had.
    virtual std::string HostAddress() = 0;
};

// The system's table: counters from /proc/net/dev (taken modulo 2^32), addresses from
// getifaddrs; the host's address is the first IPv4 address of its host name that is not a
// loopback address, else the first IPv4 address of the interface that carries the default
// route. The paths are those of the running system unless a caller names others.
std::shared_ptr<TNetSource> MakeSystemNetSource(std::string netDevPath = "/proc/net/dev",
                                                std::string routePath = "/proc/net/route");

// The rows of a /proc/net/dev text: name and received bytes (modulo 2^32) of each interface,
// in the file's order; index and addresses are left empty.
std::vector<TNetInterface> ParseNetDev(std::string_view text);
// The interface of the default IPv4 route in a /proc/net/route text; empty when there is none.
std::string DefaultRouteInterface(std::string_view text);

// ---------------------------------------------------------------------------------------
// The meter

// What the meter takes from the paint box it draws for.
struct TPaintBox {
    QSize clientSize;             // the picture is made this size at every drawing
    QColor color;                 // background of the picture
    QFont font;                   // only its size is used for the rate text
    std::function<void()> refresh; // repaints the box (which copies Picture()); may be empty
};

class TNetStatus {
public:
    static constexpr int kHistorySlots = 61; // slot 0 the newest sample, slot 60 the oldest

    // Without a source the meter reads the system's table.
    explicit TNetStatus(std::shared_ptr<TNetSource> source = nullptr);

    // Chooses the watched interface (the one whose address text contains the machine's
    // address, else the first of the table) and takes a first reading.
    void FindAdapter();
    // The same with the machine's address already known: the source's HostAddress is the slow
    // part of FindAdapter (it may ask a name server), which a caller may run elsewhere.
    void FindAdapter(const std::string& hostAddress);
    // Reads the table and adds the watched interface's newly received bytes to the total.
    void ReadCounters();
    // The dotted IPv4 address of the interface with this system index, or "!not_found!".
    std::string GetIfAddress(std::uint32_t ifIndex);

    // One tick: read, push the tick's kilobytes into the history, set the rate text and draw
    // (style 0 signal strength, any other style the flow curve).
    void ShowStatus(const TPaintBox& box, int style);
    // The same for a box of this size in the application's window colour and font, without a
    // refresh (the caller repaints its box).
    void ShowStatus(int style, QSize clientSize);
    void DrawSignal(const TPaintBox& box);
    void DrawFlux(const TPaintBox& box);

    // Kilobytes per tick that fill the scale; history samples never exceed it.
    double FullScale() const { return FFullScale; }
    void SetFullScale(double kilobytes) { FFullScale = kilobytes; }

    // Position of the watched interface in the table (0 unless the adapter search chose another).
    int Selected() const { return FSelected; }
    // Bytes received on the watched interface since FindAdapter, modulo 2^32.
    std::uint32_t ReceivedTotal() const { return FTotal; }
    const std::array<double, kHistorySlots>& History() const { return FHistory; }
    // The last tick's kilobytes, e.g. "12.34KB/s".
    const std::string& RateText() const { return FRateText; }
    // The picture of the last drawing; null before the first one or for an empty box.
    const QImage& Picture() const { return FPicture; }

private:
    bool PreparePicture(const TPaintBox& box);
    void DrawRateText(const TPaintBox& box, int x, int y);

    std::shared_ptr<TNetSource> FSource;
    // The watched interface, followed by name when the table changes.
    bool FWatching = false;
    bool FWatchedPresent = false;
    std::string FWatchedName;
    std::uint32_t FLastSeen = 0;
    int FSelected = 0;
    std::uint32_t FTotal = 0;
    std::uint32_t FPrevTotal = 0;
    std::array<double, kHistorySlots> FHistory{};
    double FFullScale = 100;
    std::string FRateText = "0.00KB/s";
    QImage FPicture;
};

// The rate text of a tick that received `bytes`: kilobytes in fixed notation with two
// decimals, rounded half away from zero to at most six significant digits, and "KB/s".
std::string RateTextOf(std::uint32_t bytes);
