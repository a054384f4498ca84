// Address and HTML text helpers of the module http, and the building blocks they share with
// the HTML document (http_textutil.h).
//
// Every routine runs in time linear in its input: a text is folded to lower case once, the
// routine moves an index through it and builds its result by appending. Loops that delete a
// piece and search the text again from its start are run as one pass over "what is kept so
// far" + "the rest"; where a deletion in the middle can join a new occurrence across the seam,
// the seam is checked (FindAcrossSeam), so the result is the one of the plain loop.
//
// Schemes: "https://" is handled exactly like "http://". Addresses that these helpers give
// without scheme stand for http; an https address keeps its "https://" in front (see
// ResolveHref).
#include "catalogue/http.h"
#include "catalogue/http_textutil.h"

#include "platform/atomicfile.h"
#include "platform/codec.h"
#include "platform/sysutils.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using sysutils::Trim;
using sysutils::TrimView;

namespace httptext {

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = Fold(c);
    return out;
}

void AppendLower(std::string& to, std::string_view s) {
    const std::size_t at = to.size();
    to.append(s);
    for (std::size_t i = at; i < to.size(); ++i)
        to[i] = Fold(to[i]);
}

bool StartsWithCI(std::string_view s, std::string_view lowPrefix) {
    if (s.size() < lowPrefix.size()) return false;
    for (std::size_t i = 0; i < lowPrefix.size(); ++i)
        if (Fold(s[i]) != lowPrefix[i]) return false;
    return true;
}

std::size_t FindCI(std::string_view s, std::string_view lowNeedle, std::size_t from) {
    const std::size_t m = lowNeedle.size();
    if (m == 0) return from <= s.size() ? from : npos;
    if (from >= s.size() || s.size() - from < m) return npos;
    // Look for the needle's first byte that is not a letter with memchr, then compare around it.
    std::size_t j = 0;
    while (j < m && lowNeedle[j] >= 'a' && lowNeedle[j] <= 'z')
        ++j;
    const char* const base = s.data();
    const std::size_t lastStart = s.size() - m;
    if (j == m) { // letters only
        for (std::size_t i = from; i <= lastStart; ++i) {
            std::size_t k = 0;
            while (k < m && Fold(base[i + k]) == lowNeedle[k])
                ++k;
            if (k == m) return i;
        }
        return npos;
    }
    const char anchor = lowNeedle[j];
    const char* const end = base + lastStart + j + 1; // one past the last place of the anchor byte
    for (const char* p = base + from + j; p < end; ++p) {
        p = static_cast<const char*>(std::memchr(p, anchor, static_cast<std::size_t>(end - p)));
        if (!p) return npos;
        const char* start = p - j;
        std::size_t k = 0;
        while (k < m && Fold(start[k]) == lowNeedle[k])
            ++k;
        if (k == m) return static_cast<std::size_t>(start - base);
    }
    return npos;
}

std::size_t SchemeLenAt(std::string_view low, std::size_t pos) {
    const std::string_view s = low.substr(std::min(pos, low.size()));
    if (s.starts_with("http://")) return 7;
    if (s.starts_with("https://")) return 8;
    return 0;
}

std::size_t FindScheme(std::string_view low, std::size_t from, std::size_t& len) {
    for (std::size_t p = low.find("http", from); p != npos; p = low.find("http", p + 1)) {
        len = SchemeLenAt(low, p);
        if (len != 0) return p;
    }
    len = 0;
    return npos;
}

std::string_view StripScheme(std::string_view s, bool* https) {
    std::size_t len = 0;
    if (StartsWithCI(s, "http://"))
        len = 7;
    else if (StartsWithCI(s, "https://"))
        len = 8;
    if (https) *https = len == 8;
    return s.substr(len);
}

