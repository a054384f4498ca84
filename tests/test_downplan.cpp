// The download plan and its workers against the loopback server.
#include "loopback_server.h"
#include "mediasearch/downplan.h"
#include "platform/codec.h"
#include "platform/netstate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace downplan;
using testserver::Handler;
using testserver::LoopbackServer;
using testserver::Reply;
using testserver::Request;

namespace {

std::string G(const char* utf8) {
    return codec::Utf8ToGbk(utf8);
}

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The window: records what the workers report.
struct TView : TDownloadView {
    std::mutex M;
    std::condition_variable Cv;
    std::string Folder;
    bool Html2Text = false;
    std::map<std::uint64_t, std::vector<std::string>> Progress;
    int WorkersDone = 0;
    int RunsEnded = 0;

    bool NoSettings = false; // the window is closing
    // Calls of Settings, and the calls (from 1) that wait until Released reaches them.
    int SettingsCalls = 0;
    int HoldSettingsCall = 0;
    std::uint64_t HoldProgressOf = 0; // a row whose first progress waits until Released
    int Released = 0;

    bool Settings(TRunSettings& s) override {
        std::unique_lock l(M);
        const int call = ++SettingsCalls;
        Cv.notify_all();
        if (call == HoldSettingsCall) Cv.wait(l, [&] { return Released >= 1; });
        if (NoSettings) return false;
        s.SaveFolder = Folder;
        s.Html2Text = Html2Text;
        return true;
    }
    void PlanChanged() override {}
    void ShowProgress(std::uint64_t id, const std::string& text) override {
        std::unique_lock l(M);
        Progress[id].push_back(text);
        Cv.notify_all();
        if (id == HoldProgressOf && Progress[id].size() == 1) Cv.wait(l, [&] { return Released >= 2; });
    }
    void Release(int n) {
        std::lock_guard l(M);
        Released = n;
        Cv.notify_all();
    }
    void ShowTotal(int) override {}
    void WorkerDone(int left) override {
        std::lock_guard l(M);
        ++WorkersDone;
        if (left == 0) ++RunsEnded;
        Cv.notify_all();
    }
    template <class P> bool WaitFor(P p) {
        std::unique_lock l(M);
        return Cv.wait_for(l, std::chrono::seconds(60), p);
    }
    bool WaitRuns(int n) {
        return WaitFor([&] { return RunsEnded >= n; });
    }
    std::vector<std::string> TextsOf(std::uint64_t id) {
        std::lock_guard l(M);
        return Progress[id];
    }
};

searchlib::TResultRow Result(const std::string& title, const std::string& url,
                             const std::string& file = "a.mp3") {
    return {"1", G("页面"), title, G("计划"), "-", url, file};
}

const std::string kTag = "\"v1\"";

// A reply carrying the file's ETag.
Reply Tagged(Reply r, const std::string& tag = kTag) {
    r.Headers.push_back({"ETag", tag});
    return r;
}

// A server path answering ranges of the file tagged kTag: "Range: bytes=N-" gets 206 and the rest
// of `total` bytes (whatever If-Range says).
void ServeRanged(LoopbackServer& server, const std::string& path, long long total) {
    server.Serve(path, [total](const Request& r) {
        const std::string range = r.Header("Range");
        if (range.rfind("bytes=", 0) != 0) return Tagged(Reply::Text(LoopbackServer::Pattern(0, total)));
        const long long from = std::atoll(range.c_str() + 6);
        Reply reply = Reply::Text(LoopbackServer::Pattern(from, static_cast<std::size_t>(total - from)), 206);
        reply.Headers.push_back({"Content-Range", "bytes " + std::to_string(from) + "-" +
                                                      std::to_string(total - 1) + "/" +
                                                      std::to_string(total)});
        return Tagged(reply);
    });
}

class DownPlan : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            ::unsetenv(v);
        netstate::SetConnectionProbe([] { return true; });
        char tmpl[] = "/tmp/downplanXXXXXX";
        Root = ::mkdtemp(tmpl);
        View.Folder = (Root / "media").string();
        PlanFile = (Root / "downplan.lst").string();
    }
    void TearDown() override {
        netstate::SetConnectionProbe({});
        fs::remove_all(Root);
    }
    static TTuning Fast() {
        TTuning t;
        t.PausesMs = {20, 60};
        t.TimeoutMs = 10000;
        return t;
    }
    std::vector<std::string> FolderFiles(const fs::path& dir) {
        std::vector<std::string> names;
        if (fs::exists(dir))
            for (const auto& e : fs::directory_iterator(dir))
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path Root;
    std::string PlanFile;
    TView View;
    LoopbackServer Server;
};

} // namespace

