// The search workers and size checks against a loopback "search engine". The test thread plays
// the window thread: it runs the calls the workers post, and the recording view fails any call
// made on another thread.
#include "loopback_server.h"
#include "mediasearch/SearchLib.h"
#include "platform/codec.h"
#include "platform/endpoints.h"
#include "platform/netstate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace searchlib;
using testserver::LoopbackServer;
using testserver::Reply;
using testserver::Request;

namespace {

using Clock = std::chrono::steady_clock;

std::string G(const char* utf8) { return codec::Utf8ToGbk(utf8); }

// The window thread's queue, run by the test thread.
class TTestLoop : public TWindowThread {
public:
    void Post(std::function<void()> call) override {
        {
            std::lock_guard lock(FLock);
            FQueue.push_back(std::move(call));
        }
        FWake.notify_one();
    }
    // Runs posted calls until `done` holds (asked again at least every 5 ms); false after the
    // time-out.
    bool RunUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (Clock::now() >= deadline) return false;
            std::unique_lock lock(FLock);
            if (!FWake.wait_for(lock, std::chrono::milliseconds(5), [this] { return !FQueue.empty(); })) continue;
            auto call = std::move(FQueue.front());
            FQueue.pop_front();
            lock.unlock();
            call();
        }
        return true;
    }

private:
    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FQueue;
};

class TRecordingView : public TSearchView {
public:
    void ClearResults() override { Check(), Rows.clear(); }
    void AddRow(const TResultRow& row) override {
        Check();
        Rows.push_back(row);
        if (OnRow) OnRow();
    }
    int RowCount() const override { return Check(), static_cast<int>(Rows.size()); }
    int FindRow(const std::string& no) const override {
        Check();
        for (std::size_t i = 0; i < Rows.size(); ++i)
            if (Rows[i].No == no) return static_cast<int>(i);
        return -1;
    }
    void DeleteRow(int index) override { Check(), Rows.erase(Rows.begin() + index); }
    void SetRowSize(int index, const std::string& text) override { Check(), Rows.at(index).Size = text; }
    void SetStatus(const std::string& text) override { Check(), Statuses.push_back(text); }
    void SetRange(const std::string& from, const std::string& to) override { Check(), Range = {from, to}; }
    void SetVerifyProgress(int maximum, int position) override {
        Check();
        Progress.emplace_back(maximum, position);
    }
    void EnableSearchButton() override { Check(), ++ButtonEnabled; }
    void SearchDone() override { Check(), ++Done; }

    std::vector<TResultRow> Rows;
    std::vector<std::string> Statuses;
    std::pair<std::string, std::string> Range;
    std::vector<std::pair<int, int>> Progress;
    int ButtonEnabled = 0;
    int Done = 0;
    std::function<void()> OnRow;
    std::thread::id WindowThread = std::this_thread::get_id();
    mutable std::atomic<int> WrongThread{0};

private:
    int Check() const {
        if (std::this_thread::get_id() != WindowThread) ++WrongThread;
        return 0;
    }
};

// A result page: a title, an optional charset declaration, one anchor per link.
std::string Page(const std::string& title, const std::vector<std::pair<std::string, std::string>>& links,
                 const std::string& charset = "gb2312") {
    std::string s = "<html><head>";
    if (!charset.empty()) s += "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=" + charset + "\">";
    s += "<title>" + title + "</title></head>\r\n<body><table>\r\n";
    for (const auto& [href, text] : links)
        s += "<tr><td><a href=\"" + href + "\" target=_blank>" + text + "</a></td></tr>\r\n";
    return s + "</table></body></html>\r\n";
}

Reply Html(std::string body, std::string contentType = "text/html") {
    Reply r = Reply::Text(std::move(body));
    r.Headers.emplace_back("Content-Type", std::move(contentType));
    return r;
}

Reply Sized(long long announced, bool sendLength = true) {
    Reply r;
    r.GeneratedBytes = announced;
    r.SendLength = sendLength;
    return r;
}

