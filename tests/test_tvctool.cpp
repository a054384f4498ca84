// tvctool and its text formats: CSV and M3U parsing, the tool's commands run as a separate
// process, and the shipped source list data/channel.csv.

#include "catalogue/channel.h"
#include "platform/codec.h"
#include "testutil.h"
#include "tools/catalogue_io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

// Checks tvctool's text formats and commands in four groups. The CSV and M3U parsing, quoting and
// UTF-8 checks call the catio functions directly in this process. The command tests start the tool
// binary through RunTool, which redirects its stdout and stderr to files in a TempDir and returns
// the exit code and both texts. Those tests then read the written catalogue back with
// TUserNetMedia or TNetMediaClass, and use Listing to confirm that no stray file is left behind.
// Catalogue text fields hold GBK bytes, so UTF-8 literals are converted with Gbk before they are
// compared.
extern char** environ;

namespace {

using testutil::ReadAll;
using testutil::TempDir;
using testutil::WriteAll;

// The record is packed: its integer fields are copied (int(...)) before gtest binds a
// reference to them.
std::string Gbk(const std::string& utf8) {
    // Record text fields are compared as GBK bytes, while the literals here are UTF-8, so expected
    // captions, areas and cities pass through this conversion. Plain ASCII such as URLs is
    // compared directly, because GBK leaves ASCII bytes unchanged.
    return codec::Utf8ToGbk(utf8);
}

// ---------------------------------------------------------------------------------------
// CSV splitting

struct SplitCase {
    const char* name;
    std::string text;
    std::vector<std::vector<std::string>> fields;
    // Holds the 1-based line on which each expected row starts, one entry per row in fields, since
    // the loop indexes both vectors with the same i.
    std::vector<int> lines;
};

TEST(CatioCsv, FieldsQuotingAndLineNumbers) {
    const std::vector<SplitCase> cases = {
        {"plain, trimmed", "a, b ,c\n", {{"a", "b", "c"}}, {1}},
        {"crlf and no final newline", "a,b\r\nc,d", {{"a", "b"}, {"c", "d"}}, {1, 2}},
        {"comma and doubled quote in quotes", "\"x,y\",\"say \"\"hi\"\"\"\n", {{"x,y", "say \"hi\""}}, {1}},
        {"quoted line break counts lines", "\"one\ntwo\",z\nnext\n", {{"one\ntwo", "z"}, {"next"}}, {1, 3}},
        {"quoted blanks kept, blanks around quotes dropped", " \" a \" ,b\n", {{" a ", "b"}}, {1}},
        {"blank lines skipped", "\n  \r\na\n\n", {{"a"}}, {3}},
        {"empty fields, trailing comma", ",,\na,\n", {{"", "", ""}, {"a", ""}}, {1, 2}},
        {"empty quoted field is a record", "\"\"\n", {{""}}, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = catio::SplitCsv(c.text, "t.csv");
        // Uses ASSERT rather than EXPECT because the inner loop indexes c.fields and c.lines by
        // the parsed row count, and a size mismatch would read past the expected vectors.
        ASSERT_EQ(rows.size(), c.fields.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].Fields, c.fields[i]);
            EXPECT_EQ(rows[i].Line, c.lines[i]);
        }
    }
}

TEST(CatioCsv, MalformedQuotingNamesTheLine) {
    struct Case {
        std::string text;
        int line;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"a,b\nc,\"open\n\nmore", 2, "unterminated quoted field"},
        {"a,b\nc,d\"e\n", 2, "quote inside an unquoted field"},
        {"\"a\nb\"x,c\n", 2, "text after the closing quote"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            catio::SplitCsv(c.text, "t.csv");
            ADD_FAILURE() << "no error";
        } catch (const catio::EInputError& e) {
            EXPECT_EQ(e.Line(), c.line);
            EXPECT_NE(e.Message().find(c.message), std::string::npos) << e.what();
            // rfind(prefix, 0) == 0 is a starts-with test, so what() must begin with the file name
            // and line, for example "t.csv:2: ".
            EXPECT_EQ(std::string(e.what()).rfind("t.csv:" + std::to_string(c.line) + ": ", 0), 0u)
                << e.what();
        }
    }
}