TEST(DownPlanTexts, NamesAndProgress) {
    struct Case {
        std::string File, Title, Url, Name, UrlAfter;
    } cases[] = {
        {"a.mp3", "Hello (Live)", "http://h/a.mp3", "Hello_~Live~.mp3", "http://h/a.mp3"},
        {"a.mp3", "--", "http://h/a.mp3", "a.mp3", "http://h/a.mp3"},
        {"", "", "http://h/d/", "index.htm", "http://h/d/index.htm"},
        {"song", "", "http://h/song", "song.htm", "http://h/song"},
    };
    for (const auto& c : cases) {
        std::string url = c.Url;
        EXPECT_EQ(TargetName(c.File, c.Title, url), c.Name) << c.Title;
        EXPECT_EQ(url, c.UrlAfter);
    }
    EXPECT_EQ(ProgressText(45, 3072LL * 1024 + 5), "45 %  [3072 KB]");
    EXPECT_EQ(ProgressText(7, 0), "7 % ");
    // Unknown size: one per 1000 bytes up to 100, then divided down below 100.
    for (auto [received, percent] : std::vector<std::pair<long long, long long>>{
             {999, 0}, {1000, 1}, {100999, 100}, {101000, 10}, {150000, 15}, {1000000, 10}, {1500000, 15}})
        EXPECT_EQ(ProgressPercent(received, 0), percent) << received;
}

