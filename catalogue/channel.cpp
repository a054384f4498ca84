/*
 * Stores channel records as fixed 1330-byte records in catalogue files, and turns them into list
 * rows, tree nodes, or plain records for tools. Reads and in-place writes open the file afresh
 * through TCatFile, which works at record offsets (record n starts at n × 1330 bytes) and closes
 * the file on every way out. Addresses and names pass through the virtual EncodeField and
 * DecodeField, so the same code serves the shipped scheme and the user scheme; number, area, city
 * and kind stay plain. Most readers return quietly for a missing file, and other failures throw
 * EInOutError.
 */
#include "catalogue/channel.h"

#include "platform/atomicfile.h"
#include "platform/codec.h"
#include "platform/sysutils.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

using sysutils::IntToStr;
using sysutils::Trim;
using sysutils::TrimView;

// ---------------------------------------------------------------------------------------
// Scrambling

std::string EncodeWith(const TScrambleScheme& scheme, std::string_view plain) {
    // Only the trimmed text is scrambled. A blank or empty input comes back unchanged, so an empty
    // field stays empty instead of becoming a bare marker.
    const std::string_view t = TrimView(plain);
    if (t.empty()) return std::string(plain);
    const std::string_view marker(scheme.Marker, 4);
    // Text that already begins with the marker yields an empty string, not a doubly scrambled one.
    if (t.substr(0, 4) == marker) return std::string();
    std::string out(marker);
    out.resize(4 + t.size());
    // Each byte is lowered by Offset and the cast back to char wraps modulo 256. With Offset 0x35,
    // byte 0x61 becomes 0x2C and 0x20 becomes 0xEB, and DecodeWith's addition restores both
    // exactly.
    for (std::size_t k = 0; k < t.size(); ++k)
        out[4 + k] = static_cast<char>(static_cast<std::uint8_t>(t[k]) - scheme.Offset);
    return out;
}

std::string DecodeWith(const TScrambleScheme& scheme, std::string_view stored) {
    // Leading blanks are skipped before looking for the marker, and a field of only blanks (or an
    // empty one) is returned as stored.
    std::size_t i = 0;
    while (i < stored.size() && sysutils::IsBlank(static_cast<unsigned char>(stored[i]))) ++i;
    if (i == stored.size()) return std::string(stored);
    const std::string_view marker(scheme.Marker, 4);
    // A field without this scheme's marker decodes to empty, so a field written with the other
    // scheme reads as empty.
    if (stored.substr(i, 4) != marker) return std::string();
    const std::string_view body = stored.substr(i + 4);
    std::string out;
    // A little room to spare: the tree puts the kind letter and number in front of names.
    out.reserve(body.size() + 12);
    out.resize(body.size());
    for (std::size_t k = 0; k < body.size(); ++k)
        out[k] = static_cast<char>(static_cast<std::uint8_t>(body[k]) + scheme.Offset);
    return out;
}

// ---------------------------------------------------------------------------------------
// Errors and file access

EInOutError::EInOutError(const std::string& fileName, const std::string& what)
    : std::runtime_error(fileName + ": " + what), FFileName(fileName) {}

namespace {

// An empty name is opened as ".", the working folder, so TCatFile reports it as a folder instead
// of failing on an empty path.
std::string FileNameForOpen(const std::string& fullName) { return fullName.empty() ? std::string(".") : fullName; }

bool FileExists(const std::string& fullName) {
    struct stat st {};
    if (::stat(FileNameForOpen(fullName).c_str(), &st) == 0) return true;
    // Only "no such file" counts as missing. Any other stat failure, such as a permission error,
    // reports the file as existing, so the open that follows raises the real error.
    return errno != ENOENT && errno != ENOTDIR;
}

[[noreturn]] void RaiseErrno(const std::string& fullName, const std::string& what) {
    // errno must still hold the failing call's code, so this is called straight after that call.
    throw EInOutError(fullName, what + ": " + std::strerror(errno));
}

// One open catalogue file; closed on every way out.
class TCatFile {
public:
    TCatFile(const std::string& fullName, int flags) : FName(fullName) {
        // Mode 0666 (before the umask) matters only when O_CREAT creates the file.
        FFd = ::open(FileNameForOpen(fullName).c_str(), flags | O_CLOEXEC, 0666);
        if (FFd < 0) RaiseErrno(FName, "cannot open");
        struct stat st {};
        if (::fstat(FFd, &st) != 0) RaiseErrno(FName, "cannot read the file size");
        if (S_ISDIR(st.st_mode)) {
            ::close(FFd);
            FFd = -1;
            throw EInOutError(FName, "is a folder");
        }
        FSize = static_cast<std::uint64_t>(st.st_size);
    }
    ~TCatFile() {
        if (FFd >= 0) ::close(FFd);
    }
    TCatFile(const TCatFile&) = delete;
    TCatFile& operator=(const TCatFile&) = delete;

