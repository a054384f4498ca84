// Channel records and the three scrambled catalogue files shared by the player and the
// media search tool: channel.tvc (shipped, kind "A"), user.tvc (user's own, "B") and
// fav.tvc (search results, "C"). All texts are GBK bytes.
#pragma once

#include "tree.h"

#include "platform/sysutils.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------------------
// The record

// A length byte followed by up to N bytes; bytes past the length are meaningless on
// reading and zero on writing. A length byte above N is read as N.
template <std::size_t N> struct TShortString {
    static_assert(N >= 1 && N <= 255);
    std::uint8_t Len = 0;
    char Data[N] = {};

    std::string str() const { return std::string(Data, Len > N ? N : Len); }
    std::string_view view() const { return std::string_view(Data, Len > N ? N : Len); }
    // Stores at most N bytes of the text, cut between characters (GBK), the rest of the field
    // zeroed.
    void assign(std::string_view s) {
        const std::size_t n = sysutils::GbkFit(s, N);
        Len = static_cast<std::uint8_t>(n);
        for (std::size_t i = 0; i < N; ++i) Data[i] = i < n ? s[i] : '\0';
    }
    TShortString& operator=(std::string_view s) {
        assign(s);
        return *this;
    }
};

#pragma pack(push, 1)
struct TNetMediaRec {
    std::int32_t No = 0;             // position when written; negative: disabled
    TShortString<255> URL;           // main address (scrambled on disk)
    TShortString<255> ChanCaption;   // name (scrambled on disk)
    TShortString<20> Area;           // first grouping level (plain)
    TShortString<20> City;           // second grouping level (plain)
    std::int32_t Kind = 0;           // category index 0..6
    TShortString<255> URL0;          // alternate addresses (scrambled on disk)
    TShortString<255> URL1;
    TShortString<255> URL2;
};
#pragma pack(pop)

constexpr std::size_t kRecordSize = 1330;
static_assert(sizeof(TNetMediaRec) == kRecordSize, "catalogue record must be 1330 bytes");
static_assert(offsetof(TNetMediaRec, URL) == 4 && offsetof(TNetMediaRec, ChanCaption) == 260 &&
              offsetof(TNetMediaRec, Area) == 516 && offsetof(TNetMediaRec, City) == 537 &&
              offsetof(TNetMediaRec, Kind) == 558 && offsetof(TNetMediaRec, URL0) == 562 &&
              offsetof(TNetMediaRec, URL1) == 818 && offsetof(TNetMediaRec, URL2) == 1074);
static_assert(std::endian::native == std::endian::little, "records are stored little-endian");

// Category indexes, in the order of the player's tabs.
constexpr int kCategoryCount = 7;

// ---------------------------------------------------------------------------------------
// Scrambling schemes: one definition for every program of the suite and the shipped catalogue.

struct TScrambleScheme {
    char Marker[5]; // four printable characters
    std::uint8_t Offset;
};
inline constexpr TScrambleScheme kSchemeA{"~Qa`", 0x35}; // shipped catalogue
inline constexpr TScrambleScheme kSchemeB{"~Qb`", 0x5B}; // user and favourites files

// Plain text of at most this many bytes fits a scrambled 255-byte field.
constexpr std::size_t kMaxPlainField = 251;

std::string EncodeWith(const TScrambleScheme& scheme, std::string_view plain);
std::string DecodeWith(const TScrambleScheme& scheme, std::string_view stored);

// ---------------------------------------------------------------------------------------
// Failures other than a missing file

class EInOutError : public std::runtime_error {
public:
    EInOutError(const std::string& fileName, const std::string& what);
    const std::string& FileName() const { return FFileName; }

private:
    std::string FFileName;
};

// ---------------------------------------------------------------------------------------
// The catalogue classes

class TNetMediaClass {
public:
    TNetMediaClass();
    virtual ~TNetMediaClass() = default;
    TNetMediaClass(const TNetMediaClass&) = delete;
    TNetMediaClass& operator=(const TNetMediaClass&) = delete;

