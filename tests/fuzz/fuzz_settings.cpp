// libFuzzer target for the settings readers: the INI reader and the download plan file.
//
// The input is cut at 0x01 bytes into the file's text, a section, a key and a value (the last
// three optional). The file is read as the programs read it, every value of it listed; the value
// is written, and the file read again by a fresh object: the value reads back, every other value
// is unchanged. The download plan is loaded from the same text, changed once (which saves it),
// loaded again and saved again: the rows survive and the second file equals the first.
#include "mediasearch/downplan.h"
#include "platform/inifile.h"
#include "platform/sysutils.h"
#include "tests/fuzz/fuzz_common.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kMaxListed = 64;

using TValues = std::vector<std::pair<std::pair<std::string, std::string>, std::string>>;

TValues AllValues(const TIniFile& ini) {
    TValues out;
    std::size_t sections = 0;
    for (const std::string& s : ini.ReadSections()) {
        if (++sections > kMaxListed) break;
        std::size_t keys = 0;
        for (const std::string& k : ini.ReadSection(s)) {
            if (++keys > kMaxListed) break;
            out.push_back({{s, k}, ini.ReadString(s, k, "\x02")});
        }
    }
    return out;
}

// What reading gives for a written value: CR and LF gone, trimmed, one pair of quotes off.
std::string ReadForm(std::string_view value) {
    std::string v;
    for (char c : value)
        if (c != '\r' && c != '\n') v += c;
    std::string_view t = sysutils::TrimView(v);
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
    return std::string(t);
}

void FuzzIni(std::string_view text, std::string_view section, std::string_view key, std::string_view value) {
    const std::string file = fuzz::Scratch() + "settings.ini";
    fuzz::Write(file, text);
    const TIniFile ini(file);
    const TValues before = AllValues(ini);
    std::size_t total = 0;
    for (const std::string& s : ini.ReadSections())
        total += s.size();
    for (const auto& [name, v] : before)
        total += name.second.size() + v.size();
    fuzz::Check(total <= 2 * text.size() + 16, "values longer than the file");
    (void)ini.ReadInteger(section, key, 7);
    (void)ini.ReadBool(section, key, true);
    (void)ini.ReadSectionValues(section);

    TIniFile writer(file);
    if (!writer.WriteString(section, key, value)) return;
    fuzz::Check(writer.ReadString(section, key, "\x02") == ReadForm(value),
                "written value reads differently");
    const TIniFile reader(file);
    fuzz::Check(reader.ReadString(section, key, "\x02") == ReadForm(value), "saved value reads differently");
    for (const auto& [name, v] : before) {
        if (sysutils::SameText(sysutils::TrimView(name.first), sysutils::TrimView(section)) &&
            sysutils::SameText(name.second, sysutils::TrimView(key)))
            continue;
        fuzz::Check(reader.ReadString(name.first, name.second, "\x02") == v, "a write changed another value");
    }
}

class TQuietView : public downplan::TDownloadView {
public:
    bool Settings(downplan::TRunSettings&) override { return false; }
    void PlanChanged() override {}
    void ShowProgress(std::uint64_t, const std::string&) override {}
    void ShowTotal(int) override {}
    void WorkerDone(int) override {}
};

// Loads the plan file, adds a row (which saves the plan) and returns the rows loaded.
std::vector<downplan::TPlanRow> LoadAndTouch(const std::string& file) {
    TQuietView view;
    downplan::TDownloadManager plan(view, file);
    std::vector<downplan::TPlanRow> rows = plan.Rows();
    downplan::TPlanRow extra;
    extra.Caption = "9";
    extra.Sub[downplan::colState] = downplan::Texts().Planned;
    plan.AddRow(extra);
    return rows;
}

bool SameRow(const downplan::TPlanRow& a, const downplan::TPlanRow& b) {
    return a.Caption == b.Caption && a.Sub == b.Sub && a.SubFolder == b.SubFolder &&
           a.PartName == b.PartName && a.Validator == b.Validator;
}

void FuzzPlan(std::string_view text) {
    const std::string file = fuzz::Scratch() + "downplan.lst";
    fuzz::Write(file, text);
    const auto first = LoadAndTouch(file);
    std::size_t lines = 1;
    for (char c : text)
        lines += c == '\n';
    fuzz::Check(first.size() <= lines, "more rows than lines");
    const std::string saved = fuzz::Read(file);
    if (saved.size() > text.size() + 64 * (first.size() + 1) + 64)
        std::fprintf(stderr, "plan of %zu bytes saved as %zu\n", text.size(), saved.size());
    fuzz::Check(saved.size() <= text.size() + 64 * (first.size() + 1) + 64, "plan file grew");
    const auto second = LoadAndTouch(file);
    fuzz::Check(second.size() == first.size() + 1, "rows lost on saving");
    // Tabs and line breaks inside a text become blanks on saving; the rest is kept.
    const std::string resaved = fuzz::Read(file);
    const auto third = LoadAndTouch(file);
    fuzz::Check(third.size() == second.size() + 1, "rows lost on saving");
    for (std::size_t i = 0; i < second.size(); ++i)
        fuzz::Check(SameRow(second[i], third[i]), "a saved row reads differently");
    fuzz::Check(resaved.compare(0, saved.size(), saved) == 0, "saving again changed the plan");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string_view parts[4] = {in, "Options", "Key", "value"};
    std::string_view rest = in;
    for (int i = 0; i < 4; ++i) {
        const std::size_t cut = i < 3 ? rest.find('\x01') : std::string_view::npos;
        parts[i] = rest.substr(0, cut);
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    FuzzIni(parts[0], parts[1], parts[2], parts[3]);
    FuzzPlan(in);
    return 0;
}
