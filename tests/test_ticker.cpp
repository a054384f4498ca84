// The news ticker: the headline rules, the strip's slots, hit test and colours, the worker
// against pages served on the loopback interface (GB2312 and UTF-8 portals, racing workers),
// and the strip in the real player window (start-up messages, fetch trigger, pointer and
// click, the news menu, the ticker option and the layout).
#include "loopback_server.h"
#include "platform/aascrolltext.h"
#include "platform/codec.h"
#include "platform/endpoints.h"
#include "platform/netstate.h"
#include "platform/progdir.h"
#include "platform/sysutils.h"
#include "platform/webbrowser.h"
#include "player/ReadSiteNews.h"
#include "player/brower.h"
#include "player/main.h"
#include "player/scrollmsg.h"
#include "player_fixture.h"
#include "testutil.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

using testserver::LoopbackServer;
using testserver::Reply;

namespace {

std::string G(const char* utf8) { return codec::Utf8ToGbk(utf8); }
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// A paint box as the window's: 21 pixels high, black, a 12-pixel font.
std::unique_ptr<QWidget> MakeBox(int width = 500) {
    auto box = std::make_unique<QWidget>();
    box->resize(width, 21);
    QPalette p = box->palette();
    p.setColor(QPalette::Window, Qt::black);
    box->setPalette(p);
    QFont f = box->font();
    f.setPixelSize(12);
    box->setFont(f);
    return box;
}

// The ticker's lists as a worker leaves them.
void WriteResults(const TScrollNews& ticker, const std::vector<std::string>& headlines,
                  const std::vector<std::string>& addresses) {
    std::string msg, addr;
    for (const auto& h : headlines) msg += h + "\r\n";
    for (const auto& a : addresses) addr += a + "\r\n";
    testutil::WriteAll(ticker.MessageFile(), msg);
    testutil::WriteAll(ticker.AddressFile(), addr);
}

// ---------------------------------------------------------------------------------------
// The headline rules

struct THeadlineCase {
    const char* What;
    std::string Text;
    bool Accepted;
};

TEST(TickerHeadline, AcceptanceRules) {
    const std::string han13 = G("国务院召开常务会议部署工作"); // 13 characters, 26 bytes
    ASSERT_EQ(han13.size(), 26u);
    const std::string han29 = han13 + han13 + G("今天天");
    ASSERT_EQ(han29.size(), 58u);
    const std::string ending = G("癩"); // GBK: its second byte is "]"
    ASSERT_EQ(ending.back(), ']');
    const std::vector<THeadlineCase> cases = {
        {"26 bytes", han13, false},
        {"27 bytes", han13 + "A", true},
        {"59 bytes", han29 + "A", true},
        {"60 bytes", han29 + "AB", false},
        {"blanks around are trimmed before counting", "  " + han13 + "A  ", true},
        {"starts with [", G("[图片]") + han13, false},
        {"its only ] is its last character", han13 + G("第二版]"), false},
        {"a ] inside with text after it", G("[组图]") + han13, false},
        {"a ] inside, not first", han13 + G("图]文"), true},
        {"a double-byte character ending in the byte ]", han13 + ending, true},
        {"a script text", han13 + "document.write(x)", false},
    };
    for (const auto& c : cases) {
        TAnalyseResults r;
        r.LinkText = c.Text;
        r.LinkAddress = "127.0.0.1/a.htm";
        TAnalyseEngThread::AddHeadlineTo(r);
        EXPECT_EQ(r.Headlines.size(), c.Accepted ? 1u : 0u) << c.What;
        if (c.Accepted && r.Headlines.size() == 1) {
            EXPECT_EQ(r.Headlines[0], "." + sysutils::Trim(c.Text)) << c.What;
            EXPECT_EQ(r.Addresses[0], "http://127.0.0.1/a.htm") << c.What;
        }
    }
}

TEST(TickerHeadline, AnAddressIsTakenOnceTextsMayRepeat) {
    TAnalyseResults r;
    const std::string text = G("北京今日迎来入冬以来首场降雪交通");
    for (const char* address : {"host/one.htm", "HTTP://HOST/ONE.HTM", "https://host/two.htm", "host/three.htm"}) {
        r.LinkText = text;
        r.LinkAddress = address;
        TAnalyseEngThread::AddHeadlineTo(r);
    }
    // "host/one.htm" gets its scheme, so the second (same address in capitals) is a duplicate.
    EXPECT_EQ(r.Addresses, (std::vector<std::string>{"http://host/one.htm", "https://host/two.htm", "http://host/three.htm"}));
    EXPECT_EQ(r.Headlines, std::vector<std::string>(3, "." + text));
}

TEST(TickerHeadline, PageNamesAndLocalFiles) {
    const std::string folder = "/run/user/1/qolby/tmp/page.x/";
    struct TCase {
        const char* Address;
        const char* FileEnds;
        bool Analysed;
    };
    const TCase cases[] = {
        {"news.example", "index.htm", true},               // a bare host: the root page
        {"news.example/", "index.htm", true},
        {"news.example/sports/", "index.htm", true},
        {"news.example/INDEX.HTM", "INDEX.HTM", false},     // the case is as written
        {"news.example/a.shtml", "a.shtml", true},
        {"news.example/list.php?id=3", "id3.htm", true},
        {"news.example/feed.xml", "feed.xml", false},
        {"https://news.example/world/", "index.htm", true},
    };
    for (const auto& c : cases) {
        const std::string local = TAnalyseEngThread::LocalFileName(folder, c.Address);
        EXPECT_TRUE(local.starts_with(folder)) << c.Address << " " << local;
        EXPECT_TRUE(local.ends_with(c.FileEnds)) << c.Address << " " << local;
        EXPECT_EQ(local.find('/', folder.size()), std::string::npos) << local; // one flat name
        EXPECT_EQ(IsNewsPage(local), c.Analysed) << c.Address;
    }
    // Only the file's own name counts, not the folders above it.
    EXPECT_FALSE(IsNewsPage("/home/a.htm/x/page.HTM"));
}

// ---------------------------------------------------------------------------------------
// The strip: slots, messages, hit test, colours

class TickerStrip : public ::testing::Test {
protected:
    testutil::TempDir FScratch;
    std::unique_ptr<QWidget> FBox = MakeBox();
    TScrollNews FTicker{FScratch.folder()};
    void SetUp() override { FTicker.SetPaintBox(FBox.get()); }