void ReplaceAllCI(std::string& s, std::string& low, std::string_view lowPat, std::string_view rep) {
    if (lowPat.empty()) return;
    std::size_t p = low.find(lowPat);
    if (p == npos) return;
    std::string out, outLow;
    out.reserve(s.size());
    outLow.reserve(s.size());
    std::size_t from = 0;
    for (; p != npos; p = low.find(lowPat, from)) {
        out.append(s, from, p - from);
        outLow.append(low, from, p - from);
        out.append(rep);
        AppendLower(outLow, rep);
        from = p + lowPat.size();
    }
    out.append(s, from);
    outLow.append(low, from);
    s.swap(out);
    low.swap(outLow);
}

std::size_t FindAcrossSeam(std::string_view out, std::string_view low, std::size_t r,
                           std::string_view lowPat) {
    const std::size_t m = lowPat.size();
    if (m == 0) return npos;
    if (m > 1 && !out.empty()) {
        const std::size_t tail = std::min(m - 1, out.size());
        const std::size_t head = std::min(m - 1, low.size() - r);
        std::string seam;
        seam.reserve(tail + head);
        AppendLower(seam, out.substr(out.size() - tail));
        seam.append(low.substr(r, head));
        // A match here starts in the tail: the head alone is shorter than the pattern.
        const std::size_t i = seam.find(lowPat);
        if (i != npos) return out.size() - tail + i;
    }
    const std::size_t p = low.find(lowPat, r);
    return p == npos ? npos : out.size() + (p - r);
}

void AppendCollapsed(std::string& to, std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t run = s.find("  ", i);
        if (run == npos) {
            to.append(s.substr(i));
            break;
        }
        to.append(s.substr(i, run - i + 1));
        i = s.find_first_not_of(' ', run);
        if (i == npos) break;
    }
}

std::string CollapseSpaces(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    AppendCollapsed(out, s);
    return out;
}

bool IsBlankText(std::string_view s) {
    return TrimView(s).empty();
}

std::string_view FileNamePart(std::string_view path) {
    const std::size_t p = path.rfind('/');
    return p == npos ? path : path.substr(p + 1);
}

std::size_t CharLength(std::string_view s, std::size_t i) {
    return sysutils::IsGbkLead(static_cast<unsigned char>(s[i])) && i + 1 < s.size() ? 2 : 1;
}

std::string_view FileExt(std::string_view name) {
    std::size_t dot = npos;
    for (std::size_t i = 0; i < name.size(); i += CharLength(name, i)) {
        const char c = name[i];
        if (c == '.')
            dot = i;
        else if (c == '/' || c == '\\' || c == ':')
            dot = npos;
    }
    return dot == npos ? std::string_view() : name.substr(dot);
}

std::vector<std::string> SplitLines(std::string_view bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\n' && bytes[i] != '\r') continue;
        lines.emplace_back(bytes.substr(start, i - start));
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < bytes.size()) lines.emplace_back(bytes.substr(start));
    return lines;
}

bool ReadFileBytes(const std::string& fileName, std::string& out) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return false;
    out.clear();
    struct stat st {};
    if (::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[1 << 16];
    while (in) {
        in.read(buf, sizeof buf);
        out.append(buf, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) throw std::runtime_error("cannot read " + fileName);
    return true;
}

void WriteFileReplacing(const std::string& fileName, std::string_view bytes) {
    std::string error;
    if (!atomicfile::WriteFile(fileName, bytes, &error)) throw std::runtime_error(error);
}

} // namespace httptext

using namespace httptext;

