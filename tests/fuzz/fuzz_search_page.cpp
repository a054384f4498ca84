// libFuzzer target for the search workers' reading of a result page: the page's links, in one
// of the character sets a server names, sorted by each kind of search into further result pages
// and results, as a worker does with every page it fetched.
//
// The window is a stand-in that runs each handed call at once. The rows the window gets are
// numbered from 1 without gaps, each one a link the kind accepts, no address twice (in any
// case); further result pages are not named twice; the rows' texts and addresses stay within a
// fixed multiple of the page, and each row's page title within its bound. Reading the same page
// again adds neither rows nor pages.
#include "mediasearch/SearchLib.h"
#include "platform/endpoints.h"
#include "platform/sysutils.h"
#include "tests/fuzz/fuzz_common.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

class TView : public searchlib::TSearchView {
public:
    void ClearResults() override { Rows.clear(); }
    void AddRow(const searchlib::TResultRow& row) override { Rows.push_back(row); }
    int RowCount() const override { return static_cast<int>(Rows.size()); }
    int FindRow(const std::string& no) const override {
        for (std::size_t i = 0; i < Rows.size(); ++i)
            if (Rows[i].No == no) return static_cast<int>(i);
        return -1;
    }
    void DeleteRow(int index) override { Rows.erase(Rows.begin() + index); }
    void SetRowSize(int, const std::string&) override {}
    void SetStatus(const std::string&) override {}
    void SetRange(const std::string&, const std::string&) override {}
    void SetVerifyProgress(int, int) override {}
    void EnableSearchButton() override {}
    void SearchDone() override {}

    std::vector<searchlib::TResultRow> Rows;
};

class TNow : public searchlib::TWindowThread {
public:
    void Post(std::function<void()> call) override { call(); }
};

std::unique_ptr<searchlib::TGetMP3> MakeWorker(int kind,
                                               const std::shared_ptr<searchlib::TSearchShared>& shared) {
    using namespace searchlib;
    switch (kind) {
    case 0:
        return std::make_unique<TGetMP3>(shared, nullptr, "word");
    case 1:
        return std::make_unique<TGetFlash>(shared, nullptr, "word");
    case 2:
        return std::make_unique<TGetFilm>(shared, nullptr, "word");
    case 3:
        return std::make_unique<TGetWeb>(shared, nullptr, "word");
    default:
        return std::make_unique<TGetSoft>(shared, nullptr, "word");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    endpoints::SetEndpointsForTesting(endpoints::DefaultEndpoints());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    // The first byte picks the kind of search and the character set the server names.
    const int pick = size > 0 ? data[0] : 0;
    static const char* const kTypes[] = {"text/html; charset=gb2312", "text/html; charset=utf-8", ""};

    TView view;
    TNow window;
    auto shared = std::make_shared<searchlib::TSearchShared>();
    shared->View = &view;
    shared->Window = &window;
    std::unique_ptr<searchlib::TGetMP3> worker = MakeWorker(pick % 5, shared);

    // As a fetch of the first result page leaves the document.
    THTMLDOC doc;
    doc.Host = "search.example";
    doc.BasePath = "search.example/s/";
    doc.ContentType = kTypes[(pick / 5) % 3];

    std::vector<std::string> pages, seen, titles;
    int count = 0;
    worker->ScanPage(doc, body, pages, seen, titles, count);

    fuzz::Check(count == static_cast<int>(view.Rows.size()) && seen.size() == view.Rows.size() &&
                    titles.size() == view.Rows.size(),
                "rows, addresses and count differ");
    std::set<std::string> addresses;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < view.Rows.size(); ++i) {
        const searchlib::TResultRow& row = view.Rows[i];
        fuzz::Check(row.No == std::to_string(i + 1), "rows not numbered in order");
        fuzz::Check(row.URL == seen[i] && row.Title == titles[i], "a row differs from what was found");
        fuzz::Check(worker->AcceptLink(sysutils::Trim(row.URL)), "a row the kind does not accept");
        fuzz::Check(addresses.insert(sysutils::LowerCase(row.URL)).second, "an address twice");
        fuzz::Check(row.Page.size() <= searchlib::kMaxRowPage && doc.Title.starts_with(row.Page),
                    "a row's page title beyond its bound");
        bytes += row.URL.size() + row.Title.size();
    }
    std::set<std::string> pageSet;
    for (const std::string& p : pages) {
        fuzz::Check(pageSet.insert(sysutils::LowerCase(p)).second, "a result page twice");
        bytes += p.size();
    }
    // A relative link gains the page's scheme and folder.
    const std::size_t links = view.Rows.size() + pages.size();
    fuzz::Check(bytes <= 2 * size + links * (doc.BasePath.size() + 16),
                "links beyond a multiple of the page");
    fuzz::Check(doc.Title.size() <= size, "a title longer than the page");

    // A page read again finds only what is known.
    const std::size_t rowsBefore = view.Rows.size();
    const std::size_t pagesBefore = pages.size();
    worker->ScanPage(doc, body, pages, seen, titles, count);
    fuzz::Check(view.Rows.size() == rowsBefore && pages.size() == pagesBefore,
                "a page read again added links");
    return 0;
}