    std::uint64_t Size() const { return FSize; }
    int Count() const {
        // A trailing partial record is not counted: a 2700-byte file holds 2 records (2660 bytes)
        // plus 40 stray bytes. Counts above the int range are capped.
        const std::uint64_t n = FSize / kRecordSize;
        return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n);
    }

    void ReadAt(std::uint64_t offset, void* buf, std::size_t len) const {
        auto* p = static_cast<char*>(buf);
        while (len > 0) {
            // pread may return fewer bytes or be interrupted, so the loop goes on until len bytes
            // have arrived. Reaching the end early throws instead of returning a short record.
            const ssize_t n = ::pread(FFd, p, len, static_cast<off_t>(offset));
            if (n < 0) {
                if (errno == EINTR) continue;
                RaiseErrno(FName, "cannot read");
            }
            if (n == 0) throw EInOutError(FName, "read past the end of the file");
            p += n;
            len -= static_cast<std::size_t>(n);
            offset += static_cast<std::uint64_t>(n);
        }
    }

    void ReadRecord(int recNo, TNetMediaRec& rec) const {
        ReadAt(static_cast<std::uint64_t>(recNo) * kRecordSize, &rec, kRecordSize);
    }

    void WriteAt(std::uint64_t offset, const void* buf, std::size_t len) {
        if (!atomicfile::WriteAllAt(FFd, buf, len, offset)) RaiseErrno(FName, "cannot write");
    }

    // Appends whole records after the last whole record (stray bytes of a partial record are
    // overwritten, so the new records are readable at their numbers). On failure the file is
    // cut back to its former size.
    void AppendRecords(const std::string& bytes) {
        // With FSize 2700 the append starts at 2660, so the 40 stray bytes are overwritten.
        const std::uint64_t at = static_cast<std::uint64_t>(Count()) * kRecordSize;
        try {
            WriteAt(at, bytes.data(), bytes.size());
            // The leftover bytes are cut off only when the new end falls short of the old size.
            if (at + bytes.size() < FSize && ::ftruncate(FFd, static_cast<off_t>(at + bytes.size())) != 0)
                RaiseErrno(FName, "cannot cut the stray bytes");
        } catch (...) {
            // Restores the size the file had before this append, dropping whatever part of the new
            // records reached the disk.
            if (::ftruncate(FFd, static_cast<off_t>(FSize)) != 0) {
                // Best effort: the partial record past the last whole one is ignored on reading.
            }
            throw;
        }
        // Keeps FSize, and so Count, right for later appends through the same object.
        FSize = std::max<std::uint64_t>(FSize, at + bytes.size());
    }

private:
    std::string FName;
    int FFd = -1;
    std::uint64_t FSize = 0;
};

// Reads a file's records sequentially in blocks, handing each record to `fn`.
template <class Fn> void ForEachRecord(const TCatFile& file, Fn&& fn) {
    // 256 records make one read of 340480 bytes.
    constexpr int kBlock = 256;
    std::vector<TNetMediaRec> block(kBlock);
    const int count = file.Count();
    for (int first = 0; first < count; first += kBlock) {
        const int n = std::min(kBlock, count - first);
        file.ReadAt(static_cast<std::uint64_t>(first) * kRecordSize, block.data(),
                    static_cast<std::size_t>(n) * kRecordSize);
        // fn gets the record's number in the file along with the record. The block is reused for
        // the next read, so fn must copy whatever it keeps.
        for (int i = 0; i < n; ++i) fn(first + i, block[static_cast<std::size_t>(i)]);
    }
}

