// Address, file-name and HTML text helpers of the module http, and the page routines of the
// HTML document.
#include "catalogue/http.h"
#include "platform/codec.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sys/resource.h>
#include <thread>

namespace {

// Turns a UTF-8 literal into the GBK bytes that the helpers under test take and return.
std::string G(const char* utf8) {
    return codec::Utf8ToGbk(utf8);
}

struct TCase {
    std::string in, out;
};

// Runs fn on each input and compares the result with the expected output. A failure names the
// function and the quoted input.
void ExpectTable(const char* what, const std::function<std::string(const std::string&)>& fn,
                 const std::vector<TCase>& cases) {
    for (const auto& c : cases)
        EXPECT_EQ(fn(c.in), c.out) << what << "(\"" << c.in << "\")";
}

} // namespace

TEST(HttpText, AddressParts) {
    // HostOf trims blanks, drops an http or https scheme in either case, and keeps the host's own
    // case up to the first slash. Without a scheme the text up to that slash is the host.
    ExpectTable("HostOf", HostOf,
                {{"  HTTP://Www.Host.COM/a/b.htm ", "Www.Host.COM"},
                 {"HTTPS://Host/x", "Host"},
                 {"host.example", "host.example"},
                 {"http://host", "host"},
                 {"", ""}});
    // UrlBaseDir drops the scheme and keeps everything up to and including the last slash. With no
    // slash after the host, the host alone is left.
    ExpectTable("UrlBaseDir", UrlBaseDir,
                {{"http://h/dir/page.htm", "h/dir/"},
                 {"Https://h/a/b/p.php?x=1", "h/a/b/"},
                 {"http://h", "h"},
                 {"h/", "h/"}});
    // UrlLinkBase keeps an https scheme but drops http, the form that ResolveHref below takes as
    // its base.
    ExpectTable("UrlLinkBase", UrlLinkBase,
                {{"https://h/dir/page.htm", "https://h/dir/"}, {"http://h/dir/page.htm", "h/dir/"}});
    ExpectTable("UrlFolder", UrlFolder,
                {{"http://h/dir/page.htm", "http://h/dir/"},
                 {"https://h/a/b", "https://h/a/"},
                 {" host.example ", "host.example/"},
                 {"http://h", "http://"},
                 {"", ""}});
    // ".htm" is added when the last part has no extension or ends in a bare dot. A name ending in
    // a slash is left as it is. The dot in the folder "a.b" does not count as an extension of "c".
    ExpectTable("PageFileName", PageFileName,
                {{"tmp/page", "tmp/page.htm"},
                 {"tmp/page.", "tmp/page.htm"},
                 {"tmp/", "tmp/"},
                 {"tmp/a.php", "tmp/a.php"},
                 {"tmp/a.b/c", "tmp/a.b/c.htm"}});
    // The result counts from 1: the last slash of "a/b/c" is at index 3 from zero, which gives 4.
    // No slash gives 0.
    EXPECT_EQ(LastSlashPos("a/b/c"), 4);
    EXPECT_EQ(LastSlashPos("abc"), 0);
}

TEST(HttpText, FileNames) {
    // For a query, the file name is built from the parameters with '=' removed (id=12 gives
    // id12.htm), and a folder address becomes index.htm. Only extensions like .HTML and .mp3 stay
    // as they are. Others such as .asp get ".htm" appended, and an over-long one has its dots
    // turned into underscores. '%', '-' and blanks are dropped, while '#' and parentheses stay.
    ExpectTable("UrlToFileName", UrlToFileName,
                {{"http://h/news.asp?id=12", "id12.htm"},
                 {"http://h/dir/", "index.htm"},
                 {"http://h/a.b.c.verylongext", "a_b_c_verylongext.htm"},
                 {"HTTPS://h", "index.htm"},
                 {"http://h/x/Page.HTML", "Page.HTML"},
                 {"http://h/news/list.asp", "list.asp.htm"},
                 {"http://h/news/LIST.ASP", "LIST.ASP.htm"},
                 {"http://h/a%20b", "a20b.htm"},
                 {"http://h/file.", "file.htm"},
                 {"http://h/p.html#top", "p.html#top.htm"},
                 {"http://h/%.htm", ".htm"},
                 {" http://h/song-1 (live).mp3 ", "song1(live).mp3"}});
    EXPECT_EQ(MakeFolderName(" http://a.b/c-d(1),x*y "), "http___a_b_c_d_1__x_y");
    // StripNameChars drops blanks and the same characters as CleanFileName, and also '+' and '&'.
    EXPECT_EQ(StripNameChars(" a+b-c\\d/e:f*g?h\"i<j>k|l%m n=o_p&q.htm "), "abcdefghijklmnopq.htm");
}