    // Moves the slots one step at a time and notes each text a slot takes, in order.
    std::vector<std::string> TextsTaken(std::size_t count) {
        std::vector<std::string> taken;
        for (int step = 0; step < 20000 && taken.size() < count; ++step) {
            for (int k = 0; k < 4; ++k) {
                const int before = FTicker.Slots[k].X;
                FTicker.MoveSlot(k);
                if (FTicker.Slots[k].X > before) taken.push_back(FTicker.Slots[k].Text);
            }
            FTicker.Render();
        }
        return taken;
    }
};

TEST_F(TickerStrip, IntroAndFourHeadlinesCycleWithOneEmptySlot) {
    const std::vector<std::string> heads = {NewsIntroLine(), G(".第一条新闻标题足够长可以显示出来"),
                                            G(".第二条新闻标题足够长可以显示出来"),
                                            G(".第三条新闻标题足够长可以显示出来"),
                                            G(".第四条新闻标题足够长可以显示出来")};
    WriteResults(FTicker, heads, {"", "http://h/1", "http://h/2", "http://h/3", "http://h/4"});
    FTicker.ReadNewFromFile();
    EXPECT_FALSE(std::filesystem::exists(FTicker.MessageFile()));
    EXPECT_FALSE(std::filesystem::exists(FTicker.AddressFile()));
    // The end handler's first scroll brought the intro line into slot 0.
    EXPECT_EQ(FTicker.Slots[0].Text, NewsIntroLine());
    EXPECT_EQ(FTicker.NextIndex, 1);
    const std::vector<std::string> expected = {heads[1], heads[2], heads[3], heads[4], "", heads[0], heads[1], heads[2]};
    EXPECT_EQ(TextsTaken(expected.size()), expected);
}

TEST_F(TickerStrip, EmptyListsAndMissingFilesLeaveAnEmptyStrip) {
    FTicker.AddMessage(G("旧的消息"));
    FTicker.ReadNewFromFile(); // no result files at all: both read as empty
    EXPECT_TRUE(FTicker.Headlines.empty());
    EXPECT_TRUE(FTicker.Addresses.empty());
    for (const std::string& t : TextsTaken(12)) EXPECT_EQ(t, "");
    for (int x = 0; x < FBox->width(); x += 3) {
        EXPECT_FALSE(FTicker.IsLinkAt(x));
        EXPECT_EQ(FTicker.LinkAt(x), "");
    }
    // Nothing but the background is drawn.
    const QImage& picture = FTicker.Composite();
    ASSERT_EQ(picture.size(), FBox->size());
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) ASSERT_EQ(picture.pixel(x, y), qRgb(0, 0, 0));
}

TEST_F(TickerStrip, MessagesKeepAtMostTwoHundredEntries) {
    // 201 entries loaded from a worker: the intro, 200 headlines with their addresses.
    std::vector<std::string> heads = {NewsIntroLine()}, addrs = {""};
    for (int i = 1; i <= 200; ++i) {
        heads.push_back("." + G("新闻标题足够长可以显示出来编号") + std::to_string(i));
        addrs.push_back("http://h/" + std::to_string(i) + ".htm");
    }
    WriteResults(FTicker, heads, addrs);
    FTicker.ReadNewFromFile();
    FTicker.NextIndex = 200;
    FTicker.AddMessage(G("第一条消息"));
    // One entry gone (not two), the message and its gap added.
    ASSERT_EQ(FTicker.Headlines.size(), 202u);
    EXPECT_EQ(FTicker.Headlines.front(), heads[1]);
    EXPECT_EQ(FTicker.Headlines[200], G("第一条消息"));
    EXPECT_EQ(FTicker.Headlines[201], "");
    EXPECT_EQ(FTicker.NextIndex, 0); // it pointed past the last entry
    // Headline i keeps its own address: the article of headline 7 opens from it.
    FTicker.Slots[0] = {};
    FTicker.Slots[0].X = 0;
    FTicker.Slots[0].Text = heads[7];
    FTicker.Render();
    EXPECT_EQ(FTicker.LinkAt(5 + FTicker.Slots[0].Width / 2), "http://h/7.htm");

    // 200 or fewer: nothing dropped.
    FTicker.ReadNewFromFile(); // the files are gone: empty
    for (int i = 0; i < 100; ++i) FTicker.AddMessage(std::to_string(i));
    ASSERT_EQ(FTicker.Headlines.size(), 200u);
    FTicker.AddMessage("x");
    EXPECT_EQ(FTicker.Headlines.size(), 202u);
    EXPECT_EQ(FTicker.Headlines.front(), "0");
}

