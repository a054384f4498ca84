/*
 * Converts catalogue records between their GBK form and UTF-8 text, as CSV source lists and M3U
 * playlists, with line-numbered errors for bad input. SplitCsv cuts text into rows, and ParseCsv
 * checks each row against the fixed columns. ParseM3u walks a playlist line by line, pairing each
 * #EXTINF with the address line after it. Both parsers push every text field through
 * TFieldChecker, which converts it to GBK and checks it against the fixed field sizes and the
 * target scheme's marker. FormatCsv and FormatM3u write records back out, and QuoteCsvField quotes
 * whatever SplitCsv would otherwise trim or split.
 */
#include "tools/catalogue_io.h"

#include "platform/codec.h"
#include "platform/sysutils.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>

namespace catio {

using sysutils::IsBlank;
using sysutils::TrimView;

// The full "file:line: message" text goes to runtime_error, so what() is ready to print, while the
// three parts stay separate for callers that collect faults; e.g. "list.csv:4: URL is empty".
EInputError::EInputError(const std::string& file, int line, const std::string& message)
    : std::runtime_error(file + ":" + std::to_string(line) + ": " + message), FFile(file), FLine(line),
      FMessage(message) {}

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Only a leading byte-order mark is removed; the same bytes later in the text stay in the field.
std::string_view SkipBom(std::string_view s) {
    return s.starts_with(kBom) ? s.substr(kBom.size()) : s;
}

bool IsSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

// Refuses text that is not UTF-8, naming the line of the first bad byte.
void RequireUtf8(std::string_view bytes, const std::string& file) {
    // The whole file is checked before any parsing, so in strict mode the first fault reported is
    // the first bad byte, whatever the CSV or M3U structure after it.
    const std::size_t bad = FindInvalidUtf8(bytes);
    if (bad != std::string_view::npos) throw EInputError(file, LineAt(bytes, bad), "invalid UTF-8");
}

// Converts and checks the text fields of one record on its way into the catalogue.
class TFieldChecker {
public:
    // Holds references to the caller's file name and options, so a checker must not outlive the
    // parse call that made it.
    TFieldChecker(const std::string& file, const TParseOptions& options) : FFile(file), FOptions(options) {}

    // A name or address: scrambled on disk, so at most kMaxPlainField bytes once trimmed.
    std::string Scrambled(std::string_view utf8, std::string_view column, int line) const {
        // Conversion comes first because limits count GBK bytes: a common Chinese character takes
        // 3 bytes in UTF-8 but 2 in GBK.
        std::string gbk = codec::Utf8ToGbk(utf8);
        const std::string_view t = TrimView(gbk);
        // Only the trimmed length is checked, but the untrimmed GBK is returned, so the stored
        // field keeps any surrounding blanks.
        if (t.size() > kMaxPlainField)
            Fail(line, std::string(column) + " is " + std::to_string(t.size()) + " bytes in GBK; at most " +
                           std::to_string(kMaxPlainField) + " fit");
        if (FOptions.Scheme) {
            // The first 4 bytes of the scheme's marker are compared against the trimmed text; a
            // field opening with them would be taken for scrambled text.
            const std::string_view marker(FOptions.Scheme->Marker, 4);
            if (t.starts_with(marker))
                Fail(line, std::string(column) + " begins with \"" + std::string(marker) +
                               "\", the mark of scrambled text; it would be stored empty");
        }
        return gbk;
    }

    // Area or City: stored plain in 20 bytes.
    std::string Group(std::string_view utf8, std::string_view column, int line) const {
        std::string gbk = codec::Utf8ToGbk(utf8);
        // Unlike Scrambled, the 20-byte limit applies to the untrimmed text.
        if (gbk.size() > 20)
            Fail(line, std::string(column) + " is " + std::to_string(gbk.size()) +
                           " bytes in GBK; at most 20 fit (10 Chinese characters)");
        return gbk;
    }

    // Takes the converted GBK, so a URL of only blanks counts as empty too.
    void RequireAddress(std::string_view gbk, int line) const {
        if (TrimView(gbk).empty()) Fail(line, "URL is empty");
    }

