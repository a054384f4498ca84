// Settings files in the Windows profile format:
//
//   ; comment
//   [Section]
//   Key=Value
//
// Section and key names are compared without regard to the case of Latin letters (the bytes of
// GBK double-byte characters are compared as they are). Values are byte strings (GBK). Reading
// follows the Windows profile rules: the first section of a name and the first key of a name in
// it count; the value is trimmed of surrounding blanks and of one pair of surrounding double
// quotes; a missing file, section or key yields the default.
//
// The file is read when the object is made and read again when it has changed on disk since.
// Every write saves the whole file at once: a temporary file in the same folder is written,
// flushed to disk and renamed over the old one, so the file is always either the old or the new
// version. A write keeps every other section, key, comment, blank line and their order, and the
// file's line ends (CR LF when the file had them, LF otherwise). Between BeginUpdate and
// EndUpdate writes only change the copy in memory and EndUpdate saves once.
//
// Written text cannot make lines of its own: CR and LF are removed from values; a section name
// holding CR, LF or "]" (outside double-byte characters) is refused, and so is a key name holding
// CR, LF or "=" or starting with "[" or ";".
//
// An object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

class TIniFile {
public:
    explicit TIniFile(std::string fileName);

    const std::string& FileName() const { return FFileName; }

    std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
    int ReadInteger(std::string_view section, std::string_view key, int def) const;
    // True for a non-zero integer, false for zero, the default for anything else.
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;

    // The writes report false when the name is refused or the file could not be saved; the file
    // and this object then keep their previous content.
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);
    bool WriteInteger(std::string_view section, std::string_view key, std::int64_t value);
    bool WriteBool(std::string_view section, std::string_view key, bool value); // "1" / "0"

    // Key names of the section, in file order (first occurrence of each name).
    std::vector<std::string> ReadSection(std::string_view section) const;
    // Section names in file order (first occurrence of each name).
    std::vector<std::string> ReadSections() const;
    // "key=value" of every key of the section, values read as ReadString reads them.
    std::vector<std::string> ReadSectionValues(std::string_view section) const;
    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;

    // Adds an empty section when there is none of that name.
    bool AddSection(std::string_view section);
    // Removes the section's header line and every line up to the next section.
    bool EraseSection(std::string_view section);
    bool DeleteKey(std::string_view section, std::string_view key);

    // Batched writing: nested calls allowed; the outermost EndUpdate saves when anything changed
    // and reports whether that save succeeded (changes stay in memory after a failed save).
    void BeginUpdate();
    bool EndUpdate();
    // Saves the copy in memory now; false when the file could not be written.
    bool UpdateFile();

private:
    struct TStamp {
        bool Exists = false;
        dev_t Dev = 0;
        ino_t Ino = 0;
        off_t Size = 0;
        std::int64_t MtimeNs = 0;
        bool operator==(const TStamp&) const = default;
    };

    void Load() const;
    void Refresh() const;
    TStamp StampOf() const;
    bool Save();

    // Line lookup helpers: index of the header of the first section of that name, or npos.
    std::size_t FindSection(std::string_view section) const;
    // One past the last line that belongs to the section whose header is at `header`.
    std::size_t SectionEnd(std::size_t header) const;
    std::size_t FindKey(std::size_t header, std::string_view key) const;

    template <class F> bool Change(F&& mutate);

    std::string FFileName;
    mutable std::vector<std::string> FLines;
    mutable bool FCrLf = false;
    mutable TStamp FStamp;
    int FUpdateDepth = 0;
    bool FDirty = false;
};