// Calls BeginUpdate on construction and EndUpdate on destruction, so the target leaves update mode
// even when filling throws midway. Only a reference is kept, so the target must outlive the guard.
class TUpdateGuard {
public:
    template <class T> explicit TUpdateGuard(T& target) : FEnd([&target] { target.EndUpdate(); }) {
        target.BeginUpdate();
    }
    ~TUpdateGuard() { FEnd(); }

private:
    std::function<void()> FEnd;
};

// The system's own Chinese texts, converted once.
const std::string& FavouritesRootText() {
    // Converted on first use and kept for the rest of the program.
    static const std::string text = codec::Utf8ToGbk("我的收藏夹");
    return text;
}
const std::string& SongSearchArea() {
    static const std::string text = codec::Utf8ToGbk("搜歌");
    return text;
}

// Compares only the first Len bytes, so stale bytes past the length never make two fields differ.
template <std::size_t N> bool SameField(const TShortString<N>& a, const TShortString<N>& b) { return a.view() == b.view(); }

void AppendInt(std::string& out, std::int32_t v) {
    // An int32 needs at most 11 characters, so to_chars always fits in this buffer.
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

std::string RecordBytes(const TNetMediaRec& rec) {
    // Copies the packed record byte for byte; the header's layout asserts make this the on-disk
    // form.
    return std::string(reinterpret_cast<const char*>(&rec), kRecordSize);
}

} // namespace

// ---------------------------------------------------------------------------------------
// The class family

TNetMediaClass::TNetMediaClass() { InitFileName(); }

namespace {
// A record's scrambled field holds at most kMaxPlainField bytes of text, cut between characters.
std::string_view FitPlain(std::string_view plain) {
    const std::string_view t = TrimView(plain);
    // A blank text passes through unchanged. Otherwise the trimmed text is cut to 251 bytes,
    // leaving room for the four marker bytes in a 255-byte field.
    return t.empty() ? plain : sysutils::Cut(t, kMaxPlainField);
}
} // namespace

std::string TNetMediaClass::EncodeField(std::string_view plain) const {
    return EncodeWith(kSchemeA, FitPlain(plain));
}
std::string TNetMediaClass::DecodeField(std::string_view stored) const { return DecodeWith(kSchemeA, stored); }
std::string TNetMediaClass::GetFileName() const { return "channel.tvc"; }
std::string TNetMediaClass::GetKindLetter() const { return "A"; }

// Inside TNetMediaClass's constructor the virtual GetFileName resolves to the base, so every
// derived constructor calls InitFileName again. A TUserFavMedia ends with "fav.tvc" after passing
// through "channel.tvc" and "user.tvc".
TUserNetMedia::TUserNetMedia() { InitFileName(); }
std::string TUserNetMedia::EncodeField(std::string_view plain) const {
    return EncodeWith(kSchemeB, FitPlain(plain));
}
std::string TUserNetMedia::DecodeField(std::string_view stored) const { return DecodeWith(kSchemeB, stored); }
std::string TUserNetMedia::GetFileName() const { return "user.tvc"; }
std::string TUserNetMedia::GetKindLetter() const { return "B"; }

// Keeps TUserNetMedia's EncodeField and DecodeField, so fav.tvc is scrambled like user.tvc.
TUserFavMedia::TUserFavMedia() { InitFileName(); }
std::string TUserFavMedia::GetFileName() const { return "fav.tvc"; }
std::string TUserFavMedia::GetKindLetter() const { return "C"; }

const std::vector<std::string>& CategoryNames() {
    // Built on first use: seven names, matching kCategoryCount, in tab order.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const char* s : {"电视", "收音", "电影", "音乐", "娱乐", "教学", "游戏"}) v.push_back(codec::Utf8ToGbk(s));
        return v;
    }();
    return names;
}

