// The channel-list update without its window: the version texts of the update server, the local
// version in channel.ini, and putting a downloaded catalogue archive in place.
//
// An archive goes in only as a whole. Every entry is checked first (no absolute names, no "..",
// no links, nothing that is or would replace a program or an executable file, none of the user's
// own files); the entries are unpacked into a temporary folder beside the program folder's files,
// and only when the whole archive unpacked cleanly (and holds "channel.dwn") do the files move
// into place by rename. channel.tvc itself is replaced by a copy written to a temporary file and
// renamed, so at every moment it is the old or the new catalogue, never a cut one.
#pragma once

#include "platform/progfiles.h"

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace chanupdate {

// Shared by the check, the transfer, the window and the player.
extern std::atomic<bool> NewChannelVersion; // the server has a newer list; never cleared in a run
extern std::atomic<bool> UpdateBusy;        // a check or a transfer runs
// The version text last fetched by the check (empty until one ran).
std::string RemoteChannelVersion();
void SetRemoteChannelVersion(std::string text);

// The version of "/database/ver_chan.txt": the text before the first "-"; empty when there is
// no "-".
std::string ChannelVersionText(std::string_view serverText);
// Its integer value: 0 when empty or not a decimal integer.
int ChannelVersionNumber(std::string_view versionText);

// "Channelversion" of section "Channel" in channel.ini, 0 when missing.
int LocalChannelVersion(const progfiles::TProgramFiles& files);
bool StoreChannelVersion(const progfiles::TProgramFiles& files, int version);

// The check: fetches the server's version text, stores it as RemoteChannelVersion and sets
// NewChannelVersion when it is above the local one. Ends at once while UpdateBusy is set.
void RunChannelCheck(const progfiles::TProgramFiles& files);

enum class TInstallResult {
    Installed,
    Damaged,      // not a readable ZIP archive, or an entry that does not unpack
    Refused,      // an entry that may not be written (see above)
    NoCatalogue,  // no "channel.dwn" in the archive, or not a catalogue
    WriteFailed   // a file could not be written or moved into place
};

// Called as each step begins: "check", "unpack", "backup", "move", "replace".
using TPhaseObserver = std::function<void(std::string_view phase)>;

// Puts the archive `zipFile` in place in the program folder of `files`: channel.tvc is copied
// to channel.tvk, the entries are unpacked (channel.dwn among them) and channel.dwn is copied
// over channel.tvc. `error` (when given) gets a reason in plain words.
TInstallResult InstallArchive(const progfiles::TProgramFiles& files, const std::string& zipFile,
                              std::string* error = nullptr, const TPhaseObserver& observer = {});

// The whole transfer of the update window, on the calling thread: UpdateBusy set throughout,
// "/database/channel.zip" downloaded into channel.zip (channel.zip and channel.dwn deleted
// first; progress 0..100 to `progress`), installed, and only then the version of
// RemoteChannelVersion stored. True when the new list is in place. `observer` also hears
// "download" as the transfer begins and "version" before the version is stored.
bool RunChannelTransfer(const progfiles::TProgramFiles& files, const std::function<void(int)>& progress,
                        std::string* error = nullptr, const TPhaseObserver& observer = {});

// Whether an archive entry of that name may be written into the program folder at all.
bool EntryNameAllowed(std::string_view name);

} // namespace chanupdate