// Every value is quoted, joined with commas and split again, and must come back byte for byte.
// This includes the empty value, the embedded CRLF, the leading blank and the trailing tab, which
// an unquoted field would lose to trimming.
TEST(CatioCsv, QuotedFieldsSurviveARoundTrip) {
    const std::vector<std::string> values = {"",         "plain", "a,b",     "q\"q",     "l1\nl2",
                                             "cr\r\nlf", " lead", "trail\t", "中文,逗号"};
    std::string line;
    for (std::size_t i = 0; i < values.size(); ++i)
        line.append(i ? "," : "").append(catio::QuoteCsvField(values[i]));
    const auto rows = catio::SplitCsv(line + "\n", "t.csv");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Fields, values);
}

// The expected value is the byte offset where the first bad sequence starts, or npos when the
// whole string is valid. For example, in "a\xC0\x80" the 'a' at offset 0 is fine and the overlong
// pair starts at offset 1.
TEST(CatioUtf8, FindsTheFirstMalformedSequence) {
    struct Case {
        std::string s;
        std::size_t bad;
    };
    const auto npos = std::string::npos;
    const std::vector<Case> cases = {
        {"ascii 中文 \xF0\x9F\x93\xBA", npos},
        {"ab\x80", 2},           // lone continuation byte
        {"a\xC0\x80", 1},        // overlong
        {"\xE0\x80\x80", 0},     // overlong three-byte form
        {"x\xED\xA0\x80", 1},    // surrogate
        {"\xE4\xB8", 0},         // cut short
        {"\xF4\x90\x80\x80", 0}, // above U+10FFFF
        {"\xD6\xD0\xCE\xC4", 0}, // GBK bytes, not UTF-8
    };
    for (const auto& c : cases)
        EXPECT_EQ(catio::FindInvalidUtf8(c.s), c.bad) << c.s;
}

// ---------------------------------------------------------------------------------------
// Playlists

TEST(CatioM3u, EntriesNamesGroupsAndDirectives) {
    // The text starts with a UTF-8 BOM and uses CRLF endings. The comma inside the quoted
    // group-title does not end the attribute list, so the name is everything after the first comma
    // outside quotes and keeps its own comma. The #EXTVLCOPT line and the blank line yield no
    // records, and #EXTGRP sets the group of the entry that follows it.
    const std::string text = "\xEF\xBB\xBF#EXTM3U x-tvg-url=\"http://e/g.xml\"\r\n"
                             "#EXTINF:-1 tvg-id=\"a.b\" group-title=\"新闻, 资讯\",凤凰, 资讯台\r\n"
                             "#EXTVLCOPT:http-user-agent=Foo\r\n"
                             "http://h/1.m3u8\r\n"
                             "\r\n"
                             "http://h/bare.mp3\n"
                             "#EXTGRP:音乐\n"
                             "#EXTINF:-1,\n"
                             "  http://h/3  \n";
    // City and Kind from the options are given to every parsed record, as the loop below checks.
    // City is passed already in GBK.
    catio::TParseOptions opt;
    opt.City = Gbk("北京");
    opt.Kind = 3;
    const auto recs = catio::ParseM3u(text, "p.m3u", opt);
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].ChanCaption.str(), Gbk("凤凰, 资讯台"));
    EXPECT_EQ(recs[0].Area.str(), Gbk("新闻, 资讯"));
    EXPECT_EQ(recs[0].URL.str(), "http://h/1.m3u8");
    EXPECT_EQ(recs[1].ChanCaption.str(), "http://h/bare.mp3"); // no #EXTINF: the address names it
    EXPECT_EQ(recs[1].Area.str(), "");
    EXPECT_EQ(recs[2].ChanCaption.str(), "http://h/3"); // empty name: the address
    EXPECT_EQ(recs[2].Area.str(), Gbk("音乐"));
    for (int i = 0; i < 3; ++i) {
        // No is the entry's position in the playlist: 0, 1 and 2.
        EXPECT_EQ(int(recs[i].No), i);
        EXPECT_EQ(int(recs[i].Kind), 3);
        EXPECT_EQ(recs[i].City.str(), Gbk("北京"));
    }
}

