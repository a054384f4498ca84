/*
 * Keeps a settings file as a vector of its lines, so a write changes only the lines it touches and
 * saves everything else back unchanged. Load reads the file and splits it into lines, taking the
 * line-end style from the first line that has one. Refresh reloads only when the file's stat stamp
 * has changed and nothing unsaved is pending. Reads go through FindSection, SectionEnd and
 * FindKey, which parse the lines anew on each call. Writes run a mutation inside Change: outside a
 * batch it saves at once and restores the old lines if the save fails; between BeginUpdate and
 * EndUpdate it only marks the copy dirty, and the outermost EndUpdate saves it.
 */
#include "platform/inifile.h"

#include "platform/atomicfile.h"
#include "platform/sysutils.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <utility>

using sysutils::SameText;
using sysutils::TrimView;

namespace {

// The file a settings file name stands for: a symbolic link is followed, so that replacing the
// file keeps the link.
std::string ResolvedTarget(const std::string& fileName) {
    // lstat, not stat, so that the link itself is seen. A missing or ordinary file keeps the given
    // name, and so does a link whose target cannot be resolved.
    struct stat st {};
    if (::lstat(fileName.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return fileName;
    // realpath with a null buffer returns malloc'd memory, so the target is copied first and then
    // freed.
    char* real = ::realpath(fileName.c_str(), nullptr);
    if (real == nullptr) return fileName;
    std::string target = real;
    std::free(real);
    return target;
}

constexpr std::size_t npos = std::string::npos;

// The header line of a section. (Built by appending: GCC 12 takes "[" + std::string(...) at
// -O3 for an overlapping copy and warns.)
std::string SectionHeader(std::string_view section) {
    std::string line;
    line.reserve(section.size() + 2);
    line.append(1, '[').append(section).append(1, ']');
    return line;
}

// The section name of a header line ("[name]", blanks allowed around), or false.
bool ParseSectionLine(std::string_view line, std::string_view& name) {
    // Blanks before the '[' are allowed, and a line without a closing ']' still counts as a header
    // whose name runs to the line end: '  [ Main ' gives 'Main'.
    line = TrimView(line);
    if (line.empty() || line.front() != '[') return false;
    line.remove_prefix(1);
    const std::size_t close = sysutils::FindGbk(line, ']');
    name = TrimView(close == npos ? line : line.substr(0, close));
    return true;
}

// Key and raw value of a "key=value" line, or false for comments, blank and other lines.
bool ParseKeyLine(std::string_view line, std::string_view& key, std::string_view& value) {
    const std::string_view t = TrimView(line);
    // A line starting with ';' is a comment and one starting with '[' is a header, so neither
    // yields a key even when it holds '='.
    if (t.empty() || t.front() == ';' || t.front() == '[') return false;
    // The '=' is searched in the untrimmed line, and the value keeps its blanks here because
    // CookValue strips them on reading: '  Port = 80 ' gives key 'Port' and raw value ' 80 '.
    const std::size_t eq = line.find('=');
    if (eq == npos) return false;
    key = TrimView(line.substr(0, eq));
    if (key.empty()) return false;
    value = line.substr(eq + 1);
    return true;
}

// The Windows reading rule: surrounding blanks go, then one pair of surrounding double quotes.
std::string_view CookValue(std::string_view raw) {
    raw = TrimView(raw);
    // Only a matching pair of quotes is removed: '"abc"' gives abc, while '"abc' and a lone '"'
    // stay as they are.
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') raw = raw.substr(1, raw.size() - 2);
    return raw;
}

// A name is written only when its header line reads back as that name: a name ending in the
// lead byte of a double-byte character would take the closing "]" as its trail byte.
bool ValidSectionName(std::string_view s) {
    // The header is built and parsed back, so the check is exactly the one reading applies; a name
    // that read back as something else could not be found again after writing.
    if (s.find_first_of("\r\n") != npos || sysutils::FindGbk(s, ']') != npos) return false;
    std::string_view name;
    return ParseSectionLine(SectionHeader(TrimView(s)), name) && name == TrimView(s);
}

// A key name is refused when its line would not read back as that key: an empty name, one holding
// a line break or '=', or one starting like a header or a comment.
bool ValidKeyName(std::string_view k) {
    k = TrimView(k);
    return !k.empty() && k.find_first_of("\r\n=") == npos && k.front() != '[' && k.front() != ';';
}

// Line breaks are dropped rather than refused, so any value can be written and stays on one line:
// 'a\r\nb' is stored as 'ab'.
std::string CleanValue(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (char c : v)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

} // namespace

// The file is read at once; a missing or unreadable file leaves the line list empty, so every read
// returns its default.
TIniFile::TIniFile(std::string fileName) : FFileName(std::move(fileName)) {
    Load();
}

// A failed stat gives the default stamp with Exists false, so a file that stays missing compares
// equal and is not reloaded, while a file that appears does differ. Because the inode is part of
// the stamp, a file renamed over this one is noticed even when its size and time match.
TIniFile::TStamp TIniFile::StampOf() const {
    TStamp s;
    struct stat st {};
    if (::stat(FFileName.c_str(), &st) != 0) return s;
    s.Exists = true;
    s.Dev = st.st_dev;
    s.Ino = st.st_ino;
    s.Size = st.st_size;
    s.MtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

// The method is const because reads reload through Refresh, which is why the lines, line-end flag
// and stamp are mutable. The stamp is taken before reading, so a change made during the read
// differs from it and is picked up by the next Refresh.
void TIniFile::Load() const {
    FStamp = StampOf();
    FLines.clear();
    FCrLf = false;
    std::string data;
    if (FILE* f = std::fopen(FFileName.c_str(), "rb")) {
        char buf[8192];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            data.append(buf, n);
        std::fclose(f);
    }
    // The first line that has a line end decides the style: if it ends in CR LF the whole file is
    // saved with CR LF, otherwise with LF. A file with no line end at all counts as LF.
    bool sawEol = false;
    std::size_t start = 0;
    while (start < data.size()) {
        std::size_t nl = data.find('\n', start);
        const bool last = nl == npos;
        if (last) nl = data.size();
        // The LF and a CR just before it are cut off, so 'a\r\nb' gives the lines 'a' and 'b'. A
        // final line end produces no empty last line, because the loop stops at the data size.
        std::size_t end = nl;
        if (!last && end > start && data[end - 1] == '\r') {
            --end;
            if (!sawEol) FCrLf = true;
        }
        if (!last) sawEol = true;
        FLines.emplace_back(data, start, end - start);
        start = nl + 1;
    }
}

// Reloading is skipped while a batch is open or unsaved changes are held, so edits in memory are
// never replaced by the disk copy.
void TIniFile::Refresh() const {
    if (FUpdateDepth > 0 || FDirty) return;
    if (!(StampOf() == FStamp)) Load();
}

bool TIniFile::Save() {
    // Every line gets a line end, the last one included, so a file loaded without a final line end
    // gains one when saved.
    const std::string_view eol = FCrLf ? "\r\n" : "\n";
    std::string data;
    std::size_t total = 0;
    for (const std::string& l : FLines)
        total += l.size() + 2;
    data.reserve(total);
    for (const std::string& l : FLines) {
        data += l;
        data += eol;
    }
    // When the name is a symbolic link, its target is replaced rather than the link. The stamp is
    // then taken afresh, so this object's own save does not look like an outside change and cause
    // a reload.
    if (!atomicfile::WriteFile(ResolvedTarget(FFileName), data)) return false;
    FStamp = StampOf();
    return true;
}

// Only the first header of a name is ever found; later sections with the same name are ignored by
// every lookup.
std::size_t TIniFile::FindSection(std::string_view section) const {
    section = TrimView(section);
    std::string_view name;
    for (std::size_t i = 0; i < FLines.size(); ++i)
        if (ParseSectionLine(FLines[i], name) && SameText(name, section)) return i;
    return npos;
}

// The section ends at the next header or at the end of the file, so trailing blank lines and
// comments belong to the section before them.
std::size_t TIniFile::SectionEnd(std::size_t header) const {
    std::string_view name;
    std::size_t i = header + 1;
    while (i < FLines.size() && !ParseSectionLine(FLines[i], name))
        ++i;
    return i;
}

std::size_t TIniFile::FindKey(std::size_t header, std::string_view key) const {
    key = TrimView(key);
    const std::size_t end = SectionEnd(header);
    std::string_view k, v;
    for (std::size_t i = header + 1; i < end; ++i)
        if (ParseKeyLine(FLines[i], k, v) && SameText(k, key)) return i;
    return npos;
}

// A missing section or key returns def exactly as given. A present key returns its cooked value:
// 'Name = "  x " ' gives '  x '.
std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
    Refresh();
    const std::size_t h = FindSection(section);
    if (h == npos) return std::string(def);
    const std::size_t i = FindKey(h, key);
    if (i == npos) return std::string(def);
    std::string_view k, v;
    ParseKeyLine(FLines[i], k, v);
    return std::string(CookValue(v));
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
    return sysutils::StrToIntDef(ReadString(section, key, ""), def);
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    // Any integer counts, not only 0 and 1, so '2' and '-1' read as true; a missing key or text
    // that TryStrToInt rejects gives def.
    std::int64_t v = 0;
    if (!sysutils::TryStrToInt(ReadString(section, key, ""), v)) return def;
    return v != 0;
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const {
    Refresh();
    std::vector<std::string> keys;
    const std::size_t h = FindSection(section);
    if (h == npos) return keys;
    const std::size_t end = SectionEnd(h);
    std::string_view k, v;
    for (std::size_t i = h + 1; i < end; ++i) {
        if (!ParseKeyLine(FLines[i], k, v)) continue;
        bool seen = false;
        for (const std::string& s : keys)
            if (SameText(s, k)) seen = true;
        if (!seen) keys.emplace_back(k);
    }
    return keys;
}

std::vector<std::string> TIniFile::ReadSections() const {
    Refresh();
    std::vector<std::string> names;
    std::string_view name;
    for (const std::string& l : FLines) {
        if (!ParseSectionLine(l, name)) continue;
        bool seen = false;
        for (const std::string& s : names)
            if (SameText(s, name)) seen = true;
        if (!seen) names.emplace_back(name);
    }
    return names;
}

// Each value is read through ReadString, so a repeated key gives the value of its first
// occurrence, and every key costs a fresh refresh and search.
std::vector<std::string> TIniFile::ReadSectionValues(std::string_view section) const {
    std::vector<std::string> out;
    for (const std::string& k : ReadSection(section))
        out.push_back(k + "=" + ReadString(section, k, ""));
    return out;
}

bool TIniFile::SectionExists(std::string_view section) const {
    Refresh();
    return FindSection(section) != npos;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
    Refresh();
    const std::size_t h = FindSection(section);
    return h != npos && FindKey(h, key) != npos;
}

// Refreshing first makes the change apply to the current disk content. A mutation that returns
// false changed nothing, so no save is made and true is returned. Outside a batch the old lines
// are copied first, so a failed save puts them back and the object matches the file again.
template <class F> bool TIniFile::Change(F&& mutate) {
    Refresh();
    if (FUpdateDepth > 0) {
        if (mutate()) FDirty = true;
        return true;
    }
    std::vector<std::string> saved = FLines;
    if (!mutate()) return true;
    if (Save()) return true;
    FLines = std::move(saved);
    return false;
}

bool TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    // Names are checked before anything is read, so a refused name returns false without a refresh
    // or a change.
    if (!ValidSectionName(section) || !ValidKeyName(key)) return false;
    const std::string_view sec = TrimView(section);
    const std::string_view k = TrimView(key);
    // The line is always written as 'key=value', with no blanks around '=' and no quoting, so a
    // value with surrounding blanks or quotes reads back trimmed or unquoted.
    const std::string line = std::string(k) + "=" + CleanValue(value);
    return Change([&] {
        std::size_t h = FindSection(sec);
        if (h == npos) {
            FLines.push_back(SectionHeader(sec));
            FLines.push_back(line);
            return true;
        }
        const std::size_t i = FindKey(h, k);
        if (i != npos) {
            // An identical line counts as no change and is not saved. A line that differs only in
            // spacing, or in the case of the key, is rewritten in this form.
            if (FLines[i] == line) return false;
            FLines[i] = line;
            return true;
        }
        // After the last non-blank line of the section, so a blank line before the next
        // section stays where it is.
        std::size_t at = SectionEnd(h);
        // With the lines [A], x=1, a blank line and [B], SectionEnd gives 3, the blank line at
        // index 2 moves at back to 2, and the new key lands between x=1 and the blank line.
        while (at > h + 1 && TrimView(FLines[at - 1]).empty())
            --at;
        FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(at), line);
        return true;
    });
}

bool TIniFile::WriteInteger(std::string_view section, std::string_view key, std::int64_t value) {
    return WriteString(section, key, sysutils::IntToStr(value));
}

bool TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    return WriteString(section, key, value ? "1" : "0");
}

bool TIniFile::AddSection(std::string_view section) {
    if (!ValidSectionName(section)) return false;
    const std::string_view sec = TrimView(section);
    return Change([&] {
        // A section of that name in any letter case is not added twice; the mutation then reports
        // no change, so true is returned without a save.
        if (FindSection(sec) != npos) return false;
        FLines.push_back(SectionHeader(sec));
        return true;
    });
}

// Names are not validated here, since a name that no header could hold simply finds nothing. Only
// the first section of the name is erased: its header, keys, comments and blank lines up to the
// next header.
bool TIniFile::EraseSection(std::string_view section) {
    return Change([&] {
        const std::size_t h = FindSection(section);
        if (h == npos) return false;
        FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(h),
                     FLines.begin() + static_cast<std::ptrdiff_t>(SectionEnd(h)));
        return true;
    });
}

