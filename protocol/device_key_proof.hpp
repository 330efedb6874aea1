// Device keys: how a device proves it holds the key bound to its ID.
// An extension of the relay protocol that peers without it never see:
//
//   relay -> engine  the WebSocket handshake's answer carries the header
//                    "Tunvex-Key-Challenge: C" (C: 32 random bytes, hex)
//   engine -> relay  "key:P S" before "log:": P the device's Ed25519 public
//                    key, S its signature of key_signed_text(C) (both hex)
//
// A relay without the extension sends no header, so the engine sends no
// "key:"; an engine without it ignores the header and logs in without a key.
// The relay binds the first key it sees for an ID and from then on refuses a
// "log:" of that ID on a connection that has not proved that key.
// Pure encode/decode, no I/O.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tunvex::protocol {

inline constexpr std::string_view key_challenge_header = "Tunvex-Key-Challenge";
inline constexpr std::size_t key_challenge_bytes = 32;
inline constexpr std::size_t public_key_bytes = 32;
inline constexpr std::size_t signature_bytes = 64;

// What the device signs: the challenge under a fixed label, so that a
// signature made here means nothing anywhere else.
std::string key_signed_text(std::string_view challenge_hex);

// Whether `text` is `bytes` bytes in lower-case hex.
bool is_hex_of(std::string_view text, std::size_t bytes);

struct KeyProof {
    std::string public_key;  // hex
    std::string signature;   // hex
};

std::string encode_key_proof(const KeyProof& proof);
// The payload after "key:"; nullopt unless both fields are hex of the right length.
std::optional<KeyProof> parse_key_proof(std::string_view payload);

}  // namespace tunvex::protocol