class SearchLib : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                              "no_proxy", "NO_PROXY"})
            ::unsetenv(v);
        netstate::SetConnectionProbe([] { return true; });
        endpoints::TEndpoints e = endpoints::DefaultEndpoints();
        e.MusicSearchHost = e.FilmSiteHost = e.WebSearchHost = e.SoftSearchHost = e.MediaSearchHost =
            Server.HostPort();
        e.SoftSiteHost = "soft.localhost:" + std::to_string(Server.Port());
        e.WebSearchDomain = "127.0.0.1:" + std::to_string(Server.Port());
        Endpoints = e;
        endpoints::SetEndpointsForTesting(e);
        Options.AutoVerify = false;
    }
    void TearDown() override { netstate::SetConnectionProbe({}); }

    // The song search's first page for `word` (its encoded form as the server sees it).
    std::string SongPath(const std::string& encodedWord) { return "/searchmp3.php?word=" + encodedWord + "&ty=1"; }

    bool RunSearch(TSearchKind kind, const std::string& word, int timeoutMs = 20000) {
        const int done = View.Done;
        if (!Runner.Start(kind, word)) return false;
        return Loop.RunUntil([&] { return View.Done > done; }, timeoutMs);
    }

    std::vector<std::string> RequestedPaths() const {
        std::vector<std::string> paths;
        for (const Request& r : Server.Requests())
            paths.push_back(r.Path);
        return paths;
    }

    std::string Local(const std::string& path) const { return "http://localhost:" + std::to_string(Server.Port()) + path; }

    LoopbackServer Server;
    endpoints::TEndpoints Endpoints;
    TSearchOptions Options;
    TTestLoop Loop;
    TRecordingView View;
    TSearchRunner Runner{View, Loop, [this] {
                             std::lock_guard lock(OptionsLock);
                             return Options;
                         }};
    std::mutex OptionsLock;
};

TEST(SearchText, WordAddressExtensionsPageLinksAndSizes) {
    // The word goes out as its GBK bytes; what an address cannot carry raw is percent-encoded.
    EXPECT_EQ(EncodeSearchWord(G("月亮 a&b#c%d+e/f?g")), "%D4%C2%C1%C1%20a%26b%23c%25d%2Be%2Ff%3Fg");
    EXPECT_EQ(FillTemplate("https://s.example/find?q={word}&w={word}", "a b"), "https://s.example/find?q=a%20b&w=a%20b");
    // A word in the address's path stays one path segment.
    EXPECT_EQ(FillTemplate("http://x/{word}/p", "q?r/s"), "http://x/q%3Fr%2Fs/p");

    // A "\\" or ":" after the last "." leaves no extension; a "/" does not.
    const std::vector<std::pair<std::string, std::string>> exts = {
        {"http://h/a.mp3", ".mp3"}, {"http://h/play.asp?id=.mp3x", ".mp3x"}, {"http://h/a.b\\c", ""},
        {"http://h.com:80/a", ""},  {"http://h.com/a", ".com/a"},            {"http://h/x.rm  ", ".rm"},
        {"nodot", ""}};
    for (const auto& [url, ext] : exts)
        EXPECT_EQ(LinkExt(url), ext) << url;

    for (const char* page : {"2", " 12 ", "[3]", "[ 4 ]", "下一页", "下页", "[下一页]"})
        EXPECT_TRUE(IsPageLinkText(G(page))) << page;
    for (const char* other : {"[3] x", "上一页", "3a", "", "[]", "歌曲"})
        EXPECT_FALSE(IsPageLinkText(G(other))) << other;

    EXPECT_EQ(SizeText(3407872), "3.25 MB");
    EXPECT_EQ(SizeText(500), "0.00 MB");
    EXPECT_EQ(SizeText(-1), "0.00 MB");
}

