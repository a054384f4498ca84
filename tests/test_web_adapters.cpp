// The web browser control and the Flash control on the web engine, on a real (virtual) display.
// Pages and movies are made by the tests; web addresses are served from 127.0.0.1.
#include "loopback_server.h"
#include "platform/flashplayer.h"
#include "platform/webbrowser.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// Readable QStrings in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

using testserver::LoopbackServer;
using testserver::Reply;
using testutil::TempDir;
using testutil::WriteAll;

namespace {

// Runs the event loop until `done` holds or `timeoutMs` passed; returns `done`'s last value.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    // Checks `done` before each slice and the clock only after a failed check, so a condition
    // already true returns true even with a timeout of 0. Each round hands the event loop at most
    // 20 ms and then sleeps 5 ms, so a timeout can run over by roughly that much plus the cost of
    // `done`.
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        // Delivers queued signals and JavaScript replies to the lambdas the tests wait on. Without
        // this step no Qt callback would run while the test thread loops here.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// The condition never holds, so this always runs the event loop for the full `ms`. Tests use it to
// give late events time to arrive before they check that something did not change.
void Pump(int ms) {
    WaitUntil([] { return false; }, ms);
}

// QString::fromStdString reads the bytes as UTF-8, which keeps non-ASCII file names intact.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// ---------------------------------------------------------------------------------------------
// A Flash movie written byte by byte: uncompressed header, a 320 x 240 stage, the frame rate, a
// background colour and `frames` empty frames.
class BitWriter {
public:
    // Writes the low `bits` bits of `value`, most significant first, into the current byte and
    // flushes it at 8 bits; higher bits of `value` are dropped. Example: Put(15, 5) emits 01111.
    void Put(std::uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            FCurrent = static_cast<std::uint8_t>((FCurrent << 1) | ((value >> i) & 1));
            if (++FUsed == 8) Flush();
        }
    }
    // Pads a partial last byte with zero bits on the right so the written bits keep their
    // positions; three bits 101 become 10100000.
    std::string Finish() {
        if (FUsed > 0) {
            FCurrent = static_cast<std::uint8_t>(FCurrent << (8 - FUsed));
            Flush();
        }
        return FBytes;
    }

private:
    void Flush() {
        FBytes.push_back(static_cast<char>(FCurrent));
        FCurrent = 0;
        FUsed = 0;
    }
    std::string FBytes;
    std::uint8_t FCurrent = 0;
    int FUsed = 0;
};

