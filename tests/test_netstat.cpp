// The traffic meter: adapter choice, counting, rate text, history and both pictures.
#include "player/netstat.h"

#include "catalogue/myGraph.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using Addr = std::array<std::uint8_t, 4>;

TNetInterface Iface(std::uint32_t index, std::string name, std::uint32_t rx, std::vector<Addr> ipv4 = {}) {
    TNetInterface row;
    row.index = index;
    row.name = std::move(name);
    row.rxBytes = rx;
    row.ipv4 = std::move(ipv4);
    return row;
}

// A table the test edits between readings.
class FakeNet : public TNetSource {
public:
    std::optional<std::vector<TNetInterface>> table = std::vector<TNetInterface>{};
    std::string host;
    int reads = 0;

    std::optional<std::vector<TNetInterface>> Interfaces() override {
        ++reads;
        return table;
    }
    std::string HostAddress() override { return host; }

    TNetInterface& Row(const std::string& name) {
        for (TNetInterface& r : *table)
            if (r.name == name) return r;
        throw std::logic_error("no row " + name);
    }
};

// A meter over a fake table whose interface "eth0" it watches.
struct Meter {
    std::shared_ptr<FakeNet> net = std::make_shared<FakeNet>();
    TNetStatus status{net};
    int refreshes = 0;

    Meter() {
        net->table->push_back(Iface(1, "lo", 5000, {{127, 0, 0, 1}}));
        net->table->push_back(Iface(2, "eth0", 1000, {{192, 168, 1, 5}}));
        net->host = "192.168.1.5";
        status.FindAdapter();
        status.SetFullScale(100);
    }
    TPaintBox Box(int w = 85, int h = 19, int fontPx = 10) {
        QFont font;
        font.setPixelSize(fontPx);
        return TPaintBox{QSize(w, h), QColor(10, 20, 30), font, [this] { ++refreshes; }};
    }
    // One tick in which eth0 received `bytes`.
    void Tick(std::uint32_t bytes, const TPaintBox& box, int style) {
        net->Row("eth0").rxBytes += bytes;
        status.ShowStatus(box, style);
    }
    void Tick(std::uint32_t bytes) { Tick(bytes, Box(), 0); }
};

const QColor kBack(10, 20, 30);
const QColor kYellow(255, 255, 0), kSilver(192, 192, 192), kGray(128, 128, 128);
const QColor kLime(0, 255, 0), kGreen(0, 128, 0), kWhite(255, 255, 255);

QColor At(const QImage& img, int x, int y) { return img.pixelColor(x, y); }

int CountColour(const QImage& img, const QRect& area, const QColor& c) {
    int n = 0;
    const QRect r = area.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) n += img.pixelColor(x, y) == c;
    return n;
}

// The bottom of the rate text's cell when it is drawn at y with a font of this pixel size.
int TextBottom(int y, int fontPx) {
    QFont f = QGuiApplication::font();
    f.setPixelSize(fontPx);
    return y + QFontMetrics(f).height();
}

} // namespace

// ---------------------------------------------------------------------------------------
// Choosing the interface and the address text