TEST(SearchText, HistoryFileReadsItsWordsAndWritesThemBack) {
    char folder[] = "/tmp/keywordsXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/keyword.dat";
    EXPECT_TRUE(ReadKeywords(file).empty()); // none yet

    // CR LF or LF ends a line, empty lines are no words, a lone CR stays inside its word, the
    // last line needs no ending.
    std::ofstream(file, std::ios::binary) << G("月亮") << "\r\n\r\nb\n\nc\rd\r\r\ne";
    const std::vector<std::string> words = ReadKeywords(file);
    EXPECT_EQ(words, (std::vector<std::string>{G("月亮"), "b", "c\rd\r", "e"}));
    EXPECT_EQ(KeywordsText(words), G("月亮") + "\r\nb\r\nc\rd\r\r\ne\r\n");

    std::ofstream(file, std::ios::binary | std::ios::trunc) << KeywordsText(words);
    EXPECT_EQ(ReadKeywords(file), words);
    std::remove(file.c_str());
    rmdir(folder);
}

TEST_F(SearchLib, EachKindsAddressAndResultTest) {
    auto shared = std::make_shared<TSearchShared>();
    shared->Options = [this] { return Options; };
    const std::string host = Server.HostPort();
    TGetMP3 mp3(shared, nullptr, "");
    TGetFilm film(shared, nullptr, "");
    TGetFlash flash(shared, nullptr, "");
    TGetWeb web(shared, nullptr, "");
    TGetSoft soft(shared, nullptr, "");

    EXPECT_EQ(mp3.SearchURL("a b"), "http://" + host + "/searchmp3.php?word=a%20b&ty=1");
    EXPECT_EQ(film.SearchURL("x"), "http://" + host + "/list1.asp?key=x");
    EXPECT_EQ(flash.SearchURL("x"), "http://" + host + "/m?rn=&tn=baidump3&ct=134217728&word=x&lm=6");
    EXPECT_EQ(web.SearchURL("x"), "http://" + host + "/baidu?word=x&cl=3");
    EXPECT_EQ(soft.SearchURL("x"), "http://" + host + "/search.asp?Keyword=x");

    struct TCase {
        TGetMP3* Worker;
        std::string Url;
        bool Accepted;
    };
    const std::string H = "http://" + host, Soft = "http://" + Endpoints.SoftSiteHost;
    const std::vector<TCase> cases = {
        {&mp3, "http://x/a.MP3 ", true},          {&mp3, "http://x/b.wma", true},
        {&mp3, "http://x/c.Ram", true},           {&mp3, "http://x/play.asp?id=.mp3x", false},
        {&mp3, "http://x/a.mp3/page.htm", false}, {&film, "http://elsewhere/f.rmvb", true},
        {&film, H + "/list1.asp?page=2", false},  {&film, "HTTPS://" + host + "/x", false},
        {&flash, H + "/u?u=abc", true},           {&flash, "http://x/y.SWF", true},
        {&flash, H + "/m?x=1", false},            {&web, "http://news.example/a.htm", true},
        {&web, H + "/link?url=1", false},         {&soft, Soft + "/soft/123.htm", true},
        {&soft, Soft + "/news/1.htm", false},     {&soft, "http://x/soft/1.htm", false}};
    for (const TCase& c : cases)
        EXPECT_EQ(c.Worker->AcceptLink(c.Url), c.Accepted) << c.Url;

    // MinSize follows the options: the kind's size when its check is on, else -1.
    Options.SMusic = "2147483648"; // beyond 32 bits (the box takes 13 digits)
    Options.SFilm = "abc";
    Options.VFlash = false;
    mp3.AcceptLink("x");
    film.AcceptLink("x");
    flash.AcceptLink("x");
    web.AcceptLink("x");
    EXPECT_EQ(mp3.MinSize, 2147483648LL);
    EXPECT_EQ(film.MinSize, 0);
    EXPECT_EQ(flash.MinSize, -1);
    EXPECT_EQ(web.MinSize, -1);

    // A template replaces the host's fixed address; the result test stays.
    Endpoints.FilmSearchUrl = "http://films.example/find?q={word}";
    endpoints::SetEndpointsForTesting(Endpoints);
    EXPECT_EQ(film.SearchURL(G("月")), "http://films.example/find?q=%D4%C2");
    EXPECT_FALSE(film.AcceptLink(H + "/x"));
}

