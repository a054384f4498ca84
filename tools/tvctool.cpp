// tvctool: lists, imports and exports the scrambled catalogue files (channel.tvc, user.tvc,
// fav.tvc and their backups) as CSV and M3U text. The shipped channel.tvc is built with it
// from data/channel.csv.
//
// Exit codes: 0 done, 1 bad input or a file that cannot be read or written, 2 wrong usage.

#include "catalogue/channel.h"
#include "platform/atomicfile.h"
#include "platform/codec.h"
#include "platform/progfiles.h"
#include "platform/sysutils.h"
#include "player/guide.h"
#include "tools/catalogue_io.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int kExitInput = 1;
constexpr int kExitUsage = 2;

// Printed to standard output for "help", --help or -h, and to standard error when no command is
// given.
const char kUsage[] =
    R"(usage: tvctool list FILE [--scheme A|B]
       tvctool import SOURCE TARGET [--append] [--scheme A|B] [--city TEXT] [--kind N]
       tvctool export FILE TARGET [--scheme A|B]
       tvctool --help

Catalogue files hold fixed-size channel records with scrambled names and addresses.
The file name picks the scrambling: "channel.tvc" is scheme A (the shipped catalogue),
every other name (user.tvc, fav.tvc, backups) scheme B. --scheme overrides it.

list     prints every record of FILE, disabled ones too, as CSV on standard output.
import   reads SOURCE, a CSV file or an M3U/M3U8 playlist, and writes TARGET. With
         --append the records already in TARGET come first. TARGET is replaced in one
         step, and not at all when SOURCE has a fault.
export   writes the records of FILE to TARGET as CSV (.csv) or as a playlist (.m3u, .m3u8).

CSV (UTF-8, RFC 4180 quoting, a header line) has the columns
  No,ChanCaption,URL,Area,City,Kind,URL0,URL1,URL2
No: a negative number keeps the record disabled; otherwise records are numbered by
position. Kind: 0 TV, 1 radio, 2 film, 3 music, 4 entertainment, 5 education, 6 games.
Names and addresses may take 251 bytes, Area and City 20 bytes, counted in GBK (a
Chinese character takes 2 bytes).

Playlists: the #EXTINF name becomes ChanCaption and group-title the Area; --city and
--kind give City (default empty) and Kind (default 0) of every entry.
)";

// Thrown for a bad command line. main prints it with a hint to run --help and exits with
// kExitUsage.
struct TUsageError {
    std::string Message;
};

// Files keeps the positional arguments in order. An unset Scheme means the file name decides. City
// and Kind are optional so that import can tell they were given and reject them for CSV sources.
struct TArgs {
    std::string Command;
    std::vector<std::string> Files;
    std::optional<char> Scheme;
    bool Append = false;
    std::optional<std::string> City;
    std::optional<int> Kind;
};

// Expects argc >= 2, which main checks first. Options may sit anywhere among the file names. The
// set of accepted options depends on the command: only import adds --append, --city and --kind.
TArgs ParseArgs(int argc, char** argv) {
    TArgs a;
    a.Command = argv[1];
    std::set<std::string> allowed{"--scheme"};
    if (a.Command == "import")
        allowed.insert({"--append", "--city", "--kind"});
    else if (a.Command != "list" && a.Command != "export")
        throw TUsageError{"unknown command \"" + a.Command + "\""};

    bool optionsDone = false;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" is shorter than 2 characters, so it counts as a file name, as does every
        // argument after "--".
        if (optionsDone || arg.size() < 2 || arg[0] != '-') {
            a.Files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsDone = true;
            continue;
        }
        std::optional<std::string> value;
        // Splits at the first '=', so "--city=a=b" gives the value "a=b".
        if (const auto eq = arg.find('='); eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
        }
        // The name is checked with its "=value" already cut off, so "--append=x" passes here and
        // is rejected just below.
        if (!allowed.count(arg)) throw TUsageError{"unknown option " + arg + " for " + a.Command};
        if (arg == "--append") {
            if (value) throw TUsageError{"--append takes no value"};
            a.Append = true;
            continue;
        }
        if (!value) {
            // The next argument is taken as the value even if it starts with '-', e.g. "--city -x"
            // sets City to "-x".
            if (i + 1 >= argc) throw TUsageError{arg + " needs a value"};
            value = argv[++i];
        }
        if (arg == "--scheme") {
            if (*value != "A" && *value != "a" && *value != "B" && *value != "b")
                throw TUsageError{"--scheme takes A or B"};
            // Stored upper-cased, so later code only compares against 'A'.
            a.Scheme = static_cast<char>(std::toupper(static_cast<unsigned char>((*value)[0])));
        } else if (arg == "--city") {
            a.City = *value;
        } else if (arg == "--kind") {
            // Text that is not a number gives the default -1, which the range check rejects like
            // any other value outside 0..kCategoryCount-1.
            const int k = sysutils::StrToIntDef(*value, -1);
            if (k < 0 || k >= kCategoryCount) throw TUsageError{"--kind takes a number 0..6"};
            a.Kind = k;
        }
    }
    // list needs exactly one file name; import and export need exactly two (source then target).
    const std::size_t want = a.Command == "list" ? 1 : 2;
    if (a.Files.size() != want)
        throw TUsageError{a.Command + " takes " + (want == 1 ? "one file name" : "two file names")};
    return a;
}