TEST_F(TickerStrip, HitTestAndLinkAddresses) {
    const std::string same = G(".两条标题文字相同但地址不同的新闻");
    WriteResults(FTicker, {NewsIntroLine(), same, same}, {"", "http://h/first.htm", "http://h/second.htm"});
    FTicker.ReadNewFromFile();
    auto place = [&](int k, int x, const std::string& text) {
        FTicker.Slots[k] = {};
        FTicker.Slots[k].X = x;
        FTicker.Slots[k].Text = text;
    };
    place(0, 10, same);
    place(1, 250, same);
    place(2, 1000, G("一条普通的消息"));
    place(3, 2000, "");
    FTicker.Render();
    const int w = FTicker.Slots[0].Width;
    ASSERT_GT(w, 100);
    struct TCase {
        int X;
        bool Link;
        const char* Address;
    };
    const TCase cases[] = {
        {5 + 10, false, ""},                            // the slot's left edge is outside
        {5 + 11, true, "http://h/first.htm"},
        {5 + 10 + w - 1, true, "http://h/first.htm"},
        {5 + 10 + w, false, ""},                        // and so is its right edge
        {5 + 250 + w / 2, true, "http://h/first.htm"},   // the same text opens the first
        {5 + 1000 + 10, false, ""},                      // a plain message
        {3, false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FTicker.IsLinkAt(c.X), c.Link) << c.X;
        EXPECT_EQ(FTicker.LinkAt(c.X), c.Address) << c.X;
    }
    // Without addresses a link headline opens nothing.
    FTicker.Addresses.clear();
    EXPECT_TRUE(FTicker.IsLinkAt(5 + 11));
    EXPECT_EQ(FTicker.LinkAt(5 + 11), "");
}

TEST_F(TickerStrip, LinksAreWhiteAndUnderlinedMessagesLime) {
    FTicker.Slots[0].X = 0;
    FTicker.Slots[0].Text = G(".空气质量PM2.5暂无数据的新闻标题"); // Latin letters come from a fallback font
    FTicker.Slots[1].X = 300;
    FTicker.Slots[1].Text = G("一条普通的消息文字");
    FTicker.Slots[2].X = 3000;
    FTicker.Slots[3].X = 3000;
    FTicker.Render();
    const QImage& picture = FTicker.Composite();
    ASSERT_EQ(picture.size(), QSize(500, 21));
    // Glyph edges are blended into the black: a pixel counts by its hue.
    auto white = [](QRgb c) { return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200; };
    auto lime = [](QRgb c) { return qGreen(c) > 120 && qRed(c) < 40 && qBlue(c) < 40; };
    auto count = [&](int from, int to, const std::function<bool(QRgb)>& is, int* longestRow) {
        int n = 0;
        for (int y = 0; y < picture.height(); ++y) {
            int row = 0;
            for (int x = from; x < to; ++x) {
                const bool hit = is(picture.pixel(x, y));
                n += hit;
                row += hit;
            }
            if (longestRow) *longestRow = std::max(*longestRow, row);
        }
        return n;
    };
    const int linkEnd = 5 + FTicker.Slots[0].Width;
    int underline = 0;
    EXPECT_GT(count(5, linkEnd, white, &underline), 50);
    EXPECT_EQ(count(5, linkEnd, lime, nullptr), 0);
    // The underline: one row of white across most of the headline (its marker is not drawn).
    EXPECT_GT(underline, (FTicker.Slots[0].Width - 12) * 8 / 10);
    int messageRow = 0;
    EXPECT_GT(count(305, 495, lime, &messageRow), 50);
    EXPECT_EQ(count(305, 495, white, nullptr), 0);
    EXPECT_LT(messageRow, 100); // no underline
    // The strip sits at (5, 1): the frame around it stays black.
    for (int y = 0; y < picture.height(); ++y)
        for (int x : {0, 1, 2, 3, 4, 495, 496, 499}) EXPECT_EQ(picture.pixel(x, y), qRgb(0, 0, 0));
}

// ---------------------------------------------------------------------------------------
// The worker against served pages

// A portal front page in GB2312, shaped like the big portals' pages of the time: frames,
// short channel links, picture links, headline lists, an anchor broken over two lines, a
// script, links that resolve against the page's folder and host.
std::string PortalPage(const std::string& origin) {
    return "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
           "<title>" + G("新闻中心") + "</title></head>\n"
           "<frameset><frame src=\"/top.htm\" name=top><frame SRC=\"left.htm\"></frameset>\n"
           "<body><table><tr><td><a href=\"/\">" + G("首页") + "</a> | <a href=/sports/>" + G("体育") + "</a>"
           " | <a href=\"mailto:news@portal.example\">" + G("联系我们的编辑部门和新闻热线电话") + "</a></td></tr>\n"
           "<tr><td><a href=\"/photo/1.htm\"><img src=\"/p.gif\" border=0></a>"
           "<a href=\"/photo/2.htm\">" + G("[图片]北京今日迎来入冬以来首场降雪") + "</a></td></tr>\n"
           "<tr><td><ul><li><a href=\"" + origin + "/news/2004/a1.htm\" target=_blank>" +
           G("国务院召开常务会议部署明年经济工作") + "</a></li>\n"
           "<li><a href=\"b2.htm\"target=_blank><font color=red>" + G("全国铁路今起实行新的列车运行图") + "</font></a>"
           "<li><a href=\"../c3.htm\">" + G("专家解读最新出台的房地产调控政策") + "</a></li>\n"
           "<li><a href=\"/d4.htm\">" + G("今年高校毕业生就业形势总体稳定") + "</a>"
           "<a href=\"/d4.htm\">" + G("同一地址的另一条标题文字被舍去了") + "</a></li>\n"
           "<li><a href=\"//other.example/e5.htm\">" + G("国际油价连续三日下跌创年内新低") + "</a></li>\n"
           "<li><a href=\"/f6.htm\">" + G("短标题") + "</a></li>\n"
           "<li><a href=\"/g7.htm\"\n>" + G("跨行的链接也能被识别并显示出来") + "\n</a></li>\n"
           "<li><a href=\"/h8.htm\">" + G("本报记者采写的深度报道今日刊出[完]") + "</a></li>\n"
           "<li><a href=\"/x.htm\"><script>document.write(\"" + G("脚本写出的链接文字不应当显示") + "\")</script></a>\n"
           "</ul></td></tr></table></body></html>\n";
}

