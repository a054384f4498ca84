// libFuzzer target for the catalogue record decoder. The input is a catalogue file, read with
// the shipped catalogue's scheme and with the user files' scheme as the player and the editor
// read it: record count, single records, the list rows and the channel tree of every category.
// Then every record is read whole, written and read again: the texts come back (trimmed; a
// text that begins with the scheme's marker is stored empty), and a second write and read
// changes nothing.
#include "catalogue/channel.h"
#include "catalogue/tree.h"
#include "platform/sysutils.h"
#include "tests/fuzz/fuzz_common.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool SameAfterWrite(std::string_view before, std::string_view after, const TScrambleScheme& scheme) {
    if (after == before) return true;
    const std::string_view t = sysutils::TrimView(before);
    if (after == t) return true;
    return after.empty() && t.substr(0, 4) == std::string_view(scheme.Marker, 4);
}

bool SameRecord(const TNetMediaRec& a, const TNetMediaRec& b) {
    return a.No == b.No && a.Kind == b.Kind && a.URL.view() == b.URL.view() &&
           a.ChanCaption.view() == b.ChanCaption.view() && a.Area.view() == b.Area.view() &&
           a.City.view() == b.City.view() && a.URL0.view() == b.URL0.view() &&
           a.URL1.view() == b.URL1.view() && a.URL2.view() == b.URL2.view();
}

void Fuzz(TNetMediaClass& cat, const TScrambleScheme& scheme, std::string_view bytes) {
    const std::string file = fuzz::Scratch() + cat.FileName;
    fuzz::Write(file, bytes);
    cat.Path = fuzz::Scratch();

    const int count = cat.RecordCount();
    fuzz::Check(count == static_cast<int>(bytes.size() / kRecordSize), "record count");
    for (int recNo : {-1, 0, 1, count - 1, count}) {
        std::string caption, url;
        std::vector<std::string> urls;
        cat.ReadRecord(recNo, caption, urls, url);
        fuzz::Check(caption.size() <= 255 && url.size() <= 255 && urls.size() <= 4,
                    "a record reads too long");
    }
    TMemRows rows;
    cat.LoadItemsFrom(rows, file);
    fuzz::Check(rows.Count() == count, "list rows");
    for (int category = 0; category < kCategoryCount; ++category) {
        TMemTree tree;
        cat.FillTree(tree, category, true);
        fuzz::Check(tree.Count() <= 3 * count + 1, "tree larger than the catalogue");
    }

    const std::vector<TNetMediaRec> first = cat.ReadAllRecords(file);
    fuzz::Check(first.size() == static_cast<std::size_t>(count), "records read");
    const std::string copy = fuzz::Scratch() + "copy.tvc";
    cat.WriteAllRecords(first, copy);
    const std::vector<TNetMediaRec> second = cat.ReadAllRecords(copy);
    fuzz::Check(second.size() == first.size(), "records lost on writing");
    for (std::size_t i = 0; i < first.size(); ++i) {
        const TNetMediaRec& a = first[i];
        const TNetMediaRec& b = second[i];
        fuzz::Check(a.No == b.No && a.Kind == b.Kind && a.Area.view() == b.Area.view() &&
                        a.City.view() == b.City.view(),
                    "plain fields changed on writing");
        fuzz::Check(SameAfterWrite(a.URL.view(), b.URL.view(), scheme) &&
                        SameAfterWrite(a.ChanCaption.view(), b.ChanCaption.view(), scheme) &&
                        SameAfterWrite(a.URL0.view(), b.URL0.view(), scheme) &&
                        SameAfterWrite(a.URL1.view(), b.URL1.view(), scheme) &&
                        SameAfterWrite(a.URL2.view(), b.URL2.view(), scheme),
                    "texts changed on writing");
    }
    cat.WriteAllRecords(second, copy);
    const std::vector<TNetMediaRec> third = cat.ReadAllRecords(copy);
    fuzz::Check(third.size() == second.size(), "records lost on writing again");
    for (std::size_t i = 0; i < second.size(); ++i)
        fuzz::Check(SameRecord(second[i], third[i]), "writing again changed a record");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    static TNetMediaClass shipped;
    static TUserNetMedia user;
    Fuzz(shipped, kSchemeA, in);
    Fuzz(user, kSchemeB, in);
    return 0;
}