// Only '/' counts as a separator: "dir/x.tvc" gives "x.tvc", and a path with no slash is returned
// whole.
std::string BaseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Includes the dot and is lower-cased, e.g. "Out.M3U8" gives ".m3u8". The dot is searched only in
// the base name, so "a.d/file" gives "".
std::string Extension(const std::string& path) {
    const std::string base = BaseName(path);
    const auto dot = base.rfind('.');
    return dot == std::string::npos ? std::string() : sysutils::LowerCase(base.substr(dot));
}

// An explicit --scheme wins. Otherwise only the base name matching channel.tvc selects 'A'.
char SchemeFor(const TArgs& a, const std::string& catalogueFile) {
    if (a.Scheme) return *a.Scheme;
    return sysutils::SameText(BaseName(catalogueFile), "channel.tvc") ? 'A' : 'B';
}

// Any value other than 'A' gets the scheme-B class. SchemeConstants below uses the same rule, so
// the reader class and the constants always agree.
std::unique_ptr<TNetMediaClass> MakeCatalogue(char scheme) {
    if (scheme == 'A') return std::make_unique<TNetMediaClass>();
    return std::make_unique<TUserNetMedia>();
}

const TScrambleScheme& SchemeConstants(char scheme) {
    return scheme == 'A' ? kSchemeA : kSchemeB;
}

// A failure that ends the run with exit code 1; the text is printed as it is.
struct TInputFailure {
    std::string Message;
};

std::string ErrnoText(int err) {
    return std::strerror(err);
}

// Checked before opening, so a directory or missing path fails with the file name and the system's
// error text instead of reading as empty.
void RequireRegularFile(const std::string& fileName) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0) throw TInputFailure{fileName + ": " + ErrnoText(errno)};
    if (!S_ISREG(st.st_mode)) throw TInputFailure{fileName + ": not a regular file"};
}

// Reads the whole file in binary mode so the parsers see the bytes unchanged, with no line-ending
// translation.
std::string ReadTextFile(const std::string& fileName) {
    RequireRegularFile(fileName);
    std::ifstream in(fileName, std::ios::binary);
    if (!in) throw TInputFailure{fileName + ": " + ErrnoText(errno)};
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw TInputFailure{fileName + ": read error"};
    return bytes;
}

// Reads a catalogue file, warning when its fields are in the other scheme (they read as empty).
std::vector<TNetMediaRec> ReadCatalogue(const TNetMediaClass& cat, char scheme, const std::string& fileName) {
    // Foreign records only produce a warning here; reading still goes ahead.
    RequireRegularFile(fileName);
    if (const std::size_t n = catio::CountForeignRecords(fileName, SchemeConstants(scheme)))
        std::fprintf(
            stderr,
            "%s: warning: %zu record(s) are not in scheme %c; their names and addresses read as empty\n",
            fileName.c_str(), n, scheme);
    return cat.ReadAllRecords(fileName);
}

// The CSV goes to standard output. Both the write and the flush are checked, so a full disk or
// closed pipe ends the run with exit code 1.
int RunList(const TArgs& a) {
    const std::string& file = a.Files[0];
    const char scheme = SchemeFor(a, file);
    const auto cat = MakeCatalogue(scheme);
    const std::string csv = catio::FormatCsv(ReadCatalogue(*cat, scheme, file));
    if (std::fwrite(csv.data(), 1, csv.size(), stdout) != csv.size() || std::fflush(stdout) != 0)
        throw TInputFailure{"standard output: " + ErrnoText(errno)};
    return 0;
}