// What the worker makes of PortalPage served at <host>/news/today/index.shtml.
std::vector<std::string> PortalHeadlines() {
    return {NewsIntroLine(),
            G(".国务院召开常务会议部署明年经济工作"),
            G(".全国铁路今起实行新的列车运行图"),
            G(".专家解读最新出台的房地产调控政策"),
            G(".今年高校毕业生就业形势总体稳定"),
            G(".国际油价连续三日下跌创年内新低"),
            G(".跨行的链接也能被识别并显示出来")};
}
std::vector<std::string> PortalAddresses(const std::string& hostPort) {
    const std::string h = "http://" + hostPort;
    return {"",
            h + "/news/2004/a1.htm",
            h + "/news/today/b2.htm",
            h + "/news/c3.htm",
            h + "/d4.htm",
            "http://other.example/e5.htm",
            h + "/g7.htm"};
}

// The same page as today's portals serve it: UTF-8, declared in a <meta> or only in the header.
std::string Utf8Page(const std::string& origin, bool metaCharset) {
    std::string gb = PortalPage(origin);
    const std::string decl = "charset=gb2312";
    gb.replace(gb.find(decl), decl.size(), metaCharset ? "charset=utf-8" : "x=y");
    return codec::GbkToUtf8(gb);
}

class TickerWorker : public ::testing::Test {
protected:
    static void SetUpTestSuite() { playerfixture::PrepareSession(); }
    void SetUp() override {
        netstate::SetConnectionProbe([] { return true; });
        FTicker.SetPaintBox(FBox.get());
        QObject::connect(&FTicker, &TScrollNews::NewsLoaded, [this] { ++FLoads; });
    }
    void TearDown() override { netstate::SetConnectionProbe([] { return false; }); }

    // Starts a worker for the site and waits for its end handler.
    void Analyse(const std::string& site) {
        const int loads = FLoads;
        FTicker.StartAnalyse(site);
        ASSERT_TRUE(WaitFor([&] { return FLoads > loads; }, 30000)) << site;
    }
    std::vector<std::string> Scratch() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(FScratch.path())) names.push_back(e.path().filename());
        return names;
    }

    LoopbackServer FServer;
    testutil::TempDir FScratch;
    std::unique_ptr<QWidget> FBox = MakeBox();
    TScrollNews FTicker{FScratch.folder()};
    int FLoads = 0;
};

TEST_F(TickerWorker, PortalPagesInEitherCharsetGiveTheirHeadlines) {
    const std::string origin = FServer.Origin();
    struct TCase {
        const char* What;
        std::string Body;
        const char* ContentType;
    };
    const TCase cases[] = {
        {"GB2312 portal", PortalPage(origin), "text/html"},
        {"UTF-8 portal, declared in its page", Utf8Page(origin, true), "text/html"},
        {"UTF-8 portal, declared in the header", Utf8Page(origin, false), "text/html; charset=UTF-8"},
    };
    for (const auto& c : cases) {
        Reply reply = Reply::Text(c.Body);
        reply.Headers = {{"Content-Type", c.ContentType}};
        FServer.Serve("/news/today/index.shtml", reply);
        Analyse(FServer.HostPort() + "/news/today/index.shtml");
        EXPECT_EQ(FTicker.Headlines, PortalHeadlines()) << c.What;
        EXPECT_EQ(FTicker.Addresses, PortalAddresses(FServer.HostPort())) << c.What;
        // The page, its folder and the result files are gone.
        EXPECT_TRUE(Scratch().empty()) << c.What << ": " << (Scratch().empty() ? "" : Scratch().front());
    }
    // Frames are not followed, and no article was fetched.
    for (const auto& r : FServer.Requests()) EXPECT_EQ(r.Path, "/news/today/index.shtml");
}

TEST_F(TickerWorker, BareHostIsItsRootPageAndUpperCasePagesAreNotAnalysed) {
    FServer.Serve("/", Reply::Text(PortalPage(FServer.Origin())));
    FServer.Serve("/NEWS.HTM", Reply::Text(PortalPage(FServer.Origin())));
    Analyse(FServer.HostPort());
    ASSERT_EQ(FServer.RequestCount(), 1u);
    EXPECT_EQ(FServer.Requests()[0].Line, "GET / HTTP/1.0");
    EXPECT_EQ(FTicker.Headlines.size(), PortalHeadlines().size());

    Analyse(FServer.HostPort() + "/NEWS.HTM");
    ASSERT_EQ(FServer.RequestCount(), 2u);
    EXPECT_EQ(FServer.Requests()[1].Path, "/NEWS.HTM");
    EXPECT_TRUE(FTicker.Headlines.empty());
    EXPECT_TRUE(FTicker.Addresses.empty());

    // A site that does not answer: the strip keeps what it shows.
    FTicker.AddMessage(G("启动消息"));
    Analyse("127.0.0.1:" + std::to_string(LoopbackServer::UnusedPort()) + "/index.htm");
    EXPECT_EQ(FTicker.Headlines, (std::vector<std::string>{G("启动消息"), ""}));
    EXPECT_TRUE(Scratch().empty());
}

