// The "key:" proof and the challenge header's text: only lower-case hex of
// the exact lengths passes, whatever else a peer sends.
#include "protocol/device_key_proof.hpp"

#include <gtest/gtest.h>

namespace tunvex::protocol {
namespace {

TEST(DeviceKeyProof, RoundTripAndMalformedPayloads)
{
    const std::string key(64, 'a'), sig(128, '0');
    const auto encoded = encode_key_proof({key, sig});
    ASSERT_EQ(encoded, "key:" + key + " " + sig);
    const auto back = parse_key_proof(std::string_view(encoded).substr(4));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->public_key, key);
    EXPECT_EQ(back->signature, sig);

    const std::string refused[] = {
        "",
        key,                                   // no signature
        key + " ",                             // empty signature
        key + " " + sig + " ",                 // trailing blank
        key + "  " + sig,                      // two blanks
        std::string(63, 'a') + " " + sig,      // short key
        key + " " + std::string(130, '0'),     // long signature
        std::string(64, 'A') + " " + sig,      // upper case
        std::string(64, 'g') + " " + sig,      // not hex
        key + " " + std::string(127, '0') + "\n",
    };
    for (const auto& payload : refused)
        EXPECT_FALSE(parse_key_proof(payload)) << payload;
}

TEST(DeviceKeyProof, ChallengeAndSignedText)
{
    EXPECT_TRUE(is_hex_of(std::string(64, 'f'), key_challenge_bytes));
    EXPECT_FALSE(is_hex_of(std::string(62, 'f'), key_challenge_bytes));
    EXPECT_FALSE(is_hex_of(std::string(64, 'F'), key_challenge_bytes));
    // The label keeps a signature made for the relay from meaning anything elsewhere.
    EXPECT_EQ(key_signed_text("ab"), "tunvex device key v1 ab");
}

}  // namespace
}  // namespace tunvex::protocol