// Little-endian; only the low 16 bits of `v` are kept.
void PutU16(std::string& out, unsigned v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// Little-endian, lowest byte first.
void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void PutTag(std::string& out, unsigned code, const std::string& body) {
    // Code in the upper ten bits, length in the lower six. A longer body would spill into the code
    // bits. Example: code 9 with a 3-byte body gives (9 << 6) | 3 = 0x0243, written 43 02.
    PutU16(out, (code << 6) | static_cast<unsigned>(body.size())); // short form: body < 63 bytes
    out += body;
}

// The stage rectangle is a 5-bit field width followed by four 15-bit values: 5 + 60 = 65 bits,
// which Finish pads to 9 bytes. The largest value, 320 * 20 = 6400, fits in 15 signed bits.
std::string MakeSwf(unsigned frames, unsigned framesPerSecond) {
    BitWriter rect;
    const int bits = 15;
    rect.Put(bits, 5);
    for (std::uint32_t v : {0u, 320u * 20, 0u, 240u * 20}) rect.Put(v, bits); // twips
    std::string body = rect.Finish();
    // Example: 24 fps is stored as 0x1800 and written 00 18.
    PutU16(body, framesPerSecond << 8); // 8.8 fixed point
    PutU16(body, frames);
    PutTag(body, 9, std::string("\x20\x60\xA0", 3)); // SetBackgroundColor
    // Each frame adds one empty two-byte tag, so the body grows by 2 * frames bytes.
    for (unsigned i = 0; i < frames; ++i) PutTag(body, 1, {}); // ShowFrame
    PutTag(body, 0, {});                                       // End
    // The 8 header bytes are the three signature letters, a version byte and the 32-bit length of
    // the whole file. For 3 frames the body is 9 + 2 + 2 + 5 + 6 + 2 = 26 bytes, so the stored
    // length is 34.
    std::string swf = "FWS";
    swf.push_back(6);
    PutU32(swf, static_cast<std::uint32_t>(8 + body.size()));
    return swf + body;
}

// ---------------------------------------------------------------------------------------------
// Web browser control.

TEST(WebBrowserAddress, OnlyAllowedSchemesBecomeUrls) {
    // Url is compared with the FullyEncoded form of the result; an empty Url means the returned
    // address prints as empty, which is how a refusal shows. The accepted cases show trimming,
    // bare paths turned into file URLs with encoded spaces, a lower-cased scheme and host, and a
    // bare www host given http.
    struct Case {
        const char* Address;
        const char* Url; // empty: refused
    };
    const Case cases[] = {
        {"/usr/share/qolby/help/index.htm", "file:///usr/share/qolby/help/index.htm"},
        {"  /tmp/a b.htm ", "file:///tmp/a%20b.htm"},
        {"file:///tmp/x.html", "file:///tmp/x.html"},
        {"http://example.com/live.asp?id=1", "http://example.com/live.asp?id=1"},
        {"HTTPS://Example.COM/", "https://example.com/"},
        {"www.example.com/news", "http://www.example.com/news"},
        {"about:blank", "about:blank"},
        {"", ""},
        {"   ", ""},
        {"javascript:alert(1)", ""},
        {"data:text/html,<p>x</p>", ""},
        {"ftp://example.com/a", ""},
        {"mms://example.com/live", ""},
        {"mailto:someone@example.com", ""},
        {"about:version", ""},
        {"chrome://gpu", ""},
        {"view-source:http://example.com/", ""},
        {"http:///nohost", ""},
    };
    for (const Case& c : cases) {
        // The address string is streamed after the assertion so a failing case names its input.
        const QUrl url = webengine::AddressToUrl(QString::fromUtf8(c.Address));
        EXPECT_EQ(url.toString(QUrl::FullyEncoded).toStdString(), c.Url) << c.Address;
    }
}

// The signal lambdas capture `this`, so TearDown destroys the control while the lists they append
// to still exist.
class WebBrowser : public ::testing::Test {
protected:
    void SetUp() override { Fresh(); }
    void TearDown() override { Browser.reset(); }

    // A new control, as a window creates it.
    void Fresh() {
        // The old control is destroyed before the lists are cleared and the new one is connected,
        // so nothing from the previous control lands in the new run's lists.
        Browser.reset();
        Titles.clear();
        StatusTexts.clear();
        LoadResults.clear();
        Browser = std::make_unique<TWebBrowser>();
        Browser->resize(480, 360);
        Browser->show();
        QObject::connect(Browser.get(), &TWebBrowser::OnTitleChange, [this](const QString& t) { Titles.append(t); });
        QObject::connect(Browser.get(), &TWebBrowser::OnStatusTextChange,
                         [this](const QString& t) { StatusTexts.append(t); });
        // Connected to the view's page rather than the control so the success flag of every load
        // is recorded.
        QObject::connect(Browser->View()->page(), &QWebEnginePage::loadFinished,
                         [this](bool ok) { LoadResults.push_back(ok); });
    }

    // Returns a bare path; Navigate is expected to turn it into a file URL, as the first case of
    // AddressToUrl shows.
    std::string Page(const std::string& name, const std::string& html) {
        WriteAll(Dir.file(name), html);
        return Dir.file(name);
    }
    // Matches any title reported since Fresh, not only the current one.
    bool WaitForTitle(const QString& title, int timeoutMs = 15000) {
        return WaitUntil([&] { return Titles.contains(title); }, timeoutMs);
    }

    TempDir Dir;
    std::unique_ptr<TWebBrowser> Browser;
    QStringList Titles;
    QStringList StatusTexts;
    std::vector<bool> LoadResults;
};

TEST_F(WebBrowser, LocalPageReportsItsTitleAndLoadStatus) {
    const std::string file = Page("index.htm", "<html><head><title>帮助 Help</title></head><body>x</body></html>");
    ASSERT_TRUE(Browser->Navigate(Q(file)));
    ASSERT_TRUE(WaitForTitle(QStringLiteral("帮助 Help")));
    ASSERT_TRUE(WaitUntil([&] { return !LoadResults.empty(); }, 15000));
    EXPECT_TRUE(LoadResults.back());
    EXPECT_EQ(Browser->LocationURL(), QUrl::fromLocalFile(Q(file)));
    EXPECT_EQ(Browser->LocationName(), QStringLiteral("帮助 Help"));
    ASSERT_FALSE(StatusTexts.isEmpty());
    // Both status texts are compared literally, so a change to the control's wording breaks this
    // test.
    EXPECT_TRUE(StatusTexts.first().startsWith(QStringLiteral("正在打开网页 "))) << StatusTexts.first().toStdString();
    EXPECT_EQ(StatusTexts.last(), QStringLiteral("完成"));
}

TEST_F(WebBrowser, NewWindowsOpenInTheSameView) {
    // The link opens a new window through target='_blank'; both this and window.open must navigate
    // the same control, as LocationURL shows.
    const std::string a = Page("a.htm", "<title>A</title><a id='l' href='b.htm' target='_blank'>b</a>");
    Page("b.htm", "<title>B</title>");
    Page("c.htm", "<title>C</title>");
    ASSERT_TRUE(Browser->Navigate(Q(a)));
    ASSERT_TRUE(WaitForTitle(QStringLiteral("A")));
    Browser->View()->page()->runJavaScript(QStringLiteral("document.getElementById('l').click()"));
    ASSERT_TRUE(WaitForTitle(QStringLiteral("B")));
    EXPECT_EQ(Browser->LocationURL(), QUrl::fromLocalFile(Dir.file("b.htm").c_str()));
    Browser->View()->page()->runJavaScript(QStringLiteral("window.open('c.htm')"));
    ASSERT_TRUE(WaitForTitle(QStringLiteral("C")));
    EXPECT_EQ(Browser->LocationURL(), QUrl::fromLocalFile(Dir.file("c.htm").c_str()));
}

TEST_F(WebBrowser, ScriptClosingTheWindowAsksAndHonoursCancel) {
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "handler cancels" : "nobody cancels");
        Fresh(); // a page may close only a window whose history it started
        // Counts how often the handler runs; after the 300 ms pump it must be exactly 1.
        int asked = 0;
        bool child = true;
        // The handler fills the bool& parameter; setting it to true must keep the control open
        // with its page.
        QObject::connect(Browser.get(), &TWebBrowser::OnWindowClosing, [&](bool isChildWindow, bool& c) {
            ++asked;
            child = isChildWindow;
            c = cancel;
        });
        const std::string file =
            Page("close.htm", "<title>Closer</title><script>setTimeout(function(){ window.close(); }, 50)</script>");
        ASSERT_TRUE(Browser->Navigate(Q(file)));
        ASSERT_TRUE(WaitUntil([&] { return asked > 0; }, 15000));
        Pump(300);
        EXPECT_EQ(asked, 1);
        EXPECT_FALSE(child);
        if (cancel) {
            EXPECT_TRUE(Browser->isVisible());
            EXPECT_EQ(Browser->LocationName(), QStringLiteral("Closer"));
        } else {
            // With no cancel the control hides itself rather than being destroyed, so isVisible
            // can still be asked.
            EXPECT_FALSE(Browser->isVisible());
        }
    }
}