TEST_F(TickerWorker, FailedFetchesKeepTheStripAndOnlyTheLastSiteAskedForIsShown) {
    const std::string origin = FServer.Origin();
    FServer.Serve("/news/today/index.shtml", Reply::Text(PortalPage(origin)));
    Analyse(FServer.HostPort() + "/news/today/index.shtml");
    ASSERT_EQ(FTicker.Headlines, PortalHeadlines());

    // An error page, a body cut short, and a page past the size limit (announced or not): no
    // news, and the strip keeps its headlines.
    Reply cut = Reply::Text(PortalPage(origin));
    cut.CloseAfter = 100;
    Reply big;
    big.GeneratedBytes = TScrollNews::kMaxPageBytes + 1;
    Reply endless = big;
    endless.SendLength = false;
    const std::pair<const char*, Reply> failures[] = {{"/error.htm", Reply::Text(PortalPage(origin), 500)},
                                                      {"/cut.htm", cut},
                                                      {"/big.htm", big},
                                                      {"/endless.htm", endless}};
    for (const auto& [path, reply] : failures) {
        SCOPED_TRACE(path);
        FServer.Serve(path, reply);
        Analyse(FServer.HostPort() + path);
        EXPECT_EQ(FTicker.Headlines, PortalHeadlines());
        EXPECT_TRUE(Scratch().empty());
    }

    // A slow general page, then the sports page: the sports headlines stay, whichever ends last.
    std::string sports = "<html><body>\n";
    for (int i = 0; i < 3; ++i)
        sports += "<a href=\"/s" + std::to_string(i) + ".htm\">" + G("体育新闻的标题文字足够长的一条") +
                  std::to_string(i) + "</a>\n";
    FServer.Serve("/sports/index.htm", Reply::Text(sports + "</body></html>"));
    Reply slow = Reply::Text(PortalPage(origin));
    slow.StallAt = 10;
    slow.StallMs = 1500;
    FServer.Serve("/slow/index.htm", slow);
    const int loads = FLoads;
    FTicker.StartAnalyse(FServer.HostPort() + "/slow/index.htm");
    ASSERT_TRUE(WaitFor(
        [&] { return FServer.RequestCount() > 0 && FServer.Requests().back().Path == "/slow/index.htm"; },
        10000));
    FTicker.StartAnalyse(FServer.HostPort() + "/sports/index.htm");
    ASSERT_TRUE(WaitFor([&] { return FLoads == loads + 2 && FTicker.RunningWorkers() == 0; }, 30000));
    ASSERT_EQ(FTicker.Headlines.size(), 4u);
    EXPECT_EQ(FTicker.Headlines[1], "." + G("体育新闻的标题文字足够长的一条") + "0");
    EXPECT_TRUE(Scratch().empty());
}

TEST_F(TickerWorker, AnotherProgramHoldingTheLockNeverStallsTheWindow) {
    FServer.Serve("/news/today/index.shtml", Reply::Text(PortalPage(FServer.Origin())));
    // Another program of the user holds "ReadNews" (a lock of its own open file).
    const std::string lockFile = progdir::RuntimeFolder() + "ReadNews";
    const int held = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    // The end handler gives up at once and leaves lists and files alone.
    WriteResults(FTicker, {NewsIntroLine(), ".x"}, {"", "http://h/x"});
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(FTicker.ReadNewFromFile());
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_TRUE(FTicker.Headlines.empty());
    EXPECT_TRUE(std::filesystem::exists(FTicker.MessageFile()));
    std::filesystem::remove(FTicker.MessageFile());
    std::filesystem::remove(FTicker.AddressFile());

    // A worker judges its headlines meanwhile; the window thread keeps running throughout.
    const int loads = FLoads;
    FTicker.StartAnalyse(FServer.HostPort() + "/news/today/index.shtml");
    qint64 longest = 0;
    QElapsedTimer gap, whole;
    gap.start();
    whole.start();
    while (whole.elapsed() < 1500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        longest = std::max(longest, gap.restart());
    }
    EXPECT_LT(longest, 500);
    EXPECT_EQ(FLoads, loads); // its results wait for the lock
    ::close(held);
    ASSERT_TRUE(WaitFor([&] { return FLoads == loads + 1; }, 20000));
    EXPECT_EQ(FTicker.Headlines, PortalHeadlines());
}

TEST_F(TickerWorker, RacingWorkersLeaveWholeMatchingResults) {
    // Three sites with many headlines each; every headline names its site and number, and so
    // does its address.
    const char* const sites[] = {"a", "b", "c"};
    for (const char* s : sites) {
        std::string page = "<html><body>\n";
        for (int i = 0; i < 150; ++i)
            page += "<a href=\"/" + std::string(s) + "/" + std::to_string(i) + ".htm\">" + G("站点新闻标题足够长的文字") + s +
                    "-" + std::to_string(i) + "</a>\n";
        FServer.Serve("/" + std::string(s) + "/index.htm", Reply::Text(page + "</body></html>"));
    }
    int checked = 0;
    QObject::connect(&FTicker, &TScrollNews::NewsLoaded, [&] {
        ++checked;
        // Whatever an end handler finds belongs together: both lists from one worker.
        ASSERT_EQ(FTicker.Headlines.size(), FTicker.Addresses.size());
        if (FTicker.Headlines.empty()) return;
        ASSERT_EQ(FTicker.Headlines.size(), 151u);
        for (std::size_t i = 1; i < FTicker.Headlines.size(); ++i) {
            const std::string& h = FTicker.Headlines[i];
            const std::string tail = h.substr(h.rfind(G("的文字")) + G("的文字").size()); // "b-17"
            const std::string expected = "/" + tail.substr(0, 1) + "/" + tail.substr(2) + ".htm";
            ASSERT_TRUE(FTicker.Addresses[i].ends_with(expected)) << FTicker.Addresses[i] << " for " << tail;
        }
    });
    // Three sites at once, then three workers of one site (which once shared its page file):
    // after each round the strip holds the last one's headlines, whole.
    for (int round = 0; round < 6; ++round) {
        const int loads = FLoads;
        for (const char* s : sites)
            FTicker.StartAnalyse(FServer.HostPort() + "/" + (round < 3 ? s : "b") + "/index.htm");
        ASSERT_TRUE(WaitFor([&] { return FLoads == loads + 3; }, 60000));
        ASSERT_EQ(FTicker.Headlines.size(), 151u);
        EXPECT_TRUE(FTicker.Addresses[1].ends_with(round < 3 ? "/c/0.htm" : "/b/0.htm"))
            << FTicker.Addresses[1];
    }
    EXPECT_EQ(checked, 18);
    EXPECT_EQ(FTicker.RunningWorkers(), 0);
    EXPECT_TRUE(Scratch().empty());
}

