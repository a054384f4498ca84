// The HTML document of the media search tool: link extraction, the page title, saved pages to
// plain text, and saved pages rewritten to refer to local copies of their media. (Fetching is
// in http_transfer.cpp.)
//
// Tags and schemes are searched in a copy folded to lower case and every cut is applied to
// the page itself at the same positions. Each routine passes over its text once with a moving
// index (see http_text.cpp).
#include "catalogue/http.h"
#include "catalogue/http_textutil.h"

#include "platform/atomicfile.h"
#include "platform/sysutils.h"

#include <cstdio>
#include <stdexcept>
#include <unordered_set>

using namespace httptext;
using sysutils::Trim;
using sysutils::TrimView;

namespace {

std::string TitleOf(std::string_view text, std::string_view low) {
    const std::size_t open = low.find("<title>");
    const std::size_t close = low.find("</title>");
    if (open == npos || close == npos || open > close) return {};
    return std::string(text.substr(open + 7, close - (open + 7)));
}

// The first blank (a byte of code 32 or less: tags of a page may run over several lines).
std::size_t FindBlank(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i)
        if (sysutils::IsBlank(static_cast<unsigned char>(s[i]))) return i;
    return npos;
}

std::string WithoutQuotes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '"' && c != '\'') out += c;
    return out;
}

// Removes [from, to) of the text behind `out` + the rest of (s, low) from `r`, given as
// positions in that joined text (see FindAcrossSeam); `to` lies in the rest.
void CutAcrossSeam(std::string& out, const std::string& s, std::size_t& r, std::size_t from, std::size_t to) {
    const std::size_t outSize = out.size();
    if (from < outSize)
        out.resize(from);
    else
        out.append(s, r, from - outSize);
    r += to - outSize;
}

// The style or script blocks of one line: while the line holds the opening text, a block
// closed later on the line goes; an unclosed one takes the rest of the line and sets
// `inBlock`; a closing text before the first opening one ends the loop.
void RemoveBlocks(std::string& s, std::string& low, std::string_view open, std::string_view close,
                  bool& inBlock) {
    if (low.find(open) == npos) return;
    std::string out;
    out.reserve(s.size());
    std::size_t r = 0;
    for (;;) {
        const std::size_t o = FindAcrossSeam(out, low, r, open);
        if (o == npos) break;
        const std::size_t c = FindAcrossSeam(out, low, r, close);
        if (c != npos && o < c) {
            CutAcrossSeam(out, s, r, o, c + close.size());
        } else if (c == npos) {
            CutAcrossSeam(out, s, r, o, out.size() + (s.size() - r));
            inBlock = true;
            break;
        } else {
            break;
        }
    }
    out.append(s, r);
    s.swap(out);
    low = Lower(s);
}

// Removes the tags of a line: a "<" before the first ">" goes with everything through that
// ">"; a ">" before the first "<" takes everything before it; a "<" without ">" takes the
// rest. Then the text through a ">" left over from a tag of an earlier line goes.
std::string RemoveTags(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t r = 0;
    for (;;) {
        const std::size_t lt = s.find('<', r);
        if (lt == npos) break;
        const std::size_t gt = s.find('>', r);
        if (gt == npos) {
            out.append(s.substr(r, lt - r));
            r = s.size();
            break;
        }
        if (lt < gt) {
            out.append(s.substr(r, lt - r));
        } else {
            out.clear();
        }
        r = gt + 1;
    }
    out.append(s.substr(r));
    if (const std::size_t gt = out.find('>'); gt != npos) out.erase(0, gt + 1);
    return out;
}

} // namespace

void THTMLDOC::ClearLinks() {
    // The memory goes too: a search empties its document after every page.
    LinkCount = 0;
    std::vector<std::string>().swap(LinkTexts);
    std::vector<std::string>().swap(LinkURLs);
}

std::string THTMLDOC::ExtractTitle(const std::string& text) const {
    return TitleOf(text, Lower(text));
}

std::string THTMLDOC::ExtractFileTitle(const std::string& fileName) const {
    const std::string_view name = FileNamePart(fileName);
    return std::string(name.substr(0, name.size() - FileExt(name).size()));
}

