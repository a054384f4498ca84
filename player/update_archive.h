// The channel-list update without its window: the version texts of the update server, the local
// version in channel.ini, and putting a downloaded catalogue archive in place.
//
// An archive goes in only as a whole. Every entry is checked first (no absolute names, no "..",
// no links, nothing that is or would replace a program or an executable file, none of the user's
// own files): one such entry refuses the whole archive. Of the entries that pass, only the
// catalogue "channel.dwn" is installed; every other entry is ignored (never unpacked), so an
// archive cannot bring a library, a plugin or a configuration file that a program would load.
// The catalogue is unpacked into a folder of this install's own beside the program folder's
// files and moves into place by rename only when it unpacked cleanly. channel.tvc itself is
// replaced by a copy written to a temporary file and renamed, so at every moment it is the old
// or the new catalogue, never a cut one.
//
// With a public key built in (the one that signs installers), the archive must be signed too:
// "/database/ver_chan.txt" then reads "version-note|signature", the signature covering the
// version text and the archive's SHA-256 (see upgrade::VerifyFile); an archive whose signature
// is missing or wrong is not installed.
#pragma once

#include "platform/progfiles.h"

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace chanupdate {

// Shared by the check, the transfer, the window and the player.
extern std::atomic<bool> NewChannelVersion; // the server has a newer list; never cleared in a run
extern std::atomic<bool> CheckBusy;         // a check runs
extern std::atomic<bool> TransferBusy;      // a transfer runs (one at a time)
// A check or a transfer runs.
bool UpdateBusy();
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
// NewChannelVersion when it is above the local one. Ends at once while a check or a transfer
// runs.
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
// to channel.tvk, channel.dwn is unpacked and copied over channel.tvc. `error` (when given) gets
// a reason in plain words. The signature is not looked at here (see RunChannelTransfer).
TInstallResult InstallArchive(const progfiles::TProgramFiles& files, const std::string& zipFile,
                              std::string* error = nullptr, const TPhaseObserver& observer = {});

// The whole transfer of the update window, on the calling thread: TransferBusy set throughout
// (a second transfer while one runs is refused), "/database/channel.zip" downloaded into
// channel.zip (channel.zip and channel.dwn deleted first; progress 0..100 to `progress`), its
// signature checked when a key is built in (the signature and the version text it covers are
// fetched from "/database/ver_chan.txt" right before the archive), installed, and only then the
// version of RemoteChannelVersion stored. True when the new list is in place. `observer` also
// hears "download" as the transfer begins and "version" before the version is stored.
bool RunChannelTransfer(const progfiles::TProgramFiles& files, const std::function<void(int)>& progress,
                        std::string* error = nullptr, const TPhaseObserver& observer = {});

// Whether an archive entry of that name may be written into the program folder at all.
bool EntryNameAllowed(std::string_view name);

} // namespace chanupdate
