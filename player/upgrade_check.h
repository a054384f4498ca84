// The program upgrade without its window: the version text of the update server, the check,
// and the installer's signature.
//
// "/upgrade/ver_tv.txt" reads "version-note|signature": the signature is the Ed25519 signature,
// in base64, made with the maker's private key, of a short text naming what is signed, the
// version text and the SHA-256 of the installer (SignedText), so a signature never vouches for
// another version or another file; the public key is built into the player
// (QOLBY_UPGRADE_PUBLIC_KEY). An installer runs only when it verifies and its version is above
// the running program's. A player without a key, or one of a package installation, never looks
// for an upgrade at all.
#pragma once

#include "platform/progfiles.h"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace upgrade {

extern std::atomic<bool> NewProgramVersion;
extern std::atomic<bool> UpgradeCheckBusy;
extern std::atomic<bool> UpgradeCancel;
// The version text, the note and the signature of the last check.
std::string RemoteProgramVersion();
std::string RemoteProgramNote();
std::string RemoteSignature();
void SetRemote(std::string version, std::string note, std::string signature);

struct TVersionText {
    std::string Version;   // before the first "-"; empty without "-"
    std::string Note;      // after the first "-" (or from the start) up to the first "|"
    std::string Signature; // after the first "|", trimmed
};
TVersionText SplitVersionText(std::string_view text);

// The version as a decimal number ("." as decimal point); an empty text counts as 0.00;
// nothing when it is not a number.
std::optional<double> VersionValue(std::string_view version);

// The check: fetches the version text, keeps its version, note and signature, and sets
// NewProgramVersion when the server's version is above `ownVersion`. Does nothing (no request)
// while a check runs, when no public key is built in (no installer could ever run), or when the
// program folder of `files` is not the user's to write or belongs to a package installation: a
// system installation is upgraded by its package manager.
void RunProgramCheck(const progfiles::TProgramFiles& files, double ownVersion);

// The public key built in (base64 of the 32 key bytes; empty when the build has none).
std::string BuiltInPublicKey();
void SetPublicKeyForTesting(std::string base64Key);

// What a signature covers: the kind of file, the version text (trimmed) and the file's SHA-256:
// "qolby-<kind>\n<version>\n<sha256 in lower-case hex>\n".
inline constexpr std::string_view kInstallerKind = "installer";
inline constexpr std::string_view kChannelListKind = "channel-list";
std::string SignedText(std::string_view kind, std::string_view version, std::string_view fileBytes);

enum class TSignature { Good, Missing, Wrong, NoKey, Unreadable, NotNewer };
// Whether `signatureBase64` is the signature, under `publicKeyBase64`, of the file of that kind
// and version (SignedText).
TSignature VerifyFile(const std::string& file, std::string_view kind, std::string_view version,
                      std::string_view signatureBase64, std::string_view publicKeyBase64);
// The downloaded installer against the last check: its signature under the built-in key, and
// its version above `ownVersion`, the running program's (NotNewer otherwise).
TSignature VerifyInstaller(const std::string& file, double ownVersion);

// Base64 without line breaks (the kit writes keys and signatures with it).
std::string Base64Encode(std::string_view bytes);
std::optional<std::string> Base64Decode(std::string_view text);

} // namespace upgrade
