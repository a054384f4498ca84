// libFuzzer target for the address and HTML text routines of the module http and the page
// routines of the HTML document. Built with -DQOLBY_FUZZ=ON (clang):
//
//   build/tests/fuzz_http_text -max_len=4096 -timeout=10 corpus/
//
// The input is cut at the first two 0x01 bytes into a tag, a second text and the page text.
// Every routine gets them; the routines whose one-pass implementation replaces a "delete and
// search again from the start" loop are also compared with that plain loop, and the file
// rewriting with a plain in-memory version.
#include "catalogue/http.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

// Only the ASCII letters A to Z are folded; every other byte, multibyte text included, passes
// through unchanged.
char Fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
std::string Low(std::string s) {
    for (char& c : s)
        c = Fold(c);
    return s;
}
bool Blank(std::string_view s) {
    for (unsigned char c : s)
        if (c > 32) return false;
    return true;
}
std::string Collapse(std::string_view s) {
    std::string o;
    for (char c : s)
        if (c != ' ' || o.empty() || o.back() != ' ') o += c;
    return o;
}
// Matches pat case-insensitively on a lowered copy but copies the original bytes between matches,
// so pat must be lowercase and non-empty. Replacements are not searched again, so "A<BR>b" with
// "<br>" gives "A\r\nb".
void ReplaceAll(std::string& s, const std::string& pat, const std::string& rep) {
    std::string low = Low(s), out;
    std::size_t from = 0;
    for (std::size_t p = low.find(pat); p != std::string::npos; p = low.find(pat, from)) {
        out.append(s, from, p - from);
        out += rep;
        from = p + pat.size();
    }
    out.append(s, from);
    s = out;
}

// The plain loops.
std::string PlainStripElements(const std::string& tag, std::string s) {
    // An empty tag leaves the text unchanged.
    const std::string t = Low(tag);
    if (t.empty()) return s;
    // Each round searches from the start again and deletes through the first '>' after the tag, or
    // cuts the text at a tag with no '>'. So "<fo<font>nt>x" with "<font" loses "<font>", then the
    // joined "<font>", leaving "x".
    for (;;) {
        const std::size_t p = Low(s).find(t);
        if (p == std::string::npos) return s;
        const std::size_t g = s.find('>', p + t.size());
        if (g == std::string::npos) return s.substr(0, p);
        s.erase(p, g + 1 - p);
    }
}

// The close looked for is the first in the whole text, so a close ahead of the open ends the loop.
// An open with no close cuts the text and sets inBlock, so "a<style>x</style>b<style>y" becomes
// "ab" with inBlock true.
void PlainBlocks(std::string& s, const std::string& open, const std::string& close, bool& inBlock) {
    for (;;) {
        const std::string low = Low(s);
        const std::size_t o = low.find(open);
        if (o == std::string::npos) return;
        const std::size_t c = low.find(close);
        if (c != std::string::npos && o < c) {
            s.erase(o, c + close.size() - o);
        } else if (c == std::string::npos) {
            s.erase(o);
            inBlock = true;
        } else {
            return;
        }
    }
}