    // Being [[noreturn]], it can close a check with no value after it, and it always throws an
    // EInputError tagged with the checker's file.
    [[noreturn]] void Fail(int line, const std::string& message) const {
        throw EInputError(FFile, line, message);
    }

private:
    const std::string& FFile;
    const TParseOptions& FOptions;
};

// Shared by the CSV parser, where it becomes an EInputError, and the M3U parser, where it becomes
// std::invalid_argument.
std::string KindRangeText() {
    return "Kind must be 0.." + std::to_string(kCategoryCount - 1);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Low-level pieces

std::size_t FindInvalidUtf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        // Lead bytes E0, ED, F0 and F4 narrow only the second byte; e.g. E0 80 80 fails because 80
        // < A0, which rules out overlong 3-byte forms.
        unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0; // no overlong forms
            else if (c == 0xED)
                hi = 0x9F; // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F; // nothing above U+10FFFF
        } else {
            // Continuation bytes, C0, C1 and F5..FF cannot start a sequence.
            return i;
        }
        // A sequence cut off by the end of the text is reported at its lead byte.
        if (i + len > n) return i;
        if (p[i + 1] < lo || p[i + 1] > hi) return i;
        for (std::size_t k = 2; k < len; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) return i;
        i += len;
    }
    return std::string_view::npos;
}

