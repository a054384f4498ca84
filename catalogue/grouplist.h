// The pick-lists of group names, "area.dat" and "city.dat": one entry per line in GBK, every
// line (the last one too) ended by CR LF, in list order, no header. Empty lines are entries.
// The player's channel editor and the media search tool's favourites dialog share the files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace grouplist {

// Splits the text into its lines: any of CR, LF or CR LF ends a line; a last line without an
// ending still counts, an ending at the very end adds no empty entry.
std::vector<std::string> SplitLines(std::string_view text);

// The entries of the file; false (and `entries` untouched) when it cannot be read (a missing
// file is the usual case).
bool Read(const std::string& fileName, std::vector<std::string>& entries);

// Replaces the file by the entries, each followed by CR LF, atomically. False with the reason in
// `error` (when given) on failure; the old file is then left as it was.
bool Write(const std::string& fileName, const std::vector<std::string>& entries,
           std::string* error = nullptr);

} // namespace grouplist
