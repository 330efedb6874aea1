// A device's key pair for tests of the relay's device keys.
#pragma once

#include "protocol/device_key_proof.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <string>

namespace tunvex::relay::test {

// A device's key pair as the engine keeps it, signing as the engine does.
struct TestKey {
    TestKey()
    {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(pk.data(), sk.data());
    }
    std::string public_hex() const { return hex(pk.data(), pk.size()); }
    std::string proof(const std::string& challenge) const
    {
        const std::string text = protocol::key_signed_text(challenge);
        std::array<unsigned char, crypto_sign_BYTES> sig{};
        crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                             sk.data());
        return protocol::encode_key_proof({public_hex(), hex(sig.data(), sig.size())});
    }
    static std::string hex(const unsigned char* p, std::size_t n)
    {
        std::string out(2 * n + 1, '\0');
        sodium_bin2hex(out.data(), out.size(), p, n);
        out.pop_back();
        return out;
    }
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
};

}  // namespace tunvex::relay::test
