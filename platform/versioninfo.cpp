// The record is the content of the ELF section ".qolby_version":
//   "QOLBYVER\0" then NUL-terminated "Name=value" entries, among them "FileVersion=a.b.c.d".
// Files are read through bounds-checked offsets only, so a truncated or hostile file simply has
// no record.
#include "platform/versioninfo.h"

#include <cstdint>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace versioninfo {
namespace {

constexpr std::string_view kSectionName = ".qolby_version";
constexpr std::string_view kMagic{"QOLBYVER\0", 9};
constexpr std::string_view kFileVersionKey = "FileVersion=";
constexpr std::uint64_t kMaxRecord = 64 * 1024;
constexpr std::uint64_t kMaxSections = 1u << 20;

// Owns a read-only descriptor; the size is taken only for a regular file and stays 0 otherwise, so
// any non-empty read of a pipe, folder or missing file fails.
class TFile {
public:
    explicit TFile(const std::string& name) : FFd(::open(name.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat st {};
        if (FFd >= 0 && ::fstat(FFd, &st) == 0 && S_ISREG(st.st_mode))
            FSize = static_cast<std::uint64_t>(st.st_size);
    }
    ~TFile() {
        if (FFd >= 0) ::close(FFd);
    }
    TFile(const TFile&) = delete;
    TFile& operator=(const TFile&) = delete;

    std::uint64_t Size() const { return FSize; }

    // Reads exactly `len` bytes at `off`; false when they are not all inside the file.
    bool Read(std::uint64_t off, void* buf, std::uint64_t len) const {
        // Comparing len with FSize - off, rather than off + len with FSize, cannot overflow; the
        // loop carries on after short reads, and a result of 0 (end of file) or an error fails.
        if (FFd < 0 || off > FSize || len > FSize - off) return false;
        auto* p = static_cast<char*>(buf);
        while (len > 0) {
            const ssize_t n = ::pread(FFd, p, len, static_cast<off_t>(off));
            if (n <= 0) return false;
            p += n;
            off += static_cast<std::uint64_t>(n);
            len -= static_cast<std::uint64_t>(n);
        }
        return true;
    }

private:
    int FFd;
    std::uint64_t FSize = 0;
};

// The fields needed from a section header, widened so that one type serves both 32- and 64-bit
// files.
struct TSection {
    std::uint32_t Name, Type, Link;
    std::uint64_t Offset, Size;
};

// Reads section header `index` of an ELF file of the class given by the header type.
template <class Ehdr, class Shdr>
bool ReadSection(const TFile& f, const Ehdr& eh, std::uint64_t index, TSection& out) {
    Shdr sh;
    // The index is 0 or below count (at most 2^20), and e_shentsize is 16 bits wide, so the offset
    // cannot overflow.
    const std::uint64_t off = static_cast<std::uint64_t>(eh.e_shoff) + index * eh.e_shentsize;
    if (!f.Read(off, &sh, sizeof sh)) return false;
    out = {sh.sh_name, sh.sh_type, sh.sh_link, sh.sh_offset, sh.sh_size};
    return true;
}

template <class Ehdr, class Shdr> std::optional<std::string> FindRecord(const TFile& f) {
    Ehdr eh;
    if (!f.Read(0, &eh, sizeof eh)) return std::nullopt;
    // Requiring e_shentsize of at least sizeof(Shdr) means each header read stays inside its own
    // entry.
    if (eh.e_shoff == 0 || eh.e_shoff > f.Size() || eh.e_shentsize < sizeof(Shdr)) return std::nullopt;

    std::uint64_t count = eh.e_shnum;
    std::uint64_t strIndex = eh.e_shstrndx;
    if (count == 0 || strIndex == SHN_XINDEX) {
        // Large section counts live in the first section header.
        TSection first{};
        if (!ReadSection<Ehdr, Shdr>(f, eh, 0, first)) return std::nullopt;
        // Following the ELF rule for many sections: a zero e_shnum puts the count in sh_size of
        // header 0, and SHN_XINDEX puts the string table index in its sh_link.
        if (count == 0) count = first.Size;
        if (strIndex == SHN_XINDEX) strIndex = first.Link;
    }
    if (count == 0 || count > kMaxSections || strIndex >= count) return std::nullopt;
    // All headers must lie inside the file; e_shoff <= Size was checked above, so the subtraction
    // cannot wrap.
    if (count * eh.e_shentsize > f.Size() - eh.e_shoff) return std::nullopt;

    TSection names{};
    if (!ReadSection<Ehdr, Shdr>(f, eh, strIndex, names) || names.Type == SHT_NOBITS) return std::nullopt;
    if (names.Offset > f.Size() || names.Size > f.Size() - names.Offset) return std::nullopt;

    // The buffer is one byte longer than the name, so a match also needs the name's terminating
    // NUL, and a longer name such as ".qolby_version2" is passed over.
    std::vector<char> name(kSectionName.size() + 1);
    for (std::uint64_t i = 0; i < count; ++i) {
        TSection s{};
        if (!ReadSection<Ehdr, Shdr>(f, eh, i, s)) return std::nullopt;
        if (s.Name >= names.Size || names.Size - s.Name < name.size()) continue;
        if (!f.Read(names.Offset + s.Name, name.data(), name.size())) continue;
        if (std::string_view(name.data(), name.size()) != std::string_view(kSectionName.data(), name.size()))
            continue;
        // The first section with that name decides: one without file bytes, shorter than the
        // magic, or over 64 KiB gives no record.
        if (s.Type == SHT_NOBITS || s.Size < kMagic.size() || s.Size > kMaxRecord) return std::nullopt;
        std::string record(s.Size, '\0');
        if (!f.Read(s.Offset, record.data(), s.Size)) return std::nullopt;
        return record;
    }
    return std::nullopt;
}

// "a.b.c.d", each a decimal number of at most 9 digits.
std::optional<TVersion> ParseVersion(std::string_view text) {
    TVersion v{};
    for (std::size_t part = 0; part < 4; ++part) {
        std::size_t digits = 0;
        unsigned value = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
            if (digits == 9) return std::nullopt;
            value = value * 10 + static_cast<unsigned>(text[digits] - '0');
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        v[part] = value;
        text.remove_prefix(digits);
        if (part < 3) {
            if (text.empty() || text.front() != '.') return std::nullopt;
            text.remove_prefix(1);
        }
    }
    if (!text.empty()) return std::nullopt;
    return v;
}

} // namespace

std::optional<TVersion> ReadFileVersion(const std::string& fileName) {
    TFile f(fileName);
    unsigned char ident[EI_NIDENT];
    if (!f.Read(0, ident, sizeof ident)) return std::nullopt;
    // Only little-endian ELF is read; a file of any other class leaves the record empty below.
    if (std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_DATA] != ELFDATA2LSB) return std::nullopt;