TEST(NetStatusAdapter, ChoosesTheInterfaceCarryingTheMachinesAddress) {
    struct Case {
        const char* what;
        std::string host;
        std::vector<TNetInterface> table;
        int selected;
    };
    const Case cases[] = {
        {"address of the second interface", "192.168.1.5",
         {Iface(1, "lo", 0, {{127, 0, 0, 1}}), Iface(2, "eth0", 0, {{192, 168, 1, 5}})}, 1},
        {"blanks around the machine's address", " 192.168.1.5\t",
         {Iface(1, "lo", 0, {{127, 0, 0, 1}}), Iface(2, "eth0", 0, {{192, 168, 1, 5}})}, 1},
        {"no interface carries it", "10.9.9.9",
         {Iface(1, "lo", 0, {{127, 0, 0, 1}}), Iface(2, "eth0", 0, {{192, 168, 1, 5}})}, 0},
        {"no machine address at all", "",
         {Iface(1, "lo", 0), Iface(2, "eth0", 0, {{192, 168, 1, 5}})}, 0},
        {"substring: 10.0.0.1 is found in 10.0.0.12", "10.0.0.1",
         {Iface(4, "eth0", 0, {{10, 0, 0, 12}}), Iface(5, "eth1", 0, {{10, 0, 0, 1}})}, 0},
        {"only an interface's first address counts", "192.168.1.5",
         {Iface(1, "eth0", 0, {{10, 1, 1, 1}, {192, 168, 1, 5}}), Iface(2, "eth1", 0, {{192, 168, 1, 5}})}, 1},
        {"addresses are looked up by interface index", "192.168.1.5",
         {Iface(9, "eth0", 0), Iface(3, "eth1", 0), Iface(9, "alias", 0, {{192, 168, 1, 5}})}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto net = std::make_shared<FakeNet>();
        net->table = c.table;
        net->host = c.host;
        TNetStatus status(net);
        status.FindAdapter();
        EXPECT_EQ(status.Selected(), c.selected);

        // The chosen interface is the one counted.
        for (std::size_t i = 0; i < net->table->size(); ++i) (*net->table)[i].rxBytes += 100 * (i + 1);
        status.ReadCounters();
        EXPECT_EQ(status.ReceivedTotal(), 100u * (c.selected + 1));
    }
}

TEST(NetStatusAdapter, AddressTextOfAnInterface) {
    auto net = std::make_shared<FakeNet>();
    net->table = std::vector<TNetInterface>{Iface(7, "eth0", 0, {{10, 0, 0, 1}, {10, 0, 0, 2}}),
                                            Iface(3, "wlan0", 0, {{192, 168, 100, 254}}), Iface(4, "ppp0", 0)};
    TNetStatus status(net);
    EXPECT_EQ(status.GetIfAddress(7), "10.0.0.1");
    EXPECT_EQ(status.GetIfAddress(3), "192.168.100.254");
    EXPECT_EQ(status.GetIfAddress(4), "!not_found!"); // no IPv4 address
    EXPECT_EQ(status.GetIfAddress(0), "!not_found!"); // an index, not a position
    net->table.reset();
    EXPECT_EQ(status.GetIfAddress(7), "!not_found!");
}

// ---------------------------------------------------------------------------------------
// Counting

TEST(NetStatusCounting, CounterWrapGivesTheTrueDelta) {
    Meter m;
    m.net->Row("eth0").rxBytes = 0xFFFFF000u;
    m.status.ShowStatus(m.Box(), 0); // the jump since FindAdapter is one tick's worth
    m.net->Row("eth0").rxBytes = 0x00000800u;
    m.status.ShowStatus(m.Box(), 0);
    EXPECT_EQ(m.status.RateText(), "6.00KB/s");
    EXPECT_DOUBLE_EQ(m.status.History()[0], 6.0);
}

TEST(NetStatusCounting, TotalWrapAndTicksAfterAPause) {
    Meter m;
    m.Tick(0xF0000000u);
    EXPECT_EQ(m.status.ReceivedTotal(), 0xF0000000u);
    // Three readings in a pause (or in between by other callers), then one tick: the tick
    // measures all of it, though the total wraps past 2^32 meanwhile.
    for (int i = 0; i < 3; ++i) {
        m.net->Row("eth0").rxBytes += 0x0C000000u;
        m.status.ReadCounters();
    }
    m.Tick(0x0C000000u);
    EXPECT_EQ(m.status.ReceivedTotal(), 0x20000000u);
    EXPECT_EQ(m.status.RateText(), "786432.00KB/s"); // 0x30000000 bytes
    EXPECT_DOUBLE_EQ(m.status.History()[0], 100.0);
}

TEST(NetStatusCounting, InterfacesComingAndGoing) {
    Meter m;
    m.Tick(2048);
    EXPECT_EQ(m.status.RateText(), "2.00KB/s");

    // An interface before the watched one goes away: the meter follows eth0 to its new place.
    m.net->table->erase(m.net->table->begin());
    m.Tick(1024);
    EXPECT_EQ(m.status.Selected(), 0);
    EXPECT_EQ(m.status.RateText(), "1.00KB/s");

    // The table cannot be read for a while: nothing is counted, and the next good reading
    // counts the whole gap.
    m.net->table.reset();
    m.status.ShowStatus(m.Box(), 0);
    EXPECT_EQ(m.status.RateText(), "0.00KB/s");
    m.net->table = std::vector<TNetInterface>{Iface(2, "eth0", 1000 + 2048 + 1024 + 4096, {{192, 168, 1, 5}})};
    m.status.ShowStatus(m.Box(), 0);
    EXPECT_EQ(m.status.RateText(), "4.00KB/s");

    // eth0 is removed, then made again with its counter started afresh: no bogus jump.
    m.net->table->clear();
    m.status.ShowStatus(m.Box(), 0);
    EXPECT_EQ(m.status.RateText(), "0.00KB/s");
    m.net->table->push_back(Iface(1, "lo", 0));
    m.net->table->push_back(Iface(8, "eth0", 300, {{192, 168, 1, 5}}));
    m.status.ShowStatus(m.Box(), 0);
    EXPECT_EQ(m.status.RateText(), "0.00KB/s");
    EXPECT_EQ(m.status.Selected(), 1);
    m.Tick(512);
    EXPECT_EQ(m.status.RateText(), "0.50KB/s");
}

TEST(NetStatusCounting, NoInterfacesAtTheStart) {
    auto net = std::make_shared<FakeNet>();
    net->host = "192.168.1.5";
    TNetStatus status(net);
    status.FindAdapter();
    EXPECT_EQ(status.Selected(), 0);

    // The choice is made once: an interface that shows up later is not watched.
    net->table->push_back(Iface(2, "eth0", 1000, {{192, 168, 1, 5}}));
    status.ShowStatus(TPaintBox{QSize(85, 19), kBack, QFont(), {}}, 0);
    net->table->front().rxBytes += 4096;
    status.ShowStatus(TPaintBox{QSize(85, 19), kBack, QFont(), {}}, 0);
    EXPECT_EQ(status.ReceivedTotal(), 0u);
    EXPECT_EQ(status.RateText(), "0.00KB/s");
    EXPECT_EQ(status.Picture().size(), QSize(85, 19));
}

TEST(NetStatusCounting, RateText) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "0.00KB/s"},
        {5, "0.00KB/s"},
        {128, "0.13KB/s"},         // 0.125: halves round away from zero
        {12636, "12.34KB/s"},      // 12.3398...
        {300 * 1024, "300.00KB/s"},
        {10239999, "10000.00KB/s"}, // 9999.999... rounds up into a fifth digit
        {12641974, "12345.70KB/s"}, // 12345.677...: six significant digits
        {126419743, "123457.00KB/s"},
        {0xFFFFFFFFu, "4194300.00KB/s"}, // 4194303.999...
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(RateTextOf(bytes), text) << bytes;
}