// Record 1 is left out because its negative No marks it disabled, and record 2 because it has no
// URL, so leftOut is 2. The output text is UTF-8: the GBK caption and area are converted back, and
// the caption follows the comma unquoted.
TEST(CatioM3u, FormatParsesBackAndLeavesOutWhatAPlaylistCannotHold) {
    std::vector<TNetMediaRec> recs(3);
    recs[0].No = 0;
    recs[0].ChanCaption = Gbk("第一, 台");
    recs[0].URL = "http://h/a";
    recs[0].Area = Gbk("亚洲");
    recs[1].No = -1; // disabled
    recs[1].URL = "http://h/off";
    recs[2].No = 2; // no address
    recs[2].ChanCaption = "x";
    std::size_t leftOut = 0;
    const std::string text = catio::FormatM3u(recs, &leftOut);
    EXPECT_EQ(text, "#EXTM3U\n#EXTINF:-1 group-title=\"亚洲\",第一, 台\nhttp://h/a\n");
    EXPECT_EQ(leftOut, 2u);
    const auto back = catio::ParseM3u(text, "x.m3u");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].ChanCaption.str(), recs[0].ChanCaption.str());
    EXPECT_EQ(back[0].Area.str(), recs[0].Area.str());
}

// ---------------------------------------------------------------------------------------
// Running the tool

struct TRun {
    // Stays -1 when the process cannot be started. A process killed by a signal gets 128 plus the
    // signal number.
    int Exit = -1;
    std::string Out;
    std::string Err;
};