TEST_F(WebBrowser, StopBreaksOffASlowLoad) {
    LoopbackServer server;
    Reply slow = Reply::Text("<title>Slow</title>");
    slow.Headers.push_back({"Content-Type", "text/html"});
    // The server waits 30 s before sending headers, so the load is certainly still pending when
    // Stop is called.
    slow.StallBeforeHeadersMs = 30000;
    server.Serve("/slow.htm", slow);

    ASSERT_TRUE(Browser->Navigate(Q(server.Url("/slow.htm"))));
    // Waiting for the request to reach the server makes sure Stop breaks off a load that has
    // started, not one still queued.
    ASSERT_TRUE(WaitUntil([&] { return server.RequestCount() > 0; }, 15000));
    QElapsedTimer timer;
    timer.start();
    Browser->Stop();
    ASSERT_TRUE(WaitUntil([&] { return !LoadResults.empty(); }, 5000));
    EXPECT_FALSE(LoadResults.back());
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_FALSE(Titles.contains(QStringLiteral("Slow")));
}

TEST_F(WebBrowser, RefusedAddressesLeaveThePageAlone) {
    const std::string file = Page("p.htm", "<title>Page</title>");
    ASSERT_TRUE(Browser->Navigate(Q(file)));
    ASSERT_TRUE(WaitForTitle(QStringLiteral("Page")));
    ASSERT_TRUE(WaitUntil([&] { return !LoadResults.empty(); }, 15000));
    // Remembers how many loads have finished, so the later check shows the refused addresses
    // started none.
    const std::size_t loads = LoadResults.size();
    for (const char* address : {"javascript:document.title='pwned'", "data:text/html,<title>Data</title>",
                                "ftp://127.0.0.1/x", "about:version"})
        EXPECT_FALSE(Browser->Navigate(QString::fromUtf8(address))) << address;
    Pump(500);
    EXPECT_EQ(Browser->LocationName(), QStringLiteral("Page"));
    EXPECT_EQ(Browser->LocationURL(), QUrl::fromLocalFile(Q(file)));
    EXPECT_EQ(LoadResults.size(), loads);
}

