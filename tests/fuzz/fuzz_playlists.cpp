// libFuzzer target for the playlist readers: the metafiles the media engines read (.ram/.rpm,
// ASX, SMIL, [Reference], PLS, M3U) and the M3U reader of the editor and tvctool.
//
// Both get the whole input. The metafile reader is called as the player calls it, against an
// http base and a local one; the M3U reader as the editor calls it (faults collected, the user
// scheme, guide notes) and as tvctool does (first fault raises). The rows read are written out
// as a playlist and read again: the second reading must give the same rows without a fault.
#include "catalogue/channel.h"
#include "tests/fuzz/fuzz_common.h"
#include "tools/catalogue_io.h"

#include "platform/metafile.h"

#include <QByteArray>
#include <QUrl>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<TNetMediaRec> ReadAsEditor(std::string_view bytes, std::vector<catio::EInputError>& faults) {
    catio::TParseOptions options;
    options.Scheme = &kSchemeB;
    options.City = "City";
    options.Kind = 2;
    options.Faults = &faults;
    catio::TGuideNotes guide;
    options.Guide = &guide;
    auto rows = catio::ParseM3u(bytes, "in.m3u", options);
    fuzz::Check(guide.TvgIds.size() <= rows.size(), "tvg-ids beyond the rows");
    return rows;
}

bool SameRow(const TNetMediaRec& a, const TNetMediaRec& b) {
    return a.URL.view() == b.URL.view() && a.ChanCaption.view() == b.ChanCaption.view() &&
           a.Area.view() == b.Area.view() && a.City.view() == b.City.view() && a.Kind == b.Kind;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);

    // Metafiles: every entry takes at least a byte of the text; a relative one grows by the base.
    const QByteArray text(in.data(), static_cast<qsizetype>(in.size()));
    for (const QUrl& base : {QUrl(QStringLiteral("http://radio.example/live/list.ram")),
                             QUrl::fromLocalFile(QStringLiteral("/tmp/lists/a.asx"))}) {
        const QStringList entries = metafile::ParseMetafile(text, base);
        fuzz::Check(static_cast<std::size_t>(entries.size()) <= size, "more entries than bytes");
        qsizetype total = 0;
        for (const QString& e : entries)
            total += e.size() - base.toString().size();
        fuzz::Check(static_cast<std::size_t>(std::max<qsizetype>(total, 0)) <= 12 * size + 64,
                    "entries longer than the text");
    }

    // The playlist reader as tvctool calls it: a fault raises EInputError, nothing else.
    try {
        catio::TParseOptions options;
        options.Guide = nullptr;
        (void)catio::ParseM3u(in, "in.m3u", options);
    } catch (const catio::EInputError&) {
    }

    // As the editor calls it, then export and import again.
    std::vector<catio::EInputError> faults;
    const std::vector<TNetMediaRec> rows = ReadAsEditor(in, faults);
    fuzz::Check(rows.size() <= size / 1 + 1, "more rows than lines");
    std::size_t leftOut = 0;
    const std::string exported = catio::FormatM3u(rows, &leftOut);
    fuzz::Check(exported.size() <= 8 * size + 4 * rows.size() * 32 + 16, "export longer than the rows");
    std::vector<catio::EInputError> again;
    const std::vector<TNetMediaRec> back = ReadAsEditor(exported, again);
    fuzz::Check(again.empty(), "the exported playlist reads with faults");
    fuzz::Check(back.size() + leftOut == rows.size(), "export and import lose rows");
    const std::string twice = catio::FormatM3u(back);
    fuzz::Check(twice == exported, "export, import, export differs");
    std::vector<catio::EInputError> third;
    const std::vector<TNetMediaRec> back2 = ReadAsEditor(twice, third);
    fuzz::Check(back2.size() == back.size(), "second import differs");
    for (std::size_t i = 0; i < back.size(); ++i)
        fuzz::Check(SameRow(back[i], back2[i]), "second import differs");
    return 0;
}
