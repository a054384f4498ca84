/*
 * Keeps the program-upgrade state that the check thread and the upgrade window share, and verifies
 * downloaded files against an Ed25519 signature. RunProgramCheck fetches the server's text, splits
 * it with SplitVersionText, stores the parts through SetRemote and compares the version with the
 * running one through VersionValue and Newer. VerifyFile rebuilds the signed message with
 * SignedText from the file's bytes and checks the base64 signature under the public key.
 * VerifyInstaller adds the rule that the signed version must be newer. The remote texts and the
 * test key override share one mutex, so readers see a whole set written by one SetRemote call.
 */
#include "player/upgrade_check.h"

#include "catalogue/http.h"
#include "platform/endpoints.h"
#include "platform/sysutils.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#ifndef QOLBY_UPGRADE_PUBLIC_KEY
// When the build defines no key, BuiltInPublicKey returns empty text: RunProgramCheck then sends
// no request, and VerifyFile answers NoKey because Base64Decode refuses empty text.
#define QOLBY_UPGRADE_PUBLIC_KEY ""
#endif

namespace upgrade {

std::atomic<bool> NewProgramVersion{false};
std::atomic<bool> UpgradeCheckBusy{false};
std::atomic<bool> UpgradeCancel{false};

namespace {
std::mutex Lock;
std::string Version, Note, Signature;
std::string KeyOverride;
// Set once SetPublicKeyForTesting has run, so that even an empty override replaces the built-in
// key.
bool KeyOverridden = false;
} // namespace

std::string RemoteProgramVersion() {
    std::lock_guard l(Lock);
    return Version;
}

std::string RemoteProgramNote() {
    std::lock_guard l(Lock);
    return Note;
}

std::string RemoteSignature() {
    std::lock_guard l(Lock);
    return Signature;
}

void SetRemote(std::string version, std::string note, std::string signature) {
    std::lock_guard l(Lock);
    Version = std::move(version);
    Note = std::move(note);
    Signature = std::move(signature);
}

// Example: "2.51-fixes|abc=" gives Version "2.51", Note "fixes" and Signature "abc="; "fixes"
// alone gives an empty Version and Note "fixes". The dash is searched for only before the bar, so
// a "-" inside the signature never splits the version.
TVersionText SplitVersionText(std::string_view text) {
    TVersionText r;
    const auto bar = text.find('|');
    const std::string_view before = text.substr(0, bar);
    if (bar != std::string_view::npos) r.Signature = sysutils::Trim(text.substr(bar + 1));
    const auto dash = before.find('-');
    if (dash == std::string_view::npos) {
        r.Note = std::string(before);
    } else {
        r.Version = std::string(before.substr(0, dash));
        r.Note = std::string(before.substr(dash + 1));
    }
    return r;
}

std::optional<double> VersionValue(std::string_view version) {
    // An empty version reads as "0.00", that is 0; a text of blanks only trims to empty and gives
    // nothing.
    const std::string v = sysutils::Trim(version.empty() ? std::string_view("0.00") : version);
    if (v.empty()) return std::nullopt;
    // Digits with at most one ".", an optional sign: what a decimal number reads as.
    std::size_t i = (v[0] == '+' || v[0] == '-') ? 1 : 0;
    bool digits = false, point = false;
    for (; i < v.size(); ++i) {
        if (v[i] >= '0' && v[i] <= '9')
            digits = true;
        else if (v[i] == '.' && !point)
            point = true;
        else
            return std::nullopt;
    }
    // A lone sign or a lone "." passes the loop but has no digit, so "-." is refused here.
    if (!digits) return std::nullopt;
    char* end = nullptr;
    const double d = std::strtod(v.c_str(), &end);
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

namespace {
// Compared at the precision the version texts are written in (2.5012 and 2.5012000001 are one
// version).
bool Newer(double remote, double own) { return std::llround(remote * 1e6) > std::llround(own * 1e6); }
} // namespace

void RunProgramCheck(const progfiles::TProgramFiles& files, double ownVersion) {
    bool idle = false;
    // One check at a time: the exchange succeeds only when the flag was false, and a second caller
    // returns without a request.
    if (!UpgradeCheckBusy.compare_exchange_strong(idle, true)) return;
    if (files.ProgramFolderWritable() && !files.PackageInstallation() && !BuiltInPublicKey().empty()) {
        const std::string text = FetchText(endpoints::Endpoints().UpdateUrl(endpoints::kProgramVersionPath));
        TVersionText parts = SplitVersionText(text);
        SetRemote(parts.Version, parts.Note, parts.Signature);
        const std::optional<double> remote = VersionValue(parts.Version);
        // Example: remote "2.51" against own 2.5 gives 2510000 > 2500000 in Newer, so the flag is
        // set; this function never clears it.
        if (remote && Newer(*remote, ownVersion)) NewProgramVersion = true;
    }
    UpgradeCheckBusy = false;
}

std::string BuiltInPublicKey() {
    std::lock_guard l(Lock);
    return KeyOverridden ? KeyOverride : std::string(QOLBY_UPGRADE_PUBLIC_KEY);
}

void SetPublicKeyForTesting(std::string base64Key) {
    std::lock_guard l(Lock);
    KeyOverride = std::move(base64Key);
    KeyOverridden = true;
}

std::string Base64Encode(std::string_view bytes) {
    if (bytes.empty()) return {};
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes; 5 bytes need 4*((5+2)/3)+1 = 9 places, and the resize to the
    // returned 8 drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
    const std::string t = sysutils::Trim(text);
    if (t.empty() || t.size() % 4 != 0) return std::nullopt;
    std::string out(t.size() / 4 * 3 + 1, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(t.data()), static_cast<int>(t.size()));
    if (n < 0) return std::nullopt;
    std::size_t size = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts the padding as zero bytes.
    if (t.back() == '=') --size;
    // Example: "QQ==" decodes as 3 bytes; each "=" subtracts one, leaving the single byte.
    if (t.size() > 1 && t[t.size() - 2] == '=') --size;
    out.resize(size);
    return out;
}

std::string SignedText(std::string_view kind, std::string_view version, std::string_view fileBytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(fileBytes.data()), fileBytes.size(), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : digest) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    // The kind prefix keeps a channel-list signature from passing for an installer, and trimming
    // the version means blanks around it in the server text do not change the message.
    return "qolby-" + std::string(kind) + "\n" + sysutils::Trim(version) + "\n" + hex + "\n";
}

TSignature VerifyInstaller(const std::string& file, double ownVersion) {
    const std::string version = RemoteProgramVersion();
    const TSignature signature = VerifyFile(file, kInstallerKind, version, RemoteSignature(), BuiltInPublicKey());
    if (signature != TSignature::Good) return signature;
    // The signed version is the installer's own: an older or the same version is never installed
    // again, however validly it was once signed.
    const std::optional<double> value = VersionValue(sysutils::Trim(version));
    // Example: a signed "2.50" against own 2.5 rounds to equal values in Newer and gives NotNewer.
    if (sysutils::Trim(version).empty() || !value || !Newer(*value, ownVersion)) return TSignature::NotNewer;
    return TSignature::Good;
}

TSignature VerifyFile(const std::string& file, std::string_view kind, std::string_view version,
                      std::string_view signatureBase64, std::string_view publicKeyBase64) {
    const std::optional<std::string> key = Base64Decode(publicKeyBase64);
    // The order of tests decides which answer wins: a key that does not decode to 32 bytes gives
    // NoKey before the signature is looked at, and an empty signature gives Missing before a
    // malformed one gives Wrong.
    if (!key || key->size() != 32) return TSignature::NoKey;
    if (sysutils::TrimView(signatureBase64).empty()) return TSignature::Missing;
    const std::optional<std::string> sig = Base64Decode(signatureBase64);
    if (!sig || sig->size() != 64) return TSignature::Wrong;
    std::ifstream in(file, std::ios::binary);
    if (!in) return TSignature::Unreadable;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return TSignature::Unreadable;

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key->data()),
                                    key->size()),
        &EVP_PKEY_free);
    if (!pkey) return TSignature::NoKey;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 signs the message itself, so no digest is named and the one-shot EVP_DigestVerify
    // below checks the whole message.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return TSignature::Wrong;
    const std::string message = SignedText(kind, version, bytes);
    const int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                                    reinterpret_cast<const unsigned char*>(message.data()), message.size());
    // Only a return of 1 means a valid signature; any other value, errors included, counts as
    // Wrong.
    return ok == 1 ? TSignature::Good : TSignature::Wrong;
}

} // namespace upgrade