TEST(HttpText, FileNamesKeepDoubleByteCharacters) {
    // Trail bytes that are table characters: "|" (東 96 7C, 億 83 7C), "_" (擾 94 5F),
    // "\\" (乗 81 5C).
    const std::string name = G("東方衛視擾億乗");
    // The double-byte names whose trail bytes equal '|', '_' or '\\' pass through whole. A
    // double-byte extension is kept without ".htm", and in a query only the ASCII '-' between the
    // characters is dropped.
    ExpectTable("UrlToFileName", UrlToFileName,
                {{"http://h/music/" + name + ".mp3", name + ".mp3"},
                 {"http://h/" + name, name + ".htm"},
                 {"http://h/a." + G("乗乗"), "a." + G("乗乗")},
                 {"http://h/list.asp?t=" + G("東-億"), "t" + G("東億") + ".htm"}});
    // The ASCII '|' and '.' between the characters become '_', while the trail byte '|' inside the
    // first character stays.
    EXPECT_EQ(MakeFolderName(G(" 東方|衛視.擾 ")), G("東方_衛視_擾"));
    EXPECT_EQ(StripNameChars(G(" 東方 衛視_擾億 ")), G("東方衛視擾億"));
}

TEST(HttpText, ForceFoldersCreatesPrefixesOnly) {
    testutil::TempDir dir;
    // The path is trimmed first. Every folder before the last slash is made, and the part after
    // that slash is taken as a file name.
    ForceFolders(" " + dir.folder() + "a/b/c ");
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("a/b")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("a/b/c"))); // the last part names a file
    // An empty part between two slashes is skipped, and a trailing slash makes the last part a
    // folder. Calling again on folders that exist raises nothing.
    ForceFolders(dir.folder() + "x//y/");
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("x/y")));
    ForceFolders(dir.folder() + "x/y"); // an existing folder

    testutil::WriteAll(dir.file("file"), "x");
    // A file standing where a folder must go raises std::runtime_error, and nothing is made
    // beneath it.
    EXPECT_THROW(ForceFolders(dir.folder() + "file/sub/"), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(dir.file("file/sub")));
}

// Relative links join the base, and each ".." climbs one folder but never above the host. A
// leading '/' starts at the host. For a quoted link or a javascript call with a quoted argument,
// the text inside the quotes is taken. mailto, '#' and javascript without a quoted path give an
// empty result. An absolute http link loses its scheme, and an address embedded in a redirector's
// query wins over the redirector.
TEST(HttpText, ResolveHref) {
    struct {
        std::string link, base, out;
    } cases[] = {
        {"page.htm", "h/dir/", "h/dir/page.htm"},
        {"../page.htm", "h/dir/", "h/page.htm"},
        {"../../../p.htm", "h/dir/", "h/p.htm"},
        {"../ p.htm", "h/a/b/", "h/a/"}, // only what stands before the first space
        {"/page.htm", "h/dir/", "h/page.htm"},
        {"\"news/a.htm\" target=_blank", "h/dir/", "h/dir/news/a.htm"},
        {"javascript:openw('news/a.htm')", "h/dir/", "h/dir/news/a.htm"},
        {"JavaScript:openw(\"b.htm\")", "h/dir/", "h/dir/b.htm"},
        {"MAILTO:x@y.cn", "h/dir/", ""},
        {"#", "h/dir/", ""},
        {"javascript:window.close()", "h/dir/", ""},
        {"http://other/x.htm", "h/dir/", "other/x.htm"},
        {"HTTP://a/go?u=http://b/c", "h/dir/", "b/c"},
        {"'mms://s/x'", "h/dir/", "h/dir/mms://s/x"},
        // https keeps its scheme; a protocol-relative link names its own host
        {"https://other/x", "h/dir/", "https://other/x"},
        {"http://a/go?u=HTTPS://b/c", "h/dir/", "https://b/c"},
        {"https://a/go?u=http://b/c", "h/dir/", "b/c"},
        {"//cdn.example/x.js", "h/dir/", "cdn.example/x.js"},
        {"p.htm", "https://h/dir/", "https://h/dir/p.htm"},
        {"/p.htm", "https://h/dir/", "https://h/p.htm"},
        {"../p.htm", "https://h/dir/", "https://h/p.htm"},
        {"//cdn/x", "https://h/dir/", "https://cdn/x"},
        {"http://o/x", "https://h/dir/", "o/x"},
    };
    // The host passed in is HostOf(base), which is "h" whether or not the base carries https.
    for (const auto& c : cases)
        EXPECT_EQ(ResolveHref(c.link, c.base, HostOf(c.base)), c.out) << c.link << " on " << c.base;
}