namespace {

// The link captions, converted to GBK once.
const std::string& PictureCaption() {
    static const std::string s = codec::Utf8ToGbk("[图片]");
    return s;
}
const std::string& HomeLinkCaption() {
    static const std::string s = codec::Utf8ToGbk("主页链接");
    return s;
}
const std::string& BranchLinkCaption() {
    static const std::string s = codec::Utf8ToGbk("分支链接");
    return s;
}
const std::string& PlainLinkCaption() {
    static const std::string s = codec::Utf8ToGbk("[链接--]");
    return s;
}

// The tag texts that HtmlToText removes, in their order, and the opening elements it strips
// afterwards ("<a href=" last, after the caption has been chosen).
constexpr std::array<std::string_view, 45> kRemovedTags = {
    "</font>",      "&nbsp;",        "&nbsp",     "<br>",    "<b>",      "</b>",     "<i>",
    "</i>",         "<u>",           "<p>",       "</p>",    "&gt",      "&quot",    "<nolayer>",
    "</u>",         "<em>",          "</em>",     "<li>",    "</li>",    "<tt>",     "<b class=sb>",
    "</a>",         "<dd>",          "</dd>",     "<dl>",    "</dl>",    "</ul>",    "<dt>",
    "</dt>",        "</td>",         "</tt>",     "</tr>",   "</img>",   "</div>",   "</span>",
    "</marquee>",   "<strong>",      "</strong>", "<small>", "</small>", "<center>", "</center>",
    "<blockquote>", "</blockquote>", "</table>"};
constexpr std::array<std::string_view, 18> kStrippedElements = {
    "<font", "<script", "<spacer", "<a class", "<a target", "<p ",      "<a name", "<img", "<td",
    "<br",   "<!",      "<tr",     "<ul",      "<span",     "<marquee", "<table",  "<div", "<iframe"};

// StripElements on a text and its folded copy; both results are returned.
void StripElementsLow(std::string& s, std::string& low, std::string_view lowTag) {
    if (lowTag.empty() || low.find(lowTag) == npos) return;
    const std::size_t m = lowTag.size();
    std::string out, outLow;
    out.reserve(s.size());
    outLow.reserve(s.size());
    std::size_t r = 0;
    for (;;) {
        const std::size_t v = FindAcrossSeam(out, low, r, lowTag);
        if (v == npos) {
            out.append(s, r);
            outLow.append(low, r);
            break;
        }
        std::size_t tagEnd; // the first position after the occurrence, in the rest
        if (v < out.size()) {
            tagEnd = r + (m - (out.size() - v));
            out.resize(v);
            outLow.resize(v);
        } else {
            const std::size_t p = r + (v - out.size());
            out.append(s, r, p - r);
            outLow.append(low, r, p - r);
            tagEnd = p + m;
        }
        const std::size_t gt = s.find('>', tagEnd);
        if (gt == npos) break; // an element that never closes takes the rest of the text with it
        r = gt + 1;
    }
    s.swap(out);
    low.swap(outLow);
}

// Collapses runs of spaces of a text and its folded copy.
void CollapseSpacesLow(std::string& s, std::string& low) {
    if (s.find("  ") == npos) return;
    s = CollapseSpaces(s);
    low = Lower(s);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Addresses

std::string HostOf(const std::string& url) {
    const std::string_view s = StripScheme(TrimView(url));
    return std::string(s.substr(0, s.find('/')));
}

std::string UrlBaseDir(const std::string& url) {
    const std::string_view s = StripScheme(url);
    const std::size_t p = s.rfind('/');
    return std::string(p == npos ? s : s.substr(0, p + 1));
}

std::string UrlLinkBase(const std::string& url) {
    bool https = false;
    StripScheme(TrimView(url), &https);
    return https ? "https://" + UrlBaseDir(Trim(url)) : UrlBaseDir(url);
}

std::string UrlFolder(const std::string& url) {
    const std::string t = Trim(url);
    const std::size_t p = t.rfind('/');
    std::string r = p == npos ? HostOf(t) : t.substr(0, p + 1);
    r = Trim(r);
    if (!r.empty() && r.back() != '/') r += '/';
    return r;
}

int LastSlashPos(const std::string& s) {
    const std::size_t p = s.rfind('/');
    return p == npos ? 0 : static_cast<int>(p + 1);
}

std::string PageFileName(const std::string& path) {
    const std::string_view name = TrimView(FileNamePart(path));
    if (name.empty()) return path;
    const std::string_view ext = FileExt(name);
    if (ext == ".") return path + "htm";
    if (ext.empty()) return path + ".htm";
    return path;
}

// The two bytes of a double-byte character are one character: its trail byte may be "\\", "|"
// or "_" and is never taken for one of the table's characters.
std::string MakeFolderName(const std::string& s) {
    static constexpr std::string_view kChars = ".-\\/:*?\"<>|%(),";
    std::string out = Trim(s);
    for (std::size_t i = 0; i < out.size(); i += CharLength(out, i))
        if (kChars.find(out[i]) != npos) out[i] = '_';
    return out;
}

std::string StripNameChars(const std::string& s) {
    static constexpr std::string_view kChars = "+-\\/:*?\"<>|% =_&";
    const std::string_view t = TrimView(s);
    std::string out;
    out.reserve(t.size());
    for (std::size_t i = 0; i < t.size();) {
        const std::size_t n = CharLength(t, i);
        if (n == 2 || kChars.find(t[i]) == npos) out.append(t.substr(i, n));
        i += n;
    }
    return out;
}

std::string UrlToFileName(const std::string& url) {
    const std::string_view s = StripScheme(TrimView(url));
    const std::size_t slash = s.rfind('/');
    std::string name = slash == npos ? std::string("index.htm") : std::string(s.substr(slash + 1));
    if (const std::size_t q = name.rfind('?'); q != npos) name.erase(0, q + 1);
    for (char& c : name)
        if (c == '%') c = '_';
    if (const std::string_view ext = FileExt(name); ext.empty())
        name += ".htm";
    else if (ext == ".")
        name += "htm";
    if (const std::string_view ext = FileExt(name); ext.find("html#") != npos || ext.find("htm#") != npos)
        name = StripNameChars(name) + ".htm";
    name = Trim(name);
    if (Lower(FileExt(name)) == ".asp") name = StripNameChars(name) + ".htm";
    if (name == ".htm") name = "index.htm";
    name = StripNameChars(name);
    if (FileExt(name).size() > 6) {
        for (char& c : name)
            if (c == '.') c = '_';
        name += ".htm";
    }
    return name;
}

void ForceFolders(const std::string& path) {
    const std::string p = Trim(path);
    struct stat st {};
    if (p.empty() || (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) return;
    for (std::size_t i = p.find('/'); i != npos; i = p.find('/', i + 1)) {
        if (i == 0 || p[i - 1] == '/') continue;
        const std::string prefix = p.substr(0, i);
        if (::stat(prefix.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            throw std::runtime_error("cannot create folder " + prefix + ": a file of that name exists");
        }
        if (::mkdir(prefix.c_str(), 0777) != 0 &&
            !(errno == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
            throw std::runtime_error("cannot create folder " + prefix + ": " + std::strerror(errno));
    }
}

std::string ResolveHref(const std::string& link, const std::string& pageBase, const std::string& host) {
    std::string s;
    s.reserve(link.size());
    for (char c : link)
        if (c != '"' && c != '\'') s += c;
    if (const std::size_t sp = s.find(' '); sp != npos) s = Trim(std::string_view(s).substr(0, sp));
    std::string low = Lower(s);
    if (low.find("javascript:window.close()") != npos || s == "#" || low.find("mailto:") != npos) return {};
    if (const std::size_t p = low.find("javascript:openw("); p != npos) {
        s.erase(0, p + 17);
        low.erase(0, p + 17);
        if (const std::size_t cp = s.find(')'); cp != npos) {
            s.resize(cp);
            low.resize(cp);
        }
    }

    // An absolute link loses every scheme up to its last one; an https link keeps "https://".
    std::size_t len = 0;
    std::size_t p = FindScheme(low, 0, len);
    if (p != npos) {
        bool https = false;
        std::size_t end = 0;
        for (; p != npos; p = FindScheme(low, end, len)) {
            https = len == 8;
            end = p + len;
        }
        std::string rest = Trim(std::string_view(s).substr(end));
        return (https && !rest.empty()) ? "https://" + rest : rest;
    }

    // A relative link takes the scheme of the page: the base of an https page carries it.
    bool https = false;
    std::string_view base = StripScheme(TrimView(pageBase), &https);
    if (!base.empty() && base.back() == '/') base.remove_suffix(1);
    const std::string_view h = StripScheme(TrimView(host));
    std::string out;
    if (s.starts_with("//")) {
        out = s.substr(2); // protocol-relative: its own host and path
    } else if (s.starts_with('/')) {
        out.append(h).append(s);
    } else if (s.starts_with("../")) {
        std::string_view l = s;
        while (l.starts_with("../")) {
            l.remove_prefix(3);
            if (const std::size_t k = base.rfind('/'); k != npos) base = base.substr(0, k);
        }
        std::string lt = Trim(l);
        if (!lt.starts_with('/')) lt.insert(0, 1, '/');
        out.append(base).append(lt);
    } else {
        out.append(base).append("/").append(s);
    }
    out = Trim(out);
    return (https && !out.empty()) ? "https://" + out : out;
}

bool ParseAnchor(const std::string& line, const std::string& pageBase, std::string& result) {
    const std::size_t h = FindCI(line, "href=");
    if (h == npos) return false;
    const std::size_t gt = line.find('>');
    if (gt == npos || gt < h) return false;
    const std::string address = ResolveHref(line.substr(h + 5, gt - (h + 5)), pageBase, HostOf(pageBase));
    if (address.empty()) return false;
    const std::size_t close = FindCI(line, "</a>", gt + 1);
    const std::string caption =
        close == npos ? PlainLinkCaption() : HtmlToText(line.substr(gt + 1, close - (gt + 1)), address);
    result = address + ">" + caption;
    return true;
}

// ---------------------------------------------------------------------------------------
// HTML text

std::string HtmlToText(const std::string& fragment, const std::string& linkAddress) {
    std::string s = CollapseSpaces(TrimView(fragment));
    std::erase_if(s, [](char c) { return c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\''; });
    std::string low = Lower(s);

    // Every tag text and element below starts with "<" or "&".
    bool hadImageEnd = false;
    if (s.find_first_of("<&") != npos) {
        for (const std::string_view tag : kRemovedTags) {
            if (tag == "</img>") hadImageEnd = low.find(tag) != npos;
            ReplaceAllCI(s, low, tag, {});
        }
        for (const std::string_view el : kStrippedElements)
            StripElementsLow(s, low, el);
    }
    CollapseSpacesLow(s, low);

    if (IsBlankText(s)) s = hadImageEnd ? PictureCaption() : "[" + UrlToFileName(linkAddress) + "]";
    if (s.find("index.htm") != npos)
        s = HomeLinkCaption();
    else if (s == "[.htm]")
        s = BranchLinkCaption();
    return StripElements("<a href=", s);
}

std::string StripElements(const std::string& openTag, const std::string& text) {
    std::string s = text;
    std::string low = Lower(text);
    StripElementsLow(s, low, Lower(openTag));
    return s;
}

// ---------------------------------------------------------------------------------------
// Rewriting a page so that each tag (or link) begins a line

namespace {

void SplitFile(const std::string& fileName, const std::string& tag, bool links) {
    std::string data;
    if (!ReadFileBytes(fileName, data)) return;
    // The new file is a replacement of the page; when it cannot be made, nothing changes.
    atomicfile::TReplacement out;
    if (!out.Create(fileName)) return;

    const std::string lowTag = Lower(tag);
    const std::size_t m = lowTag.size();
    // What closes an element: "</a>" for links; for other tags a ">" at a position (within the
    // text after the tag) not smaller than the column at which the tag stood in its line.
    const std::string_view closer = links ? std::string_view("</a>") : std::string_view(">");

    std::string written;
    written.reserve(data.size() + data.size() / 8 + 64);
    // Appends a piece as a line; links get the first "ahref=" (any case) spaced to "a href=".
    auto emit = [&](std::string_view piece, bool collapse) {
        const std::size_t at = written.size();
        if (collapse) {
            AppendCollapsed(written, piece);
        } else {
            written.append(piece);
        }
        if (links) {
            const std::size_t p = FindCI(std::string_view(written).substr(at), "ahref=");
            if (p != npos) written.insert(at + p + 1, 1, ' ');
        }
        written += kLineEnd;
    };

    // The open element waiting for the next line: it begins with the tag and holds no other
    // occurrence of it; `pendCloseAt` is the closer found in it (when one stood too early),
    // `pendCloseFrom` where a search for the closer resumes.
    std::string pending;
    bool havePending = false;
    std::size_t pendCloseAt = npos, pendCloseFrom = 0;

    const std::string_view all = data;
    std::size_t lineStart = 0;
    std::size_t nextLF = all.find('\n'), nextCR = all.find('\r'); // the next LF and CR from lineStart on
    while (lineStart < all.size()) {
        if (nextLF != npos && nextLF < lineStart) nextLF = all.find('\n', lineStart);
        if (nextCR != npos && nextCR < lineStart) nextCR = all.find('\r', lineStart);
        const std::size_t lineEnd = std::min({nextLF, nextCR, all.size()});
        const std::string_view line = all.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (lineEnd + 1 < all.size() && all[lineEnd] == '\r' && all[lineEnd + 1] == '\n') ++lineStart;

        std::string_view text;
        std::size_t first, nextFrom, closeAt = npos, closeFrom;
        std::size_t column; // 1-based column of the current occurrence in the line
        if (havePending) {
            const std::size_t old = pending.size();
            pending.append(line);
            text = pending;
            first = 0;
            nextFrom = std::max(m, old >= m ? old - (m - 1) : 0);
            closeAt = pendCloseAt;
            closeFrom = pendCloseFrom;
            column = 1;
        } else {
            text = line;
            first = m == 0 ? npos : FindCI(text, lowTag);
            if (first == npos) {
                if (!IsBlankText(text)) emit(text, true);
                continue;
            }
            if (first > 0 && !IsBlankText(text.substr(0, first))) emit(text.substr(0, first), false);
            nextFrom = first + m;
            closeFrom = first + m;
            column = first + 1;
        }
        std::size_t cur = first;
        for (std::size_t nx = FindCI(text, lowTag, std::max(cur + m, nextFrom)); nx != npos;
             nx = FindCI(text, lowTag, cur + m)) {
            emit(text.substr(cur, nx - cur), false);
            cur = nx;
            column = 1;
            closeAt = npos;
            closeFrom = cur + m;
        }
        if (closeAt == npos) closeAt = FindCI(text, closer, closeFrom);
        const bool closed = closeAt != npos && (links || closeAt - (cur + m) + 1 >= column);
        if (closed) {
            const std::string_view element = text.substr(cur);
            if (!IsBlankText(element)) emit(element, true);
            havePending = false;
            pending.clear();
        } else {
            if (!havePending) {
                pending.assign(text.substr(cur));
            } else if (cur > 0) {
                pending.erase(0, cur);
            }
            havePending = true;
            pendCloseAt = closeAt == npos ? npos : closeAt - cur;
            pendCloseFrom =
                std::max(m, pending.size() >= closer.size() ? pending.size() - (closer.size() - 1) : 0);
        }
    }
    if (havePending) emit(pending, false);

    std::string error;
    if (!out.Append(written, &error) || !out.Commit(&error)) throw std::runtime_error(error);
}

} // namespace

void SplitAtTag(const std::string& fileName, const std::string& tag) {
    SplitFile(fileName, tag, false);
}

void SplitLinks(const std::string& fileName) {
    SplitFile(fileName, "<a", true);
}

// ---------------------------------------------------------------------------------------
// Character sets

namespace {

// The value of a "charset=" parameter at `p` (just after "charset") of the folded text.
std::string CharsetValueAt(std::string_view low, std::size_t p) {
    while (p < low.size() && (low[p] == ' ' || low[p] == '\t'))
        ++p;
    if (p >= low.size() || low[p] != '=') return {};
    ++p;
    while (p < low.size() && (low[p] == ' ' || low[p] == '\t' || low[p] == '"' || low[p] == '\''))
        ++p;
    std::size_t e = p;
    while (e < low.size() && (std::isalnum(static_cast<unsigned char>(low[e])) || low[e] == '-' ||
                              low[e] == '_' || low[e] == '.' || low[e] == ':'))
        ++e;
    return std::string(low.substr(p, e - p));
}

std::string CharsetIn(std::string_view low) {
    for (std::size_t p = low.find("charset"); p != npos; p = low.find("charset", p + 7)) {
        std::string v = CharsetValueAt(low, p + 7);
        if (!v.empty()) return v;
    }
    return {};
}

// The character set named by the first <meta> that names one within the head of the page.
std::string MetaCharset(std::string_view body) {
    constexpr std::size_t kHead = 8192;
    const std::string low = Lower(body.substr(0, kHead));
    for (std::size_t p = low.find("<meta"); p != npos; p = low.find("<meta", p + 5)) {
        const std::size_t end = low.find('>', p);
        std::string v = CharsetIn(std::string_view(low).substr(p, end == npos ? npos : end - p));
        if (!v.empty()) return v;
        if (end == npos) break;
    }
    return {};
}

} // namespace

std::string PageToGbk(const std::string& body, const std::string& contentTypeHeader) {
    // A UTF-8 byte-order mark outweighs every declaration.
    if (body.starts_with("\xEF\xBB\xBF")) return codec::ToGbk(std::string_view(body).substr(3), "utf-8");
    std::string charset = CharsetIn(Lower(contentTypeHeader));
    if (charset.empty()) charset = MetaCharset(body);
    if (charset.empty() || codec::IsGbFamily(charset)) {
        // A UTF-8 page under an old GB declaration (or none): its bytes are not GB text but
        // are UTF-8 with at least one character beyond ASCII.
        if (!codec::Decodes(body, "gb18030") && codec::IsValidUtf8(body)) return codec::ToGbk(body, "utf-8");
        return body;
    }
    // A page re-templated with a new declaration over its old GB bytes: its bytes are GBK.
    if (!codec::Decodes(body, charset) && codec::Decodes(body, "gb18030")) return body;
    return codec::ToGbk(body, charset);
}

namespace {

// The character of a numeric reference's code, as GBK bytes; empty for a code no text holds.
std::string CodePointToGbk(unsigned long code) {
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
    if (code < 0x80) return std::string(1, static_cast<char>(code));
    std::string utf8;
    if (code < 0x800) {
        utf8 += static_cast<char>(0xC0 | (code >> 6));
    } else if (code < 0x10000) {
        utf8 += static_cast<char>(0xE0 | (code >> 12));
        utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    } else {
        utf8 += static_cast<char>(0xF0 | (code >> 18));
        utf8 += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    }
    utf8 += static_cast<char>(0x80 | (code & 0x3F));
    return codec::Utf8ToGbk(utf8);
}

// The replacement of the reference that begins at `s[i]` ("&..."), and its length through
// the ";"; false when no known reference begins there.
bool CharRefAt(std::string_view s, std::size_t i, std::string& out, std::size_t& len) {
    const std::size_t semi = s.find(';', i);
    if (semi == npos || semi - i > 10) return false;
    const std::string_view name = s.substr(i + 1, semi - i - 1);
    len = semi - i + 1;
    if (name.size() > 1 && name[0] == '#') {
        const bool hex = name[1] == 'x' || name[1] == 'X';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        if (digits.empty()) return false;
        unsigned long code = 0;
        for (const char c : digits) {
            const int d = std::isdigit(static_cast<unsigned char>(c))           ? c - '0'
                          : hex && std::isxdigit(static_cast<unsigned char>(c)) ? (Fold(c) - 'a' + 10)
                                                                                : -1;
            if (d < 0) return false;
            code = code * (hex ? 16 : 10) + static_cast<unsigned long>(d);
            if (code > 0x10FFFF) return false;
        }
        out = CodePointToGbk(code);
        return !out.empty();
    }
    static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
    const std::string lowName = Lower(name);
    for (const auto& [n, r] : kNamed)
        if (lowName == n) {
            out = r;
            return true;
        }
    return false;
}

} // namespace

std::string DecodeCharRefs(const std::string& text) {
    // "&", "#", ";" and the digits are never the second byte of a GBK character.
    if (text.find('&') == npos) return text;
    std::string out;
    out.reserve(text.size());
    std::string rep;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = 0;
        if (text[i] == '&' && CharRefAt(text, i, rep, len)) {
            out += rep;
            i += len;
        } else {
            out += text[i++];
        }
    }
    return out;
}
