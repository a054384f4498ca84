// libFuzzer target for the ticker's reading of a news page: the downloaded page file, in one of
// the character sets a server names, becomes headline candidates that are judged as the window
// thread judges them.
//
// The headlines and their addresses pair up; each headline is a marked link text of the
// accepted length, each address a full one and none twice (in any case); no more headlines
// than the page has links, each within its limit.
#include "platform/sysutils.h"
// The ticker's header only declares the paint box's class, which its inline members need whole.
#include <QWidget>

#include "player/scrollmsg.h"
#include "tests/fuzz/fuzz_common.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view page(reinterpret_cast<const char*>(data), size);
    static const char* const kTypes[] = {"text/html; charset=gb2312", "text/html; charset=utf-8", "text/html",
                                         ""};
    const std::string contentType = kTypes[size > 0 ? data[0] % 4 : 0];
    const std::string file = fuzz::Scratch() + "index.htm";
    fuzz::Write(file, page);

    TAnalyseResults r;
    std::size_t candidates = 0;
    ReadNewsPage(file, "http://news.example/china/index.htm", contentType, r, [&] {
        ++candidates;
        fuzz::Check(r.LinkText.size() > 10, "a short link text judged");
        TAnalyseEngThread::AddHeadlineTo(r);
    });

    fuzz::Check(r.Headlines.size() == r.Addresses.size(), "headlines and addresses do not pair up");
    fuzz::Check(r.Headlines.size() <= candidates, "more headlines than candidates");
    // Every candidate is a link of its own: "href=" and more than ten bytes of text.
    fuzz::Check(candidates <= size / 15 + 1, "more candidates than links");
    std::set<std::string> seen;
    for (std::size_t i = 0; i < r.Headlines.size(); ++i) {
        const std::string& h = r.Headlines[i];
        fuzz::Check(h.size() > 27 && h.size() < 61 && h.front() == '.', "a headline's length or mark");
        const std::string low = sysutils::LowerCase(r.Addresses[i]);
        fuzz::Check(low.starts_with("http://") || low.starts_with("https://"), "an address without a scheme");
        fuzz::Check(seen.insert(low).second, "an address twice");
        fuzz::Check(r.Addresses[i].size() <= 2 * size + 64, "an address beyond a multiple of the page");
    }
    return 0;
}