TNetMediaRec TNetMediaClass::EncodeRecord(const TNetMediaRec& plain, std::int32_t no) const {
    // The number comes from `no`, not from `plain`. Area and city are copied plain and cut to 20
    // bytes by their fields, and the name and four addresses are scrambled with this class's
    // scheme.
    TNetMediaRec rec;
    rec.No = no;
    rec.URL = EncodeField(plain.URL.view());
    rec.ChanCaption = EncodeField(plain.ChanCaption.view());
    rec.Area = plain.Area.view();
    rec.City = plain.City.view();
    rec.Kind = plain.Kind;
    rec.URL0 = EncodeField(plain.URL0.view());
    rec.URL1 = EncodeField(plain.URL1.view());
    rec.URL2 = EncodeField(plain.URL2.view());
    return rec;
}

int TNetMediaClass::RecordCount() const {
    const std::string name = FullName();
    // Returns -1 only for a missing file; an existing file shorter than one record gives 0.
    if (!FileExists(name)) return -1;
    return TCatFile(name, O_RDONLY).Count();
}

void TNetMediaClass::ReadRecord(int recNo, std::string& caption, std::vector<std::string>& urls,
                                std::string& url) const {
    const std::string name = FullName();
    if (!FileExists(name)) return;
    TCatFile file(name, O_RDONLY);
    // urls is cleared only once the file is known to exist, so a missing file leaves all outputs
    // untouched.
    urls.clear();
    if (recNo < 0 || recNo >= file.Count()) {
        caption.clear();
        // A number outside the file still yields four empty addresses, so callers can index 0..3.
        urls.assign(4, std::string());
        url.clear();
        return;
    }
    TNetMediaRec rec;
    file.ReadRecord(recNo, rec);
    caption = Trim(DecodeField(rec.ChanCaption.view()));
    urls.push_back(DecodeField(rec.URL0.view()));
    urls.push_back(DecodeField(rec.URL1.view()));
    urls.push_back(DecodeField(rec.URL2.view()));
    url = DecodeField(rec.URL.view());
    // The main address comes last in urls and is also returned in url. Only the caption is
    // trimmed.
    urls.push_back(url);
}

void TNetMediaClass::WriteURLs(int recNo, const std::vector<std::string>& urls) const {
    const std::string name = FullName();
    if (!FileExists(name)) return;
    TCatFile file(name, O_RDWR);
    if (recNo < 0 || recNo >= file.Count()) return;
    TNetMediaRec rec;
    file.ReadRecord(recNo, rec);
    // Missing entries count as empty, and an empty text is stored as an empty field.
    auto entry = [&urls](std::size_t i) { return i < urls.size() ? std::string_view(urls[i]) : std::string_view(); };
    rec.URL = EncodeField(entry(0));
    rec.URL0 = EncodeField(entry(1));
    rec.URL1 = EncodeField(entry(2));
    rec.URL2 = EncodeField(entry(3));
    // Number, name, area, city and kind are written back as they were read.
    file.WriteAt(static_cast<std::uint64_t>(recNo) * kRecordSize, &rec, kRecordSize);
}

void TNetMediaClass::SaveItems(const TListRows& rows) const { SaveRowsTo(rows, FullName()); }

void TNetMediaClass::SaveItemsTo(const TListRows& rows, const std::string& fullFileName) const {
    SaveRowsTo(rows, fullFileName);
}

void TNetMediaClass::SaveRowsTo(const TListRows& rows, const std::string& fullFileName) const {
    const int count = rows.Count();
    if (count == 0) {
        // With no rows the file is deleted, and a file that is already missing is not an error.
        if (::unlink(FileNameForOpen(fullFileName).c_str()) != 0 && errno != ENOENT)
            RaiseErrno(fullFileName, "cannot delete");
        return;
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(count) * kRecordSize);
    for (int i = 0; i < count; ++i) {
        const TListRow row = rows.Row(i);
        TNetMediaRec rec;
        // Rows are renumbered by position, so a disabled record (negative number) saved through
        // rows becomes enabled.
        rec.No = i;
        // Columns 0..7 are name, main address, area, city, kind, URL0, URL1 and URL2, the same
        // order LoadRowsFrom produces.
        rec.ChanCaption = EncodeField(row.SubItem(0));
        rec.URL = EncodeField(row.SubItem(1));
        rec.Area = sysutils::Cut(row.SubItem(2), 20);
        rec.City = sysutils::Cut(row.SubItem(3), 20);
        // A kind that is not a number is stored as 0.
        rec.Kind = sysutils::StrToIntDef(TrimView(row.SubItem(4)), 0);
        rec.URL0 = EncodeField(row.SubItem(5));
        rec.URL1 = EncodeField(row.SubItem(6));
        rec.URL2 = EncodeField(row.SubItem(7));
        bytes += RecordBytes(rec);
    }
    std::string error;
    // The whole file is replaced in one step, so the old file survives a failure.
    if (!atomicfile::WriteFile(FileNameForOpen(fullFileName), bytes, &error)) throw EInOutError(fullFileName, error);
}

