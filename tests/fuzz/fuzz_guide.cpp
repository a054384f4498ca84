// libFuzzer target for the programme guide's readers: the XMLTV file (plain or gzip), XMLTV
// times, display names and the tvg-id side file.
//
// The guide is read as the guide worker reads it (limits, then Finish) and its promises are
// checked: every channel's programmes in start order without overlaps, titles within the limit,
// no more channels and programmes than the file can hold. The side file is loaded, saved,
// loaded and saved again: both saved files are the same.
#include "player/guide.h"
#include "tests/fuzz/fuzz_common.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace {
constexpr std::int64_t kNoon = 1797163200; // 2026-12-13 12:00 UTC
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::string file = fuzz::Scratch() + "guide.xml";
    fuzz::Write(file, in);

    guide::TReadLimits limits;
    limits.MaxTitleBytes = 40;
    limits.MaxProgrammes = 500;
    guide::TGuide g;
    std::string error;
    if (g.ReadFile(file, &error, limits)) {
        g.Finish();
        // gzip may bring more than it takes; the limits hold anyway.
        fuzz::Check(g.ProgrammeCount() <= limits.MaxProgrammes, "programmes beyond the limit");
        fuzz::Check(g.ChannelCount() <= 64 * size + 1, "more channels than the file holds");
        (void)g.Match("", "CCTV-1");
        (void)g.Match("a", "");
        for (std::string_view id : {"a", "cctv1.cn", "phoenix"}) {
            const guide::TGuideChannel* c = g.FindById(id);
            if (!c) continue;
            for (std::size_t k = 0; k < c->Programmes.size(); ++k) {
                const guide::TProgramme& p = c->Programmes[k];
                fuzz::Check(p.Title.size() <= limits.MaxTitleBytes, "title beyond the limit");
                if (k > 0) {
                    const guide::TProgramme& q = c->Programmes[k - 1];
                    fuzz::Check(q.Start < p.Start && q.Stop <= p.Start, "programmes overlap");
                }
            }
            const auto nn = guide::TGuide::NowNext(*c, kNoon);
            fuzz::Check(!nn.Now || (nn.Now->Start <= kNoon && kNoon < nn.Now->Stop), "now");
            for (const guide::TProgramme* p : guide::TGuide::Between(*c, kNoon - 86400, kNoon + 86400))
                fuzz::Check(p->Start < kNoon + 86400 && p->Stop > kNoon - 86400, "between");
        }
    } else {
        fuzz::Check(g.ChannelCount() == 0 && !error.empty(), "a failed read left channels or no reason");
    }

    std::int64_t t = 0;
    (void)guide::ParseXmltvTime(in, t);
    fuzz::Check(guide::NormaliseName(in.substr(0, 4096)).size() <= 3 * std::min<std::size_t>(size, 4096) + 4,
                "normalised name grew");

    guide::TTvgIds ids;
    ids.Load(file);
    const std::string a = fuzz::Scratch() + "tvgids.txt";
    ids.Save(a);
    const std::string once = fuzz::Read(a);
    fuzz::Check(once.size() <= size + 1, "side file grew");
    guide::TTvgIds again;
    again.Load(a);
    again.Save(a);
    fuzz::Check(fuzz::Read(a) == once, "side file round trip");
    return 0;
}