void PlainLineToText(std::string& s, bool& inBlock) {
    ReplaceAll(s, "<p>", "\r\n");
    ReplaceAll(s, "<br>", "\r\n");
    PlainBlocks(s, "<style", "</style>", inBlock);
    PlainBlocks(s, "<script", "</script>", inBlock);
    // A block open on entry or left open above swallows the text through the first "</style>",
    // else the first "</script>", or the whole line when neither appears.
    if (inBlock) {
        const std::string low = Low(s);
        if (const std::size_t p = low.find("</style>"); p != std::string::npos) {
            s.erase(0, p + 8);
            inBlock = false;
        } else if (const std::size_t q = low.find("</script>"); q != std::string::npos) {
            s.erase(0, q + 9);
            inBlock = false;
        } else {
            s.clear();
        }
    }
    if (!inBlock) {
        // These keep a '<' so the tag loop below removes the rest of the tag, leaving just the
        // line break or tab.
        ReplaceAll(s, "<tr", "\r\n<");
        ReplaceAll(s, "<td", "\t<");
        // A '<' without a '>' cuts the text, a '<' before the first '>' loses that tag, and a
        // stray '>' that comes first loses everything up to it.
        for (;;) {
            const std::size_t lt = s.find('<');
            if (lt == std::string::npos) break;
            const std::size_t gt = s.find('>');
            if (gt == std::string::npos)
                s.erase(lt);
            else if (lt < gt)
                s.erase(lt, gt + 1 - lt);
            else
                s.erase(0, gt + 1);
        }
        // No '<' is left by now, but the text through the first remaining '>' goes, so "x>y>z"
        // becomes "y>z".
        if (const std::size_t gt = s.find('>'); gt != std::string::npos) s.erase(0, gt + 1);
    }
    // "&nbsp;" goes before "&nbsp" so that its semicolon goes with it; "&gt" and "&quot" leave
    // theirs behind, so "a&gt;b" becomes "a;b".
    ReplaceAll(s, "&nbsp;", " ");
    ReplaceAll(s, "&nbsp", " ");
    ReplaceAll(s, "&gt", "");
    ReplaceAll(s, "&lt;", "");
    ReplaceAll(s, "&quot", "");
}

// CR, LF and CRLF each end a line, and empty lines are kept, so "a\n\nb" gives "a", "" and "b"; a
// trailing piece counts only when it is not empty.
std::vector<std::string> Lines(std::string_view b) {
    std::vector<std::string> out;
    std::string cur;
    bool any = false;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (b[i] == '\r' || b[i] == '\n') {
            out.push_back(cur);
            cur.clear();
            any = false;
            if (b[i] == '\r' && i + 1 < b.size() && b[i + 1] == '\n') ++i;
        } else {
            cur += b[i];
            any = true;
        }
    }
    if (any) out.push_back(cur);
    return out;
}

// Builds the expected rewritten file. Each line, prefixed by an element left open on the lines
// before it, is cut before every tag, and each piece gets CRLF. Blank text outside tags is
// dropped, and tag-free lines and closed last elements have their spaces squeezed.
std::string PlainSplit(std::string_view data, const std::string& tagIn, bool links) {
    const std::string tag = Low(tagIn);
    const std::size_t m = tag.size();
    std::string out;
    // "<ahref=x>", in any case, is written as "<a href=x>".
    auto emit = [&](std::string piece) {
        if (links) {
            const std::size_t p = Low(piece).find("ahref=");
            if (p != std::string::npos) piece.insert(p + 1, " ");
        }
        out += piece + "\r\n";
    };
    std::string pending;
    bool have = false;
    for (const std::string& line : Lines(data)) {
        std::string text = have ? pending + line : line;
        have = false;
        std::size_t p = m == 0 ? std::string::npos : Low(text).find(tag);
        if (p == std::string::npos) {
            if (!Blank(text)) emit(Collapse(text));
            continue;
        }
        for (;;) {
            const std::string low = Low(text);
            p = low.find(tag);
            if (p > 0 && !Blank(text.substr(0, p))) emit(text.substr(0, p));
            const std::size_t q = low.find(tag, p + m);
            if (q != std::string::npos) {
                emit(text.substr(p, q - p));
                text = text.substr(q);
                continue;
            }
            const std::string element = text.substr(p);
            bool closed;
            // A link is closed by a later "</a>". Any other tag is closed when the first '>' after
            // it lies at least as far past the tag's end as the tag starts into the line, so a tag
            // at column 0 is closed by any '>'. An element that is still open waits for the next
            // line.
            if (links) {
                closed = low.find("</a>", p + m) != std::string::npos;
            } else {
                const std::size_t g = text.find('>', p + m);
                closed = g != std::string::npos && g - (p + m) + 1 >= p + 1;
            }
            if (closed) {
                if (!Blank(element)) emit(Collapse(element));
            } else {
                pending = element;
                have = true;
            }
            break;
        }
    }
    // An element still open at the end is written unsqueezed, even when blank.
    if (have) emit(pending);
    return out;
}