int LineAt(std::string_view s, std::size_t offset) {
    offset = std::min(offset, s.size());
    return 1 + static_cast<int>(std::count(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

std::vector<TCsvRow> SplitCsv(std::string_view text, const std::string& file) {
    std::vector<TCsvRow> rows;
    const std::size_t n = text.size();
    std::size_t pos = 0;
    // Line counts every newline, those inside quoted fields too, so each row's Line is where it
    // starts and later errors name the right line.
    int line = 1;
    while (pos < n) {
        TCsvRow row;
        row.Line = line;
        bool anyQuoted = false;
        for (;;) {
            // One field.
            std::size_t q = pos;
            // Blanks before an opening quote are skipped, so ` "x"` is still a quoted field.
            while (q < n && IsSpaceOrTab(text[q]))
                ++q;
            if (q < n && text[q] == '"') {
                anyQuoted = true;
                // An unterminated quote is reported at the line where the quote opened, not at the
                // end of the file.
                const int openLine = line;
                std::string value;
                pos = q + 1;
                for (;;) {
                    if (pos >= n) throw EInputError(file, openLine, "unterminated quoted field");
                    const char c = text[pos];
                    if (c == '"') {
                        // A doubled quote stands for one literal quote and does not end the field.
                        if (pos + 1 < n && text[pos + 1] == '"') {
                            value += '"';
                            pos += 2;
                            continue;
                        }
                        ++pos;
                        break;
                    }
                    if (c == '\n') ++line;
                    value += c;
                    ++pos;
                }
                // Blanks and a CR between the closing quote and the comma or newline are allowed,
                // so CRLF files parse.
                while (pos < n && (IsSpaceOrTab(text[pos]) || text[pos] == '\r'))
                    ++pos;
                if (pos < n && text[pos] != ',' && text[pos] != '\n')
                    throw EInputError(file, line, "text after the closing quote of a field");
                row.Fields.push_back(std::move(value));
            } else {
                // An unquoted field runs to the next comma or newline; TrimView then also removes
                // a CR before the newline.
                const std::size_t end = text.find_first_of(",\n", pos);
                const std::size_t stop = end == std::string_view::npos ? n : end;
                const std::string_view raw = text.substr(pos, stop - pos);
                if (raw.find('"') != std::string_view::npos)
                    throw EInputError(file, line, "quote inside an unquoted field (quote the whole field)");
                row.Fields.emplace_back(TrimView(raw));
                pos = stop;
            }
            // What ends the field.
            if (pos >= n) break;
            if (text[pos] == ',') {
                ++pos;
                // A comma at the very end of the text still owes one empty field; otherwise the
                // loop continues to read the next field.
                if (pos >= n)
                    row.Fields.emplace_back(); // a final empty field
                else
                    continue;
                break;
            }
            // text[pos] == '\n'
            ++pos;
            ++line;
            break;
        }
        // A line of blanks yields one empty unquoted field and is dropped, while a line reading
        // `""` is kept as a row with one empty field. Trace `a, "b""c" ,` then newline: the fields
        // are "a", `b"c` and "".
        const bool blank = !anyQuoted && row.Fields.size() == 1 && row.Fields[0].empty();
        if (!blank) rows.push_back(std::move(row));
    }
    return rows;
}

std::string QuoteCsvField(std::string_view field) {
    // Quoting is needed when SplitCsv would split the field or trim a blank from either end;
    // quotes inside are doubled, so SplitCsv gives back the same bytes.
    const bool needs = field.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!field.empty() && (IsBlank(static_cast<unsigned char>(field.front())) ||
                                           IsBlank(static_cast<unsigned char>(field.back()))));
    if (!needs) return std::string(field);
    std::string out = "\"";
    for (const char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// ---------------------------------------------------------------------------------------
// CSV

std::vector<TNetMediaRec> ParseCsv(std::string_view bytes, const std::string& file,
                                   const TParseOptions& options) {
    RequireUtf8(bytes, file);
    const std::vector<TCsvRow> rows = SplitCsv(SkipBom(bytes), file);
    std::string header;
    // The expected header text is built once, as No,ChanCaption,... joined by commas, for the two
    // error messages below.
    for (const auto c : kCsvColumns)
        header.append(header.empty() ? "" : ",").append(c);
    if (rows.empty()) throw EInputError(file, 1, "missing header line " + header);
    {
        const TCsvRow& h = rows.front();
        bool ok = h.Fields.size() == kCsvColumns.size();
        for (std::size_t i = 0; ok && i < kCsvColumns.size(); ++i)
            ok = sysutils::SameText(h.Fields[i], kCsvColumns[i]);
        if (!ok) throw EInputError(file, h.Line, "the header line must read " + header);
    }

    const TFieldChecker check(file, options);
    std::vector<TNetMediaRec> out;
    // Safe: rows is known to hold at least the header row here.
    out.reserve(rows.size() - 1);
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const TCsvRow& row = rows[r];
        const int line = row.Line;
        if (row.Fields.size() != kCsvColumns.size())
            check.Fail(line, "expected " + std::to_string(kCsvColumns.size()) + " fields, found " +
                                 std::to_string(row.Fields.size()));
        const auto& f = row.Fields;

        TNetMediaRec rec;
        // No defaults to the record's position in the result; a non-negative number in the source
        // is checked but then replaced by that position. E.g. "7" on the third record gives 2,
        // while "-3" stays -3.
        rec.No = static_cast<std::int32_t>(out.size());
        if (const std::string_view no = TrimView(f[0]); !no.empty()) {
            std::int64_t v = 0;
            if (!sysutils::TryStrToInt(no, v) || v < std::numeric_limits<std::int32_t>::min() ||
                v > std::numeric_limits<std::int32_t>::max())
                check.Fail(line, "No must be a whole number");
            if (v < 0) rec.No = static_cast<std::int32_t>(v); // stays disabled
        }
        std::int64_t kind = -1;
        // An empty or non-numeric Kind fails too, since TryStrToInt must succeed.
        if (!sysutils::TryStrToInt(TrimView(f[5]), kind) || kind < 0 || kind >= kCategoryCount)
            check.Fail(line, KindRangeText());
        rec.Kind = static_cast<std::int32_t>(kind);

        // Fields are checked in this order after the count, No and Kind checks, so the first fault
        // raised is the earliest in this order, not the leftmost column.
        rec.ChanCaption = check.Scrambled(f[1], "ChanCaption", line);
        const std::string url = check.Scrambled(f[2], "URL", line);
        check.RequireAddress(url, line);
        rec.URL = url;
        rec.Area = check.Group(f[3], "Area", line);
        rec.City = check.Group(f[4], "City", line);
        rec.URL0 = check.Scrambled(f[6], "URL0", line);
        rec.URL1 = check.Scrambled(f[7], "URL1", line);
        rec.URL2 = check.Scrambled(f[8], "URL2", line);
        out.push_back(rec);
    }
    return out;
}

std::string FormatCsv(const std::vector<TNetMediaRec>& records) {
    std::string out;
    for (std::size_t i = 0; i < kCsvColumns.size(); ++i) {
        if (i) out += ',';
        out += kCsvColumns[i];
    }
    out += '\n';
    // Each GBK field goes back to UTF-8 and is quoted as needed; No and Kind are written as plain
    // numbers.
    auto text = [&](std::string_view gbk) { out += QuoteCsvField(codec::GbkToUtf8(gbk)); };
    for (const auto& r : records) {
        out += std::to_string(r.No);
        out += ',';
        text(r.ChanCaption.view());
        out += ',';
        text(r.URL.view());
        out += ',';
        text(r.Area.view());
        out += ',';
        text(r.City.view());
        out += ',';
        out += std::to_string(r.Kind);
        out += ',';
        text(r.URL0.view());
        out += ',';
        text(r.URL1.view());
        out += ',';
        text(r.URL2.view());
        out += '\n';
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// M3U

namespace {

// One parsed #EXTINF, kept until the address line after it arrives; GuideUrls is filled only when
// the #EXTM3U attributes are parsed with the same routine.
struct TExtInf {
    int Line = 0;
    std::string Name;  // UTF-8
    std::string Group; // UTF-8
    std::string TvgId;
    std::string GuideUrls; // of the #EXTM3U line
};

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && sysutils::SameText(s.substr(0, prefix.size()), prefix);
}

// "#EXTINF:" already removed: duration, attributes key="value" or key=value, a comma, the name.
TExtInf ParseExtInf(std::string_view s, const std::string& file, int line) {
    TExtInf info;
    info.Line = line;
    const std::size_t n = s.size();
    std::size_t i = 0;
    // The duration is every byte up to the first blank or comma, whatever it holds; it is not
    // checked or kept.
    while (i < n && s[i] != ',' && !IsSpaceOrTab(s[i]))
        ++i; // the duration
    for (;;) {
        while (i < n && IsSpaceOrTab(s[i]))
            ++i;
        if (i >= n) return info; // no comma: no name
        if (s[i] == ',') {
            info.Name = std::string(TrimView(s.substr(i + 1)));
            return info;
        }
        const std::size_t k = i;
        while (i < n && s[i] != '=' && s[i] != ',' && !IsSpaceOrTab(s[i]))
            ++i;
        const std::string_view key = s.substr(k, i - k);
        // A word without '=' is skipped, and the loop goes on from the blank or comma after it.
        if (i >= n || s[i] != '=') continue; // a bare word
        ++i;
        std::string_view value;
        // A quoted value may hold blanks and commas, so `group-title="News, Local",One` gives
        // Group "News, Local" and Name "One".
        if (i < n && s[i] == '"') {
            const std::size_t close = s.find('"', i + 1);
            if (close == std::string_view::npos)
                throw EInputError(file, line, "unterminated quote in #EXTINF");
            value = s.substr(i + 1, close - i - 1);
            i = close + 1;
        } else {
            const std::size_t v = i;
            while (i < n && s[i] != ',' && !IsSpaceOrTab(s[i]))
                ++i;
            value = s.substr(v, i - v);
        }
        // Only these keys are kept; a repeated key overwrites the earlier value, and other keys
        // are read and dropped.
        if (sysutils::SameText(key, "group-title")) info.Group = std::string(TrimView(value));
        if (sysutils::SameText(key, "tvg-id")) info.TvgId = std::string(TrimView(value));
        if (sysutils::SameText(key, "x-tvg-url") || sysutils::SameText(key, "url-tvg"))
            info.GuideUrls = std::string(TrimView(value));
    }
}

// The header's guide addresses: one or several, separated by commas.
void NoteGuideUrls(std::string_view attributes, TGuideNotes& notes) {
    TExtInf header;
    try {
        // The leading space makes the duration scan stop at once, so the first attribute is not
        // eaten as a duration.
        header = ParseExtInf(std::string(" ") + std::string(attributes), std::string(), 0);
    } catch (const EInputError&) {
        return; // a broken header attribute: no guide, the playlist still reads
    }
    // Splits on commas and drops empty pieces: "a.xml, ,b.xml" gives two addresses.
    std::string_view rest = header.GuideUrls;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view one = TrimView(rest.substr(0, comma));
        if (!one.empty()) notes.GuideUrls.emplace_back(one);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
}

} // namespace

std::vector<TNetMediaRec> ParseM3u(std::string_view bytes, const std::string& file,
                                   const TParseOptions& options) {
    // In collect mode the whole-file UTF-8 check is replaced by a check per line, so one bad line
    // does not sink the playlist.
    const bool collect = options.Faults != nullptr;
    if (!collect) RequireUtf8(bytes, file);
    const std::string_view text = SkipBom(bytes);
    const TFieldChecker check(file, options);
    // These bad options are errors of the caller, not of the file, so they throw
    // std::invalid_argument even in collect mode.
    if (options.Kind < 0 || options.Kind >= kCategoryCount) throw std::invalid_argument(KindRangeText());
    if (options.City.size() > 20) throw std::invalid_argument("City is longer than 20 bytes in GBK");
    // A fault ends the reading, or is noted and the reading goes on.
    auto note = [&](const EInputError& e) {
        if (!collect) throw e;
        options.Faults->push_back(e);
    };

    std::vector<TNetMediaRec> out;
    // Set while an #EXTINF waits for its address line; cleared once an address line uses it or a
    // fault drops it.
    bool pending = false;
    TExtInf info;
    std::string extGroup; // from #EXTGRP, for the next entry
    int line = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find('\n', pos);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        // Trimming removes the CR of CRLF lines as well as surrounding blanks.
        const std::string_view t = TrimView(text.substr(pos, stop - pos));
        pos = stop + 1;
        ++line;
        if (t.empty()) continue;
        if (StartsWithNoCase(t, "#EXTM3U")) {
            if (options.Guide) NoteGuideUrls(t.substr(7), *options.Guide);
            continue;
        }
        if (collect && FindInvalidUtf8(t) != std::string_view::npos) {
            // The entry this line belongs to is lost: an #EXTINF, or the address of one.
            if (t.front() != '#' || StartsWithNoCase(t, "#EXTINF:")) pending = false;
            note(EInputError(file, line, "invalid UTF-8"));
            continue;
        }
        if (StartsWithNoCase(t, "#EXTINF:")) {
            // A second #EXTINF before any address reports the first one at its own line.
            if (pending) note(EInputError(file, info.Line, "#EXTINF without an address line"));
            pending = false;
            try {
                info = ParseExtInf(t.substr(8), file, line);
                pending = true;
            } catch (const EInputError& e) {
                note(e);
            }
            continue;
        }
        if (StartsWithNoCase(t, "#EXTGRP:")) {
            extGroup = std::string(TrimView(t.substr(8)));
            continue;
        }
        if (t.front() == '#') continue; // #EXTVLCOPT and other directives

        // Faults in the name or group are reported at the #EXTINF line, faults in the URL at the
        // address line.
        const int infoLine = pending ? info.Line : line;
        const std::string_view name = pending && !info.Name.empty() ? std::string_view(info.Name) : t;
        const std::string_view group =
            pending && !info.Group.empty() ? std::string_view(info.Group) : extGroup;
        try {
            TNetMediaRec rec;
            // Numbered by position among records actually kept, so entries dropped for faults
            // leave no gaps.
            rec.No = static_cast<std::int32_t>(out.size());
            rec.URL = check.Scrambled(t, "URL", line);
            rec.ChanCaption = check.Scrambled(name, "name", infoLine);
            rec.Area = check.Group(group, "group-title", infoLine);
            rec.City = options.City;
            rec.Kind = options.Kind;
            out.push_back(rec);
            // The pair uses the stored URL bytes and the GBK tvg-id, and is added only for entries
            // that had an #EXTINF.
            if (options.Guide && pending && !info.TvgId.empty())
                options.Guide->TvgIds.emplace_back(rec.URL.str(), codec::Utf8ToGbk(info.TvgId));
        } catch (const EInputError& e) {
            note(e);
        }
        pending = false;
        // #EXTGRP applies to the next address line only.
        extGroup.clear();
    }
    // An #EXTINF on the last lines with no address after it is reported here.
    if (pending) note(EInputError(file, info.Line, "#EXTINF without an address line"));
    return out;
}

bool LooksLikeM3u(const std::string& fileName, std::string_view bytes) {
    const auto dot = fileName.rfind('.');
    const auto slash = fileName.rfind('/');
    // An extension counts only after the last slash, so "dir.v1/list" has none; ".csv" then wins
    // over content starting with #EXTM3U, and any other name falls back to the content.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        const std::string_view ext = std::string_view(fileName).substr(dot);
        if (sysutils::SameText(ext, ".m3u") || sysutils::SameText(ext, ".m3u8")) return true;
        if (sysutils::SameText(ext, ".csv")) return false;
    }
    return StartsWithNoCase(TrimView(SkipBom(bytes)), "#EXTM3U");
}

std::string FormatM3u(const std::vector<TNetMediaRec>& records, std::size_t* leftOut) {
    // One line each: line breaks become spaces; a quote would end the attribute early.
    auto oneLine = [](std::string_view gbk) {
        // Each field is trimmed and made one line, since a line break would split the entry across
        // playlist lines.
        std::string s = codec::GbkToUtf8(TrimView(gbk));
        std::replace(s.begin(), s.end(), '\r', ' ');
        std::replace(s.begin(), s.end(), '\n', ' ');
        return s;
    };
    std::string out = "#EXTM3U\n";
    std::size_t skipped = 0;
    for (const auto& r : records) {
        const std::string url = oneLine(r.URL.view());
        // Disabled records and records whose trimmed URL is empty are left out but counted for
        // leftOut.
        if (r.No < 0 || url.empty()) {
            ++skipped;
            continue;
        }
        out += "#EXTINF:-1";
        if (std::string area = oneLine(r.Area.view()); !area.empty()) {
            // Quotes in the Area become apostrophes so the group-title value is not closed early;
            // the name needs no change, as it follows the comma outside any quote.
            std::replace(area.begin(), area.end(), '"', '\'');
            out += " group-title=\"" + area + "\"";
        }
        out.append(1, ',').append(oneLine(r.ChanCaption.view())).append(1, '\n').append(url).append(1, '\n');
    }
    if (leftOut) *leftOut = skipped;
    return out;
}

void AppendRenumbered(std::vector<TNetMediaRec>& records, const std::vector<TNetMediaRec>& added) {
    records.reserve(records.size() + added.size());
    // Each added record is copied, so `added` is unchanged. With 5 records and added Nos 0, -1, 1,
    // the result numbers are 5, -1 and 7, since the positions run 5, 6 and 7.
    for (TNetMediaRec r : added) {
        if (r.No >= 0) r.No = static_cast<std::int32_t>(records.size());
        records.push_back(r);
    }
}

std::size_t CountForeignRecords(const std::string& fileName, const TScrambleScheme& scheme) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return 0;
    const std::string_view marker(scheme.Marker, 4);
    auto foreign = [&](std::string_view stored) {
        std::size_t i = 0;
        while (i < stored.size() && IsBlank(static_cast<unsigned char>(stored[i])))
            ++i;
        // A field of only blanks is not foreign; any other field whose first 4 bytes after the
        // blanks differ from the marker is, including one shorter than 4 bytes.
        return i < stored.size() && stored.substr(i, 4) != marker;
    };
    std::size_t count = 0;
    char buf[kRecordSize];
    // Reads whole records of kRecordSize bytes; a short tail at the end of the file ends the loop
    // and is not counted.
    while (in.read(buf, sizeof buf)) {
        TNetMediaRec r;
        std::memcpy(static_cast<void*>(&r), buf, sizeof r);
        // Only the scrambled fields are checked, not Area or City, and a record counts once
        // however many of its fields are foreign.
        if (foreign(r.URL.view()) || foreign(r.ChanCaption.view()) || foreign(r.URL0.view()) ||
            foreign(r.URL1.view()) || foreign(r.URL2.view()))
            ++count;
    }
    return count;
}

} // namespace catio