// Runs tvctool with the arguments, in `cwd` when given; output is caught in files of `dir`.
TRun RunTool(const TempDir& dir, std::vector<std::string> args, const std::string& cwd = {}) {
    // The capture files have fixed names, so each run truncates them on open and removes them
    // before returning.
    const std::string outFile = dir.file(".stdout"), errFile = dir.file(".stderr");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The change of folder applies only to the child, so relative names in args resolve against
    // cwd while the test keeps its own working folder.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    // Descriptors 1 and 2 are opened in the child on the capture files. O_TRUNC keeps the output
    // of an earlier run from mixing in.
    posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // argv[0] is the tool's path, the same path that is spawned.
    args.insert(args.begin(), TVCTOOL_PATH);
    std::vector<char*> argv;
    // posix_spawn needs non-const char pointers. args is a by-value copy, so these pointers stay
    // valid until the call returns.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn reports failure through its return value rather than errno, which is why rc is
    // passed to strerror below.
    const int rc = posix_spawn(&pid, TVCTOOL_PATH, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    TRun r;
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << TVCTOOL_PATH << ": " << std::strerror(rc);
        return r;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // For example, a child killed by SIGSEGV (signal 11) yields 139, which no normal exit code in
    // these tests uses.
    r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.Out = ReadAll(outFile);
    r.Err = ReadAll(errFile);
    // Removing the capture files lets Listing show only files that the tool itself wrote.
    std::filesystem::remove(outFile);
    std::filesystem::remove(errFile);
    return r;
}

// Names in a folder, to show that no temporary file stays behind.
std::set<std::string> Listing(const TempDir& dir) {
    // A std::set makes the comparison independent of the order in which the directory is
    // enumerated.
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.insert(e.path().filename().string());
    return names;
}

// These are the nine columns in the order import requires and list and export print. A different
// header line is rejected.
const std::string kHeader = "No,ChanCaption,URL,Area,City,Kind,URL0,URL1,URL2\n";

// Awkward texts of every sort: Chinese, commas, quotes, a line break, a disabled record.
const std::string kTrickyCsv = kHeader +
                               "0,中央电视台综合频道,http://a/1.m3u8,中国内地,北京,0,http://a/1b,,\n"
                               "7,\"News, Weather\",http://a/2,欧洲,伦敦,1,,,\n"
                               "-3,\"The \"\"Quoted\"\" One\",http://a/3,北美,,2,u0,u1,u2\n"
                               "9,\"two\nlines\",rtsp://a/4,,\" 台北 \",6,,,\n";

TEST(TvcTool, CsvImportListRoundTrip) {
    TempDir dir;
    // BOM and CRLF line ends on the way in; the line break inside quotes is kept as it is.
    std::string crlf = "\xEF\xBB\xBF";
    // Every \n becomes \r\n, including the one inside the quoted "two\nlines". That is why the
    // caption comes back from list as "two\r\nlines".
    for (const char c : kTrickyCsv)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    WriteAll(dir.file("in.csv"), crlf);
    const std::string tvc = dir.file("user.tvc");

    const TRun imp = RunTool(dir, {"import", dir.file("in.csv"), tvc});
    ASSERT_EQ(imp.Exit, 0) << imp.Err;

    TUserNetMedia cat;
    const auto recs = cat.ReadAllRecords(tvc);
    ASSERT_EQ(recs.size(), 4u);
    EXPECT_EQ(recs[0].ChanCaption.str(), Gbk("中央电视台综合频道"));
    EXPECT_EQ(recs[0].City.str(), Gbk("北京"));
    EXPECT_EQ(int(recs[1].No), 1);  // numbered by position
    EXPECT_EQ(int(recs[2].No), -3); // stays disabled
    EXPECT_EQ(recs[2].URL2.str(), "u2");
    EXPECT_EQ(int(recs[3].Kind), 6);

    const TRun list = RunTool(dir, {"list", tvc});
    ASSERT_EQ(list.Exit, 0) << list.Err;
    // The BOM is dropped and lines end in LF. No is renumbered by position, so 7 becomes 1 and 9
    // becomes 3, while the disabled -3 is printed unchanged.
    const std::string expected = kHeader +
                                 "0,中央电视台综合频道,http://a/1.m3u8,中国内地,北京,0,http://a/1b,,\n"
                                 "1,\"News, Weather\",http://a/2,欧洲,伦敦,1,,,\n"
                                 "-3,\"The \"\"Quoted\"\" One\",http://a/3,北美,,2,u0,u1,u2\n"
                                 "3,\"two\r\nlines\",rtsp://a/4,,\" 台北 \",6,,,\n";
    EXPECT_EQ(list.Out, expected);

    // What list prints imports to the same file again.
    WriteAll(dir.file("again.csv"), list.Out);
    ASSERT_EQ(RunTool(dir, {"import", dir.file("again.csv"), dir.file("again.tvc")}).Exit, 0);
    // Importing the listed text again must produce a byte-identical catalogue file.
    EXPECT_EQ(ReadAll(dir.file("again.tvc")), ReadAll(tvc));
}

// The playlist is appended after two CSV records, one of them disabled, so its entries are
// numbered 2 and 3 by position. Both "--opt value" and "--opt=value" forms are used. The second
// playlist entry has no #EXTINF, so its URL also serves as its name.
TEST(TvcTool, M3uImportAppendAndExport) {
    TempDir dir;
    WriteAll(dir.file("a.csv"),
             kHeader + "0,甲,http://x/a,亚洲,东京,1,,,\n-1,乙,http://x/b,亚洲,东京,1,,,\n");
    WriteAll(dir.file("p.m3u8"), "#EXTM3U\n#EXTINF:-1 group-title=\"欧洲\",Radio \"One\"\nhttp://x/r1\n"
                                 "#EXTVLCOPT:network-caching=1000\nhttp://x/r2\n");
    const std::string fav = dir.file("fav.tvc");
    ASSERT_EQ(RunTool(dir, {"import", dir.file("a.csv"), fav}).Exit, 0);
    const TRun app =
        RunTool(dir, {"import", dir.file("p.m3u8"), fav, "--append", "--city", "巴黎", "--kind=3"});
    ASSERT_EQ(app.Exit, 0) << app.Err;

    const TRun list = RunTool(dir, {"list", fav});
    ASSERT_EQ(list.Exit, 0) << list.Err;
    EXPECT_EQ(list.Out, kHeader + "0,甲,http://x/a,亚洲,东京,1,,,\n"
                                  "-1,乙,http://x/b,亚洲,东京,1,,,\n"
                                  "2,\"Radio \"\"One\"\"\",http://x/r1,欧洲,巴黎,3,,,\n"
                                  "3,http://x/r2,http://x/r2,,巴黎,3,,,\n");

    // The output format follows the target's extension. The .csv export must equal the list output
    // exactly.
    ASSERT_EQ(RunTool(dir, {"export", fav, dir.file("out.csv")}).Exit, 0);
    EXPECT_EQ(ReadAll(dir.file("out.csv")), list.Out);
    const TRun m3u = RunTool(dir, {"export", fav, dir.file("out.m3u")});
    ASSERT_EQ(m3u.Exit, 0) << m3u.Err;
    // The disabled record 乙 is absent from the playlist, and the tool reports the count on stderr.
    EXPECT_NE(m3u.Err.find("1 disabled"), std::string::npos) << m3u.Err;
    EXPECT_EQ(ReadAll(dir.file("out.m3u")), "#EXTM3U\n"
                                            "#EXTINF:-1 group-title=\"亚洲\",甲\nhttp://x/a\n"
                                            "#EXTINF:-1 group-title=\"欧洲\",Radio \"One\"\nhttp://x/r1\n"
                                            "#EXTINF:-1,http://x/r2\nhttp://x/r2\n");
    // Only the inputs and the written outputs remain, so neither the import nor the exports left a
    // temporary file.
    EXPECT_EQ(Listing(dir), (std::set<std::string>{"a.csv", "p.m3u8", "fav.tvc", "out.csv", "out.m3u"}));
}

TEST(TvcTool, M3uImportNotesTheGuideAddressesAndTvgIds) {
    TempDir dir;
    WriteAll(dir.file("p.m3u"),
             "#EXTM3U x-tvg-url=\"http://g/a.xml.gz, http://g/b.xml\"\n"
             "#EXTINF:-1 tvg-id=\"cctv1.cn\" group-title=\"央视\",CCTV-1\nhttp://x/c1?a=1\n"
             "#EXTINF:-1,No id\nhttp://x/c2\n"
             "#EXTINF:-1 tvg-id=\"翡翠台\",TVB\nhttp://x/c3\n");
    // source1 already names b.xml in other letter case, so of the two x-tvg-url addresses only
    // a.xml.gz is new.
    WriteAll(dir.file("config.sys"), "[Channel]\r\nreadnew=1\r\n[guide]\r\nsource1=http://g/B.xml\r\n");
    // Runs the same import twice. The expected files below show that the second run adds no
    // duplicate guide source and no duplicate tvg-id line.
    for (int round = 0; round < 2; ++round) {
        const TRun r = RunTool(dir, {"import", dir.file("p.m3u"), dir.file("user.tvc")});
        ASSERT_EQ(r.Exit, 0) << r.Err;
    }
    // The address already listed (in another case) is not added twice; other settings stay.
    EXPECT_EQ(ReadAll(dir.file("config.sys")),
              "[Channel]\r\nreadnew=1\r\n[guide]\r\nsource1=http://g/B.xml\r\nsource2=http://g/a.xml.gz\r\n");
    // Each line is the entry's URL, a tab, then its tvg-id in GBK. The entry without tvg-id gets
    // no line.
    EXPECT_EQ(ReadAll(dir.file("tvgid.txt")),
              "http://x/c1?a=1\tcctv1.cn\nhttp://x/c3\t" + codec::Utf8ToGbk("翡翠台") + "\n");
}

// The same CSV is written to channel.tvc and channel.tv. The blank texts seen below when the other
// scheme is forced show that channel.tvc is written in scheme A and channel.tv in scheme B.
TEST(TvcTool, SchemeFollowsTheFileName) {
    TempDir dir;
    WriteAll(dir.file("in.csv"), kHeader + "0,名字,http://s/1,欧洲,,0,http://s/2,,\n");
    ASSERT_EQ(RunTool(dir, {"import", dir.file("in.csv"), dir.file("channel.tvc")}).Exit, 0);
    ASSERT_EQ(RunTool(dir, {"import", dir.file("in.csv"), dir.file("channel.tv")}).Exit, 0);

    // The shipped catalogue's scheme, as the player reads it.
    TNetMediaClass shipped;
    shipped.Path = dir.folder();
    std::string caption, url;
    std::vector<std::string> urls;
    // Reads record 0 of the catalogue in Path, returning its caption and main URL, as the player
    // would.
    shipped.ReadRecord(0, caption, urls, url);
    EXPECT_EQ(caption, Gbk("名字"));
    EXPECT_EQ(url, "http://s/1");
    // A backup name is a user file.
    EXPECT_EQ(TUserNetMedia().ReadAllRecords(dir.file("channel.tv")).at(0).URL0.str(), "http://s/2");

    const TRun wrong = RunTool(dir, {"list", dir.file("channel.tvc"), "--scheme", "B"});
    ASSERT_EQ(wrong.Exit, 0) << wrong.Err;
    // Under the wrong scheme, caption, URL and URL0 come out empty while No, Area and Kind
    // survive. The tool still exits 0 and warns on stderr.
    EXPECT_EQ(wrong.Out, kHeader + "0,,,欧洲,,0,,,\n");
    EXPECT_NE(wrong.Err.find("not in scheme B"), std::string::npos) << wrong.Err;
    EXPECT_EQ(RunTool(dir, {"list", dir.file("channel.tv"), "--scheme=A"}).Out, kHeader + "0,,,欧洲,,0,,,\n");

    // Appending with the wrong scheme would wipe the old texts: refused, file untouched.
    const std::string before = ReadAll(dir.file("channel.tvc"));
    const TRun app =
        RunTool(dir, {"import", dir.file("in.csv"), dir.file("channel.tvc"), "--append", "--scheme", "B"});
    // Refusal is exit 1, and the comparison below proves the file is byte-identical afterwards.
    EXPECT_EQ(app.Exit, 1);
    EXPECT_NE(app.Err.find("not in scheme B"), std::string::npos) << app.Err;
    EXPECT_EQ(ReadAll(dir.file("channel.tvc")), before);
}

TEST(TvcTool, BadInputLeavesTheTargetAlone) {
    struct Case {
        const char* source;
        std::string text;
        std::string message; // "file:line: ..." as printed
        std::vector<std::string> extra = {};
    };
    const std::string ok = "0,a,http://ok,,,0,,,\n";
    std::string longName;
    for (int i = 0; i < 126; ++i)
        longName += "台"; // 252 bytes in GBK
    const std::vector<Case> cases = {
        {"c.csv", kHeader + ok + "1,b,http://x,,,0,,\n", "c.csv:3: expected 9 fields, found 8"},
        {"c.csv", kHeader + ok + "1,\"b,http://x,,,0,,,\n" + ok, "c.csv:3: unterminated quoted field"},
        {"c.csv", kHeader + ok + ok + "1,b,http://x,,,7,,,\n", "c.csv:4: Kind must be 0..6"},
        {"c.csv", kHeader + "1,b,http://x,,,tv,,,\n", "c.csv:2: Kind must be 0..6"},
        {"c.csv", kHeader + "x,b,http://x,,,1,,,\n", "c.csv:2: No must be a whole number"},
        {"c.csv", kHeader + "0," + longName + ",http://x,,,0,,,\n",
         "c.csv:2: ChanCaption is 252 bytes in GBK"},
        {"c.csv", kHeader + "0,b,http://x,,,0,," + std::string(252, 'u') + ",\n",
         "c.csv:2: URL1 is 252 bytes"},
        {"c.csv", kHeader + "0,b,http://x,其他地区其他地区其他地,,0,,,\n",
         "c.csv:2: Area is 22 bytes in GBK"},
        {"c.csv", kHeader + "0,b,http://x,,ABCDEFGHIJKLMNOPQRSTU,0,,,\n", "c.csv:2: City is 21 bytes"},
        {"c.csv", kHeader + ok + "1,b,  ,,,0,,,\n", "c.csv:3: URL is empty"},
        {"c.csv", kHeader + ok + ok + "1,\xD6\xD0,http://x,,,0,,,\n", "c.csv:4: invalid UTF-8"},
        {"c.csv", "No,Name,URL\n" + ok, "c.csv:1: the header line must read"},
        {"c.csv", "", "c.csv:1: missing header line"},
        {"c.csv", kHeader + "0,~Qb`x,http://x,,,0,,,\n", "c.csv:2: ChanCaption begins with \"~Qb`\""},
        {"p.m3u", "#EXTM3U\n#EXTINF:-1,a\nhttp://a\n#EXTINF:-1,b\n#EXTINF:-1,c\nhttp://c\n",
         "p.m3u:4: #EXTINF without an address line"},
        {"p.m3u", "#EXTM3U\n#EXTINF:-1 group-title=\"其他地区其他地区其他地\",a\nhttp://a\n",
         "p.m3u:2: group-title is 22"},
        {"p.m3u", "#EXTINF:-1 group-title=\"x,a\nhttp://a\n", "p.m3u:1: unterminated quote"},
    };
    // The no-target pass runs first. Each case gets a fresh TempDir, so the two passes share no
    // files.
    for (const bool existed : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.message + (existed ? " (target existed)" : ""));
            TempDir dir;
            WriteAll(dir.file(c.source), c.text);
            const std::string target = dir.file("user.tvc");
            std::string before;
            if (existed) {
                WriteAll(dir.file("keep.csv"), kHeader + "0,keep,http://keep,,,0,,,\n");
                ASSERT_EQ(RunTool(dir, {"import", dir.file("keep.csv"), target}).Exit, 0);
                before = ReadAll(target);
            }
            // The listing is taken after any keep target is created, so a file added by the
            // failing import alone would show up as a difference.
            const auto listing = Listing(dir);
            // Relative names, so the message shows the name as given.
            const TRun r = RunTool(dir, {"import", c.source, "user.tvc", "--append"}, dir.path().string());
            EXPECT_EQ(r.Exit, 1);
            // This is a starts-with test, so the located message must be the first thing on
            // stderr.
            EXPECT_EQ(r.Err.rfind(c.message, 0), 0u) << r.Err;
            EXPECT_EQ(Listing(dir), listing);
            if (existed) {
                EXPECT_EQ(ReadAll(target), before);
            }
        }
    }
}