// A scratch folder of this run, removed at exit (the name outlives the static destructors).
const std::string& Scratch() {
    // Uses /dev/shm when it is writable, else /tmp; mkdtemp fills in the XXXXXX in place, and a
    // failure aborts. The exit handler is registered only once, and its own call returns the same
    // string.
    static const std::string* const dir = [] {
        std::string t = (access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm") : std::string("/tmp")) +
                        "/fuzzhttp.XXXXXX";
        if (!mkdtemp(t.data())) std::abort();
        auto* name = new std::string(t + "/");
        std::atexit([] { std::filesystem::remove_all(Scratch()); });
        return name;
    }();
    return *dir;
}

// Truncates, so nothing of a longer earlier input survives.
void Write(const std::string& f, std::string_view b) {
    std::ofstream o(f, std::ios::binary | std::ios::trunc);
    o.write(b.data(), static_cast<std::streamsize>(b.size()));
}
std::string Read(const std::string& f) {
    std::ifstream i(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(i), std::istreambuf_iterator<char>());
}

// Aborting makes libFuzzer keep the input as a crash.
void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "mismatch: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string tag, second, text;
    {
        const std::size_t a = in.find('\x01');
        const std::size_t b = a == std::string_view::npos ? a : in.find('\x01', a + 1);
        if (b == std::string_view::npos) {
            text = std::string(in);
            tag = "<a";
        } else {
            tag = std::string(in.substr(0, a));
            second = std::string(in.substr(a + 1, b - a - 1));
            text = std::string(in.substr(b + 1));
        }
    }

    // Addresses and names.
    (void)HostOf(text);
    (void)UrlBaseDir(text);
    (void)UrlLinkBase(text);
    (void)UrlFolder(text);
    (void)LastSlashPos(text);
    (void)PageFileName(text);
    (void)UrlToFileName(text);
    (void)MakeFolderName(text);
    (void)StripNameChars(text);
    (void)ResolveHref(text, second, HostOf(second));
    std::string result;
    (void)ParseAnchor(text, second, result);
    (void)PageToGbk(text, second);

    // HTML text, against the plain loops.
    (void)HtmlToText(text, second);
    // First the input's own tag, which may be empty, then three fixed ones.
    Check(StripElements(tag, text) == PlainStripElements(tag, text), "StripElements");
    for (const char* t : {"<font", "<a href=", "<!"})
        Check(StripElements(t, text) == PlainStripElements(t, text), "StripElements");
    // One document object serves every call, so its fields carry over from one call to the next.
    THTMLDOC doc;
    // Both starting states are tried, each on fresh copies of the page.
    for (bool start : {false, true}) {
        std::string line = text, plain = text;
        bool inBlock = start, plainInBlock = start;
        doc.HtmlLineToText(line, inBlock);
        PlainLineToText(plain, plainInBlock);
        Check(line == plain && inBlock == plainInBlock, "HtmlLineToText");
    }
    (void)doc.ExtractTitle(text);
    (void)doc.ExtractFileTitle(text);
    doc.Host = HostOf(second);
    doc.BasePath = UrlFolder(second);
    doc.ParseLinks({text, second});
    Check(doc.LinkCount == static_cast<int>(doc.LinkURLs.size()) &&
              doc.LinkURLs.size() == doc.LinkTexts.size(),
          "ParseLinks");
    // Whatever ReplaceTagLinks leaves in found is passed to LocalizePageMedia below.
    std::vector<std::string> lines = {text}, found;
    doc.ReplaceTagLinks(tag, second, lines, "page.htm", second, found);

    // Files.
    const std::string page = Scratch() + "page.htm";
    // The page is written again before each file routine, since each one changes the file in
    // place.
    Write(page, text);
    SplitLinks(page);
    Check(Read(page) == PlainSplit(text, "<a", true), "SplitLinks");
    Write(page, text);
    SplitAtTag(page, tag);
    Check(Read(page) == PlainSplit(text, tag, false), "SplitAtTag");
    Write(page, text);
    doc.LocalizePageMedia(page, found, second);
    doc.HtmlFileToText(page);
    // The text file beside the page is removed too, so nothing carries into the next input.
    std::remove((Scratch() + "page.txt").c_str());
    std::remove(page.c_str());
    return 0;
}