// Pagination, duplicates, other hosts, a GB2312 and a UTF-8 page, a page only the second page
// links to.
TEST_F(SearchLib, SongSearchFollowsTheResultPagesOnce) {
    const std::string word = G("月亮 a&b");
    Server.Serve(SongPath("%D4%C2%C1%C1%20a%26b"),
                 Html(Page(G("月亮搜索"), {{"/p2.htm", "[2]"},
                                           {"/p3.htm", "[3]"},
                                           {"/p2.htm", G("下一页")},
                                           {Local("/song/a.MP3"), G("月亮")},
                                           {Local("/song/a.MP3"), G("月亮(重复)")},
                                           {"/play.asp?id=.mp3x", "x"},
                                           {"/about.htm", G("关于")},
                                           {Local("/song/c.rm"), "c"}})));
    // The second page is UTF-8, declared in its header only.
    Server.Serve("/p2.htm", Html(Page("第二页", {{Local("/song/a.mp3"), "a again"},
                                                 {Local("/song/d.ram"), "大海"},
                                                 {"/p4.htm", "[4]"}},
                                      ""),
                                 "text/html; charset=utf-8"));
    Server.Serve("/p3.htm", Html(Page("p3", {{Local("/song/e.wma"), "e"}})));
    Server.Serve("/p4.htm", Html(Page("p4", {{Local("/song/never.mp3"), "never"}})));

    ASSERT_TRUE(RunSearch(TSearchKind::Mp3, word));

    struct TRow {
        const char* No;
        std::string Page, Title, URL, File;
    };
    const std::vector<TRow> expected = {
        {"1", G("月亮搜索"), G("月亮"), Local("/song/a.MP3"), "a.MP3"},
        {"2", G("月亮搜索"), "c", Local("/song/c.rm"), "c.rm"},
        {"3", G("第二页"), G("大海"), Local("/song/d.ram"), "d.ram"},
        {"4", "p3", "e", Local("/song/e.wma"), "e.wma"},
    };
    ASSERT_EQ(View.Rows.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const TResultRow& r = View.Rows[i];
        EXPECT_EQ(r.No, expected[i].No);
        EXPECT_EQ(r.Page, expected[i].Page) << i;
        EXPECT_EQ(r.Title, expected[i].Title) << i;
        EXPECT_EQ(r.State, G("计划"));
        EXPECT_EQ(r.Size, "-");
        EXPECT_EQ(r.URL, expected[i].URL);
        EXPECT_EQ(r.File, expected[i].File);
    }
    // The first page's pagination: 1, 2 and 2 result pages in turn.
    std::vector<std::string> pageTexts;
    for (const std::string& s : View.Statuses)
        if (s.starts_with(G("共找到"))) pageTexts.push_back(s);
    ASSERT_GE(pageTexts.size(), 3u);
    const std::string tail = G("个搜索页面!正在搜索中......");
    EXPECT_EQ(std::vector<std::string>(pageTexts.begin(), pageTexts.begin() + 3),
              (std::vector<std::string>{G("共找到1") + tail, G("共找到2") + tail, G("共找到2") + tail}));
    EXPECT_EQ(View.Statuses.front(), G("正在搜索符合你指定条件的结果......"));
    EXPECT_EQ(View.Statuses.back(), G("搜索完毕!双击任意版条目即可欣赏！"));
    EXPECT_EQ(View.Range, (std::pair<std::string, std::string>("1", "4")));
    EXPECT_EQ(View.ButtonEnabled, 1);
    EXPECT_EQ(View.Done, 1);
    EXPECT_FALSE(Runner.Searching());
    EXPECT_EQ(View.WrongThread, 0);

    // Each page once; the page found on a further page is not fetched; the word arrived as sent.
    const auto paths = RequestedPaths();
    EXPECT_EQ(paths, (std::vector<std::string>{SongPath("%D4%C2%C1%C1%20a%26b"), "/p2.htm", "/p3.htm"}));
    const std::string got = Server.Requests().front().Path;
    EXPECT_NE(got.find("word=%D4%C2%C1%C1%20a%26b&ty=1"), std::string::npos);
}

