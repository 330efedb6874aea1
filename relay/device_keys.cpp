/*
 * Issues hex challenges for connection handshakes, checks a device's detached signature over its
 * connection's challenge with libsodium, and decides admission from that result and the key the
 * store binds to the ID. on_key runs before the log-in and fixes the connection's KeyProofState
 * once, as invalid or proven; admit then reads that state and compares a proven key with the
 * store's bound key for the ID. A state that never received a proof stays none, which admit treats
 * as a keyless log-in.
 */
#include "relay/device_keys.hpp"

#include "protocol/device_key_proof.hpp"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace tunvex::relay {

namespace {

template <std::size_t N>
bool from_hex(std::string_view hex, std::array<unsigned char, N>& out)
{
    std::size_t written = 0;
    // A zero return alone is not enough: the count check also refuses hex that decodes to fewer
    // than N bytes.
    return sodium_hex2bin(out.data(), out.size(), hex.data(), hex.size(), nullptr, &written, nullptr) == 0 &&
           written == N;
}

}  // namespace

DeviceKeys::DeviceKeys(RelayStore& store) : store_(store)
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot be initialised");
}

std::string DeviceKeys::new_challenge()
{
    std::array<unsigned char, protocol::key_challenge_bytes> bytes;
    randombytes_buf(bytes.data(), bytes.size());
    // sodium_bin2hex writes a closing NUL, so the buffer needs 2n+1 chars; popping it leaves
    // exactly 2n hex digits (16 bytes give 33 chars, then 32).
    std::string hex(2 * bytes.size() + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    hex.pop_back();
    return hex;
}

void DeviceKeys::on_key(KeyProofState& state, std::string_view payload) const
{
    // One proof per connection: a second could swap keys after the first was checked.
    if (state.status != KeyProofState::Status::none)
        return;
    // Marked invalid before parsing, so every early return below leaves the proof refused, and the
    // guard above then ignores any later proof.
    state.status = KeyProofState::Status::invalid;
    const auto proof = protocol::parse_key_proof(payload);
    std::array<unsigned char, protocol::public_key_bytes> key;
    std::array<unsigned char, protocol::signature_bytes> signature;
    if (!proof || state.challenge.empty() || !from_hex(proof->public_key, key) ||
        !from_hex(proof->signature, signature))
        return;
    // The signed text is built from the connection's own challenge, so a signature made for
    // another connection's challenge fails.
    const std::string text = protocol::key_signed_text(state.challenge);
    if (crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                    key.data()) != 0)
        return;
    state.status = KeyProofState::Status::proven;
    state.public_key = proof->public_key;
}

DeviceKeys::Admission DeviceKeys::admit(const KeyProofState& state, const std::string& id)
{
    // An invalid proof is refused even for an ID with no key bound yet.
    if (state.status == KeyProofState::Status::invalid)
        return {Refusal{"设备密钥签名无效", "invalid device key signature"}};
    const auto bound = store_.device_key(id);
    if (bound) {
        if (state.status == KeyProofState::Status::proven && state.public_key == *bound)
            return {};
        return {Refusal{"设备ID已绑定其他密钥",
                        state.status == KeyProofState::Status::proven ? "device key does not match the ID's key"
                                                                      : "no device key for an ID that has one"}};
    }
    // An unbound ID is admitted either way; it is bound only when the connection proved a key, so
    // a status of none logs in keyless.
    return {std::nullopt, state.status == KeyProofState::Status::proven};
}

}  // namespace tunvex::relay