TEST_F(DownPlan, IntakeRulesAndPlanKeptAcrossRestart) {
    {
        TDownloadManager m(View, PlanFile);
        EXPECT_EQ(m.AddCheckedResults({Result("One", "http://h/1.mp3"), Result("one", "http://h/2.mp3"),
                                       Result("Two", "HTTP://H/1.MP3"), Result("Three", "http://h/3.mp3")}),
                  2);
        EXPECT_EQ(m.AddCheckedResults({Result("Four", "http://h/4.mp3")}), 1);
        m.AddSelectedResult(Result("One", "http://h/1.mp3"));
        m.AddSelectedResult(Result("One", "http://h/1.mp3"));
        // Written while the program runs, not only when it ends.
        const auto lines = [&] {
            const std::string text = ReadAll(PlanFile);
            return std::count(text.begin(), text.end(), '\n');
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (lines() < 5 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(lines(), 5);
        const auto rows = m.Rows();
        ASSERT_EQ(rows.size(), 5u);
        EXPECT_EQ(rows[0].Caption, "0");
        EXPECT_EQ(rows[1].Caption, "1");
        EXPECT_EQ(rows[1].Sub[colTitle], "Three");
        EXPECT_EQ(rows[2].Caption, "2");
        EXPECT_EQ(rows[3].Caption, "");
        EXPECT_EQ(rows[4].Sub[colState], G("计划"));
    }
    // A row caught downloading by the end of the program comes back planned. A row whose
    // unfinished file is not one (a plan file edited by hand) never touches that file.
    const fs::path precious = Root / "precious.txt";
    std::ofstream(precious) << "keep";
    {
        std::string text = ReadAll(PlanFile);
        const std::string planned = G("计划");
        text.replace(text.find(planned), planned.size(), G("下载中"));
        text += "9\tp\tt\t" + planned + "\t-\thttp://h/9.mp3\t9.mp3\t\t" + precious.string() + "\r\n";
        // Nor does a path in bytes that are no GBK text (it would come back longer at each save).
        text +=
            "10\tp\tt\t" + planned + "\t-\thttp://h/10.mp3\t10.mp3\t\t/tmp/x/\xff\xff\xff.part\t\"e\"\r\n";
        std::ofstream(PlanFile, std::ios::binary | std::ios::trunc) << text;
    }
    TDownloadManager again(View, PlanFile);
    const auto rows = again.Rows();
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[6].PartName, "");
    EXPECT_EQ(rows[6].Validator, "");
    EXPECT_EQ(rows[0].Sub[colState], G("计划"));
    EXPECT_EQ(rows[0].Sub[colURL], "http://h/1.mp3");
    EXPECT_EQ(rows[3].Sub[colPage], G("页面"));
    EXPECT_EQ(rows[5].PartName, "");
    again.DeleteAll();
    EXPECT_EQ(ReadAll(precious), "keep");
}

TEST_F(DownPlan, OneRowManyWorkersNamingAndProgress) {
    const long long total = 1024000;
    Server.Serve("/a.mp3", Reply::Text(LoopbackServer::Pattern(0, total)));
    Reply unknown = Reply::Text(LoopbackServer::Pattern(0, 5000));
    unknown.SendLength = false;
    Server.Serve("/u.bin", unknown);

    TTuning tuning = Fast();
    TDownloadManager m(View, PlanFile, tuning);
    m.AddCheckedResults({Result("Hello (Live)", Server.Url("/a.mp3"))});
    EXPECT_EQ(m.Start(9), 5);
    ASSERT_TRUE(View.WaitRuns(1));
    EXPECT_EQ(View.WorkersDone, 5);
    EXPECT_EQ(m.DoneCount(), 1);
    EXPECT_EQ(m.RowCount(), 0u);
    const fs::path media = View.Folder;
    EXPECT_EQ(ReadAll(media / "Hello_~Live~.mp3"), LoopbackServer::Pattern(0, total));
    const auto texts = View.TextsOf(1);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "0 %  [1000 KB]");
    EXPECT_EQ(texts.back(), "100 %  [1000 KB]");
    EXPECT_EQ(texts.size(), 101u); // each percentage once, not one per chunk

    // The same title again gets the next free name; below 1 worker means one.
    m.AddSelectedResult(Result("Hello (Live)", Server.Url("/a.mp3")));
    EXPECT_EQ(m.Start(0), 1);
    ASSERT_TRUE(View.WaitRuns(2));
    EXPECT_EQ(ReadAll(media / "Hello_~Live~1.mp3"), LoopbackServer::Pattern(0, total));
    EXPECT_EQ(FolderFiles(media), (std::vector<std::string>{"Hello_~Live~.mp3", "Hello_~Live~1.mp3"}));
}

TEST_F(DownPlan, UnknownSizeProgressTexts) {
    Reply unknown = Reply::Text(LoopbackServer::Pattern(0, 5000));
    unknown.SendLength = false;
    Server.Serve("/u.bin", unknown);
    TTuning tuning = Fast();
    TDownloadManager m(View, PlanFile, tuning);
    m.AddCheckedResults({Result("", Server.Url("/u.bin"), "u.bin")});
    ASSERT_EQ(m.Start(1), 1);
    ASSERT_TRUE(View.WaitRuns(1));
    const auto texts = View.TextsOf(1);
    EXPECT_EQ(texts, (std::vector<std::string>{"0 % ", "1 % ", "2 % ", "3 % ", "4 % ", "5 % ", "100 % "}));
    EXPECT_TRUE(fs::exists(fs::path(View.Folder) / "u.bin"));
}