// The scheme follows the target's name. The source is fully read and parsed before the target is
// touched, so a faulty source leaves the target as it was.
int RunImport(const TArgs& a) {
    const std::string& source = a.Files[0];
    const std::string& target = a.Files[1];
    const char scheme = SchemeFor(a, target);

    catio::TParseOptions options;
    options.Scheme = &SchemeConstants(scheme);
    const std::string bytes = ReadTextFile(source);
    std::vector<TNetMediaRec> added;
    catio::TGuideNotes guideNotes;
    if (catio::LooksLikeM3u(source, bytes)) {
        if (a.City) {
            // City is validated as UTF-8, then converted to GBK. The 20-byte limit is counted
            // after conversion, so 10 Chinese characters fit but 11 do not.
            if (catio::FindInvalidUtf8(*a.City) != std::string::npos)
                throw TUsageError{"--city is not UTF-8"};
            options.City = codec::Utf8ToGbk(*a.City);
            if (options.City.size() > 20)
                throw TUsageError{"--city takes at most 20 bytes in GBK (10 Chinese characters)"};
        }
        options.Kind = a.Kind.value_or(0);
        // Guide notes are only collected from playlists; for CSV they stay empty and the guide
        // step below is skipped.
        options.Guide = &guideNotes;
        added = catio::ParseM3u(bytes, source, options);
    } else {
        // Giving --city or --kind with a CSV source is a usage error rather than being silently
        // ignored.
        if (a.City || a.Kind)
            throw TUsageError{"--city and --kind apply to playlists only; CSV has its own columns"};
        added = catio::ParseCsv(bytes, source, options);
    }

    const auto cat = MakeCatalogue(scheme);
    std::vector<TNetMediaRec> records;
    if (a.Append) {
        struct stat st {};
        // With --append and a missing target, stat fails and the import starts from an empty list
        // instead of failing.
        if (::stat(target.c_str(), &st) == 0) {
            // Here it refuses rather than warns: rewriting would store those records with empty
            // names and addresses.
            if (const std::size_t n = catio::CountForeignRecords(target, SchemeConstants(scheme)))
                throw TInputFailure{target + ": " + std::to_string(n) + " record(s) are not in scheme " +
                                    scheme +
                                    "; appending would wipe their names and addresses (check --scheme)"};
            records = cat->ReadAllRecords(target);
        }
    }
    // Used to report how many records were added, e.g. 10 existing plus 5 parsed prints "15
    // record(s) written, 5 from SOURCE".
    const std::size_t before = records.size();
    catio::AppendRenumbered(records, added);
    cat->WriteAllRecords(records, target);
    std::printf("%s: %zu record(s) written, %zu from %s\n", target.c_str(), records.size(),
                records.size() - before, source.c_str());
    if (!guideNotes.GuideUrls.empty() || !guideNotes.TvgIds.empty()) {
        // The guide's addresses and tvg-ids go to the files of the catalogue's program folder.
        const progfiles::TProgramFiles files(std::filesystem::absolute(target).parent_path().string());
        const int n = guide::NoteImport(files, guideNotes.GuideUrls, guideNotes.TvgIds);
        std::printf("%d guide address(es) added, %zu tvg-id(s) noted\n", n, guideNotes.TvgIds.size());
    }
    return 0;
}

// The output format is picked from the target's extension before the catalogue is read, so a wrong
// extension fails fast with exit code 2.
int RunExport(const TArgs& a) {
    const std::string& file = a.Files[0];
    const std::string& target = a.Files[1];
    const std::string ext = Extension(target);
    const bool m3u = ext == ".m3u" || ext == ".m3u8";
    if (!m3u && ext != ".csv")
        throw TUsageError{"export writes .csv, .m3u or .m3u8 files, not \"" + target + "\""};

    const char scheme = SchemeFor(a, file);
    const auto cat = MakeCatalogue(scheme);
    const std::vector<TNetMediaRec> records = ReadCatalogue(*cat, scheme, file);
    std::string text;
    if (m3u) {
        std::size_t leftOut = 0;
        // Disabled and address-less records are left out of playlists, and their count is
        // reported. CSV keeps every record.
        text = catio::FormatM3u(records, &leftOut);
        if (leftOut)
            std::fprintf(stderr, "%s: %zu disabled or address-less record(s) left out of the playlist\n",
                         file.c_str(), leftOut);
    } else {
        text = catio::FormatCsv(records);
    }
    std::string error;
    // A failed write reports the target name with the error text filled in by WriteFile.
    if (!atomicfile::WriteFile(target, text, &error)) throw TInputFailure{target + ": " + error};
    return 0;
}

} // namespace

// Help is handled before parsing, so "help" as the command, or --help / -h anywhere before "--",
// prints usage and exits 0 even if the other arguments are invalid.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    if (std::string(argv[1]) == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") break;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    // Only usage errors return 2. Every other caught failure prints its message and falls through
    // to return kExitInput (1).
    try {
        const TArgs a = ParseArgs(argc, argv);
        if (a.Command == "list") return RunList(a);
        if (a.Command == "import") return RunImport(a);
        return RunExport(a);
    } catch (const TUsageError& e) {
        std::fprintf(stderr, "tvctool: %s\nTry \"tvctool --help\".\n", e.Message.c_str());
        return kExitUsage;
    } catch (const TInputFailure& e) {
        std::fprintf(stderr, "%s\n", e.Message.c_str());
    } catch (const catio::EInputError& e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (const EInOutError& e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tvctool: %s\n", e.what());
    }
    return kExitInput;
}