TEST_F(TickerWorker, ATickerFreedWhileItsWorkerWaitsStopsTheWorker) {
    // The page arrives slowly; the ticker goes in the middle of the transfer.
    Reply slow = Reply::Text(PortalPage(FServer.Origin()));
    slow.StallAt = 100;
    slow.StallMs = 20000;
    FServer.Serve("/slow.htm", slow);
    auto ticker = std::make_unique<TScrollNews>(FScratch.folder());
    ticker->SetPaintBox(FBox.get());
    ticker->StartAnalyse(FServer.HostPort() + "/slow.htm");
    ASSERT_TRUE(WaitFor([&] { return FServer.RequestCount() == 1; }, 10000));
    QElapsedTimer t;
    t.start();
    ticker.reset();
    EXPECT_LT(t.elapsed(), 3000);
    WaitFor([] { return false; }, 100); // the worker's queued leftovers find nobody
    EXPECT_FALSE(std::filesystem::exists(FScratch.file("msg.txt")));
}

// ---------------------------------------------------------------------------------------
// The start page's site news: bounded as it is fetched and as it is laid out

TEST(SiteNews, AHugeMessageFileIsCutAndShownAtOnce) {
    playerfixture::PrepareSession();
    testutil::TempDir dir;
    std::string manyLines = "|||\r\n";
    for (int i = 0; i < 100000; ++i) manyLines += "l\r\n";
    const struct {
        const char* What;
        std::string Bytes;
        QStringList Start; // the first lines shown
    } cases[] = {
        {"a line of 1 MB", "|||\r\nfirst\r\n" + std::string(1024 * 1024, 'x') + "\r\nlast\r\n",
         {QStringLiteral("first"), QString(TReadSiteNews::kMaxLineChars, QLatin1Char('x'))}},
        {"100 000 lines", manyLines, {QStringLiteral("l"), QStringLiteral("l")}},
    };
    TAAScrollText scroller;
    scroller.resize(300, 200);
    scroller.show();
    TReadSiteNews reader(&scroller, dir.folder());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        testutil::WriteAll(dir.file("tvMessage.txt"), c.Bytes);
        QElapsedTimer t;
        t.start();
        reader.ShowNews();
        QCoreApplication::processEvents();
        EXPECT_LT(t.elapsed(), 3000);
        const QStringList lines = scroller.Lines();
        EXPECT_EQ(lines.mid(0, 2), c.Start);
        EXPECT_LE(lines.size(), TReadSiteNews::kMaxLines + 11); // and the footer
        EXPECT_EQ(lines.count(QStringLiteral("<left>")), 1);
    }
}

TEST(SiteNews, AnAnswerLongerThanAMessageKeepsTheOlderFile) {
    playerfixture::PrepareSession();
    LoopbackServer server;
    endpoints::TEndpoints e = endpoints::DefaultEndpoints();
    e.UpdateServer = server.HostPort();
    endpoints::SetEndpointsForTesting(e);
    testutil::TempDir dir;
    const std::string older = G("|||\r\n旧消息");
    testutil::WriteAll(dir.file("tvMessage.txt"), older);
    TAAScrollText scroller;
    TReadSiteNews reader(&scroller, dir.folder());
    int shown = 0;
    QObject::connect(&reader, &TReadSiteNews::NewsShown, [&] { ++shown; });
    Reply big;
    big.GeneratedBytes = TReadSiteNews::kMaxFileBytes + 1;
    Reply endless = big;
    endless.SendLength = false;
    for (const Reply& reply : {big, endless}) {
        server.Serve(std::string(endpoints::kSiteNewsPath), reply);
        const int before = shown;
        reader.StartRead();
        ASSERT_TRUE(WaitFor([&] { return shown > before; }, 20000));
        EXPECT_EQ(testutil::ReadAll(dir.file("tvMessage.txt")), older);
        EXPECT_EQ(scroller.Lines().value(0), U("旧消息"));
    }
    // A message of ordinary size replaces it.
    server.Serve(std::string(endpoints::kSiteNewsPath), Reply::Text("|||\r\nnew"));
    reader.StartRead();
    ASSERT_TRUE(WaitFor([&] { return scroller.Lines().value(0) == QStringLiteral("new"); }, 20000));
    endpoints::SetEndpointsForTesting(endpoints::DefaultEndpoints());
}

// ---------------------------------------------------------------------------------------
// The strip in the player window

class TickerWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { playerfixture::PrepareSession(); }
    void SetUp() override {
        endpoints::TEndpoints e = endpoints::DefaultEndpoints();
        e.UpdateServer = FServer.HostPort();
        e.NewsHosts.fill(FServer.HostPort());
        endpoints::SetEndpointsForTesting(e);
        // "综合新闻" is the host's front page, "体育新闻" its sports folder.
        FServer.Serve("/", Reply::Text(PortalPage(FServer.Origin())));
        FServer.Serve("/sports/", Reply::Text(PortalPage(FServer.Origin())));
        FServer.Serve("/news/2004/a1.htm", Reply::Text("<html><head><title>A1</title></head><body>a1</body></html>"));
    }
    void TearDown() override {
        Close();
        netstate::SetConnectionProbe([] { return false; });
        endpoints::SetEndpointsForTesting(endpoints::DefaultEndpoints());
    }
    void Open() {
        FLoads = 0;
        FWindow = std::make_unique<TfrmChannel>(std::string(), FFolder.Folder());
        FWindow->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
        QObject::connect(FWindow->ScrollNews(), &TScrollNews::NewsLoaded, [this] { ++FLoads; });
    }
    void Close() {
        if (!FWindow) return;
        FWindow->close();
        FWindow.reset();
    }
    static void Online(bool on) {
        netstate::SetConnectionProbe([on] { return on; });
    }
    int Fetches(const std::string& path) const {
        int n = 0;
        for (const auto& r : FServer.Requests()) n += r.Path == path;
        return n;
    }
    // Opens the menu bar's menu and its submenu, and clicks the item.
    void ClickMenuItem(QMenu* menu, QMenu* submenu, QAction* item) {
        QMenuBar* bar = FWindow->menuBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
        ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }, 3000));
        const QPoint at = menu->actionGeometry(submenu->menuAction()).center();
        QTest::mouseMove(menu, at);
        QTest::mouseClick(menu, Qt::LeftButton, {}, at);
        ASSERT_TRUE(WaitFor([&] { return submenu->isVisible(); }, 3000));
        QTest::mouseClick(submenu, Qt::LeftButton, {}, submenu->actionGeometry(item).center());
        ASSERT_TRUE(WaitFor([&] { return !menu->isVisible(); }, 3000));
    }
    int ClientHeight() const { return FWindow->centralWidget()->height(); }
    QMenu* NewsMenu() const { return FWindow->findChild<QMenu*>(QStringLiteral("N45")); }
    QAction* Item(const char* name) const { return FWindow->findChild<QAction*>(QString::fromLatin1(name)); }
    // Whether the strip on the screen shows pixels of the colour.
    bool StripShows(QRgb colour) const {
        const QImage shot = FWindow->PaintBox2->grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixel(x, y) == colour) return true;
        return false;
    }
    // Waits until slot text `pick` lies whole inside the strip; the middle of it in the paint box.
    std::optional<QPoint> WholeSlot(const std::function<bool(const std::string&)>& pick) {
        std::optional<QPoint> at;
        WaitFor([&] {
            const TScrollNews* t = FWindow->ScrollNews();
            const int stripWidth = FWindow->PaintBox2->width() - 10;
            for (const auto& s : t->Slots)
                if (!s.Text.empty() && pick(s.Text) && s.X > 10 && s.X + s.Width < stripWidth - 10 && s.Width > 60) {
                    at = QPoint(5 + s.X + s.Width / 2, 10);
                    return true;
                }
            return false;
        }, 30000);
        return at;
    }

    LoopbackServer FServer;
    playerfixture::PlayerFolder FFolder;
    std::unique_ptr<TfrmChannel> FWindow;
    int FLoads = 0;
};

TEST_F(TickerWindow, StartUpMessagesRunUntilTheFirstFetchOnceOnline) {
    Open();
    TScrollNews* ticker = FWindow->ScrollNews();
    EXPECT_EQ(FWindow->timScrollnews->interval(), 100);
    EXPECT_EQ(FWindow->pnlNews->height(), 21);
    // The three lines of creation, then the start-up job's thanks, each with its gap.
    ASSERT_TRUE(WaitFor([&] { return ticker->Headlines.size() == 8; }, 5000));
    EXPECT_EQ(ticker->Headlines[0], G("点击下面频道栏即可直接收看网络电视和广播，"));
    EXPECT_EQ(ticker->Headlines[6], G("非常感谢您在众多的产品选择我们的产品"));
    for (int i = 1; i < 8; i += 2) EXPECT_EQ(ticker->Headlines[i], "");
    // They move through the strip in lime.
    EXPECT_TRUE(WaitFor([&] { return StripShows(qRgb(0, 255, 0)); }, 10000));
    const int x = ticker->Slots[0].X;
    EXPECT_TRUE(WaitFor([&] { return ticker->Slots[0].X < x - 8; }, 3000));

    // Off line the fetch waits (no request)...
    WaitFor([] { return false; }, 400);
    EXPECT_TRUE(ticker->FetchPending);
    EXPECT_EQ(Fetches("/"), 0);
    // ... and starts at the first tick on line, with the default source.
    Online(true);
    ASSERT_TRUE(WaitFor([&] { return FLoads == 1; }, 20000));
    EXPECT_FALSE(ticker->FetchPending);
    EXPECT_EQ(Fetches("/"), 1);
    EXPECT_EQ(ticker->Headlines, PortalHeadlines());
    EXPECT_TRUE(WaitFor([&] { return StripShows(qRgb(255, 255, 255)); }, 20000));
    WaitFor([] { return false; }, 300);
    EXPECT_EQ(Fetches("/"), 1); // once
}

