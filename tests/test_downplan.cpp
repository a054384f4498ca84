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
#include <thread>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace downplan;
using testserver::LoopbackServer;
using testserver::Reply;
using testserver::Request;

namespace {

std::string G(const char* utf8) { return codec::Utf8ToGbk(utf8); }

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

    TRunSettings Settings() override {
        std::lock_guard l(M);
        TRunSettings s;
        s.SaveFolder = Folder;
        s.Html2Text = Html2Text;
        return s;
    }
    void PlanChanged() override {}
    void ShowProgress(std::uint64_t id, const std::string& text) override {
        std::lock_guard l(M);
        Progress[id].push_back(text);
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

searchlib::TResultRow Result(const std::string& title, const std::string& url, const std::string& file = "a.mp3") {
    return {"1", G("页面"), title, G("计划"), "-", url, file};
}

// A server path answering ranges: "Range: bytes=N-" gets 206 and the rest of `total` bytes.
void ServeRanged(LoopbackServer& server, const std::string& path, long long total) {
    server.Serve(path, [total](const Request& r) {
        const std::string range = r.Header("Range");
        if (range.rfind("bytes=", 0) != 0) return Reply::Text(LoopbackServer::Pattern(0, total));
        const long long from = std::atoll(range.c_str() + 6);
        Reply reply = Reply::Text(LoopbackServer::Pattern(from, static_cast<std::size_t>(total - from)), 206);
        reply.Headers.push_back({"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(total - 1) +
                                                      "/" + std::to_string(total)});
        return reply;
    });
}

class DownPlan : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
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
        std::ofstream(PlanFile, std::ios::binary | std::ios::trunc) << text;
    }
    TDownloadManager again(View, PlanFile);
    const auto rows = again.Rows();
    ASSERT_EQ(rows.size(), 6u);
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
    Reply stall = Reply::Text(LoopbackServer::Pattern(0, total));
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
}

// A cut body is tried again from where it broke; a server that ignores the range sends it whole,
// and the file starts again.
TEST_F(DownPlan, CutBodyRetriedServerWithoutRanges) {
    const long long total = 200000;
    int calls = 0;
    Server.Serve("/cut.bin", [&calls, total](const Request&) {
        Reply r = Reply::Text(LoopbackServer::Pattern(0, total));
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
        {G("图片页"), "/gb.htm", "<html><img src=a.gif></html>", "图片页.htm", "<img src=" + G("图片页") + "/a.gif>",
         "图片页"},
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