TEST_F(SearchLib, AHugePageTitleIsCutInEachRow) {
    // Every row names the page it was found on: a page's title is kept up to a bound, cut after a
    // whole character.
    std::string title = "a";
    for (int i = 0; i < 10000; ++i)
        title += G("题");
    std::vector<std::pair<std::string, std::string>> links;
    for (int i = 0; i < 300; ++i)
        links.emplace_back(Local("/s/" + std::to_string(i) + ".mp3"), "s");
    Server.Serve(SongPath("t"), Html(Page(title, links)));
    ASSERT_TRUE(RunSearch(TSearchKind::Mp3, "t"));
    ASSERT_EQ(View.Rows.size(), 300u);
    for (const TResultRow& row : View.Rows)
        ASSERT_EQ(row.Page, title.substr(0, kMaxRowPage - 1));
}

TEST_F(SearchLib, FirstPageThatFailsEndsWithAnEmptyList) {
    // Nothing is served: the first page is a 404 page without links.
    ASSERT_TRUE(RunSearch(TSearchKind::Film, "x"));
    EXPECT_TRUE(View.Rows.empty());
    EXPECT_EQ(View.Range, (std::pair<std::string, std::string>("1", "0")));
    EXPECT_EQ(View.Statuses.back(), G("搜索完毕!双击任意版条目即可欣赏！"));
    EXPECT_EQ(View.Done, 1);
}

TEST_F(SearchLib, StopAfterTheFirstPageYieldsNoFurtherRows) {
    Server.Serve(SongPath("x"), Html(Page("p1", {{"/p2.htm", "[2]"}, {Local("/a.mp3"), "a"}})));
    Server.Serve("/p2.htm", Html(Page("p2", {{Local("/b.mp3"), "b"}})));
    // The user presses stop as the first row shows.
    View.OnRow = [this] { Runner.Stop(); };
    ASSERT_TRUE(RunSearch(TSearchKind::Mp3, "x"));
    ASSERT_EQ(View.Rows.size(), 1u);
    EXPECT_EQ(View.Rows[0].Title, "a");
    EXPECT_EQ(RequestedPaths(), std::vector<std::string>{SongPath("x")}); // no further page is asked for
    EXPECT_EQ(View.Range, (std::pair<std::string, std::string>("1", "1")));
    EXPECT_EQ(View.Statuses.back(), G("搜索完毕!双击任意版条目即可欣赏！"));

    // The next search clears the stop request.
    View.OnRow = nullptr;
    ASSERT_TRUE(RunSearch(TSearchKind::Mp3, "x"));
    EXPECT_EQ(View.Rows.size(), 2u);
}

TEST_F(SearchLib, SizeChecksShowOrEraseAndTheBarRestartsPerSearch) {
    Server.Serve(SongPath("v"), Html(Page("v", {{Local("/v/small.mp3"), "small"},
                                                {Local("/v/big.mp3"), "big"},
                                                {Local("/v/nolength.mp3"), "nolength"},
                                                {Local("/v/gone.mp3"), "gone"}})));
    Server.Serve("/v/small.mp3", Sized(500));
    // The big one answers last: the other rows are gone by then while its check still runs.
    Server.Serve("/v/big.mp3", [](const Request&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return Sized(5 * 1048576);
    });
    Server.Serve("/v/nolength.mp3", Sized(5000, false));
    Options.AutoVerify = true;
    Options.SMusic = "1000";

    for (const bool erase : {true, false}) {
        SCOPED_TRACE(erase ? "auto erase" : "no erase");
        Options.AutoErase = erase;
        const std::size_t progressBefore = View.Progress.size();
        ASSERT_TRUE(RunSearch(TSearchKind::Mp3, "v"));
        ASSERT_TRUE(Loop.RunUntil([&] { return Runner.VerifyCount() == 4 && Runner.PendingChecks() == 0; }));
        std::vector<std::pair<std::string, std::string>> rows;
        for (const auto& r : View.Rows)
            rows.emplace_back(r.Title, r.Size);
        if (erase)
            EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{{"big", "5.00 MB"}}));
        else
            EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{
                                {"small", "0.00 MB"}, {"big", "5.00 MB"}, {"nolength", "0.00 MB"}, {"gone", "0.00 MB"}}));
        // The bar starts at 0 with each search, runs over the checks (not the rows left) and is
        // full only when the last check is in.
        ASSERT_GT(View.Progress.size(), progressBefore);
        EXPECT_EQ(View.Progress[progressBefore], (std::pair<int, int>(0, 0)));
        EXPECT_EQ(View.Progress.back(), (std::pair<int, int>(4, 4)));
        for (std::size_t i = progressBefore + 1; i + 1 < View.Progress.size(); ++i)
            EXPECT_LT(View.Progress[i].second, View.Progress[i].first) << i;
    }
    EXPECT_EQ(View.WrongThread, 0);
}