    std::optional<std::string> record;
    if (ident[EI_CLASS] == ELFCLASS64)
        record = FindRecord<Elf64_Ehdr, Elf64_Shdr>(f);
    else if (ident[EI_CLASS] == ELFCLASS32)
        record = FindRecord<Elf32_Ehdr, Elf32_Shdr>(f);
    if (!record || record->compare(0, kMagic.size(), kMagic) != 0) return std::nullopt;

    std::string_view rest = std::string_view(*record).substr(kMagic.size());
    while (!rest.empty()) {
        const std::size_t end = rest.find('\0');
        if (end == std::string_view::npos) return std::nullopt; // an entry must be terminated
        const std::string_view entry = rest.substr(0, end);
        // The first FileVersion entry decides; if its value does not parse, the result is empty
        // and later entries are not tried.
        if (entry.substr(0, kFileVersionKey.size()) == kFileVersionKey)
            return ParseVersion(entry.substr(kFileVersionKey.size()));
        rest.remove_prefix(end + 1);
    }
    return std::nullopt;
}

TVersion OwnVersion() {
    // Read once, on the first call, from the running executable; an executable with no readable
    // record reports 0.0.0.0.
    static const TVersion own = ReadFileVersion("/proc/self/exe").value_or(TVersion{0, 0, 0, 0});
    return own;
}

} // namespace versioninfo