TEST_F(WebBrowser, FailedNavigationShowsTheEnginesPageQuietly) {
    // A port nothing listens on: the connection is refused and the load finishes with false, while
    // the control must stay visible.
    const int port = LoopbackServer::UnusedPort();
    ASSERT_TRUE(Browser->Navigate(QStringLiteral("http://127.0.0.1:%1/none.htm").arg(port)));
    ASSERT_TRUE(WaitUntil([&] { return !LoadResults.empty(); }, 15000));
    EXPECT_FALSE(LoadResults.back());
    EXPECT_TRUE(Browser->isVisible());
}

// ---------------------------------------------------------------------------------------------
// Flash control.

TEST(FlashHosts, PrivateHostsAreRecognised) {
    // Each entry pairs a host with whether IsPrivateHost must accept it; bracketed and bare IPv6
    // forms, a trailing dot and mixed case are all covered.
    const std::pair<const char*, bool> cases[] = {
        {"localhost", true},        {"LocalHost.", true},     {"a.localhost", true},     {"127.0.0.1", true},
        {"127.8.9.10", true},       {"[::1]", true},          {"::1", true},             {"10.1.2.3", true},
        {"172.16.0.1", true},       {"172.31.255.255", true}, {"192.168.1.1", true},     {"169.254.1.1", true},
        {"0.0.0.0", true},          {"100.64.0.1", true},     {"[fd00::1]", true},       {"[fe80::1]", true},
        {"[::ffff:192.168.0.1]", true},
        {"172.32.0.1", false},      {"8.8.8.8", false},       {"example.com", false},    {"[2001:db8::1]", false},
        {"notlocalhost", false},    {"", false},
    };
    for (const auto& [host, isPrivate] : cases)
        EXPECT_EQ(flashengine::IsPrivateHost(QString::fromUtf8(host)), isPrivate) << host;
}

// One control serves the suite, as the player's one Flash control serves every channel: each
// test starts with LoadMovie, and only the first pays for starting Ruffle.
class Flash : public ::testing::Test {
protected:
    // The control is created once and held as a raw pointer until TearDownTestSuite deletes it.
    // Tests that need a control of their own build it with Make and point Player at it; the
    // unique_ptr ends it with the test, while Shared lives on.
    static void SetUpTestSuite() { Shared = Make(QStringLiteral(QOLBY_RUFFLE_DIR)).release(); }
    static void TearDownTestSuite() {
        delete Shared;
        Shared = nullptr;
    }
    // Tests may point Player elsewhere; the next SetUp points it back at the shared control.
    void SetUp() override { Player = Shared; }