void TNetMediaClass::LoadItems(TListRows& rows) const { LoadRowsFrom(rows, FullName(), true); }

void TNetMediaClass::LoadItemsFrom(TListRows& rows, const std::string& fullFileName) const {
    LoadRowsFrom(rows, fullFileName, false);
}

void TNetMediaClass::LoadRowsFrom(TListRows& rows, const std::string& fullFileName, bool skipDisabled) const {
    if (!FileExists(fullFileName)) return;
    TCatFile file(fullFileName, O_RDONLY);
    // Rows are appended to whatever the list already holds; nothing is cleared.
    TUpdateGuard update(rows);
    ForEachRecord(file, [&](int, const TNetMediaRec& rec) {
        if (skipDisabled && rec.No < 0) return;
        TListRow row;
        // The caption shows the stored number, not the position in the file.
        row.Caption = IntToStr(rec.No);
        row.SubItems = {DecodeField(rec.ChanCaption.view()),
                        DecodeField(rec.URL.view()),
                        rec.Area.str(),
                        rec.City.str(),
                        IntToStr(rec.Kind),
                        DecodeField(rec.URL0.view()),
                        DecodeField(rec.URL1.view()),
                        DecodeField(rec.URL2.view())};
        rows.Add(std::move(row));
    });
}

void TNetMediaClass::FillTree(TTreeNodes& tree, int category, bool clearFirst) {
    const std::string name = FullName();
    // A missing file leaves both the tree and ChannelTexts untouched.
    if (!FileExists(name)) return;
    TCatFile file(name, O_RDONLY);
    TUpdateGuard update(tree);
    if (clearFirst) tree.Clear();
    ChannelTexts.clear();
    ChannelTexts.reserve(static_cast<std::size_t>(file.Count())); // at most one text a record
    // Without clearFirst, the records go under whatever node is currently the top node.
    if (clearFirst) tree.AddChild(TTreeNodes::kNoNode, FavouritesRootText());
    const TTreeNodes::Node root = tree.TopNode();
    const std::string letter = GetKindLetter();

    struct TArea {
        TTreeNodes::Node Node;
        std::string Text;
    };
    // Keys are lower-cased, so areas differing only in case share one node, named by the first
    // spelling met. The maps live for this call only, so a later call without clearFirst adds new
    // area nodes rather than reusing the old ones.
    std::unordered_map<std::string, TArea> areas;             // folded area -> node
    // City keys join the area node's text and the city with "|", so equal city names in different
    // areas get separate nodes.
    std::unordered_map<std::string, TTreeNodes::Node> cities; // folded "area|city" -> node
    std::string key, text;

    // Catalogues are mostly grouped, so the stored bytes of the previous record's area and
    // city usually name the same city node again.
    TShortString<20> lastArea, lastCity;
    TTreeNodes::Node lastCityNode = TTreeNodes::kNoNode;

    ForEachRecord(file, [&](int, const TNetMediaRec& rec) {
        // Disabled records and records of other categories add nothing, not even an area node.
        if (rec.No < 0 || rec.Kind != category) return;
        // The shortcut compares raw stored bytes. Two consecutive records with area "North" and
        // city "Lake" reuse the city node without a lookup, while "North" followed by "north"
        // takes the lookup and still lands in the same node.
        if (lastCityNode == TTreeNodes::kNoNode || !SameField(rec.Area, lastArea) || !SameField(rec.City, lastCity)) {
            // A channel without a group (an imported playlist names no city) goes under
            // "未分类" rather than a node without a name.
            static const std::string kUngrouped = "\xCE\xB4\xB7\xD6\xC0\xE0"; // GBK
            std::string_view area = TrimView(rec.Area.view());
            if (area.empty()) area = kUngrouped;
            sysutils::LowerCaseInto(key, area);
            auto a = areas.find(key);
            if (a == areas.end()) {
                std::string areaText(area);
                const TTreeNodes::Node node = tree.AddChild(root, areaText);
                a = areas.emplace(key, TArea{node, std::move(areaText)}).first;
            }
            std::string_view city = TrimView(rec.City.view());
            if (city.empty()) city = kUngrouped;
            text.assign(a->second.Text).append("|").append(city);
            sysutils::LowerCaseInto(key, text);
            auto c = cities.find(key);
            if (c == cities.end()) c = cities.emplace(key, tree.AddChild(a->second.Node, std::string(city))).first;
            // The raw, untrimmed bytes are remembered, so the next comparison matches on the same
            // stored form.
            lastArea = rec.Area.view();
            lastCity = rec.City.view();
            lastCityNode = c->second;
        }

        std::string caption = DecodeField(rec.ChanCaption.view());
        // Each channel text starts with the kind letter, the record number and ")". Record 12 of
        // the shipped catalogue shows as "A12)" followed by the name.
        text.assign(letter);
        AppendInt(text, rec.No);
        text += ')';
        caption.insert(0, text);
        tree.AddChild(lastCityNode, caption);
        // ChannelTexts receives the same texts, in the order their nodes were added.
        ChannelTexts.push_back(std::move(caption));
    });
}

