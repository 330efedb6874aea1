/*
 * Builds the signed text and the "key:" message, and parses its payload, keeping only lower-case
 * hex of the fixed key and signature lengths.
 */
#include "protocol/device_key_proof.hpp"

#include <algorithm>

namespace tunvex::protocol {

std::string key_signed_text(std::string_view challenge_hex)
{
    return "tunvex device key v1 " + std::string(challenge_hex);
}

bool is_hex_of(std::string_view text, std::size_t bytes)
{
    // Upper-case hex fails: "ab" passes as one byte, "AB" does not.
    return text.size() == 2 * bytes &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string encode_key_proof(const KeyProof& proof) { return "key:" + proof.public_key + ' ' + proof.signature; }

std::optional<KeyProof> parse_key_proof(std::string_view payload)
{
    const auto blank = payload.find(' ');
    if (blank == std::string_view::npos)
        return std::nullopt;
    // Everything after the first blank is the signature, so a second blank makes it fail the hex
    // check.
    KeyProof proof{std::string(payload.substr(0, blank)), std::string(payload.substr(blank + 1))};
    if (!is_hex_of(proof.public_key, public_key_bytes) || !is_hex_of(proof.signature, signature_bytes))
        return std::nullopt;
    return proof;
}

}  // namespace tunvex::protocol