// A true result fills result with "address>caption", the caption being the anchor's text with its
// tags removed. With no text, a placeholder is used: one for a plain link, another for an image,
// and a third when the link points at the root "/". A mailto link, a line with no anchor, or an
// href outside an <a> tag gives false.
TEST(HttpText, ParseAnchor) {
    struct {
        std::string line, base;
        bool ok;
        std::string out;
    } cases[] = {
        {"<a href=\"a.htm\">Hello <b>World</b></a>", "h/dir/", true, "h/dir/a.htm>Hello World"},
        {"<A HREF=/x.htm class=c>", "h/dir/", true, "h/x.htm>" + G("[链接--]")},
        {"<a href='index.htm'><img src=a.gif></img></a>", "h/dir/", true, "h/dir/index.htm>" + G("[图片]")},
        {"<a href=\"/\">  </a>", "h/dir/", true, "h/>" + G("主页链接")},
        {"<a href=p.htm>" + G("新闻") + "</A>", "https://h/d/", true, "https://h/d/p.htm>" + G("新闻")},
        {"<a href=mailto:x@y>m</a>", "h/dir/", false, ""},
        {"no link here", "h/dir/", false, ""},
        {"<a name=x> href=y", "h/dir/", false, ""},
    };
    for (const auto& c : cases) {
        std::string result = "unchanged";
        EXPECT_EQ(ParseAnchor(c.line, c.base, result), c.ok) << c.line;
        // Only a successful parse is checked for its result.
        if (c.ok) {
            EXPECT_EQ(result, c.out) << c.line;
        }
    }
}