    static std::unique_ptr<TShockwaveFlash> Make(const QString& ruffleFolder) {
        // No parent, so the control is a top-level window; its 320 x 240 size matches the stage
        // that MakeSwf writes.
        auto player = std::make_unique<TShockwaveFlash>(nullptr, ruffleFolder);
        player->resize(320, 240);
        player->show();
        return player;
    }
    std::string Movie(const std::string& name, unsigned frames, unsigned fps) {
        // Dir belongs to each test, so a movie file written here disappears after that test even
        // though the shared control lives on.
        WriteAll(Dir.file(name), MakeSwf(frames, fps));
        return Dir.file(name);
    }
    bool WaitForState(int state, int timeoutMs = 30000) {
        // Polls ReadyState until it equals `state`; the default gives a first load 30 s.
        return WaitUntil([&] { return Player->ReadyState() == state; }, timeoutMs);
    }
    // Runs `script` (which sets window.probe) in the host page and returns the value it set.
    QString Probe(const QString& script) {
        QWebEnginePage* page = Player->View()->page();
        // Clears window.probe first so a value left by an earlier probe is not read back.
        page->runJavaScript(QStringLiteral("window.probe = undefined; ") + script);
        // Replies may come after this returns, so they write into shared state.
        auto result = std::make_shared<QString>();
        auto done = std::make_shared<bool>(false);
        WaitUntil(
            [&] {
                // Each poll sends a fresh query. The callback captures the shared pointers by
                // value, so it stays valid if it fires after Probe returns. Only the first valid,
                // non-null reply is kept. On a timeout Probe returns an empty QString.
                page->runJavaScript(QStringLiteral("window.probe"), [result, done](const QVariant& v) {
                    if (!*done && v.isValid() && !v.isNull()) {
                        *result = v.toString();
                        *done = true;
                    }
                });
                // Gives replies 50 ms to arrive between queries; the done flag stops later replies
                // from overwriting the value kept.
                Pump(50);
                return *done;
            },
            10000);
        return *result;
    }

    static inline TShockwaveFlash* Shared = nullptr;
    TShockwaveFlash* Player = nullptr;
    TempDir Dir;
};

TEST_F(Flash, NothingLoadedIsUninitialised) {
    // A fresh control, because the shared one may still hold a movie from an earlier test.
    const auto fresh = Make(QStringLiteral(QOLBY_RUFFLE_DIR));
    Player = fresh.get();
    EXPECT_EQ(Player->ReadyState(), 1);
    EXPECT_EQ(Player->TotalFrames(), 0);
    EXPECT_EQ(Player->CurrentFrame(), 0);
    Player->Play(); // nothing to play: no effect
    Player->Stop();
    EXPECT_EQ(Player->ReadyState(), 1);
}

TEST_F(Flash, LocalMovieLoadsPlaysPausesAndStops) {
    // 240 frames at 24 fps last 10 s, so the movie is still running throughout the pause and
    // resume checks.
    const std::string file = Movie("clip.swf", 240, 24);
    Player->LoadMovie(0, Q(file));
    // ReadyState changes at once on LoadMovie, before the movie has been fetched.
    EXPECT_EQ(Player->ReadyState(), 0);
    ASSERT_TRUE(WaitForState(4));
    EXPECT_EQ(Player->TotalFrames(), 240);

    // Playing: the frame advances.
    const int first = Player->CurrentFrame();
    EXPECT_GE(first, 1);
    // Five frames at 24 fps take about 200 ms; the 5 s limit leaves room for a slow display.
    ASSERT_TRUE(WaitUntil([&] { return Player->CurrentFrame() >= first + 5; }, 5000));
    EXPECT_TRUE(Player->IsPlaying());

    // Paused: the frame holds.
    Player->StopPlay();
    // The first pump lets the pause take effect; the frame is then read and must not move during
    // the second pump.
    Pump(600);
    const int paused = Player->CurrentFrame();
    EXPECT_FALSE(Player->IsPlaying());
    Pump(600);
    EXPECT_EQ(Player->CurrentFrame(), paused);
    EXPECT_EQ(Player->ReadyState(), 4);

    // Resumed: it goes on from there.
    Player->Play();
    ASSERT_TRUE(WaitUntil([&] { return Player->CurrentFrame() >= paused + 3; }, 5000));
    // Bounds the advance after resuming to under 30 frames, about 1.25 s at 24 fps.
    EXPECT_LT(Player->CurrentFrame(), paused + 30);

    // Stopped: back at the first frame, standing still.
    Player->Stop();
    // Checked straight after the call, so Stop must reset the frame at once, not after a later
    // event.
    EXPECT_EQ(Player->CurrentFrame(), 1);
    Pump(700);
    EXPECT_EQ(Player->CurrentFrame(), 1);
    EXPECT_FALSE(Player->IsPlaying());
    EXPECT_EQ(Player->ReadyState(), 4);

    // Played again after a stop: from the start.
    Player->Play();
    ASSERT_TRUE(WaitUntil([&] { return Player->IsPlaying() && Player->CurrentFrame() >= 3; }, 30000));
    EXPECT_EQ(Player->ReadyState(), 4);
    // Under 60 frames shows playback began again near the start.
    EXPECT_LT(Player->CurrentFrame(), 60);
}

