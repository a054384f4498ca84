// Reading and writing catalogue records as text: the CSV source list and M3U playlists.
// Text files are UTF-8; the records hold GBK bytes, so every field crosses the codec here.
#pragma once

#include "catalogue/channel.h"

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace catio {

// A fault in an input file; what() reads "file:line: message".
class EInputError : public std::runtime_error {
public:
    EInputError(const std::string& file, int line, const std::string& message);
    const std::string& File() const { return FFile; }
    int Line() const { return FLine; }
    const std::string& Message() const { return FMessage; }

private:
    std::string FFile;
    int FLine;
    std::string FMessage;
};

// The CSV columns, in order; the header line names them exactly so.
inline constexpr std::array<std::string_view, 9> kCsvColumns{"No",   "ChanCaption", "URL",  "Area", "City",
                                                             "Kind", "URL0",        "URL1", "URL2"};

// What a playlist says about its programme guide.
struct TGuideNotes {
    std::vector<std::string> GuideUrls;                      // x-tvg-url / url-tvg of #EXTM3U
    std::vector<std::pair<std::string, std::string>> TvgIds; // main address (GBK), tvg-id
};

// What a parser needs beyond the text.
struct TParseOptions {
    // Scheme of the catalogue the records go to: a scrambled field that begins with its marker
    // would be stored empty, so such a field is refused. Null: no such check.
    const TScrambleScheme* Scheme = nullptr;
    // M3U only: City (GBK) and Kind of every entry, which a playlist cannot carry.
    std::string City;
    int Kind = 0;
    // M3U only: when given, every faulty line is noted here (with its line number) and left out,
    // and reading goes on with the next line; lines that are not valid UTF-8 are faulty lines
    // then. Without it the first fault raises EInputError.
    std::vector<EInputError>* Faults = nullptr;
    // M3U only: when given, gets the playlist's guide addresses and the tvg-id of each entry read.
    TGuideNotes* Guide = nullptr;
};

// ---------------------------------------------------------------------------------------
// Low-level pieces

// Offset of the first byte that does not belong to well-formed UTF-8, or npos.
std::size_t FindInvalidUtf8(std::string_view s);

// 1-based line number of the byte at `offset`.
int LineAt(std::string_view s, std::size_t offset);

// One CSV record: its fields and the line on which it starts.
struct TCsvRow {
    int Line = 0;
    std::vector<std::string> Fields;
};

// Splits RFC 4180 text into records. Unquoted fields are trimmed (bytes of code 32 or less);
// quoted fields keep every byte, line breaks included, and may have blanks around the quotes.
// Blank lines are skipped. A bare quote inside an unquoted field, text after a closing quote
// and an unterminated quote raise EInputError naming `file`.
std::vector<TCsvRow> SplitCsv(std::string_view text, const std::string& file);

// One CSV field, quoted when it holds a comma, quote or line break or begins or ends with a
// blank (which reading would trim).
std::string QuoteCsvField(std::string_view field);

// ---------------------------------------------------------------------------------------
// Whole files

// Parses a CSV source (UTF-8, optional byte-order mark, header line required). Records get
// plain GBK texts; `No` is the record's position in the result, or the negative number the
// source gave (a disabled record). Every record is checked; the first fault raises EInputError.
std::vector<TNetMediaRec> ParseCsv(std::string_view bytes, const std::string& file,
                                   const TParseOptions& options = {});

// Parses an M3U or M3U8 playlist (#EXTM3U optional). "#EXTINF:dur attrs,name" gives the name and,
// through the group-title attribute (or a preceding #EXTGRP line), the Area of the next address
// line; an address line without #EXTINF is its own name. Other "#" lines are ignored.
std::vector<TNetMediaRec> ParseM3u(std::string_view bytes, const std::string& file,
                                   const TParseOptions& options = {});

// Whether a file name or its content marks a playlist rather than CSV: the extension .m3u or
// .m3u8, or a first line "#EXTM3U".
bool LooksLikeM3u(const std::string& fileName, std::string_view bytes);

// The records as CSV: header line, then one line per record (disabled ones too), UTF-8, "\n".
std::string FormatCsv(const std::vector<TNetMediaRec>& records);

// The records as an M3U playlist with group-title from Area. Disabled records and records
// without an address are left out; their number goes to `leftOut` when given.
std::string FormatM3u(const std::vector<TNetMediaRec>& records, std::size_t* leftOut = nullptr);

// Appends `added` to `records`, numbering every enabled added record by its new position.
void AppendRenumbered(std::vector<TNetMediaRec>& records, const std::vector<TNetMediaRec>& added);

// Number of records of a catalogue file whose scrambled fields are not in `scheme` (they read
// as empty with it). 0 for a missing file.
std::size_t CountForeignRecords(const std::string& fileName, const TScrambleScheme& scheme);

} // namespace catio
