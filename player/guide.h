// The programme guide ("节目单"): XMLTV files read with a streaming reader into a compact store,
// channels of the catalogue matched to the guide's channels, and the queries of the window
// (now and next, a day's programmes). No widgets here.
//
// Texts of the guide (titles, channel names, ids) are kept as the XMLTV file gives them, in
// UTF-8; the window converts them once for display. Times are seconds since 1970 (UTC).
#pragma once

#include "platform/progfiles.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace guide {

struct TProgramme {
    std::int64_t Start = 0;
    std::int64_t Stop = 0;
    std::string Title;
};

struct TGuideChannel {
    std::string Id;
    std::vector<std::string> Names;     // display names, as given
    std::vector<TProgramme> Programmes; // by start time, without overlaps
};

// Limits of what one guide file may bring in: a guide file of any size is read in bounded memory.
struct TReadLimits {
    std::size_t MaxTitleBytes = 200;       // longer titles are cut at a character boundary
    std::size_t MaxProgrammes = 2'000'000; // further programmes are skipped
    std::int64_t KeepFrom = INT64_MIN;     // programmes ending before this are skipped
    std::int64_t KeepUntil = INT64_MAX;    // programmes starting after this are skipped
};

class TGuide {
public:
    // Reads an XMLTV file, plain or gzip-compressed. On success the file's channels and
    // programmes are added to this guide (a channel id met again gets the new programmes); on
    // failure (not XML, not a guide, a broken or truncated file, cancelled) the guide is left as it
    // was and `error` tells why.
    bool ReadFile(const std::string& fileName, std::string* error = nullptr, const TReadLimits& limits = {},
                  const std::atomic<bool>* cancel = nullptr);

    // Sorts each channel's programmes and removes overlaps (a programme that starts before the one
    // before it has ended cuts that one short; one with the same start as its predecessor is
    // dropped); a programme without a stop time lasts until the next one. Builds the name index.
    // Called once after the files are read.
    void Finish();

    std::size_t ChannelCount() const { return FChannels.size(); }
    std::size_t ProgrammeCount() const;

    const TGuideChannel* FindById(std::string_view id) const;
    // The guide channel of a catalogue channel: by its tvg-id when the guide knows that id, else by
    // display name (see NormaliseName). Null when neither matches.
    const TGuideChannel* Match(std::string_view tvgId, std::string_view nameUtf8) const;

    struct TNowNext {
        const TProgramme* Now = nullptr;
        const TProgramme* Next = nullptr;
    };
    static TNowNext NowNext(const TGuideChannel& channel, std::int64_t t);
    // Programmes that overlap [from, to), in order.
    static std::vector<const TProgramme*> Between(const TGuideChannel& channel, std::int64_t from,
                                                  std::int64_t to);

private:
    std::vector<TGuideChannel> FChannels;
    std::unordered_map<std::string, std::size_t> FById;
    std::unordered_map<std::string, std::size_t> FByName;
};

// A display name reduced for comparison: Latin letters in lower case, full-width forms as their
// ASCII ones, blanks removed, common traditional characters as their simplified forms.
std::string NormaliseName(std::string_view utf8);

// An XMLTV time "YYYYMMDDhhmmss +hhmm" (seconds, minutes and the offset may be left out: a time
// without offset is UTC). False for anything else.
bool ParseXmltvTime(std::string_view text, std::int64_t& result);

// The tvg-id an import saw for a channel, by the channel's main address (GBK bytes as the
// catalogue holds them). The side file has one "address<TAB>id" line per channel.
class TTvgIds {
public:
    void Load(const std::string& fileName);
    bool Save(const std::string& fileName) const;
    void Set(const std::string& address, const std::string& id);
    std::string Get(const std::string& address) const;
    bool Empty() const { return FIds.empty(); }

private:
    std::map<std::string, std::string> FIds;
};

// The guide's addresses kept in config.sys, section "guide" (keys source1, source2, ...).
inline constexpr const char* kSourceSection = "guide";
std::vector<std::string> ReadSources(const std::string& configFile);
bool WriteSources(const std::string& configFile, const std::vector<std::string>& sources);
// Adds an address not yet in the list (compared without regard to case); true when added.
bool AddSource(std::vector<std::string>& sources, const std::string& address);

// The file a source's guide is kept in, relative to the program folder ("guide/<hash>.xml").
std::string SourceFileName(const std::string& address);

// The side file of tvg-ids, in the program folder's files.
inline constexpr const char* kTvgIdFile = "tvgid.txt";

// What an imported playlist says about its guide: its guide addresses join the sources in
// config.sys and its tvg-ids the side file. The number of sources added.
int NoteImport(const progfiles::TProgramFiles& files, const std::vector<std::string>& guideUrls,
               const std::vector<std::pair<std::string, std::string>>& tvgIds);

} // namespace guide
