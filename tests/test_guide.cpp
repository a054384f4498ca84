// The programme guide without a window: the XMLTV reader, matching, queries, the side file of
// tvg-ids, the sources in config.sys and the worker against a loopback guide server.
#include "player/guide.h"
#include "player/guide_fetch.h"

#include "loopback_server.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

namespace fs = std::filesystem;
using namespace guide;

namespace {

// A scratch folder for one test, named after the process id and the steady clock so that runs side
// by side do not share it, and removed with everything in it when the test ends.
struct TempDir {
    fs::path Path;
    TempDir() {
        Path = fs::temp_directory_path() /
               ("guide-test-" + std::to_string(::getpid()) + "-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(Path);
    }
    ~TempDir() { fs::remove_all(Path); }
    // The stream is a temporary that is closed at the end of the statement, so the file is
    // complete before its full path is handed back.
    std::string Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(Path / name, std::ios::binary) << bytes;
        return (Path / name).string();
    }
};

// Compresses the text in one deflate call with Z_FINISH, so the output buffer must already hold
// all of it; the result is then cut to the bytes zlib reports as written.
std::string Gzip(const std::string& text) {
    z_stream z{};
    // Window bits of 15 plus 16 ask zlib for a gzip header and trailer instead of the zlib
    // wrapper, which is the form the .gz guide files take.
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // compressBound is sized for the zlib wrapper, and the gzip header and trailer are longer, so
    // 64 spare bytes keep the single call from running out of room.
    std::string out(compressBound(text.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// 2026-12-13 12:00 UTC and the same in the guide's own zone.
constexpr std::int64_t kNoon = 1797163200;

// Three channels, one with no programmes. On cctv1.cn the third programme overlaps the second and
// the fourth has the same start as the third. The phoenix programmes have no stop and no zone, and
// one has a start that does not parse. The expectations below are traced from these lines.
const std::string kGuide = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE tv SYSTEM "xmltv.dtd">
<tv generator-info-name="test">
  <channel id="cctv1.cn"><display-name lang="zh">CCTV-1 综合</display-name><icon src="x.png"/></channel>
  <channel id="phoenix"><display-name>鳳凰衛視 中文台</display-name></channel>
  <channel id="empty"><display-name>No Programmes</display-name></channel>
  <programme start="20261213190000 +0800" stop="20261213200000 +0800" channel="cctv1.cn">
    <title lang="zh">新闻联播</title><title lang="en">News</title><desc>long text</desc></programme>
  <programme start="20261213200000 +0800" stop="20261213213000 +0800" channel="cctv1.cn"><title>焦点访谈</title></programme>
  <programme start="20261213210000 +0800" stop="20261213220000 +0800" channel="cctv1.cn"><title>Overlapping</title></programme>
  <programme start="20261213210000 +0800" stop="20261213230000 +0800" channel="cctv1.cn"><title>Same start</title></programme>
  <programme start="20261213113000" channel="phoenix"><title>No stop</title></programme>
  <programme start="20261213123000" channel="phoenix"><title><![CDATA[A & B]]></title></programme>
  <programme start="garbage" channel="phoenix"><title>Bad time</title></programme>
</tv>
)";

} // namespace

// Each case gives a text, whether it should parse and the value it should give. 20:00 at +0800 and
// 07:00 at -0500 are both 12:00 UTC, so they give the same value. Missing seconds are accepted,
// and a date alone means midnight, 12 hours before noon. A month of 13, a two-digit offset, seven
// digits and the empty string are refused.
TEST(GuideTime, ParsesXmltvTimes) {
    struct Case {
        const char* Text;
        bool Ok;
        std::int64_t Value;
    } cases[] = {
        {"20261213120000 +0000", true, kNoon},
        {"20261213200000 +0800", true, kNoon},
        {"20261213070000 -0500", true, kNoon},
        {"202612131200", true, kNoon},
        {"20261213", true, kNoon - 12 * 3600},
        {"20240229000000 +0000", true, 1709164800},
        {"20261313120000 +0000", false, 0},
        {"20261213120000 +08", false, 0},
        {"2026121", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        std::int64_t v = 0;
        // The text is printed with any failure so the failing case can be found; the value is only
        // compared when the parse succeeded.
        EXPECT_EQ(ParseXmltvTime(c.Text, v), c.Ok) << c.Text;
        if (c.Ok) {
            EXPECT_EQ(v, c.Value) << c.Text;
        }
    }
}

// Blanks are dropped and case is folded, full-width letters and the ideographic space match their
// ASCII forms, and traditional characters match simplified ones. A hyphen is kept, so cctv1 and
// cctv-1 stay different, and a name of blanks only becomes empty.
TEST(GuideNames, FoldCaseBlanksWidthAndTraditionalForms) {
    EXPECT_EQ(NormaliseName("CCTV 1 综合"), NormaliseName("cctv1综合"));
    EXPECT_EQ(NormaliseName("ＣＣＴＶ－１"), NormaliseName("cctv-1"));
    EXPECT_EQ(NormaliseName("鳳凰衛視　中文臺"), NormaliseName("凤凰卫视中文台"));
    EXPECT_NE(NormaliseName("cctv1"), NormaliseName("cctv-1"));
    EXPECT_EQ(NormaliseName("  \t "), "");
}

// The same checks run on a plain copy and on a gzip copy named .gz, so both must give the same
// channels and programmes.
TEST(GuideReader, ReadsChannelsProgrammesAndQueries) {
    TempDir dir;
    for (const bool gz : {false, true}) {
        TGuide g;
        std::string error;
        ASSERT_TRUE(g.ReadFile(dir.Write(gz ? "g.xml.gz" : "g.xml", gz ? Gzip(kGuide) : kGuide), &error))
            << error;
        // In these tests Finish always comes after the reads and before any count or query.
        g.Finish();
        EXPECT_EQ(g.ChannelCount(), 3u);

        // A known id matches whatever the name is. An empty id, or one the guide does not have,
        // falls back to the normalised display name.
        const TGuideChannel* cctv = g.Match("cctv1.cn", "whatever");
        ASSERT_NE(cctv, nullptr);
        EXPECT_EQ(g.Match("", "cctv-1综合"), cctv);
        EXPECT_EQ(g.Match("unknown-id", "CCTV-1 综合"), cctv); // an id the guide lacks: by name
        EXPECT_EQ(g.Match("", "凤凰卫视中文台")->Id, "phoenix");
        EXPECT_EQ(g.Match("", "Nothing"), nullptr);

        // Overlaps: the second of two with the same start is dropped, an earlier one is cut short.
        ASSERT_EQ(cctv->Programmes.size(), 3u);
        EXPECT_EQ(cctv->Programmes[0].Title, "新闻联播");
        // The second programme runs from 20:00 to 21:30 at +0800 but is cut at 21:00, when
        // Overlapping starts; that is 13:00 UTC, or kNoon plus 3600.
        EXPECT_EQ(cctv->Programmes[1].Stop, kNoon + 3600); // 21:00 at +0800
        EXPECT_EQ(cctv->Programmes[2].Title, "Overlapping");

        auto nn = TGuide::NowNext(*cctv, kNoon - 3600 + 5); // 19:00:05 at +0800
        ASSERT_NE(nn.Now, nullptr);
        EXPECT_EQ(nn.Now->Title, "新闻联播");
        EXPECT_EQ(nn.Next->Title, "焦点访谈");
        // This is 10:00 UTC, or 18:00 at +0800, before the first programme: there is nothing now,
        // and next is the first programme.
        nn = TGuide::NowNext(*cctv, kNoon - 7200); // before the first
        EXPECT_EQ(nn.Now, nullptr);
        EXPECT_EQ(nn.Next->Title, "新闻联播");
        // A day later every programme is over, so both now and next are null.
        nn = TGuide::NowNext(*cctv, kNoon + 86400);
        EXPECT_EQ(nn.Now, nullptr);
        EXPECT_EQ(nn.Next, nullptr);

        // A programme without a stop lasts until the next; the bad time is left out.
        const auto* ph = g.FindById("phoenix");
        ASSERT_EQ(ph->Programmes.size(), 2u);
        // A start without a zone is read as UTC. The first programme starts at 11:30, has no stop
        // and ends at 12:30, when the next begins: kNoon plus 1800.
        EXPECT_EQ(ph->Programmes[0].Stop, kNoon + 1800);
        // The CDATA section and its ampersand come through as plain text.
        EXPECT_EQ(ph->Programmes[1].Title, "A & B");
        // The one-second window at noon falls inside the 11:30 to 12:30 programme.
        EXPECT_EQ(TGuide::Between(*ph, kNoon, kNoon + 1).size(), 1u);
        EXPECT_EQ(TGuide::Between(*cctv, kNoon - 86400, kNoon + 86400).size(), 3u);
        EXPECT_TRUE(g.FindById("empty")->Programmes.empty());
        EXPECT_EQ(TGuide::NowNext(*g.FindById("empty"), kNoon).Next, nullptr);
    }
}

// A good guide is read first. Then each bad file must fail with a message, and the counts stay at
// 3 channels and 5 programmes (three on cctv1.cn and two on phoenix), so a failed read adds
// nothing and removes nothing.
TEST(GuideReader, RefusesBadInputAndKeepsWhatItHad) {
    TempDir dir;
    const std::string gz = Gzip(kGuide);
    struct Case {
        const char* Name;
        std::string Bytes;
    } cases[] = {
        {"html", "<html><body>not a guide</body></html>"},
        {"text", "this is not XML at all"},
        {"empty", ""},
        {"cut-xml", kGuide.substr(0, kGuide.size() / 2)},
        {"cut-gzip", gz.substr(0, gz.size() - 20)},
        {"missing", ""},
    };
    TGuide g;
    ASSERT_TRUE(g.ReadFile(dir.Write("good.xml", kGuide)));
    for (const auto& c : cases) {
        // The "missing" case names a path that is never written.
        const std::string file =
            std::string(c.Name) == "missing" ? (dir.Path / "none.xml").string() : dir.Write(c.Name, c.Bytes);
        std::string error;
        EXPECT_FALSE(g.ReadFile(file, &error)) << c.Name;
        EXPECT_FALSE(error.empty()) << c.Name;
    }
    g.Finish();
    EXPECT_EQ(g.ChannelCount(), 3u);
    EXPECT_EQ(g.ProgrammeCount(), 5u);
}

// 100000 programmes share one start outside the kept window, and then 100000 follow at one a
// minute with 500-byte titles. Only the window should be kept, titles are cut, and the whole read
// must take less than ten seconds.
TEST(GuideReader, ManyProgrammesAndLimits) {
    TempDir dir;
    std::string xml = "<tv><channel id=\"a\"><display-name>A</display-name></channel>\n";
    for (int i = 0; i < 100000; ++i) {
        xml += "<programme start=\"" + std::to_string(20270101) + "000000 +0000\" channel=\"a\"><title>T" +
               std::to_string(i) + "</title></programme>\n";
    }
    // Every programme above has the same start; the real sequence follows, one per minute.
    for (int i = 0; i < 100000; ++i) {
        // Starts are kNoon plus whole minutes, written as UTC in XMLTV form.
        const std::int64_t t = kNoon + i * 60;
        char buf[64];
        const std::time_t tt = t;
        std::tm tm{};
        gmtime_r(&tt, &tm);
        std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S +0000", &tm);
        xml += std::string("<programme start=\"") + buf + "\" channel=\"a\"><title>" + std::string(500, 'x') +
               "</title></programme>\n";
    }
    xml += "</tv>\n";
    TGuide g;
    TReadLimits limits;
    limits.KeepFrom = kNoon;
    limits.KeepUntil = kNoon + 86400;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(g.ReadFile(dir.Write("big.xml", xml), nullptr, limits));
    g.Finish();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    const auto* a = g.FindById("a");
    // Starts from kNoon to kNoon plus 86400 at one a minute give 1440 plus 1, because both ends of
    // the window are kept.
    EXPECT_EQ(a->Programmes.size(), 1441u); // a day and its last minute, only the window
    // The 500-byte title is cut to exactly MaxTitleBytes.
    EXPECT_EQ(a->Programmes[0].Title.size(), limits.MaxTitleBytes);
}

TEST(GuideSideFiles, TvgIdsAndSources) {
    TempDir dir;
    TTvgIds ids;
    ids.Set("http://a/b?x=1&y=2", "cctv1.cn");
    ids.Set("mms://c\td", "id\n2");
    ids.Set("http://gone", "x");
    // Setting an empty id removes the address, so it is not saved.
    ids.Set("http://gone", "");
    ASSERT_TRUE(ids.Save((dir.Path / "tvgid.txt").string()));
    TTvgIds back;
    back.Load((dir.Path / "tvgid.txt").string());
    EXPECT_EQ(back.Get("http://a/b?x=1&y=2"), "cctv1.cn");
    EXPECT_EQ(back.Get("mms://cd"), "id2");
    EXPECT_EQ(back.Get("http://gone"), "");
    // A line that ends in more than one CR: the id is kept without them and a missing id stays
    // missing, so that saving and loading again gives the same file.
    const std::string crs = dir.Write("crs.txt", "http://a\tid\r\r\nhttp://b\t\r\r\n");
    TTvgIds loaded;
    loaded.Load(crs);
    EXPECT_EQ(loaded.Get("http://a"), "id");
    EXPECT_EQ(loaded.Get("http://b"), "");
    ASSERT_TRUE(loaded.Save(crs));
    std::ifstream saved(crs, std::ios::binary);
    // Only the line with an id survives, and it is written with a plain LF.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "http://a\tid\n");

    // The file starts with another section, which writing the sources must keep.
    const std::string config = dir.Write("config.sys", "[Channel]\r\nreadnew=1\r\n");
    std::vector<std::string> s;
    // AddSource trims the blanks and returns true when it adds an address. The same address in
    // upper case counts as a duplicate and is refused.
    EXPECT_TRUE(AddSource(s, " http://g/epg.xml.gz "));
    EXPECT_FALSE(AddSource(s, "HTTP://G/EPG.XML.GZ"));
    EXPECT_TRUE(AddSource(s, "http://h/e.xml?a=b"));
    ASSERT_TRUE(WriteSources(config, s));
    EXPECT_EQ(ReadSources(config), s);
    // Writing a shorter list drops the sources that are no longer in it, and the readnew line is
    // left as it was.
    ASSERT_TRUE(WriteSources(config, {s[1]}));
    EXPECT_EQ(ReadSources(config), std::vector<std::string>{s[1]});
    std::ifstream in(config);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(all.find("readnew=1"), std::string::npos);
}

// After a good fetch, each failing address must return false within ten seconds and leave the kept
// file at its old size: a page that is not a guide, a reply that closes early, a server that
// stalls, 4096 bytes against a MaxBytes of 2048, and a path that is not served. The kept file must
// still read afterwards.
TEST(GuideFetch, KeepsTheLastGoodGuide) {
    TempDir dir;
    testserver::LoopbackServer server;
    server.Serve("/good.xml.gz", testserver::Reply::Text(Gzip(kGuide)));
    server.Serve("/bad.xml", testserver::Reply::Text("<html>oops</html>"));
    testserver::Reply cut = testserver::Reply::Text(kGuide);
    cut.CloseAfter = 100;
    server.Serve("/cut.xml", cut);
    testserver::Reply silent = testserver::Reply::Text(kGuide);
    silent.StallBeforeHeadersMs = 60000;
    server.Serve("/silent.xml", silent);
    server.Serve("/huge.xml", testserver::Reply::Text(std::string(4096, ' ')));

    const std::string target = (dir.Path / "kept.xml").string();
    TFetchOptions options;
    // One second is far below the 60-second stall, so the silent server fails on the timeout.
    options.TimeoutMs = 1000;
    options.MaxBytes = 2048;
    std::string error;
    ASSERT_TRUE(FetchSource(server.Url("/good.xml.gz"), target, options, nullptr, &error)) << error;
    const auto size = fs::file_size(target);
    for (const char* path : {"/bad.xml", "/cut.xml", "/silent.xml", "/huge.xml", "/missing.xml"}) {
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(FetchSource(server.Url(path), target, options, nullptr, &error)) << path;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10)) << path;
        EXPECT_EQ(fs::file_size(target), size) << path;
    }
    TGuide g;
    EXPECT_TRUE(g.ReadFile(target));
}

TEST(GuideFetch, WorkerHandsOverKeptThenFetchedGuideAndStopsAtOnce) {
    TempDir dir;
    testserver::LoopbackServer server;
    server.Serve("/g.xml", testserver::Reply::Text(kGuide));
    testserver::Reply silent = testserver::Reply::Text(kGuide);
    silent.StallBeforeHeadersMs = 60000;
    server.Serve("/silent.xml", silent);
    progfiles::TProgramFiles files(dir.Path.string(), {}, progfiles::TProgramFiles::TWritable::Yes);

    std::mutex lock;
    std::vector<std::size_t> counts;
    std::promise<void> fetched;
    bool done = false;
    {
        TFetchOptions options;
        options.IntervalSec = 1; // the next round follows soon
        // The worker hands over one guide per round. It starts with whatever is kept, which here
        // is nothing, and then hands over what each fetch brings.
        TGuideWorker worker(
            files, options,
            [&](std::shared_ptr<const TGuide> g, const std::string&) {
                std::lock_guard l(lock);
                // Once done is set, later hand-overs are ignored, because a second set_value on
                // the promise would throw.
                if (done) return;
                counts.push_back(g->ChannelCount());
                // A guide of three channels after at least two requests proves that a later round
                // ran; IntervalSec 1 brings that round soon.
                if (g->ChannelCount() == 3 && server.RequestCount() >= 2) {
                    done = true;
                    fetched.set_value();
                }
            },
            [] { return true; });
        worker.Refresh({server.Url("/g.xml")});
        // The worker is destroyed when the block closes, before counts is read, so no callback can
        // still be adding to it.
        ASSERT_EQ(fetched.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    }
    EXPECT_EQ(counts.front(), 0u); // nothing kept yet: an empty guide first
    // The fetched guide is kept in the program folder under the name SourceFileName gives for its
    // address.
    EXPECT_TRUE(fs::exists(dir.Path / SourceFileName(server.Url("/g.xml"))));

    // A server that never answers: closing does not wait for it.
    const auto t0 = std::chrono::steady_clock::now();
    {
        TGuideWorker worker(
            files, {}, [](std::shared_ptr<const TGuide>, const std::string&) {}, [] { return true; });
        worker.Refresh({server.Url("/silent.xml")});
        // The pause lets the request to the silent server start before the block destroys the
        // worker.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}