// A run stopped by "结束下载" keeps the row planned and its unfinished file; the program ends and
// the next one resumes with a range request to a byte-identical file, in the save folder of then.
TEST_F(DownPlan, CancelKeepsPartAndResumesAfterRestart) {
    const long long total = 300000;
    Reply stall = Tagged(Reply::Text(LoopbackServer::Pattern(0, total)));
    stall.StallAt = 100000;
    stall.StallMs = 60000;
    Server.Serve("/big.bin", stall);
    const fs::path media = View.Folder;
    {
        TDownloadManager m(View, PlanFile, Fast());
        m.AddCheckedResults({Result("", Server.Url("/big.bin"), "big.bin")});
        ASSERT_EQ(m.Start(5), 5);
        ASSERT_TRUE(View.WaitFor([&] { return !View.Progress[1].empty(); }));
        // Wait for the stall: the part holds the first 100000 bytes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline &&
               !(fs::exists(media / "big.bin.part") && fs::file_size(media / "big.bin.part") == 100000))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(fs::file_size(media / "big.bin.part"), 100000u);
        m.Cancel();
        ASSERT_TRUE(View.WaitRuns(1));
        EXPECT_EQ(m.DoneCount(), 0);
        const auto rows = m.Rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].Sub[colState], G("计划"));
        EXPECT_EQ(FolderFiles(media), std::vector<std::string>{"big.bin.part"});
        EXPECT_EQ(fs::file_size(media / "big.bin.part"), 100000u);
    }
    // Meanwhile the save folder changed: the unfinished file moves along and resumes there.
    ServeRanged(Server, "/big.bin", total);
    Server.ClearRequests();
    View.Folder = (Root / "other").string();
    TDownloadManager m(View, PlanFile, Fast());
    ASSERT_EQ(m.Start(5), 5);
    ASSERT_TRUE(View.WaitRuns(2));
    EXPECT_EQ(m.RowCount(), 0u);
    EXPECT_EQ(FolderFiles(media), std::vector<std::string>{});
    EXPECT_EQ(FolderFiles(View.Folder), std::vector<std::string>{"big.bin"});
    EXPECT_EQ(ReadAll(fs::path(View.Folder) / "big.bin"), LoopbackServer::Pattern(0, total));
    const auto requests = Server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("Range"), "bytes=100000-");
    EXPECT_EQ(requests[0].Header("If-Range"), kTag);
}

// A cut body is tried again from where it broke; a server that ignores the range sends it whole,
// and the file starts again.
TEST_F(DownPlan, CutBodyRetriedServerWithoutRanges) {
    const long long total = 200000;
    int calls = 0;
    Server.Serve("/cut.bin", [&calls, total](const Request&) {
        Reply r = Tagged(Reply::Text(LoopbackServer::Pattern(0, total)));
        if (calls++ == 0) r.CloseAfter = 50000;
        return r;
    });
    TDownloadManager m(View, PlanFile, Fast());
    m.AddCheckedResults({Result("", Server.Url("/cut.bin"), "cut.bin")});
    ASSERT_EQ(m.Start(2), 2);
    ASSERT_TRUE(View.WaitRuns(1));
    EXPECT_EQ(m.RowCount(), 0u);
    const fs::path media = View.Folder;
    EXPECT_EQ(FolderFiles(media), std::vector<std::string>{"cut.bin"});
    EXPECT_EQ(ReadAll(media / "cut.bin"), LoopbackServer::Pattern(0, total));
    const auto requests = Server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].Has("Range"));
    EXPECT_EQ(requests[1].Header("Range"), "bytes=50000-");
}

// A failing row is tried three times with its pauses, then passed over with the reason shown; no
// error page is kept and the run ends.
TEST_F(DownPlan, FailuresAreBoundedAndExplained) {
    struct Case {
        std::string Url, Reason;
    } cases[] = {
        {Server.Url("/missing.mp3"), G("失败: ") + "HTTP 404"},
        {"http://127.0.0.1:" + std::to_string(LoopbackServer::UnusedPort()) + "/x.mp3", G("失败: 无法连接")},
    };
    int run = 0;
    for (const auto& c : cases) {
        Server.ClearRequests();
        TDownloadManager m(View, "", Fast());
        m.AddCheckedResults({Result("", c.Url)});
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(m.Start(5), 5);
        ASSERT_TRUE(View.WaitRuns(++run));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20 + 60));
        const auto rows = m.Rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].Sub[colState], G("计划"));
        EXPECT_EQ(rows[0].Sub[colStatus], c.Reason);
        EXPECT_EQ(FolderFiles(View.Folder), std::vector<std::string>{});
        if (c.Url.find("missing") != std::string::npos) {
            EXPECT_EQ(Server.RequestCount(), 3u);
        }
    }
}