TEST_F(Flash, ShortMovieHoldsItsLastFrame) {
    // The name holds non-ASCII characters and '#', which in a URL would start a fragment, so the
    // path must be encoded correctly. Three frames at 12 fps play out in 250 ms, and the frame
    // must then stay at 3.
    Player->LoadMovie(0, Q(Movie("短片 #1.swf", 3, 12)));
    ASSERT_TRUE(WaitForState(4));
    ASSERT_TRUE(WaitUntil([&] { return Player->CurrentFrame() == 3; }, 5000));
    Pump(600);
    EXPECT_EQ(Player->CurrentFrame(), 3);
    EXPECT_EQ(Player->TotalFrames(), 3);
}

TEST_F(Flash, WebMovieIsFetchedWithoutCrossOriginHeaders) {
    LoopbackServer server;
    Reply movie;
    movie.Body = MakeSwf(30, 12);
    movie.Headers.push_back({"Content-Type", "application/x-shockwave-flash"});
    server.Serve("/tv/clip.swf", movie);

    Player->LoadMovie(0, Q(server.Url("/tv/clip.swf")));
    ASSERT_TRUE(WaitForState(4));
    EXPECT_EQ(Player->TotalFrames(), 30);
    bool sawMovie = false;
    // Other paths, such as requests the control makes for itself, are skipped; at least one
    // request must be for the movie.
    for (const auto& r : server.Requests()) {
        if (r.Path != "/tv/clip.swf") continue;
        sawMovie = true;
        EXPECT_EQ(r.Method, "GET");
        EXPECT_FALSE(r.Header("User-Agent").empty());
    }
    EXPECT_TRUE(sawMovie);
}