// Argument errors exit with 2 and file errors with 1. --city and --kind are refused for a CSV
// source, and export accepts only the listed extensions.
TEST(TvcTool, UsageAndMissingFiles) {
    TempDir dir;
    WriteAll(dir.file("in.csv"), kHeader);
    WriteAll(dir.file("in.m3u"), "#EXTM3U\n");
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string err; // part of stderr
    };
    const std::vector<Case> cases = {
        {{}, 2, "usage: tvctool list"},
        {{"list"}, 2, "list takes one file name"},
        {{"frobnicate", "x"}, 2, "unknown command"},
        {{"list", dir.file("in.csv"), "--append"}, 2, "unknown option --append for list"},
        {{"import", dir.file("in.csv"), dir.file("t.tvc"), "--bogus"}, 2, "unknown option --bogus"},
        {{"import", dir.file("in.csv"), dir.file("t.tvc"), "--scheme", "C"}, 2, "--scheme takes A or B"},
        {{"import", dir.file("in.m3u"), dir.file("t.tvc"), "--kind", "7"}, 2, "--kind takes a number 0..6"},
        {{"import", dir.file("in.m3u"), dir.file("t.tvc"), "--city", "一二三四五六七八九十一"},
         2,
         "--city takes at most 20"},
        {{"import", dir.file("in.csv"), dir.file("t.tvc"), "--kind", "1"}, 2, "apply to playlists only"},
        {{"export", dir.file("in.csv"), dir.file("t.txt")}, 2, "export writes .csv, .m3u or .m3u8"},
        {{"list", dir.file("none.tvc")}, 1, dir.file("none.tvc") + ": No such file or directory"},
        {{"import", dir.file("none.csv"), dir.file("t.tvc")}, 1, dir.file("none.csv") + ": No such file"},
        {{"export", dir.file("none.tvc"), dir.file("t.csv")}, 1, dir.file("none.tvc") + ": No such file"},
        {{"import", dir.file("in.csv"), dir.file("no/such/dir/t.tvc")}, 1, "no/such/dir"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        const TRun r = RunTool(dir, c.args);
        EXPECT_EQ(r.Exit, c.exit);
        EXPECT_NE(r.Err.find(c.err), std::string::npos) << r.Err;
    }
    // No failing case may create t.tvc, t.txt or any other file.
    EXPECT_EQ(Listing(dir), (std::set<std::string>{"in.csv", "in.m3u"}));

    const TRun help = RunTool(dir, {"--help"});
    EXPECT_EQ(help.Exit, 0);
    // --help prints to stdout and exits 0, and its text includes the CSV header line.
    EXPECT_NE(help.Out.find("No,ChanCaption,URL,Area,City,Kind,URL0,URL1,URL2"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// The shipped source list

TEST(ShippedList, ImportsCleanlyIntoAllSevenCategories) {
    TempDir dir;
    // The target is named channel.tvc, so it is written in the scheme TNetMediaClass reads back
    // below.
    const TRun r = RunTool(dir, {"import", CHANNEL_CSV_PATH, dir.file("channel.tvc")});
    ASSERT_EQ(r.Exit, 0) << r.Err;

    const auto recs = TNetMediaClass().ReadAllRecords(dir.file("channel.tvc"));
    EXPECT_GE(recs.size(), 50u);
    std::set<int> kinds;
    std::set<std::string> areas;
    const std::set<std::string> knownAreas = {Gbk("中国内地"), Gbk("港澳台地区"), Gbk("欧洲"),    Gbk("北美"),
                                              Gbk("南美"),     Gbk("亚洲"),       Gbk("其他地区")};
    std::set<std::string> names;
    for (const auto& rec : recs) {
        // Converts the name back to UTF-8 so that a failure message shows a readable caption.
        SCOPED_TRACE(codec::GbkToUtf8(rec.ChanCaption.view()));
        kinds.insert(int(rec.Kind));
        areas.insert(rec.Area.str());
        // No disabled record is allowed in the shipped list, so every No is 0 or more.
        EXPECT_GE(int(rec.No), 0);
        EXPECT_FALSE(rec.ChanCaption.str().empty());
        EXPECT_FALSE(rec.City.str().empty());
        EXPECT_TRUE(knownAreas.count(rec.Area.str()));
        // insert returns false in second when the caption is already in the set, so each caption
        // may appear only once.
        EXPECT_TRUE(names.insert(rec.ChanCaption.str()).second) << "name twice";
        for (const auto* u : {&rec.URL, &rec.URL0, &rec.URL1, &rec.URL2}) {
            const std::string s = u->str();
            // An optional "[webtv]" prefix, seven characters long, is stripped before the protocol
            // check.
            const std::string bare = s.rfind("[webtv]", 0) == 0 ? s.substr(7) : s;
            // The main URL is always checked, even when empty, which then fails. The three
            // alternates are skipped only when empty.
            if (u != &rec.URL && s.empty()) continue;
            EXPECT_TRUE(bare.rfind("http://", 0) == 0 || bare.rfind("https://", 0) == 0 ||
                        bare.rfind("rtsp://", 0) == 0 || bare.rfind("mms://", 0) == 0)
                << s;
        }
    }
    // All seven kinds, 0 through 6, must occur. At least five of the seven known areas must be
    // used.
    EXPECT_EQ(kinds, (std::set<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_GE(areas.size(), 5u);
}

} // namespace