TEST_F(DownPlan, DeletingADownloadingRowStopsItAndRemovesItsPart) {
    Reply stall = Reply::Text(LoopbackServer::Pattern(0, 300000));
    stall.StallAt = 100000;
    stall.StallMs = 60000;
    Server.Serve("/big.bin", stall);
    Server.Serve("/small.bin", Reply::Text("small"));
    TDownloadManager m(View, PlanFile, Fast());
    m.AddCheckedResults({Result("", Server.Url("/big.bin"), "big.bin")});
    ASSERT_EQ(m.Start(1), 1);
    ASSERT_TRUE(View.WaitFor([&] { return !View.Progress[1].empty(); }));
    m.AddCheckedResults({Result("Small", Server.Url("/small.bin"), "small.bin")});
    m.DeleteRow(1);
    ASSERT_TRUE(View.WaitRuns(1));
    EXPECT_EQ(m.RowCount(), 0u); // the worker went on to the row added during the run
    EXPECT_EQ(FolderFiles(View.Folder), std::vector<std::string>{"Small.bin"});
}

// A saved page refers to its media in the folder of its own final name, in its own character set,
// and they are fetched there under exactly the names it refers to.
TEST_F(DownPlan, PagesAsTextOrWithTheirMedia) {
    const fs::path media = View.Folder;
    fs::create_directories(media / "page1"); // page.htm and the folder page1 are taken
    std::ofstream(media / "page.htm") << "older page";
    struct Case {
        std::string Title, Path, Body, SavedAs, Refers, MediaFolder;
    } cases[] = {
        // Numbered past a taken file and a taken folder; two addresses of one file name.
        {"", "/page.htm", "<html>Hi <img src=\"pic.jpg\"> <img src=/other/pic.jpg></html>", "page2.htm",
         "<img src=page2/pic.jpg>", "page2"},
        {G("图片页"), "/gb.htm", "<html><img src=a.gif></html>", "图片页.htm",
         "<img src=" + G("图片页") + "/a.gif>", "图片页"},
        {G("页"), "/u8.htm", "<html><meta charset=\"utf-8\"><img src=a.gif></html>", "页.htm",
         "<img src=页/a.gif>", "页"},
        // A medium whose name starts with "." keeps it, so the page finds it.
        {"", "/dot.htm", "<html><img src=.logo.png></html>", "dot.htm", "<img src=dot/.logo.png>", "dot"},
    };
    auto Plan = std::make_unique<TDownloadManager>(View, PlanFile, Fast());
    for (const auto& c : cases) {
        Server.Serve(c.Path, Reply::Text(c.Body));
        Plan->AddSelectedResult(Result(c.Title, Server.Url(c.Path), c.Path.substr(1)));
    }
    Server.Serve("/pic.jpg", Reply::Text("JPEG"));
    Server.Serve("/other/pic.jpg", Reply::Text("OTHER"));
    Server.Serve("/a.gif", Reply::Text("GIF"));
    Server.Serve("/.logo.png", Reply::Text("PNG"));
    ASSERT_EQ(Plan->Start(2), 2);
    ASSERT_TRUE(View.WaitRuns(1));
    EXPECT_EQ(Plan->RowCount(), 0u);
    for (const auto& c : cases) {
        EXPECT_NE(ReadAll(media / c.SavedAs).find(c.Refers), std::string::npos) << ReadAll(media / c.SavedAs);
        EXPECT_EQ(FolderFiles(media / c.MediaFolder).size(), 1u) << c.MediaFolder;
    }
    EXPECT_EQ(ReadAll(media / "page2" / "pic.jpg"), "JPEG");
    EXPECT_EQ(ReadAll(media / "图片页" / "a.gif"), "GIF");
    EXPECT_EQ(ReadAll(media / "dot" / ".logo.png"), "PNG");
    EXPECT_EQ(ReadAll(media / "page.htm"), "older page");

    // As text: beside the page's name, a text of that name already there is kept.
    View.Html2Text = true;
    std::ofstream(media / "文本.txt") << "older text";
    Plan->AddSelectedResult(Result(G("文本"), Server.Url("/page.htm"), "page.htm"));
    ASSERT_EQ(Plan->Start(1), 1);
    ASSERT_TRUE(View.WaitRuns(2));
    EXPECT_EQ(ReadAll(media / "文本.txt"), "older text");
    EXPECT_EQ(ReadAll(media / "文本1.txt"), "Hi  \r\n");
    EXPECT_FALSE(fs::exists(media / "文本.htm"));
}