// Tags are removed. &nbsp; disappears without a blank ("wordsecond"), runs of white space shrink
// to one blank and are trimmed, and quotes and apostrophes are dropped. &gt; and &quot; each leave
// only their ';'. When nothing is left, the placeholder depends on the fragment and the address:
// an image with a closing tag gives the image placeholder, an open image gives the file name of
// the address in brackets, and an index page gives the home-link text.
TEST(HttpText, HtmlToText) {
    struct {
        std::string fragment, address, out;
    } cases[] = {
        {"<b>word</b>&nbsp;second", "", "wordsecond"},
        {"<img src=x.gif></img>", "http://h/a.htm", G("[图片]")},
        {"<img src=x.gif>", "http://h/news/a.htm", "[a.htm]"},
        {"", "http://h/index.htm", G("主页链接")},
        {"", "http://h/%.htm", G("分支链接")},
        {"see index.html", "", G("主页链接")},
        {"  a \t\r\n  b  ", "", "a b"},
        {"<FONT color=red>Red</Font> <span class=x>txt</span>", "", "Red txt"},
        {"say \"hi\" it's", "", "say hi its"},
        {"<a href=x>in</a>", "", "in"},
        {"<B>Bold</B><BR>", "", "Bold"},
        {"&gt;x&quot;", "", ";x;"},
        {"<td width=1>cell</td><!-- note -->", "", "cell"},
        {"<br>x", "", "x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HtmlToText(c.fragment, c.address), c.out) << c.fragment;
}

// Each element start that matches tag, in any case, is removed up to and including its next '>'.
// Closing tags such as "</font>" do not match "<font" and stay. An element with no '>' takes the
// rest of the text, and an empty tag removes nothing.
TEST(HttpText, StripElements) {
    struct {
        std::string tag, text, out;
    } cases[] = {
        {"<font", "a<font color=red>b</font>", "ab</font>"},
        {"<FONT", "x<Font a>y<fOnT>z", "xyz"},
        {"<font", "a>b<font>c", "a>bc"},
        {"<img", "a<img src=x", "a"}, // an element that never closes takes the rest
        {"<b", "<b>1<b>2<b", "12"},
        {"<font", "<fo<font x>nt y>z", "z"}, // the deletion joins a new occurrence
        {"", "abc", "abc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StripElements(c.tag, c.text), c.out) << c.tag << " in " << c.text;
}

// <p> and <BR> become CR LF, <TR> becomes CR LF and <TD> a tab, and the contents of style and
// script are dropped. inBlock carries a style or script that is still open into the next line,
// where everything up to its closing tag is dropped. Text before a first '>' is treated as the end
// of a tag begun on an earlier line and removed. A '<' with no '>' removes the rest of the line.
// &nbsp; becomes a blank in any case, even without its ';'.
TEST(HtmlDoc, LineToText) {
    THTMLDOC doc;
    struct {
        std::string line;
        bool inBlock;
        std::string out;
        bool inBlockAfter;
    } cases[] = {
        {"a<p>b<BR>c", false, "a\r\nb\r\nc", false},
        {"x<style>p{}</style>y<STYLE a></style>z", false, "xyz", false},
        {"x<script>1</script>y", false, "xy", false},
        {"<sty<style>a</style>le>b</style>c", false, "c", false}, // the cut joins a new "<style"
        {"a<style>", false, "", true},
        {"color: red;", true, "", true},
        {"x}</style>after<b>t</b>", true, "aftert", false},
        {"x;</script>done", true, "done", false},
        {"</style> x <style>", false, " x ", false},
        {"<TR><TD>a</TD><td>b</td></tr>", false, "\r\n\ta\tb", false},
        {"end of tag> text", false, " text", false},
        {"a<b c", false, "a", false},
        {"x > y <i>z</i>", false, " y z", false},
        {"a&nbsp;b&NBSPc", false, "a b c", false},
        {"&quot;x&quot;", false, ";x;", false},
        {"1&lt;2&gt;3", false, "12;3", false},
    };
    for (const auto& c : cases) {
        std::string line = c.line;
        bool inBlock = c.inBlock;
        // The line is rewritten in place, and inBlock is both read and updated.
        doc.HtmlLineToText(line, inBlock);
        EXPECT_EQ(line, c.out) << c.line;
        EXPECT_EQ(inBlock, c.inBlockAfter) << c.line;
    }
}

TEST(HtmlDoc, TitleAndFileTitle) {
    THTMLDOC doc;
    // The title text is returned as it stands between the tags, blanks included, with the tags
    // matched in any case. With no closing tag, or with the closing tag before the opening one,
    // the result is empty.
    EXPECT_EQ(doc.ExtractTitle("<html><TITLE> My Page </title>"), " My Page ");
    EXPECT_EQ(doc.ExtractTitle("<title>no end"), "");
    EXPECT_EQ(doc.ExtractTitle("</title><title>x"), "");
    // The folder part and only the last extension are removed. A dot inside a folder name such as
    // "x.d" is not taken as an extension.
    EXPECT_EQ(doc.ExtractFileTitle("/tmp/pages/index.htm"), "index");
    EXPECT_EQ(doc.ExtractFileTitle("a.b.html"), "a.b");
    EXPECT_EQ(doc.ExtractFileTitle("/tmp/x.d/noext"), "noext");
}

TEST(HtmlDoc, ParseLinks) {
    THTMLDOC doc;
    // As a fetch of http://h/dir/list.php?x=1 leaves them.
    doc.Host = "h";
    doc.BasePath = "h/dir/";
    doc.ParseLinks({
        "<html><head><TITLE>Songs</TITLE></head>",
        "stray href=x <p class=q href=bad.htm>",
        "<a href=song.mp3>Song</a> <A HREF=/a/b.wma>B</A>",
        "<a href='mms://s/x'>M</a><a href=\"x.mp3\"",
        "target=_blank>X</a>",
        "<a href=javascript:go()>J</a>",
        "<a href=//cdn/y.mp3><img src=i.gif></img></a>",
        "<a href=\"https://s/z.mp3\"> </a>",
        "<a href=last.htm>never closed",
    });
    // The title is taken from the first line, where the tags are in capitals.
    EXPECT_EQ(doc.Title, "Songs");
    const std::vector<std::string> urls = {
        "http://h/dir/song.mp3",        "http://h/a/b.wma", "mms://s/x",      "http://h/dir/x.mp3",
        "http://h/dir/javascript:go()", "http://cdn/y.mp3", "https://s/z.mp3"};
    const std::vector<std::string> texts = {"Song", "B", "M", "X", "J", G("[图片]"), G("主页链接")};
    // javascript:go() has no quoted path, so it is kept and joined to the base like a relative
    // link.
    EXPECT_EQ(doc.LinkURLs, urls);
    EXPECT_EQ(doc.LinkTexts, texts);
    EXPECT_EQ(doc.LinkCount, 7);

    // A second page adds to the links; an https page gives its relative links https.
    doc.Host = "s";
    // A second ParseLinks call appends to the three lists. A page without a title clears Title, as
    // 388 shows.
    doc.BasePath = "s/";
    doc.Scheme = "https://";
    doc.ParseLinks({"<a href=a.htm>A</a><a href=/b.htm>B</a><a href=//c/d>C</a><a href=http://e/f>E</a>"});
    EXPECT_EQ(doc.LinkCount, 11);
    EXPECT_EQ(std::vector<std::string>(doc.LinkURLs.begin() + 7, doc.LinkURLs.end()),
              (std::vector<std::string>{"https://s/a.htm", "https://s/b.htm", "https://c/d", "http://e/f"}));
    EXPECT_EQ(doc.Title, "");

    // Character references in addresses, captions and the title are the characters they stand for.
    doc.ClearLinks();
    // &amp;, &#38; and &lt; in an address, and decimal and hex references in a caption, become
    // their characters. An unknown name, or an &amp with no ';', is kept as written.
    doc.Host = "h";
    doc.BasePath = "h/";
    doc.Scheme = "http://";
    doc.ParseLinks({"<title>A &amp; B</title>", "<a href=\"/s?a=1&amp;pn=20&#38;x=&lt;\">[2]</a>",
                    "<a href=\"x.mp3\">Tom &amp; Jerry &#20013;&#x6587; &bogus; &amp</a>"});
    EXPECT_EQ(doc.Title, "A & B");
    EXPECT_EQ(doc.LinkURLs, (std::vector<std::string>{"http://h/s?a=1&pn=20&x=<", "http://h/x.mp3"}));
    EXPECT_EQ(doc.LinkTexts, (std::vector<std::string>{"[2]", "Tom & Jerry " + G("中文") + " &bogus; &amp"}));

    // ClearLinks sets LinkCount to 0 and empties both lists.
    doc.ClearLinks();
    EXPECT_EQ(doc.LinkCount, 0);
    EXPECT_TRUE(doc.LinkURLs.empty());
    EXPECT_TRUE(doc.LinkTexts.empty());
}

// SplitLinks rewrites the file so that each anchor starts a line. Lines end in CR LF, runs of
// blanks shrink to one, and blank lines are dropped. SplitAtTag does the same for the tag it is
// given.
TEST(HttpText, SplitLinksAndSplitAtTag) {
    testutil::TempDir dir;
    const std::string page = dir.file("page.htm");
    struct {
        std::string tag; // empty: SplitLinks
        std::string in, out;
    } cases[] = {
        {"", "word <a href=a.htm>A</a><a href=b.htm>B</a>\n",
         "word \r\n<a href=a.htm>A</a>\r\n<a href=b.htm>B</a>\r\n"},
        // an anchor over three lines is joined (without separator) and "ahref=" gets its space
        {"", "x <a\r\nHREF=c.htm>C\r\n</A>   tail\r\n", "x \r\n<a HREF=c.htm>C</A> tail\r\n"},
        {"", "a    b\n\n   \n<a href=d.htm>D", "a b\r\n<a href=d.htm>D\r\n"},
        {"<frame", "<frameset><FRAME src=a.htm><frame src=b.htm></frameset>",
         "<frameset>\r\n<FRAME src=a.htm>\r\n<frame src=b.htm></frameset>\r\n"},
        // a ">" nearer to the tag than the tag's column leaves the element open for a line
        {"<frame", "ab<frame src=x.htm>\nabcdefghij<frame a>\nnext\n",
         "ab\r\n<frame src=x.htm>\r\nabcdefghij\r\n<frame a>next\r\n"},
    };
    for (const auto& c : cases) {
        testutil::WriteAll(page, c.in);
        if (c.tag.empty())
            SplitLinks(page);
        else
            SplitAtTag(page, c.tag);
        EXPECT_EQ(testutil::ReadAll(page), c.out) << c.in;
    }
    // Only the page is left in the folder: the rewrite leaves no working file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    // A file that cannot be opened is left alone; so is one whose new file cannot be made (in
    // a folder where no file can be created, whoever runs the test).
    SplitLinks(dir.file("missing.htm"));
    // A file that cannot be opened produces no new file in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    const std::string fixed = "/proc/self/comm";
    const std::string before = testutil::ReadAll(fixed);
    // The file holds the running program's name, so it has text to compare against.
    ASSERT_FALSE(before.empty());
    SplitLinks(fixed);
    SplitAtTag(fixed, "<a");
    EXPECT_EQ(testutil::ReadAll(fixed), before);
}

// The page is replaced by a .txt file of the same name. The title comes first and is followed by a
// blank line. Style and script contents are removed, &nbsp; becomes a blank, and runs of empty
// lines shrink to one empty line. Table cells start with tabs.
TEST(HtmlDoc, HtmlFileToText) {
    testutil::TempDir dir;
    THTMLDOC doc;
    const std::string page = dir.file("news.Html");
    testutil::WriteAll(page,
                       "<html><head><style>\r\nbody {}\r\n\r\n</style><title>T</title></head>\r\n"
                       "<body><p>Hello&nbsp;World\r\n\r\n\r\n  \r\n<b>x</b><script>var a;</script>end\r\n"
                       "<table><tr><td>1</td><td>2</td></tr></table>\r\n");
    doc.HtmlFileToText(page);
    EXPECT_FALSE(std::filesystem::exists(page));
    EXPECT_EQ(testutil::ReadAll(dir.file("news.txt")), "T\r\n\r\nHello World\r\n\r\nxend\r\n\r\n\t1\t2\r\n");

    // A file without a page extension is neither changed nor converted, and a file that does not
    // exist produces no text file.
    const std::string picture = dir.file("a.gif");
    testutil::WriteAll(picture, "<p>x");
    doc.HtmlFileToText(picture);
    EXPECT_EQ(testutil::ReadAll(picture), "<p>x");
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.txt")));
    doc.HtmlFileToText(dir.file("missing.htm"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing.txt")));

    // On a full disk (a file size limit, whoever runs the test) the text that was there and
    // the page stay, and the caller hears of it.
    testutil::WriteAll(page, "<p>" + std::string(4096, 'w'));
    // The 4096-byte body cannot be written under a 1024-byte file size limit.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit and the handler are put back before the file checks so that nothing else runs
    // under the small limit.
    EXPECT_THROW(doc.HtmlFileToText(page), std::runtime_error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(testutil::ReadAll(dir.file("news.txt")), "T\r\n\r\nHello World\r\n\r\nxend\r\n\r\n\t1\t2\r\n");
    EXPECT_TRUE(std::filesystem::exists(page));
}

// The addresses in img src, param value and embed src are rewritten to the folder named after the
// page file ("index/") with their quotes removed. A script's src, an img with no src and an img
// that never closes are left as they are.
TEST(HtmlDoc, LocalizePageMedia) {
    testutil::TempDir dir;
    THTMLDOC doc;
    const std::string page = dir.file("index.htm");
    testutil::WriteAll(page, "<script src=/s.js></script><img src=/i/a.gif>\n"
                             "<IMG SRC=\"b.jpg\" alt=x><img alt=none>"
                             "<param name=movie value='m.swf'><embed src=http://o/e.swf>\n<img src=x.gif");
    std::vector<std::string> found = {"HTTP://H/I/A.GIF"};
    doc.LocalizePageMedia(page, found, "http://h/p/index.htm");
    // Only the tags change: line ends and the page's ending stay as they were.
    EXPECT_EQ(testutil::ReadAll(page), "<script src=/s.js></script><img src=index/a.gif>\n"
                                       "<IMG SRC=index/b.jpg alt=x><img alt=none>"
                                       "<param name=movie value=index/m.swf><embed src=index/e.swf>\n"
                                       "<img src=x.gif");
    EXPECT_EQ(found, (std::vector<std::string>{"HTTP://H/I/A.GIF", "http://h/p/b.jpg", "http://h/p/m.swf",
                                               "http://o/e.swf"}));

    // An https page (also behind a redirector) gives its media https; // names its own host.
    std::vector<std::string> lines = {"<img src=/a.gif><img src=//cdn/b.png>"};
    found.clear();
    // The address inside the redirector's query carries https, so the resolved media get https,
    // and "//cdn" keeps its own host. The folder "pg" comes from the file name in "/x/pg.php".
    doc.ReplaceTagLinks("<img ", " src=", lines, "/x/pg.php", "http://r/?to=https://s/d/pg.php", found);
    EXPECT_EQ(lines, std::vector<std::string>{"<img src=pg/a.gif><img src=pg/b.png>"});
    EXPECT_EQ(found, (std::vector<std::string>{"https://s/a.gif", "https://cdn/b.png"}));

    // Lines are joined by CR LF; the passes add no line end, and a blank end stays.
    for (const std::string ending : {"", "\r\n", "\r\n \r\n"}) {
        const std::string crlf = dir.file("crlf.htm");
        testutil::WriteAll(crlf, "<p>\r\n<img src=a.gif>" + ending);
        doc.LocalizePageMedia(crlf, found, "http://h/");
        EXPECT_EQ(testutil::ReadAll(crlf), "<p>\r\n<img src=crlf/a.gif>" + ending);
    }
    // The three lines are joined into one element with CR LF between them, so the empty last line
    // leaves a trailing CR LF. The embed pass finds nothing and changes nothing.
    lines = {"<img src=a.gif>", "x", ""};
    doc.ReplaceTagLinks("<img ", " src=", lines, "pg.htm", "http://h/", found);
    doc.ReplaceTagLinks("<embed ", " src=", lines, "pg.htm", "http://h/", found);
    EXPECT_EQ(lines, std::vector<std::string>{"<img src=pg/a.gif>\r\nx\r\n"});

    // A .gif file is not a page and is left alone.
    const std::string other = dir.file("pic.gif");
    testutil::WriteAll(other, "<img src=a.gif>");
    doc.LocalizePageMedia(other, found, "http://h/");
    EXPECT_EQ(testutil::ReadAll(other), "<img src=a.gif>");
}

TEST(HtmlDoc, TwoWorkersRewritingOnePage) {
    // The ticker and a download worker may rewrite one page at the same time.
    testutil::TempDir dir;
    const std::string page = dir.file("p.htm");
    testutil::WriteAll(page, "<img src=a.gif>\n");
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    // Two threads each rewrite the same page 100 times. Every call must finish without raising.
    for (int t = 0; t < 2; ++t)
        workers.emplace_back([&] {
            THTMLDOC doc;
            for (int i = 0; i < 100; ++i) {
                std::vector<std::string> found;
                try {
                    doc.LocalizePageMedia(page, found, "http://h/");
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(failures, 0);
    // Later passes leave the already rewritten "p/a.gif" as it is, and no working file remains in
    // the folder.
    EXPECT_EQ(testutil::ReadAll(page), "<img src=p/a.gif>\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// The source encoding comes from a BOM, a charset in the HTTP header or a meta tag, the header
// overriding the meta. The result is GBK. Text whose bytes are already valid GB stays as it is
// whatever the declaration says. Bytes that fit neither encoding become '?': the four GBK bytes
// and the 0xFF byte give five.
TEST(HttpText, PageToGbk) {
    const std::string zhUtf8 = "\xE4\xB8\xAD\xE6\x96\x87"; // two characters in UTF-8
    const std::string zhGbk = G("中文");
    struct {
        std::string body, header, out;
    } cases[] = {
        {"<meta charset=\"UTF-8\">" + zhUtf8, "", "<meta charset=\"UTF-8\">" + zhGbk},
        {"<META http-equiv=Content-Type content='text/html; Charset=utf-8'>" + zhUtf8, "",
         "<META http-equiv=Content-Type content='text/html; Charset=utf-8'>" + zhGbk},
        {"<p>" + zhUtf8, "text/html; charset=\"utf-8\"", "<p>" + zhGbk},
        {"<meta charset=gb2312>" + zhGbk, "", "<meta charset=gb2312>" + zhGbk},
        {"<meta charset=utf-8>" + zhGbk, "text/html; charset=GBK", "<meta charset=utf-8>" + zhGbk},
        {"<p>" + zhGbk, "text/html", "<p>" + zhGbk},
        // a script's charset attribute declares nothing about the page
        {"<script charset=\"utf-8\" src=a.js></script><meta content=\"text/html; charset=gb2312\">" + zhGbk,
         "",
         "<script charset=\"utf-8\" src=a.js></script><meta content=\"text/html; charset=gb2312\">" + zhGbk},
        {"\xEF\xBB\xBF" + zhUtf8, "", zhGbk},
        {"<meta charset=iso-8859-1>caf\xE9", "", "<meta charset=iso-8859-1>caf" + G("é")},
        // GB bytes under a new declaration stay GBK; bytes that are neither are converted
        {"<meta charset=\"utf-8\"><title>" + zhGbk + "</title>", "",
         "<meta charset=\"utf-8\"><title>" + zhGbk + "</title>"},
        {"<p>" + zhGbk, "text/html; charset=UTF-8", "<p>" + zhGbk},
        {"<meta charset=utf-8>" + zhGbk + "\xFF", "", "<meta charset=utf-8>" + std::string(5, '?')},
        // a UTF-8 page cut short in its last character is still UTF-8
        {"<meta charset=utf-8>" + zhUtf8 + "\xE4\xB8", "", "<meta charset=utf-8>" + zhGbk + "?"},
        // UTF-8 bytes under a GB declaration, or none, that are no GB text are read as UTF-8
        {"<meta charset=gb2312><title>" + zhUtf8.substr(0, 3) + "</title>", "",
         "<meta charset=gb2312><title>" + G("中") + "</title>"},
        {"<b>" + zhUtf8.substr(3) + "</b>", "text/html; charset=GB2312", "<b>" + G("文") + "</b>"},
        {"<b>" + zhUtf8.substr(0, 3) + "</b>", "", "<b>" + G("中") + "</b>"},
    };
    // The second argument is the Content-Type header value, or empty when none was sent.
    for (const auto& c : cases)
        EXPECT_EQ(PageToGbk(c.body, c.header), c.out) << c.body;
}

TEST(HttpText, LargeOneLinePageCompletes) {
    // A minified page of about 2 MB on one line with 10 000 anchors.
    std::string page = "<html><head><title>big</title></head><body>";
    // Each item adds 120 'x's and an anchor whose caption is "Headline number " followed by the
    // item's index.
    for (int i = 0; i < 10000; ++i)
        page += "<div class=\"item\"><span>" + std::string(120, 'x') + "</span><a href=\"/news/" +
                std::to_string(i) + ".html\" class=\"l\"><b>Headline number " + std::to_string(i) +
                "</b></a></div>";
    page += "</body></html>";
    ASSERT_GT(page.size(), 2000000u);

    testutil::TempDir dir;
    const std::string file = dir.file("big.htm");
    testutil::WriteAll(file, page);
    SplitLinks(file);
    int anchors = 0;
    std::string result;
    // Splits the rewritten file at LF and drops each CR, giving the lines that ParseAnchor reads.
    // ParseAnchor overwrites result on each match, so after the loop it holds the last anchor.
    for (const std::string& line : [&] {
             std::vector<std::string> lines;
             std::string text = testutil::ReadAll(file), cur;
             for (char ch : text)
                 if (ch == '\n') {
                     lines.push_back(cur);
                     cur.clear();
                 } else if (ch != '\r') {
                     cur += ch;
                 }
             return lines;
         }())
        if (ParseAnchor(line, "h/", result)) ++anchors;
    EXPECT_EQ(anchors, 10000);
    EXPECT_EQ(result, "h/news/9999.html>Headline number 9999");

    THTMLDOC doc;
    doc.Host = "h";
    doc.BasePath = "h/";
    // The whole page is passed as one line, and all 10 000 anchors are still found.
    doc.ParseLinks({page});
    EXPECT_EQ(doc.LinkCount, 10000);

    std::string line = page;
    bool inBlock = false;
    doc.HtmlLineToText(line, inBlock);
    // What remains is the 120 x's of each item, the 16 characters "Headline number ", the digits
    // of 0..9999 (10 + 180 + 2700 + 36000 = 38890), and the 3-letter title "big".
    EXPECT_EQ(line.size(), 10000 * 120 + 10000 * 16 + 38890 + 3u);
    // Only the 10 000 six-character "<span>" tags go. The closing "</span>" tags do not match and
    // stay.
    EXPECT_EQ(StripElements("<span", page).size(), page.size() - 10000 * 6);
    EXPECT_FALSE(HtmlToText(page, "").empty());
    std::string whole;
    // The caption runs up to the first "</a>" in the page, so it ends in the first item's x's
    // followed by "Headline number 0".
    EXPECT_TRUE(ParseAnchor("<a href=big.htm>" + page + "</a>", "h/", whole));
    EXPECT_TRUE(whole.ends_with("xxHeadline number 0")) << whole.substr(0, 80);
}