TEST_F(SearchLib, AtMostEightChecksAndANewSearchDropsTheQueuedOnes) {
    std::atomic<int> inFlight{0}, most{0}, served{0};
    std::vector<std::pair<std::string, std::string>> links;
    for (int i = 0; i < 30; ++i) {
        const std::string path = "/slow/" + std::to_string(i) + ".mp3";
        std::string title = "s"; // (a literal + to_string here trips a false -Wrestrict of GCC 12 at -O3)
        title += std::to_string(i);
        links.emplace_back(Local(path), title);
        Server.Serve(path, [&](const Request&) {
            const int now = ++inFlight;
            for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            --inFlight;
            ++served;
            return Sized(5000);
        });
    }
    Server.Serve(SongPath("slow"), Html(Page("slow", links)));
    Server.Serve(SongPath("none"), Html(Page("none", {})));
    Options.AutoVerify = true;

    ASSERT_TRUE(RunSearch(TSearchKind::Mp3, "slow"));
    EXPECT_GT(Runner.PendingChecks(), 8); // the checks are still running and queued
    ASSERT_TRUE(Loop.RunUntil([&] { return inFlight >= 2; })); // some reached the server
    // A new search: the queued checks of the first go; those running finish but show nothing.
    ASSERT_TRUE(RunSearch(TSearchKind::Mp3, "none"));
    ASSERT_TRUE(Loop.RunUntil([&] { return Runner.PendingChecks() == 0; }));
    EXPECT_LE(most, kVerifyThreads);
    EXPECT_GE(most, 2);
    EXPECT_LT(served, 30);
    EXPECT_EQ(Runner.VerifyCount(), 0);
    EXPECT_EQ(View.Progress.back(), (std::pair<int, int>(0, 0)));
}

TEST_F(SearchLib, CloseEndsTheSearchAndTheChecksAtOnce) {
    Reply stalled;
    stalled.StallBeforeHeadersMs = 30000;
    std::vector<std::pair<std::string, std::string>> links;
    for (int i = 0; i < 12; ++i)
        links.emplace_back(Local("/stall/" + std::to_string(i) + ".mp3"), "x");
    for (int i = 0; i < 12; ++i)
        Server.Serve("/stall/" + std::to_string(i) + ".mp3", stalled);
    Server.Serve(SongPath("stall"), Html(Page("p", links)));
    Server.Serve(SongPath("hang"), stalled);
    Options.AutoVerify = true;

    ASSERT_TRUE(RunSearch(TSearchKind::Mp3, "stall"));
    ASSERT_TRUE(Loop.RunUntil([&] { return Server.RequestCount() >= 9; })); // checks hang
    // Also a search hanging on its first page.
    TTestLoop loop2;
    TRecordingView view2;
    TSearchRunner runner2(view2, loop2, [] { return TSearchOptions{}; });
    ASSERT_TRUE(runner2.Start(TSearchKind::Mp3, "hang"));
    ASSERT_TRUE(loop2.RunUntil([&] { return Server.RequestCount() >= 10; }));

    const auto start = Clock::now();
    Runner.Close();
    runner2.Close();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(Runner.PendingChecks(), 0);
    EXPECT_FALSE(runner2.Searching());
    // Nothing reaches the views after the close, and no search starts.
    const auto rows = View.Rows.size();
    const int done2 = view2.Done;
    Loop.RunUntil([] { return false; }, 200);
    loop2.RunUntil([] { return false; }, 200);
    EXPECT_EQ(View.Rows.size(), rows);
    EXPECT_EQ(view2.Done, done2);
    EXPECT_FALSE(Runner.Start(TSearchKind::Mp3, "x"));
}

