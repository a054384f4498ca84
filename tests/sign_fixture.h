// An Ed25519 key pair of the tests' own, for signed installers.
#pragma once

#include "player/upgrade_check.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace signfixture {

class TestKey {
public:
    // Each instance makes a fresh key pair, so its signatures verify only against the public key
    // of the same instance.
    TestKey() {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY* key = nullptr;
        if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1)
            throw std::runtime_error("Ed25519 key generation");
        EVP_PKEY_CTX_free(ctx);
        FKey.reset(key);
    }
    std::string PublicBase64() const {
        unsigned char raw[32];
        std::size_t n = sizeof raw;
        // An Ed25519 public key is 32 raw bytes; n is set to the length written, and that is what
        // gets base64-encoded.
        EVP_PKEY_get_raw_public_key(FKey.get(), raw, &n);
        return upgrade::Base64Encode(std::string(reinterpret_cast<char*>(raw), n));
    }
    std::string Sign(const std::string& bytes) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        unsigned char sig[64];
        std::size_t n = sizeof sig;
        // Ed25519 takes no separate digest, so the digest argument is null and the whole message
        // goes through one EVP_DigestSign call, which yields a 64-byte signature.
        if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, FKey.get()) != 1 ||
            EVP_DigestSign(ctx.get(), sig, &n, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1)
            throw std::runtime_error("Ed25519 signature");
        return upgrade::Base64Encode(std::string(reinterpret_cast<char*>(sig), n));
    }
    // The signature the kit publishes for a file of that kind and version.
    std::string SignRelease(std::string_view kind, std::string_view version, const std::string& fileBytes) const {
        // Signs the text upgrade::SignedText builds from kind, version and file bytes, not the
        // file bytes alone, so a verifier must rebuild that same text.
        return Sign(upgrade::SignedText(kind, version, fileBytes));
    }

private:
    // Freed with EVP_PKEY_free; the unique_ptr member makes TestKey move-only.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> FKey{nullptr, &EVP_PKEY_free};
};

} // namespace signfixture
