// Link extraction from a page beside libxml2's HTML parser on the same bytes.
//
//   bench_http_text [--benchmark_filter=...]
//
// Inputs: a generated minified page of about 2 MB on one line with 10 000 anchors, and, when
// present, a saved real page (QOLBY_BENCH_PAGE, default
// /work/shared/corpus/en_cnn_royal_minified.html; skipped when absent).
//   Ticker   — SplitLinks on a file holding the page, then the ticker's pass over the lines:
//              ParseAnchor on each line with "href=" before its first ">".
//   Document — THTMLDOC::ParseLinks over the page.
//   LibXml2  — htmlReadMemory, then a walk of the tree collecting every a/@href.
// The counter "links" is the number of links each one found.
#include "catalogue/http.h"

#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace {

std::string GeneratedPage() {
    std::string page = "<!DOCTYPE html><html><head><meta charset=\"gbk\"><title>Front page</title>"
                       "<link rel=\"stylesheet\" href=\"/s/site.css\"></head><body><div id=\"main\">";
    const char* kinds[] = {"/news/%d.html", "story%d.shtml", "https://other.example/a/%d", "../top/%d.htm",
                           "//cdn.example/v/%d.mp4"};
    char href[64];
    for (int i = 0; i < 10000; ++i) {
        std::snprintf(href, sizeof href, kinds[i % 5], i);
        page += "<div class=\"card c" + std::to_string(i % 7) + "\"><span class=\"time\">12:0" +
                std::to_string(i % 10) + "</span><p class=\"summary\">Teaser of news item " +
                std::to_string(i) + ".</p><a href=\"" + href + "\" class=\"headline\" target=\"_blank\">";
        if (i % 9 == 0)
            page += "<img src=\"/i/" + std::to_string(i) + ".jpg\" alt=\"\"></img>";
        else
            page += "<b>Headline number " + std::to_string(i) + " about the day's events</b>";
        page += "</a></div>";
    }
    page += "</div></body></html>";
    return page;
}

// Builds each page on first use and caches it by argument. std::map nodes never move, so the
// returned reference stays valid across later calls. A page left empty counts as absent and is
// tried again on the next call.
const std::string& Page(int which) {
    static std::map<int, std::string> pages;
    auto& p = pages[which];
    if (p.empty()) {
        if (which == 0) {
            p = GeneratedPage();
        } else {
            const char* env = std::getenv("QOLBY_BENCH_PAGE");
            // QOLBY_BENCH_PAGE overrides the default path. A file that cannot be opened leaves the
            // page empty, which Usable turns into a skipped benchmark.
            std::ifstream in(env ? env : "/work/shared/corpus/en_cnn_royal_minified.html", std::ios::binary);
            p.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return p;
}

bool Usable(benchmark::State& state, const std::string& page) {
    if (page.empty()) {
        state.SkipWithError("page not present");
        return false;
    }
    // The label is the size in whole kilobytes by integer division, e.g. 2 100 000 bytes gives
    // "2050 KB".
    state.SetLabel(std::to_string(page.size() / 1024) + " KB");
    return true;
}

std::string ScratchFile() {
    // The static lambda runs once per process, so every Ticker run shares one mkdtemp folder. It
    // throws if the folder cannot be made.
    static const std::string file = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qolbybench.XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        return tmpl + "/page.htm";
    }();
    return file;
}

void Ticker(benchmark::State& state) {
    const std::string& page = Page(static_cast<int>(state.range(0)));
    if (!Usable(state, page)) return;
    const std::string file = ScratchFile();
    std::size_t links = 0;
    for (auto _ : state) {
        // Rewrites the file from the page before each pass, outside the timing, so every timed
        // pass starts from the same bytes whatever SplitLinks left in the file.
        state.PauseTiming();
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(page.data(), static_cast<std::streamsize>(page.size()));
        }
        state.ResumeTiming();
        SplitLinks(file);
        std::ifstream in(file, std::ios::binary);
        std::string line, lowered, result;
        links = 0;
        while (std::getline(in, line)) {
            // Drops a trailing carriage return so lines ending in CRLF are matched like lines
            // ending in LF.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lowered = line;
            // Lowers ASCII letters only. Bytes of multibyte characters are outside 'A'..'Z' and
            // stay as they are.
            for (char& c : lowered)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            const std::size_t frame = lowered.find("<frame ");
            // When a line has "<frame " but no "src=", find returns npos, so the frame position is
            // smaller and the line is skipped too.
            if (frame != std::string::npos && frame < lowered.find("src=")) continue;
            const std::size_t href = lowered.find("href=");
            // Keeps lines whose "href=" comes before the first '>'. A line with no '>' compares
            // against npos and is kept.
            if (href == std::string::npos || href > lowered.find('>')) continue;
            // ParseAnchor gets the original line, not the lowered copy, so the link keeps its
            // case.
            if (ParseAnchor(line, "www.example.com/news/", result)) ++links;
        }
        benchmark::DoNotOptimize(result);
    }
    // The counter holds the links found by the last pass only.
    state.counters["links"] = static_cast<double>(links);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

void Document(benchmark::State& state) {
    const std::string& page = Page(static_cast<int>(state.range(0)));
    if (!Usable(state, page)) return;
    // Passes the whole page as a single line, as it is stored.
    const std::vector<std::string> lines = {page};
    THTMLDOC doc;
    doc.Host = "www.example.com";
    doc.BasePath = "www.example.com/news/";
    for (auto _ : state) {
        // Clears the links before each pass so LinkCount reflects one parse, not a running total.
        doc.ClearLinks();
        doc.ParseLinks(lines);
        benchmark::DoNotOptimize(doc.LinkURLs.data());
    }
    state.counters["links"] = doc.LinkCount;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

// Walks siblings in a loop and descends into children by recursion, so the stack depth follows the
// nesting depth. Names are matched case-insensitively, and each href copy from xmlGetProp is
// released with xmlFree.
void CollectHrefs(xmlNode* node, std::vector<std::string>& out) {
    for (; node; node = node->next) {
        if (node->type == XML_ELEMENT_NODE && xmlStrcasecmp(node->name, BAD_CAST "a") == 0) {
            if (xmlChar* href = xmlGetProp(node, BAD_CAST "href")) {
                out.emplace_back(reinterpret_cast<const char*>(href));
                xmlFree(href);
            }
        }
        CollectHrefs(node->children, out);
    }
}

void LibXml2(benchmark::State& state) {
    const std::string& page = Page(static_cast<int>(state.range(0)));
    if (!Usable(state, page)) return;
    std::vector<std::string> hrefs;
    for (auto _ : state) {
        hrefs.clear();
        htmlDocPtr doc =
            htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr, nullptr,
                           HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
        if (doc) CollectHrefs(xmlDocGetRootElement(doc), hrefs);
        xmlFreeDoc(doc);
        benchmark::DoNotOptimize(hrefs.data());
    }
    state.counters["links"] = static_cast<double>(hrefs.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

// Argument 0: the generated page; 1: the saved real page.
BENCHMARK(Ticker)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(Document)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(LibXml2)->Arg(0)->Unit(benchmark::kMillisecond);
// Registers the same three benchmarks for the saved real page. They skip with an error when that
// page is absent.
BENCHMARK(Ticker)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Document)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LibXml2)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