// A file name taken from an address cannot leave the save folder.
TEST_F(DownPlan, NamesFromTheAddressStayInTheSaveFolder) {
    Server.Serve("/evil.mp3", Reply::Text("x"));
    {
        TDownloadManager m(View, PlanFile, Fast());
        m.AddCheckedResults({Result("", Server.Url("/evil.mp3"), "../../evil.mp3")});
        m.AddCheckedResults({Result(".", Server.Url("/evil.mp3?2"), ".hidden")});
        Server.Serve("/evil.mp3?2", Reply::Text("y"));
        // A title of dots keeps the file's extension.
        m.AddCheckedResults({Result("..", Server.Url("/dots.mp3"), "dots.mp3")});
        Server.Serve("/dots.mp3", Reply::Text("z"));
        ASSERT_EQ(m.Start(1), 1);
        ASSERT_TRUE(View.WaitRuns(1));
        EXPECT_EQ(m.RowCount(), 0u);
    }
    EXPECT_EQ(FolderFiles(View.Folder), (std::vector<std::string>{"_.hidden", "__.mp3", "___.._evil.mp3"}));
    EXPECT_EQ(FolderFiles(Root), (std::vector<std::string>{"downplan.lst", "media"}));
}

// The rest of an unfinished file is taken only when it is the rest of that very file: the part's
// validator goes with the range request, and an answer that is not the rest from where the part
// ends starts the file again.
TEST_F(DownPlan, ResumeOnlyTheSameFileFromWhereThePartEnds) {
    const long long total = 300000;
    const std::string changed = LoopbackServer::Pattern(7, total);
    struct Case {
        const char* What;
        std::vector<std::pair<std::string, std::string>> FirstHeaders; // of the answer that broke off
        Handler Then;
        std::string IfRange; // sent with the range request ("": no range asked for)
        std::string Expected;
        std::size_t Requests;
    } cases[] = {
        // The file changed (now "v2"): a server sends the rest of the new file to a range request
        // without If-Range, the whole new file when If-Range names the old one.
        {"changed on the server: the whole new file",
         {{"ETag", kTag}},
         [&](const Request& r) {
             if (r.Has("Range") && !r.Has("If-Range")) {
                 Reply rest = Reply::Text(changed.substr(100000), 206);
                 rest.Headers.push_back({"Content-Range", "bytes 100000-" + std::to_string(total - 1) + "/" +
                                                              std::to_string(total)});
                 return rest;
             }
             return Tagged(Reply::Text(changed), "\"v2\"");
         },
         kTag,
         changed,
         1},
        {"a rest that starts elsewhere",
         {{"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"}},
         [&](const Request&) {
             Reply r = Reply::Text(LoopbackServer::Pattern(0, total), 206);
             r.Headers.push_back(
                 {"Content-Range", "bytes 0-" + std::to_string(total - 1) + "/" + std::to_string(total)});
             return r;
         },
         "Sun, 06 Nov 1994 08:49:37 GMT",
         LoopbackServer::Pattern(0, total),
         2},
        {"no validator: no range asked for",
         {},
         [&](const Request& r) {
             if (!r.Has("Range")) return Reply::Text(changed);
             Reply rest = Reply::Text(changed.substr(100000), 206);
             rest.Headers.push_back({"Content-Range", "bytes 100000-" + std::to_string(total - 1) + "/" +
                                                          std::to_string(total)});
             return rest;
         },
         "",
         changed,
         1},
    };
    int runs = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.What);
        const fs::path media = Root / ("m" + std::to_string(runs));
        View.Folder = media.string();
        const std::string plan = (Root / ("plan" + std::to_string(runs))).string();
        Reply first = Reply::Text(LoopbackServer::Pattern(0, total));
        first.Headers = c.FirstHeaders;
        first.StallAt = 100000;
        first.StallMs = 60000;
        Server.Serve("/f.bin", first);
        {
            TDownloadManager m(View, plan, Fast());
            m.AddCheckedResults({Result("", Server.Url("/f.bin"), "f.bin")});
            ASSERT_EQ(m.Start(1), 1);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            std::error_code ec;
            while (std::chrono::steady_clock::now() < deadline &&
                   fs::file_size(media / "f.bin.part", ec) != 100000)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            m.Cancel();
            ASSERT_TRUE(View.WaitRuns(++runs));
        }
        ASSERT_EQ(fs::file_size(media / "f.bin.part"), 100000u);
        Server.ClearRequests();
        Server.Serve("/f.bin", c.Then);
        TDownloadManager m(View, plan, Fast());
        ASSERT_EQ(m.Start(1), 1);
        ASSERT_TRUE(View.WaitRuns(++runs));
        EXPECT_EQ(m.RowCount(), 0u);
        EXPECT_EQ(FolderFiles(media), std::vector<std::string>{"f.bin"});
        EXPECT_TRUE(ReadAll(media / "f.bin") == c.Expected) << fs::file_size(media / "f.bin");
        const auto requests = Server.Requests();
        ASSERT_EQ(requests.size(), c.Requests);
        EXPECT_EQ(requests[0].Header("If-Range"), c.IfRange);
        EXPECT_EQ(requests[0].Has("Range"), !c.IfRange.empty());
        if (c.Requests > 1) {
            EXPECT_FALSE(requests.back().Has("Range"));
        }
    }
}