TEST(NetStatusCounting, HistoryShiftsAndIsCappedAtFullScale) {
    Meter m;
    for (std::uint32_t kb = 1; kb <= 62; ++kb) m.Tick(kb * 1024);
    const auto& h = m.status.History();
    EXPECT_DOUBLE_EQ(h[0], 62);
    EXPECT_DOUBLE_EQ(h[1], 61);
    EXPECT_DOUBLE_EQ(h[60], 2); // the first tick has dropped out

    m.Tick(300 * 1024);
    EXPECT_DOUBLE_EQ(h[0], 100);
    EXPECT_DOUBLE_EQ(h[1], 62);
    EXPECT_EQ(m.status.RateText(), "300.00KB/s");

    m.status.SetFullScale(50);
    m.Tick(1536);
    m.Tick(60 * 1024);
    EXPECT_DOUBLE_EQ(h[0], 50);
    EXPECT_DOUBLE_EQ(h[1], 1.5);
}

// ---------------------------------------------------------------------------------------
// Signal strength

TEST(NetStatusSignal, BarsAntennaAndText) {
    struct Case {
        std::uint32_t bytes;
        int level;
    };
    // Full scale 100: a bar for every 100/7 KB, at least one for any traffic, at most six.
    const Case cases[] = {{0, 0},          {1, 1},          {14628, 1},      {29257, 1},
                          {29258, 2},      {50 * 1024, 3},  {85 * 1024, 5},  {86 * 1024, 6},
                          {300 * 1024, 6}, {0, 0}};
    Meter m;
    int n = 0;
    for (const Case& c : cases) {
        // Every drawing takes the box's current size.
        const QSize size = (n++ % 2) ? QSize(120, 40) : QSize(85, 19);
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes in a " << size.width() << "x" << size.height() << " box");
        const int before = m.refreshes;
        m.Tick(c.bytes, m.Box(size.width(), size.height()), 0);
        EXPECT_EQ(m.refreshes, before + 1);
        const QImage& img = m.status.Picture();
        ASSERT_EQ(img.size(), size);
        const int h = size.height();

        const QColor antenna = c.level > 0 ? kYellow : kSilver;
        EXPECT_EQ(At(img, 5, h - 3), antenna);
        EXPECT_EQ(At(img, 5, 5), antenna);
        EXPECT_EQ(At(img, 6, 4), antenna);
        EXPECT_EQ(At(img, 5, h - 2), kBack);

        for (int k = 0; k < 6; ++k) {
            const QRect bar(8 + 4 * k, h - 4 - 2 * k, 2, 2 + 2 * k);
            const QColor colour = k < c.level ? kLime : kGray;
            EXPECT_EQ(CountColour(img, bar, colour), bar.width() * bar.height()) << "bar " << k;
            EXPECT_EQ(At(img, bar.left(), bar.top() - 1), kBack) << "bar " << k;
            EXPECT_EQ(At(img, bar.left(), bar.bottom() + 1), kBack) << "bar " << k;
            EXPECT_EQ(At(img, bar.right() + 1, bar.bottom()), kBack) << "bar " << k;
        }
        EXPECT_EQ(CountColour(img, QRect(0, 0, 34, h), kWhite), 0);
        EXPECT_GT(CountColour(img, QRect(34, 5, img.width() - 34, h - 5), kWhite), 10);
    }
}