void THTMLDOC::ParseLinks(const std::vector<std::string>& lines) {
    std::string text;
    std::size_t total = 0;
    for (const auto& l : lines)
        total += l.size() + 2;
    text.reserve(total);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += kLineEnd;
        text += lines[i];
    }
    const std::string low = Lower(text);
    Title = DecodeCharRefs(TitleOf(text, low));

    // The page's scheme, host and folder; a Host or BasePath given with a scheme carries it.
    bool httpsHost = false, httpsBase = false;
    const std::string_view host = StripScheme(Host, &httpsHost);
    const std::string_view base = StripScheme(BasePath, &httpsBase);
    const bool https = httpsHost || httpsBase || StartsWithCI(Scheme, "https");
    const std::string scheme = https ? "https://" : "http://";

    // The text still to parse begins at `pos`; `a`, `h` and `e` are the first "<a ", " href="
    // and "</a>" at or after it (found again only once `pos` has passed them).
    std::size_t pos = 0;
    std::size_t a = low.find("<a ");
    std::size_t h = low.find(" href=");
    std::size_t e = low.find("</a>");
    while (a != npos && h != npos) {
        if (h < a) { // a stray attribute
            pos = h + 6;
            h = low.find(" href=", pos);
            if (a < pos) a = low.find("<a ", pos);
            continue;
        }
        pos = h;
        if (e != npos && e < pos) e = low.find("</a>", pos);
        if (e == npos) break; // no anchor can end any more
        const std::size_t end = e + 4;
        std::string_view anchor = TrimView(std::string_view(text).substr(pos, end - pos));
        pos = end;
        if (a < pos) a = low.find("<a ", pos);
        if (h < pos) h = low.find(" href=", pos);

        anchor.remove_prefix(std::min<std::size_t>(5, anchor.size()));
        const auto valueAt = static_cast<std::size_t>(anchor.data() - text.data());
        const std::string_view anchorLow = std::string_view(low).substr(valueAt, anchor.size());

        const std::size_t gt = anchor.find('>');
        std::string_view addr = TrimView(anchor.substr(0, gt));
        if (const std::size_t sp = FindBlank(addr); sp != npos) addr = addr.substr(0, sp);
        // Pages write "&" in addresses as "&amp;": the address is the decoded one.
        std::string address = DecodeCharRefs(WithoutQuotes(addr));
        const std::string addrLow = Lower(address);
        std::size_t schemeLen = 0;
        if (address.starts_with("//"))
            address = scheme + address.substr(2);
        else if (address.starts_with('/'))
            address = scheme + std::string(host) + address;
        else if (FindScheme(addrLow, 0, schemeLen) == npos && addrLow.find("rtsp://") == npos &&
                 addrLow.find("mms://") == npos && addrLow.find("ftp://") == npos)
            address = scheme + std::string(base) + address;

        const std::size_t close = anchorLow.find("</a>");
        std::string caption;
        if (gt != npos && close != npos && close > gt)
            caption = Trim(anchor.substr(gt + 1, close - (gt + 1)));
        LinkTexts.push_back(DecodeCharRefs(HtmlToText(caption, std::string())));
        LinkURLs.push_back(std::move(address));
        ++LinkCount;
    }
}

// ---------------------------------------------------------------------------------------
// Saved pages

void THTMLDOC::HtmlLineToText(std::string& line, bool& inBlock) const {
    std::string low = Lower(line);
    ReplaceAllCI(line, low, "<p>", "\r\n");
    ReplaceAllCI(line, low, "<br>", "\r\n");
    RemoveBlocks(line, low, "<style", "</style>", inBlock);
    RemoveBlocks(line, low, "<script", "</script>", inBlock);
    if (inBlock) {
        if (const std::size_t p = low.find("</style>"); p != npos) {
            line.erase(0, p + 8);
            low.erase(0, p + 8);
            inBlock = false;
        } else if (const std::size_t q = low.find("</script>"); q != npos) {
            line.erase(0, q + 9);
            low.erase(0, q + 9);
            inBlock = false;
        } else {
            line.clear();
            low.clear();
        }
    }
    if (!inBlock) {
        ReplaceAllCI(line, low, "<tr", "\r\n<");
        ReplaceAllCI(line, low, "<td", "\t<");
        if (line.find_first_of("<>") != npos) {
            line = RemoveTags(line);
            low = Lower(line);
        }
    }
    ReplaceAllCI(line, low, "&nbsp;", " ");
    ReplaceAllCI(line, low, "&nbsp", " ");
    ReplaceAllCI(line, low, "&gt", "");
    ReplaceAllCI(line, low, "&lt;", "");
    ReplaceAllCI(line, low, "&quot", "");
}