// Only the first line of the key in the first section of that name is removed, so a repeated key's
// next occurrence becomes the one that is read.
bool TIniFile::DeleteKey(std::string_view section, std::string_view key) {
    return Change([&] {
        const std::size_t h = FindSection(section);
        if (h == npos) return false;
        const std::size_t i = FindKey(h, key);
        if (i == npos) return false;
        FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
    });
}

// The refresh happens only when the outermost batch opens, so the batch starts from the current
// disk content; Refresh then skips reloads until the batch closes.
void TIniFile::BeginUpdate() {
    if (FUpdateDepth == 0) Refresh();
    ++FUpdateDepth;
}

// An unmatched EndUpdate is ignored. After a failed save the depth is zero but FDirty stays set,
// so Refresh keeps skipping reloads and a later write or UpdateFile still saves the pending
// changes.
bool TIniFile::EndUpdate() {
    if (FUpdateDepth == 0) return true;
    if (--FUpdateDepth > 0 || !FDirty) return true;
    if (!Save()) return false;
    FDirty = false;
    return true;
}

// Saves even when nothing has changed, and clears the dirty flag on success so that Refresh goes
// back to watching the disk.
bool TIniFile::UpdateFile() {
    if (!Save()) return false;
    FDirty = false;
    return true;
}