int TNetMediaClass::FindSame(TNetMediaRec& rec, bool takeOver) const {
    const std::string name = FullName();
    if (!FileExists(name)) return -1;
    TCatFile file(name, O_RDONLY);

    // rec's fields are taken as plain text, while stored fields are decoded before comparing.
    const std::string mine[4] = {rec.URL.str(), rec.URL0.str(), rec.URL1.str(), rec.URL2.str()};
    const std::string myName = Trim(rec.ChanCaption.view());
    int result = -1;
    TNetMediaRec found;
    std::vector<std::string> work;
    bool seen[4] = {};

    const int count = file.Count();
    TNetMediaRec stored;
    // The search stops at the first matching record, so afterwards seen and work describe that
    // record.
    for (int pos = 0; pos < count && result < 0; ++pos) {
        file.ReadRecord(pos, stored);
        work.clear();
        for (const auto* f : {&stored.URL, &stored.URL0, &stored.URL1, &stored.URL2}) {
            // Only the non-empty trimmed addresses of the stored record take part, in the order
            // URL, URL0, URL1, URL2.
            std::string u = Trim(DecodeField(f->view()));
            if (!u.empty()) work.push_back(std::move(u));
        }
        bool any = false;
        for (int k = 0; k < 4; ++k) {
            seen[k] = false;
            const std::string_view a = TrimView(mine[k]);
            if (a.empty()) continue;
            for (const auto& w : work)
                if (sysutils::SameText(a, w)) {
                    seen[k] = true;
                    break;
                }
            any = any || seen[k];
        }
        // A name match needs a name: two unnamed records are not the same channel.
        if (!any && (myName.empty() || !sysutils::SameText(Trim(DecodeField(stored.ChanCaption.view())), myName)))
            continue;
        result = pos;
        found = stored;
    }
    if (result < 0) return -1;

    // Each of rec's addresses not already stored is put at the front, so they end up before the
    // stored ones in reverse order; empty ones are dropped next. If rec has only main address x
    // and the match stores y and z, work becomes x, y, z, giving URL x, URL0 y, URL1 z, and URL2
    // keeps its old value.
    for (int k = 0; k < 4; ++k)
        if (!seen[k]) work.insert(work.begin(), mine[k]);
    std::erase_if(work, [](const std::string& w) { return TrimView(w).empty(); });
    TShortString<255>* slots[4] = {&rec.URL, &rec.URL0, &rec.URL1, &rec.URL2};
    // The merged addresses go into rec as plain text. Slots beyond the merged list keep their
    // previous contents.
    for (std::size_t i = 0; i < 4 && i < work.size(); ++i) *slots[i] = work[i];
    if (takeOver) {
        rec.Area = found.Area.view();
        rec.City = found.City.view();
        rec.Kind = found.Kind;
        rec.ChanCaption = Trim(DecodeField(found.ChanCaption.view()));
    }
    return result;
}