void THTMLDOC::HtmlFileToText(const std::string& fileName) const {
    const std::string_view name = FileNamePart(fileName);
    const std::string_view ext = FileExt(name);
    if (!IsPageExt(std::string(name))) return;
    const std::string target = fileName.substr(0, fileName.size() - ext.size()) + ".txt";
    std::string data;
    if (!ReadFileBytes(fileName, data)) return;
    // The text file is written whole or not at all; when it cannot be made, nothing changes.
    atomicfile::TReplacement out;
    if (!out.Create(target)) return;

    bool inBlock = false;
    bool previousEmpty = true;
    std::string text;
    text.reserve(data.size());
    for (std::string& line : SplitLines(data)) {
        HtmlLineToText(line, inBlock);
        if (IsBlankText(line)) line.clear();
        if (!(line.empty() && previousEmpty)) {
            text += line;
            text += kLineEnd;
        }
        previousEmpty = line.empty();
    }
    std::string error;
    if (!out.Append(text, &error) || !out.Commit(&error)) throw std::runtime_error(error);
    std::remove(fileName.c_str());
}

void THTMLDOC::ReplaceTagLinks(const std::string& openTag, const std::string& attr,
                               std::vector<std::string>& lines, const std::string& pagePath,
                               const std::string& pageURL, std::vector<std::string>& found) const {
    // The page's address without scheme (also the address behind a redirector's "http://").
    bool https = false;
    std::string page = Trim(StripScheme(pageURL, &https));
    {
        const std::string pageLow = Lower(page);
        std::size_t len = 0;
        if (const std::size_t p = FindScheme(pageLow, 0, len); p != npos) {
            https = len == 8;
            page.erase(0, p + len);
        }
    }
    const std::string scheme = https ? "https://" : "http://";
    const std::string host = HostOf(page);
    const std::string folder = UrlFolder(page);
    const std::string localFolder = ExtractFileTitle(pagePath) + "/";

    // The lines joined by line ends, none after the last: the text ends as the page ends, and
    // the passes of LocalizePageMedia add nothing at its end.
    std::string text;
    std::size_t total = 0;
    for (const auto& l : lines)
        total += l.size() + kLineEnd.size();
    text.reserve(total);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += kLineEnd;
        text += lines[i];
    }
    const std::string low = Lower(text);
    const std::string lowTag = Lower(openTag);
    const std::string lowAttr = Lower(attr);

    std::unordered_set<std::string> known;
    for (const auto& f : found)
        known.insert(Lower(f));

    std::string result;
    result.reserve(text.size() + text.size() / 8);
    std::size_t pos = 0;
    while (!lowTag.empty()) {
        const std::size_t t = low.find(lowTag, pos);
        if (t == npos) break;
        const std::size_t gt = text.find('>', t);
        if (gt == npos) break;
        result.append(text, pos, t - pos);
        const std::string_view tag = std::string_view(text).substr(t, gt + 1 - t);
        const std::size_t at =
            lowAttr.empty() ? npos : std::string_view(low).substr(t, tag.size()).find(lowAttr);
        pos = gt + 1;
        if (at == npos) { // a tag without the attribute stays as it is
            result.append(tag);
            continue;
        }
        const std::string_view head = tag.substr(0, at + lowAttr.size());
        const std::string_view rest = TrimView(tag.substr(at + lowAttr.size()));
        std::size_t cut = FindBlank(rest);
        if (cut == npos) cut = rest.find('>');
        const std::string_view remainder = cut == npos ? std::string_view() : rest.substr(cut);
        std::string value = WithoutQuotes(TrimView(rest.substr(0, cut)));

        const std::string valueLow = Lower(value);
        std::size_t len = 0;
        if (value.starts_with("//"))
            value = scheme + value.substr(2);
        else if (value.starts_with('/'))
            value = scheme + host + value;
        else if (FindScheme(valueLow, 0, len) == npos)
            value = scheme + folder + value;
        if (known.insert(Lower(value)).second) found.push_back(value);

        result.append(head);
        result.append(localFolder);
        result.append(UrlToFileName(value));
        result.append(remainder);
    }
    // The rest is kept whole, blank or not: it holds the page's own ending.
    result.append(text, pos);
    lines.assign(1, std::move(result));
}

void THTMLDOC::LocalizePageMedia(const std::string& fileName, std::vector<std::string>& found,
                                 const std::string& pageURL) const {
    if (!IsPageExt(std::string(FileNamePart(fileName)))) return;
    // The page as one entry: its line ends and its ending stay as the server sent them.
    std::vector<std::string> lines(1);
    if (!ReadFileBytes(fileName, lines[0])) return;
    ReplaceTagLinks("<img ", " src=", lines, fileName, pageURL, found);
    ReplaceTagLinks("<PARAM NAME=movie ", " VALUE=", lines, fileName, pageURL, found);
    ReplaceTagLinks("<EMBED ", " src=", lines, fileName, pageURL, found);
    WriteFileReplacing(fileName, lines[0]);
}