    // Virtual operations, in slot order.
    virtual std::string EncodeField(std::string_view plain) const;
    virtual std::string DecodeField(std::string_view stored) const;
    virtual std::string GetFileName() const;
    virtual std::string GetKindLetter() const;

    std::string FileName;                  // set from the most derived GetFileName
    std::string Path;                      // folder with trailing separator; empty: working folder
    std::vector<std::string> ChannelTexts; // node texts added by the last FillTree

    std::string FullName() const { return Path + FileName; }

    // Number of whole records, or -1 when the file does not exist.
    int RecordCount() const;

    // Reads record `recNo`: the trimmed name, the addresses URL0, URL1, URL2, URL (in this
    // order) and the main address. A number outside the file yields empty outputs; a missing
    // file leaves the outputs as they were.
    void ReadRecord(int recNo, std::string& caption, std::vector<std::string>& urls, std::string& url) const;

    // Replaces the four addresses of record `recNo` in place from entries 0..3 taken as URL,
    // URL0, URL1, URL2. Nothing happens for a missing file or a number outside the file.
    void WriteURLs(int recNo, const std::vector<std::string>& urls) const;

    // Rewrites the file from the rows (renumbering 0, 1, 2, ...); with no rows deletes it.
    // The old file survives any failure.
    void SaveItems(const TListRows& rows) const;
    void SaveItemsTo(const TListRows& rows, const std::string& fullFileName) const;

    // Appends a row per record: LoadItems skips disabled records, LoadItemsFrom takes all.
    void LoadItems(TListRows& rows) const;
    void LoadItemsFrom(TListRows& rows, const std::string& fullFileName) const;

    // Adds the enabled records of `category` to the tree as root / area / city / channel.
    void FillTree(TTreeNodes& tree, int category, bool clearFirst);

    // Looks for a stored record sharing an address or the name with `rec`; see channel.cpp.
    int FindSame(TNetMediaRec& rec, bool takeOver) const;

    // Writes `rec` at `recNo` when it is inside the file, otherwise appends it.
    void WriteRecord(int recNo, const TNetMediaRec& rec) const;

    // Appends the checked rows of a search result list to fav.tvc in Path.
    void AddToFav(const TListRows& rows, const std::string& group) const;

    // Deletes fav.tvc in Path; true when it existed and was deleted.
    bool DeleteFavFile() const;

    // Whole-file access for tools: every record of the file (disabled ones too) with plain
    // texts, in file order; empty for a missing file.
    std::vector<TNetMediaRec> ReadAllRecords(const std::string& fullFileName) const;
    // Replaces the file by the records (plain texts, numbers kept as given), atomically:
    // the old file survives any failure. With no records the file is written empty.
    void WriteAllRecords(const std::vector<TNetMediaRec>& records, const std::string& fullFileName) const;

protected:
    // Called by every constructor of the family once the object is complete.
    void InitFileName() { FileName = GetFileName(); }

private:
    void SaveRowsTo(const TListRows& rows, const std::string& fullFileName) const;
    void LoadRowsFrom(TListRows& rows, const std::string& fullFileName, bool skipDisabled) const;
    TNetMediaRec EncodeRecord(const TNetMediaRec& plain, std::int32_t no) const;
};

class TUserNetMedia : public TNetMediaClass {
public:
    TUserNetMedia();
    std::string EncodeField(std::string_view plain) const override;
    std::string DecodeField(std::string_view stored) const override;
    std::string GetFileName() const override;
    std::string GetKindLetter() const override;
};

class TUserFavMedia : public TUserNetMedia {
public:
    TUserFavMedia();
    std::string GetFileName() const override;
    std::string GetKindLetter() const override;
};

// Category names, in tab order, as GBK bytes.
const std::vector<std::string>& CategoryNames();
