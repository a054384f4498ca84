// The program upgrade without its window: the version text of the update server, the check,
// and the installer's signature.
//
// "/upgrade/ver_tv.txt" reads "version-note|signature": the signature is the Ed25519 signature
// of the installer's bytes, in base64, made with the maker's private key; the public key is
// built into the player (QOLBY_UPGRADE_PUBLIC_KEY). An installer runs only when it verifies.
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
// The note and the signature of the last check.
std::string RemoteProgramNote();
std::string RemoteSignature();
void SetRemote(std::string note, std::string signature);

struct TVersionText {
    std::string Version;   // before the first "-"; empty without "-"
    std::string Note;      // after the first "-" (or from the start) up to the first "|"
    std::string Signature; // after the first "|", trimmed
};
TVersionText SplitVersionText(std::string_view text);

// The version as a decimal number ("." as decimal point); an empty text counts as 0.00;
// nothing when it is not a number.
std::optional<double> VersionValue(std::string_view version);

// The check: fetches the version text, keeps its note and signature, and sets NewProgramVersion
// when the server's version is above `ownVersion`. Does nothing (no request) while a check runs,
// or when the program folder of `files` is not the user's to write: a system installation is
// upgraded by its package manager.
void RunProgramCheck(const progfiles::TProgramFiles& files, double ownVersion);

// The public key built in (base64 of the 32 key bytes; empty when the build has none).
std::string BuiltInPublicKey();
void SetPublicKeyForTesting(std::string base64Key);

enum class TSignature { Good, Missing, Wrong, NoKey, Unreadable };
// Whether `signatureBase64` is the signature of the file's bytes under `publicKeyBase64`.
TSignature VerifyFile(const std::string& file, std::string_view signatureBase64, std::string_view publicKeyBase64);

// Base64 without line breaks (the kit writes keys and signatures with it).
std::string Base64Encode(std::string_view bytes);
std::optional<std::string> Base64Decode(std::string_view text);

} // namespace upgrade
