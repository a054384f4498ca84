// libFuzzer target for the small texts of the update and the pick-lists: the version texts of
// the program and the channel list (version, note, signature), base64, the names of the channel
// archive's entries, the area and city lists and the search box's history (keyword.dat).
//
// Every reader gets the whole input. Base64, the pick-lists and the history make round trips;
// an archive entry name that is let through stays inside the program folder whatever its
// slashes.
#include "catalogue/grouplist.h"
#include "mediasearch/SearchLib.h"
#include "platform/sysutils.h"
#include "player/update_archive.h"
#include "player/upgrade_check.h"
#include "tests/fuzz/fuzz_common.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

void VersionTexts(std::string_view in) {
    const upgrade::TVersionText v = upgrade::SplitVersionText(in);
    fuzz::Check(v.Version.size() + v.Note.size() + v.Signature.size() <= in.size(), "version text grew");
    if (in.find('|') == std::string_view::npos) fuzz::Check(v.Signature.empty(), "a signature without a bar");
    if (const auto value = upgrade::VersionValue(v.Version))
        fuzz::Check(std::isfinite(*value), "version value");
    (void)upgrade::VersionValue(in);
    const std::string chan = chanupdate::ChannelVersionText(in);
    fuzz::Check(chan.size() <= in.size() && in.substr(0, chan.size()) == chan, "channel version text");
    (void)chanupdate::ChannelVersionNumber(chan);
    (void)chanupdate::ChannelVersionNumber(in);
}

void Base64(std::string_view in) {
    // An empty text is no signature at all.
    const std::string encoded = upgrade::Base64Encode(in);
    const auto back = upgrade::Base64Decode(encoded);
    fuzz::Check(in.empty() ? !back : back && *back == in, "base64 round trip");
    if (const auto decoded = upgrade::Base64Decode(in)) {
        fuzz::Check(decoded->size() <= in.size(), "base64 decoded longer than its text");
        if (!decoded->empty())
            fuzz::Check(upgrade::Base64Decode(upgrade::Base64Encode(*decoded)) == decoded,
                        "base64 round trip");
    }
}

void EntryName(std::string_view in) {
    if (!chanupdate::EntryNameAllowed(in)) return;
    std::string name(in);
    for (char& c : name)
        if (c == '\\') c = '/';
    const std::filesystem::path target = (std::filesystem::path("/prog") / name).lexically_normal();
    const std::string t = target.string();
    fuzz::Check(t == "/prog" || t == "/prog/" || t.rfind("/prog/", 0) == 0,
                "an allowed entry leaves the folder");
}

void PickList(std::string_view in) {
    const std::vector<std::string> entries = grouplist::SplitLines(in);
    std::size_t total = 0;
    for (const std::string& e : entries)
        total += e.size() + 1;
    fuzz::Check(total <= in.size() + 1, "lines longer than the text");
    const std::string file = fuzz::Scratch() + "area.dat";
    fuzz::Check(grouplist::Write(file, entries), "pick-list not written");
    std::vector<std::string> back;
    fuzz::Check(grouplist::Read(file, back) && back == entries, "pick-list round trip");
}

void Keywords(std::string_view in) {
    const std::string file = fuzz::Scratch() + "keyword.dat";
    fuzz::Write(file, in);
    const std::vector<std::string> words = searchlib::ReadKeywords(file);
    std::size_t total = 0;
    for (const std::string& w : words) {
        fuzz::Check(!w.empty() && w.find('\n') == std::string::npos, "an empty word or one of two lines");
        total += w.size() + 1;
    }
    fuzz::Check(total <= in.size() + 1, "words longer than the file");
    fuzz::Write(file, searchlib::KeywordsText(words));
    fuzz::Check(searchlib::ReadKeywords(file) == words, "history round trip");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    VersionTexts(in);
    Base64(in);
    EntryName(in);
    PickList(in);
    Keywords(in);
    return 0;
}