// ---------------------------------------------------------------------------------------
// Flow curve

TEST(NetStatusFlux, CurveColumnsFollowTheSamples) {
    // 124 x 104: slot i >= 1 sits at x = 122 - 2i, and a sample of s KB tops out at 102 - s.
    Meter m;
    const TPaintBox box = m.Box(124, 104, 10);
    for (int i = 0; i < 45; ++i) m.Tick(20 * 1024, box, 1);
    for (int i = 0; i < 10; ++i) m.Tick(75 * 1024, box, 1);
    for (int i = 0; i < 10; ++i) m.Tick(40 * 1024, box, 1);
    m.Tick(90 * 1024, box, 1);
    const QImage& img = m.status.Picture();
    ASSERT_EQ(img.size(), QSize(124, 104));
    const int textBottom = TextBottom(3, 10);
    ASSERT_LT(textBottom, 26);

    struct Column {
        int slot;
        double kb;
    };
    // Slot 2 shares its x with slot 0, which stays on the base line.
    for (const Column c : {Column{2, 40}, Column{9, 40}, Column{12, 75}, Column{19, 75}, Column{22, 20}, Column{59, 20}}) {
        SCOPED_TRACE(testing::Message() << "slot " << c.slot);
        const int x = GraphYNonZero(61, 0, c.slot, 120);
        ASSERT_EQ(x, 122 - 2 * c.slot);
        const int top = 2 + GraphY(100, 0, c.kb, 100);
        int firstDrawn = textBottom + 1;
        while (firstDrawn < 103 && At(img, x, firstDrawn) == kBack) ++firstDrawn;
        EXPECT_EQ(firstDrawn, top);
        EXPECT_EQ(At(img, x, top), kGreen);
        if (top < 100) {
            EXPECT_EQ(At(img, x, (top + 102) / 2), kLime);
        }
        EXPECT_EQ(At(img, x, 102), kGreen); // base line
        EXPECT_EQ(At(img, x, 103), kGreen); // frame
    }
    // Slots 0 and 60 lie on the base line whatever they hold.
    EXPECT_DOUBLE_EQ(m.status.History()[60], 20);
    EXPECT_EQ(At(img, 2, 102), kGreen);
    EXPECT_EQ(At(img, 2, 84), kBack);
    EXPECT_EQ(m.status.RateText(), "90.00KB/s");
    EXPECT_GT(CountColour(img, QRect(2, 3, 60, textBottom - 3), kWhite), 10);
    EXPECT_EQ(CountColour(img, QRect(0, textBottom + 1, 124, 104), kWhite), 0);
}