TEST_F(Flash, FailedLoadsReportNoMovie) {
    LoopbackServer server;
    const std::string text = Dir.file("notes.swf");
    WriteAll(text, "this is not a movie");
    struct Case {
        const char* Name;
        std::string Address;
    };
    // Four failures: a file that does not exist, a file that is not a movie, a 404 and a refused
    // connection. In each case the state reads 0 at once and then settles at 1 with no frames.
    const Case cases[] = {
        {"missing local file", Dir.file("missing.swf")},
        {"not a movie", text},
        {"web address answering 404", server.Url("/gone.swf")},
        {"server that refuses connections",
         "http://127.0.0.1:" + std::to_string(LoopbackServer::UnusedPort()) + "/a.swf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Player->LoadMovie(0, Q(c.Address));
        EXPECT_EQ(Player->ReadyState(), 0);
        ASSERT_TRUE(WaitForState(1));
        EXPECT_EQ(Player->TotalFrames(), 0);
        EXPECT_EQ(Player->CurrentFrame(), 0);
    }

    // A good movie afterwards still plays.
    Player->LoadMovie(0, Q(Movie("ok.swf", 10, 12)));
    ASSERT_TRUE(WaitForState(4));
    EXPECT_EQ(Player->TotalFrames(), 10);
}

TEST_F(Flash, RefusedAddressesAndOtherLayersLoadNothing) {
    Player->LoadMovie(0, Q(Movie("ok.swf", 10, 12)));
    ASSERT_TRUE(WaitForState(4));
    // A layer other than 0 is ignored, so the first movie's 10 frames remain.
    Player->LoadMovie(1, Q(Movie("other.swf", 20, 12))); // only layer 0 exists
    Pump(600);
    EXPECT_EQ(Player->TotalFrames(), 10);

    // String(null) yields "null" when #stage has no child element, that is, when no movie element
    // is present.
    const QString stage = QStringLiteral("window.probe = String(document.querySelector('#stage > *'));");
    // Each refusal takes effect at once: ReadyState reads 1 right after the call and stays there
    // after 300 ms. The empty address counts as refused.
    for (const char* address : {"ftp://127.0.0.1/a.swf", "mms://127.0.0.1/a.swf", "javascript:alert(1)", ""}) {
        SCOPED_TRACE(address);
        Player->LoadMovie(0, QString::fromUtf8(address));
        EXPECT_EQ(Player->ReadyState(), 1);
        EXPECT_EQ(Player->TotalFrames(), 0);
        EXPECT_EQ(Probe(stage), QStringLiteral("null")); // the movie before is gone
        Pump(300);
        EXPECT_EQ(Player->ReadyState(), 1);
    }

    // A refusal also voids a load still waiting for the host page.
    const auto fresh = Make(QStringLiteral(QOLBY_RUFFLE_DIR));
    Player = fresh.get();
    bool hostLoaded = false;
    QObject::connect(Player->View()->page(), &QWebEnginePage::loadFinished, [&](bool) { hostLoaded = true; });
    Player->LoadMovie(0, Q(Movie("late.swf", 10, 12)));
    Player->LoadMovie(0, QStringLiteral("ftp://127.0.0.1/a.swf"));
    // Either the host page finishes loading or the control has already reached state 1; after that
    // the queued movie must never appear.
    ASSERT_TRUE(WaitUntil([&] { return hostLoaded; }, 15000) || Player->ReadyState() == 1);
    Pump(1000);
    EXPECT_EQ(Probe(stage), QStringLiteral("null"));
    EXPECT_EQ(Player->ReadyState(), 1);
}

TEST_F(Flash, MissingRuffleReportsNoMovie) {
    TempDir empty;
    // A folder with no Ruffle in it: this control must report not ready while the shared one still
    // is.
    const auto withoutRuffle = Make(QString::fromStdString(empty.path().string()));
    Player = withoutRuffle.get();
    EXPECT_FALSE(Player->IsReady());
    EXPECT_TRUE(Shared->IsReady());
    Player->LoadMovie(0, Q(Movie("ok.swf", 10, 12)));
    ASSERT_TRUE(WaitForState(1));
    EXPECT_EQ(Player->TotalFrames(), 0);
}

TEST_F(Flash, SoundLevelHoldsAcrossMovies) {
    const QString level = QStringLiteral("window.probe = String(document.querySelector('#stage > *').volume);");
    // The level is a percentage applied to the movie element's volume, 25 becoming 0.25. It is set
    // before loading, and a level of 0 must carry over to the next movie.
    Player->SetOutputVolume(25);
    Player->LoadMovie(0, Q(Movie("a.swf", 10, 12)));
    ASSERT_TRUE(WaitForState(4));
    EXPECT_EQ(Probe(level), QStringLiteral("0.25"));
    Player->SetOutputVolume(0);
    EXPECT_EQ(Probe(level), QStringLiteral("0"));
    Player->LoadMovie(0, Q(Movie("b.swf", 10, 12)));
    ASSERT_TRUE(WaitForState(4));
    EXPECT_EQ(Probe(level), QStringLiteral("0"));
    Player->SetOutputVolume(100);
    EXPECT_EQ(Probe(level), QStringLiteral("1"));
}

TEST_F(Flash, MovieReachesItsOwnFolderOnly) {
    namespace fs = std::filesystem;
    // A sibling file inside the movie's folder, a file outside it, and a link inside the folder
    // that points out to that file.
    fs::create_directories(Dir.path() / "movies");
    WriteAll(Dir.file("secret.txt"), "secret");
    WriteAll(Dir.file("movies/data.txt"), "sibling");
    fs::create_symlink(Dir.path() / "secret.txt", Dir.path() / "movies" / "link.txt");
    WriteAll(Dir.file("movies/clip.swf"), MakeSwf(10, 12));

    Player->LoadMovie(0, Q(Dir.file("movies/clip.swf")));
    ASSERT_TRUE(WaitForState(4));
    // Reads a name relative to the movie's own address, as the movie's loads do.
    const QString fetch = QStringLiteral(
        "fetch(new URL('%1', document.querySelector('#stage > *').loadedConfig.url))"
        ".then(function (r) { return r.text(); })"
        ".then(function (t) { window.probe = t; }, function () { window.probe = 'refused'; });");
    EXPECT_EQ(Probe(fetch.arg(QStringLiteral("data.txt"))), QStringLiteral("sibling"));
    // Parent-relative names, percent-encoded dots and slashes, a root-relative path and the link
    // must all be refused, while the plain sibling is read.
    for (const char* name : {"link.txt", "../secret.txt", "%2E%2E/secret.txt", "..%2Fsecret.txt", "/secret.txt"})
        EXPECT_EQ(Probe(fetch.arg(QString::fromUtf8(name))), QStringLiteral("refused")) << name;
    // An absolute file URL to the outside file is refused as well.
    EXPECT_EQ(Probe(fetch.arg(QUrl::fromLocalFile(Q(Dir.file("secret.txt"))).toString())), QStringLiteral("refused"));
}

} // namespace