// A deleted row's unfinished file is removed once, by whoever holds it: its name may go to
// another row's file at once, which must survive. Here the deleted row's worker is held in its
// first progress while another download into the same folder takes the next free name.
TEST_F(DownPlan, DeletedRowsPartIsRemovedOnce) {
    Reply stall = Reply::Text(LoopbackServer::Pattern(0, 300000));
    stall.StallAt = 1000;
    stall.StallMs = 60000;
    Server.Serve("/a.mp3", stall);
    Reply slow = Reply::Text(LoopbackServer::Pattern(0, 200000));
    slow.StallAt = 1000;
    slow.StallMs = 700;
    Server.Serve("/b.mp3", slow);
    View.HoldProgressOf = 1;
    TDownloadManager first(View, "", Fast());
    first.AddSelectedResult(Result("Same", Server.Url("/a.mp3"), "a.mp3"));
    ASSERT_EQ(first.Start(1), 1);
    ASSERT_TRUE(View.WaitFor([&] { return !View.Progress[1].empty(); }));
    const fs::path media = View.Folder;
    ASSERT_TRUE(fs::exists(media / "Same.mp3.part"));
    first.DeleteRow(1);

    TView other;
    other.Folder = View.Folder;
    TDownloadManager second(other, "", Fast());
    second.AddSelectedResult(Result("Same", Server.Url("/b.mp3"), "b.mp3"));
    ASSERT_EQ(second.Start(1), 1);
    ASSERT_TRUE(other.WaitFor([&] { return !other.Progress[1].empty(); }));
    View.Release(2); // the deleted row's worker lets go
    ASSERT_TRUE(View.WaitRuns(1));
    ASSERT_TRUE(other.WaitRuns(1));
    EXPECT_EQ(second.RowCount(), 0u);
    EXPECT_EQ(FolderFiles(media), std::vector<std::string>{"Same.mp3"});
    EXPECT_EQ(ReadAll(media / "Same.mp3"), LoopbackServer::Pattern(0, 200000));
    const auto requests = Server.Requests();
    EXPECT_EQ(
        std::count_if(requests.begin(), requests.end(), [](const Request& r) { return r.Path == "/b.mp3"; }),
        1)
        << "the other download lost its file and had to start again";
}