TEST_F(TickerWindow, PointerAndClicksOverTheStrip) {
    Online(true);
    Open();
    ASSERT_TRUE(WaitFor([&] { return FLoads == 1; }, 20000));
    QWidget* box = FWindow->PaintBox2;
    const auto intro = WholeSlot([](const std::string& t) { return t == NewsIntroLine(); });
    ASSERT_TRUE(intro);
    QTest::mouseMove(box, *intro);
    EXPECT_TRUE(WaitFor([&] { return box->cursor().shape() == Qt::ArrowCursor; }, 3000));
    QTest::mouseClick(box, Qt::LeftButton, {}, *intro); // a message opens nothing
    const std::string first = PortalHeadlines()[1];
    const auto link = WholeSlot([&](const std::string& t) { return t == first; });
    ASSERT_TRUE(link);
    QTest::mouseMove(box, *link);
    EXPECT_TRUE(WaitFor([&] { return box->cursor().shape() == Qt::PointingHandCursor; }, 3000));
    QTest::mouseClick(box, Qt::RightButton, {}, *link);
    WaitFor([] { return false; }, 200);
    EXPECT_TRUE(FWindow->frmBrowser.isNull());

    // A left click opens the article in the browser window, 50 px right of and below the
    // player's top-left corner.
    const QPoint player = FWindow->pos();
    const QPoint again = *WholeSlot([&](const std::string& t) { return t == first; });
    QTest::mouseClick(box, Qt::LeftButton, {}, again);
    ASSERT_FALSE(FWindow->frmBrowser.isNull());
    TfrmBrowser* browser = FWindow->frmBrowser;
    EXPECT_TRUE(browser->isVisible());
    EXPECT_EQ(browser->pos(), player + QPoint(50, 50));
    EXPECT_TRUE(WaitFor([&] { return Fetches("/news/2004/a1.htm") == 1; }, 30000));
    EXPECT_TRUE(WaitFor([&] { return browser->windowTitle() == QStringLiteral("A1"); }, 30000));

    // Minimised, the next headline click brings it back in front of the user.
    browser->showMinimized();
    ASSERT_TRUE(WaitFor([&] { return browser->isMinimized(); }, 3000));
    QTest::mouseClick(box, Qt::LeftButton, {}, *WholeSlot([&](const std::string& t) { return t == first; }));
    EXPECT_TRUE(WaitFor([&] { return !browser->isMinimized() && browser->isVisible(); }, 3000));
    EXPECT_EQ(FWindow->frmBrowser.data(), browser);
}

TEST_F(TickerWindow, NewsCategoryIsFetchedAndKeptAfterARestart) {
    Open(); // off line: no fetch yet
    Online(true);
    ASSERT_TRUE(WaitFor([&] { return FLoads == 1; }, 20000));
    ClickMenuItem(FWindow->menOption, NewsMenu(), Item("N51")); // "体育新闻"
    EXPECT_EQ(Item("N51")->text(), U("体育新闻"));
    ASSERT_TRUE(WaitFor([&] { return FLoads == 2; }, 20000));
    EXPECT_EQ(Fetches("/sports/"), 1);
    EXPECT_EQ(FWindow->GetNewsSource(), FServer.HostPort() + "/sports/");
    EXPECT_EQ(FWindow->ScrollNews()->Headlines.size(), PortalHeadlines().size());
    for (const char* name : {"N53", "N52", "N51", "N50", "N49", "N48", "N47", "N46"}) {
        EXPECT_TRUE(Item(name)->isEnabled()) << name;
        EXPECT_FALSE(Item(name)->isChecked()) << name;
    }

    Close();
    FServer.ClearRequests();
    Open();
    ASSERT_TRUE(WaitFor([&] { return FLoads == 1; }, 20000));
    EXPECT_EQ(Fetches("/sports/"), 1);
    EXPECT_EQ(Fetches("/"), 0);
}

TEST_F(TickerWindow, TickerOffHidesTheStripAndItsHeight) {
    Online(true);
    Open();
    ASSERT_TRUE(WaitFor([&] { return FLoads == 1; }, 20000));
    ClickMenuItem(FWindow->menOption, NewsMenu(), FWindow->menCycleNews);
    EXPECT_FALSE(FWindow->menCycleNews->isChecked());
    EXPECT_FALSE(FWindow->pnlNews->isVisible());
    EXPECT_FALSE(FWindow->PaintBox2->isVisible());
    EXPECT_FALSE(FWindow->timScrollnews->isActive());
    EXPECT_FALSE(FWindow->ScrollNews()->FetchPending);
    const int x = FWindow->ScrollNews()->Slots[0].X;
    FWindow->btn_size_100Click();
    EXPECT_TRUE(WaitFor([&] { return ClientHeight() == FWindow->pnlTools->height() + 240; }, 3000)) << ClientHeight();
    EXPECT_EQ(FWindow->ScrollNews()->Slots[0].X, x); // the strip stands still

    // On again: the strip and its height are back, and fresh headlines are fetched.
    ClickMenuItem(FWindow->menOption, NewsMenu(), FWindow->menCycleNews);
    EXPECT_TRUE(FWindow->menCycleNews->isChecked());
    EXPECT_TRUE(FWindow->pnlNews->isVisible());
    EXPECT_TRUE(FWindow->timScrollnews->isActive());
    ASSERT_TRUE(WaitFor([&] { return FLoads == 2; }, 20000));
    EXPECT_EQ(Fetches("/"), 2);
    FWindow->btn_size_100Click();
    EXPECT_TRUE(WaitFor([&] { return ClientHeight() == FWindow->pnlTools->height() + 21 + 240; }, 3000))
        << ClientHeight();

    // Saved off at close, the next start has no strip and fetches nothing.
    ClickMenuItem(FWindow->menOption, NewsMenu(), FWindow->menCycleNews);
    Close();
    FServer.ClearRequests();
    Open();
    EXPECT_FALSE(FWindow->pnlNews->isVisible());
    EXPECT_FALSE(FWindow->timScrollnews->isActive());
    WaitFor([] { return false; }, 500);
    EXPECT_EQ(Fetches("/"), 0);
}

} // namespace