TEST(NetStatusFlux, EdgesInThePlayersBox) {
    // 85 x 19: slot 1 at x 81, slot 60 at x 2, base line y 17, a full-scale sample at y 2.
    Meter m;
    const TPaintBox box = m.Box(85, 19, 8);
    m.Tick(300 * 1024, box, 1);
    m.Tick(0, box, 1);
    const QImage& img = m.status.Picture();
    ASSERT_EQ(img.size(), QSize(85, 19));
    ASSERT_LT(TextBottom(3, 8), 16);

    EXPECT_EQ(At(img, 81, 2), kGreen); // clipped at the top
    EXPECT_EQ(At(img, 81, 1), kBack);
    EXPECT_EQ(At(img, 82, 2), kBack);
    EXPECT_EQ(At(img, 2, 17), kGreen); // slot 60 on the base line
    EXPECT_EQ(At(img, 2, 16), kBack);
    for (int x : {40, 60, 79}) {
        EXPECT_EQ(At(img, x, 17), kGreen) << x;
        EXPECT_EQ(At(img, x, 16), kBack) << x;
    }
    // The rounded frame along the picture's edges.
    for (const QPoint p : {QPoint(42, 0), QPoint(42, 18), QPoint(0, 9), QPoint(84, 9), QPoint(3, 0), QPoint(81, 18)})
        EXPECT_EQ(At(img, p.x(), p.y()), kGreen) << p.x() << "," << p.y();
    EXPECT_GT(CountColour(img, QRect(2, 3, 60, 13), kWhite), 5);

    // With a full scale of 0 the curve lies flat on the base line.
    m.status.SetFullScale(0);
    m.Tick(50 * 1024, box, 1);
    EXPECT_EQ(CountColour(img, img.rect(), kLime), 0);
    EXPECT_EQ(At(img, 81, 17), kGreen);
}

TEST(NetStatusFlux, EmptyBoxGivesNoPicture) {
    Meter m;
    m.Tick(1024, m.Box(85, 19), 1);
    ASSERT_FALSE(m.status.Picture().isNull());
    m.Tick(1024, m.Box(0, 19), 1);
    EXPECT_TRUE(m.status.Picture().isNull());
    EXPECT_EQ(m.refreshes, 2);
    EXPECT_EQ(m.status.RateText(), "1.00KB/s");
}

// ---------------------------------------------------------------------------------------
// The system's table

TEST(NetStatusSystem, NetDevCountersModulo2To32) {
    const char* text = "Inter-|   Receive                                                |  Transmit\n"
                       " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets\n"
                       "    lo: 12345     100    0    0    0     0          0         0    12345     100\n"
                       "  eth0:5000000123 4000    0    0    0     0          0         0    777 1\n"
                       "wlan0: 0 0 0 0 0 0 0 0 0 0\n"
                       "broken: x\n";
    const std::vector<TNetInterface> rows = ParseNetDev(text);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "lo");
    EXPECT_EQ(rows[0].rxBytes, 12345u);
    EXPECT_EQ(rows[1].name, "eth0");
    EXPECT_EQ(rows[1].rxBytes, static_cast<std::uint32_t>(5000000123ull % 4294967296ull));
    EXPECT_EQ(rows[2].name, "wlan0");
    EXPECT_EQ(rows[2].rxBytes, 0u);

    // The system source reads the file it is given; an unreadable one is an unreadable table.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("dev").toStdString();
    std::ofstream(path) << text;
    auto source = MakeSystemNetSource(path, dir.filePath("route").toStdString());
    const auto table = source->Interfaces();
    ASSERT_TRUE(table.has_value());
    ASSERT_EQ(table->size(), 3u);
    EXPECT_EQ((*table)[1].rxBytes, rows[1].rxBytes);
    EXPECT_FALSE(MakeSystemNetSource(dir.filePath("none").toStdString())->Interfaces().has_value());
}

TEST(NetStatusSystem, DefaultRouteInterface) {
    const char* text = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                       "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
                       "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                       "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                       "tun0\t00000000\t00000000\t0000\t0\t0\t0\t00000000\t0\t0\t0\n";
    EXPECT_EQ(DefaultRouteInterface(text), "eth0"); // lowest metric of the default routes that are up
    EXPECT_EQ(DefaultRouteInterface("Iface\tDestination\n"), "");
}