// A window that cannot answer (it is closing) gives no save folder: the row goes back to the
// plan untried and the worker ends; nothing is written anywhere.
TEST_F(DownPlan, NoSettingsPutsTheRowBack) {
    Server.Serve("/a.mp3", Reply::Text("abc"));
    View.NoSettings = true;
    TDownloadManager m(View, PlanFile, Fast());
    m.AddCheckedResults({Result("Song", Server.Url("/a.mp3"))});
    ASSERT_EQ(m.Start(5), 5);
    ASSERT_TRUE(View.WaitRuns(1));
    const auto rows = m.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Sub[colState], G("计划"));
    EXPECT_EQ(rows[0].Sub[colStatus], "-");
    EXPECT_TRUE(rows[0].PartName.empty());
    EXPECT_EQ(Server.RequestCount(), 0u);
    EXPECT_FALSE(fs::exists(View.Folder));
    EXPECT_FALSE(fs::exists("/Song.mp3.part"));
}

// Whether a download is a page the server says: only a page is turned into text, a binary whose
// name looks like a page is kept byte for byte, and a page past the size cap stays as it is.
TEST_F(DownPlan, OnlyPagesBecomeText) {
    const std::string binary = LoopbackServer::Pattern(0, 200000);
    struct Case {
        std::string Path, Type, File;
        long long Generated;
        std::vector<std::string> Files;
    } cases[] = {
        {"/dl/setup?size=200000", "application/octet-stream", "setup", -1, {"setup.htm"}},
        {"/p", "text/html; charset=gbk", "p", -1, {"p.txt"}},
        {"/huge.htm", "text/html", "huge.htm", kPageCap + 1, {"huge.htm"}},
    };
    View.Html2Text = true;
    const fs::path media = View.Folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        Reply r = Reply::Text(c.Path == "/p" ? "<html><b>Hi</b></html>" : binary);
        r.GeneratedBytes = c.Generated;
        if (c.Generated >= 0) r.Body.clear();
        r.Headers.push_back({"Content-Type", c.Type});
        Server.Serve(c.Path, r);
        fs::remove_all(media);
        TDownloadManager m(View, "", Fast());
        m.AddSelectedResult(Result("", Server.Url(c.Path), c.File));
        ASSERT_EQ(m.Start(1), 1);
        ASSERT_TRUE(View.WaitFor([&] { return View.RunsEnded > 0 && !m.Running(); }));
        View.RunsEnded = 0;
        EXPECT_EQ(m.RowCount(), 0u);
        EXPECT_EQ(FolderFiles(media), c.Files);
        if (c.Path.rfind("/dl/", 0) == 0) {
            EXPECT_TRUE(ReadAll(media / "setup.htm") == binary);
        }
        if (c.Generated >= 0) {
            EXPECT_EQ(fs::file_size(media / "huge.htm"), static_cast<std::uintmax_t>(c.Generated));
        }
    }
}

// An endless body stops before the disk's free space would fall below its margin: the
// unfinished file stays and the row stays planned, with the reason shown.
TEST_F(DownPlan, DiskMarginStopsAnEndlessBody) {
    EXPECT_EQ(DiskMargin(1LL << 30), 256LL << 20);
    EXPECT_EQ(DiskMargin(100LL << 30), 2LL << 30);
    Reply endless = Reply::Text("");
    endless.GeneratedBytes = 64LL << 20;
    endless.SendLength = false;
    Server.Serve("/live", endless);
    const fs::path media = View.Folder;
    const long long room = 3LL << 20;
    TTuning t = Fast();
    t.DiskSpace = [&](const std::string&, long long& free, long long& total) {
        long long used = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(media, ec))
            used += static_cast<long long>(e.file_size());
        total = 1LL << 30;
        free = DiskMargin(total) + room - used;
        return true;
    };
    TDownloadManager m(View, "", t);
    m.AddSelectedResult(Result("Live", Server.Url("/live"), "live.mp3"));
    ASSERT_EQ(m.Start(1), 1);
    ASSERT_TRUE(View.WaitRuns(1));
    const auto rows = m.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Sub[colState], G("计划"));
    EXPECT_EQ(rows[0].Sub[colStatus], G("失败: 磁盘空间不足"));
    EXPECT_EQ(FolderFiles(media), std::vector<std::string>{"Live.mp3.part"});
    EXPECT_GT(fs::file_size(media / "Live.mp3.part"), 0u);
    EXPECT_LE(static_cast<long long>(fs::file_size(media / "Live.mp3.part")), room);
}