// The search and its size checks go through the proxy: hosts that do not exist here are reached.
TEST_F(SearchLib, ProxySettingsAreReadWhenTheSearchStartsAndServeItsChecks) {
    Server.Serve(SongPath("p"), Html(Page("p", {{"http://files.search-portal.example/v/big.mp3", "big"}})));
    Server.Serve("/v/big.mp3", Sized(5 * 1048576));
    Options.UseProxy = true;
    Options.ProxySite = "127.0.0.1";
    Options.ProxyPort = std::to_string(Server.Port());
    Options.AutoVerify = true;
    Options.AutoErase = true;
    Endpoints.MusicSearchHost = "music.search-portal.example";
    endpoints::SetEndpointsForTesting(Endpoints);
    ASSERT_TRUE(RunSearch(TSearchKind::Mp3, "p"));
    ASSERT_TRUE(Loop.RunUntil([&] { return Runner.VerifyCount() == 1 && Runner.PendingChecks() == 0; }));
    ASSERT_EQ(View.Rows.size(), 1u);
    EXPECT_EQ(View.Rows[0].Size, "5.00 MB");
    ASSERT_EQ(Server.RequestCount(), 2u);
    EXPECT_EQ(Server.Requests()[0].Target, "http://music.search-portal.example" + SongPath("p"));
    EXPECT_EQ(Server.Requests()[1].Target, "http://files.search-portal.example/v/big.mp3");
}

// A word with "/" stays in the query: the first page's relative links resolve against its folder.
TEST_F(SearchLib, AWordWithASlashKeepsThePagesFolder) {
    Server.Serve(SongPath("AC%2FDC"), Html(Page("p1", {{"list2.htm", "[2]"}, {Local("/a.mp3"), "a"}})));
    Server.Serve("/list2.htm", Html(Page("p2", {{Local("/b.mp3"), "b"}})));
    ASSERT_TRUE(RunSearch(TSearchKind::Mp3, "AC/DC"));
    ASSERT_EQ(View.Rows.size(), 2u);
    EXPECT_EQ(View.Rows[1].Title, "b");
}

#if !defined(__SANITIZE_ADDRESS__)
// The resident size of the process in bytes.
long long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// A page's links are dropped once it is scanned: memory does not grow with the result pages.
// (Freed memory stays with the process and is reused, so the resident size shows the links
// still held.)
TEST_F(SearchLib, MemoryDoesNotGrowWithTheResultPages) {
    constexpr int kPages = 7;
    constexpr int kLinks = 60000; // about 6 MB of links a page, none of them a result
    std::vector<std::pair<std::string, std::string>> first;
    for (int p = 2; p <= kPages; ++p)
        first.emplace_back("/page" + std::to_string(p) + ".htm", "[" + std::to_string(p) + "]");
    Server.Serve(SongPath("m"), Html(Page("m", first)));
    std::mutex lock;
    std::vector<long long> resident(kPages + 1, 0);
    for (int p = 2; p <= kPages; ++p) {
        std::string body = "<html><title>p</title>\r\n";
        for (int i = 0; i < kLinks; ++i)
            body += "<a href=/other/" + std::to_string(p) + "/" + std::to_string(i) +
                    ".htm>a link that is no result, with some text</a>\r\n";
        Server.Serve("/page" + std::to_string(p) + ".htm", [&, p, body = std::move(body)](const Request&) {
            {
                std::lock_guard g(lock);
                resident[static_cast<std::size_t>(p)] = ResidentBytes();
            }
            return Html(body);
        });
    }
    ASSERT_TRUE(RunSearch(TSearchKind::Mp3, "m", 60000));
    EXPECT_TRUE(View.Rows.empty());
    std::lock_guard g(lock);
    // Between the fourth page's request and the last one's three pages of links (about 12 MB
    // each as strings) were scanned; the heap may settle by about one page body on the way.
    EXPECT_LT(resident[kPages] - resident[4], 16LL << 20) << resident[4] << " " << resident[kPages];
}
#endif

} // namespace