void TNetMediaClass::WriteRecord(int recNo, const TNetMediaRec& rec) const {
    const std::string name = FullName();
    // The file is created when missing, so a first write makes record 0.
    TCatFile file(name, O_RDWR | O_CREAT);
    if (recNo >= 0 && recNo < file.Count()) {
        const TNetMediaRec stored = EncodeRecord(rec, recNo);
        file.WriteAt(static_cast<std::uint64_t>(recNo) * kRecordSize, &stored, kRecordSize);
    } else {
        // A number outside the file, including a negative one, appends the record with the next
        // free number. With 3 records, recNo 7 writes record 3, numbered 3.
        file.AppendRecords(RecordBytes(EncodeRecord(rec, file.Count())));
    }
}

void TNetMediaClass::AddToFav(const TListRows& rows, const std::string& group) const {
    // The favourites file always has the favourites scheme, whichever class writes it.
    const TUserFavMedia fav;
    // Path comes from this object, while the file name comes from the favourites class.
    const std::string name = Path + fav.GetFileName();
    TCatFile file(name, O_RDWR | O_CREAT);
    const int first = file.Count();
    std::unordered_set<std::string> written;
    std::string bytes;
    const int count = rows.Count();
    for (int i = 0; i < count; ++i) {
        const TListRow row = rows.Row(i);
        if (!row.Checked) continue;
        // Rows whose trimmed name was already written in this call are skipped, comparing
        // case-sensitively. The file's existing records are not checked.
        if (!written.insert(Trim(row.SubItem(1))).second) continue;
        TNetMediaRec rec;
        // Numbers continue from the file's record count: with 5 records, the third row written
        // gets 7.
        rec.No = first + static_cast<std::int32_t>(bytes.size() / kRecordSize);
        // Search-result rows carry the name in column 1 and the address in column 4.
        rec.URL = fav.EncodeField(row.SubItem(4));
        rec.ChanCaption = fav.EncodeField(row.SubItem(1));
        rec.Area = SongSearchArea();
        rec.City = sysutils::Cut(group, 20);
        // Kind 3 is the fourth entry of CategoryNames.
        rec.Kind = 3;
        bytes += RecordBytes(rec);
    }
    // All records go out in one append, so after a failure the file is cut back to its former
    // size.
    if (!bytes.empty()) file.AppendRecords(bytes);
}

bool TNetMediaClass::DeleteFavFile() const {
    // False both for a missing file and for any other failure to delete.
    return ::unlink(FileNameForOpen(Path + TUserFavMedia().GetFileName()).c_str()) == 0;
}

std::vector<TNetMediaRec> TNetMediaClass::ReadAllRecords(const std::string& fullFileName) const {
    std::vector<TNetMediaRec> out;
    if (!FileExists(fullFileName)) return out;
    TCatFile file(fullFileName, O_RDONLY);
    out.reserve(static_cast<std::size_t>(file.Count()));
    ForEachRecord(file, [&](int, const TNetMediaRec& rec) {
        // Number, area, city and kind are kept as stored. Texts are decoded with this object's
        // scheme, so fields of the other scheme come out empty.
        TNetMediaRec plain = rec;
        plain.URL = DecodeField(rec.URL.view());
        plain.ChanCaption = DecodeField(rec.ChanCaption.view());
        plain.URL0 = DecodeField(rec.URL0.view());
        plain.URL1 = DecodeField(rec.URL1.view());
        plain.URL2 = DecodeField(rec.URL2.view());
        out.push_back(plain);
    });
    return out;
}

void TNetMediaClass::WriteAllRecords(const std::vector<TNetMediaRec>& records, const std::string& fullFileName) const {
    std::string bytes;
    bytes.reserve(records.size() * kRecordSize);
    // Each record keeps its own number, and its texts are scrambled with this object's scheme.
    for (const auto& r : records) bytes += RecordBytes(EncodeRecord(r, r.No));
    std::string error;
    // An empty vector writes an empty file, whereas SaveRowsTo deletes the file when there are no
    // rows.
    if (!atomicfile::WriteFile(FileNameForOpen(fullFileName), bytes, &error)) throw EInOutError(fullFileName, error);
}
