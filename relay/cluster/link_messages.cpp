/*
 * Encodes and parses the node-link messages and computes the handshake proofs. Parsers read
 * space-separated words with WordReader and reject missing or malformed fields. MACs are
 * HMAC-SHA256 over a fixed text built from both node ids and both nonces, written as hex and
 * compared in constant time.
 */
#include "relay/cluster/link_messages.hpp"

#include "protocol/word_reader.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace tunvex::relay::cluster {

namespace {

constexpr std::size_t nonce_bytes = 32;
// Both are 32 bytes, so either is exactly 64 lower-case hex characters.
constexpr std::size_t hex_field = 2 * 32;  // nonces and MACs alike

bool is_hex_field(std::string_view text)
{
    // Upper-case hex is rejected; hex() below produces lower case only.
    return text.size() == hex_field &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_node_id(std::string_view text)
{
    // Node ids are 1 to 64 lower-case letters and digits, so they can never contain the space that
    // separates fields.
    return !text.empty() && text.size() <= 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

std::string hex(const unsigned char* bytes, std::size_t n)
{
    // sodium_bin2hex writes 2n digits plus a terminating NUL, so the buffer is one longer and the
    // NUL is then popped: 32 bytes give 64 characters.
    std::string out(2 * n + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes, n);
    out.pop_back();
    return out;
}

std::string mac_of(const std::string& secret, const std::string& text)
{
    std::array<unsigned char, crypto_auth_hmacsha256_BYTES> mac;
    crypto_auth_hmacsha256_state state;
    // The secret, at whatever length it has, is the HMAC key.
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    crypto_auth_hmacsha256_final(&state, mac.data());
    return hex(mac.data(), mac.size());
}

std::optional<LinkGreeting> parse_greeting(std::string_view payload, bool with_mac)
{
    protocol::WordReader in(payload);
    const auto node = in.word();
    const auto nonce = in.word();
    // Without a MAC the field is set to an empty view. That passes the !mac check below and leaves
    // LinkGreeting::mac empty.
    const auto mac = with_mac ? in.word() : std::optional<std::string_view>(std::string_view{});
    // Any word after the last expected field fails the parse; for example, a hello with a third
    // word is rejected.
    if (!node || !nonce || !mac || !is_node_id(*node) || !is_hex_field(*nonce) || (with_mac && !is_hex_field(*mac)) ||
        in.word())
        return std::nullopt;
    return LinkGreeting{std::string(*node), std::string(*nonce), std::string(*mac)};
}

}  // namespace

std::string encode_link_open(const LinkOpen& o)
{
    // Without a flow capability, the window and frame limit are written as 0 0, which
    // parse_link_open reads back as no flow control.
    const auto flow = o.mapper_flow.value_or(protocol::FlowCapability{0, 0});
    return std::string(link_open_prefix) + std::to_string(o.link_session) + ' ' + std::to_string(o.map_index) + ' ' +
           o.mapper + ' ' + o.sharer + ' ' + std::to_string(o.admission) + ' ' + std::to_string(flow.window) + ' ' +
           std::to_string(flow.max_frame_data) + ' ' + o.password;
}

std::optional<LinkOpen> parse_link_open(std::string_view payload)
{
    protocol::WordReader in(payload);
    const auto session = in.uint64();
    const auto index = in.int32();
    const auto mapper = in.word();
    const auto sharer = in.word();
    const auto admission = in.int32();
    const auto window = in.uint64();
    const auto frame = in.uint64();
    if (!session || !index || !mapper || !sharer || !admission || !window || !frame || *admission < 0 ||
        *admission > 2)
        return std::nullopt;
    // The password is the eighth word and may be absent, which gives an empty string; words after
    // it are not looked at.
    LinkOpen out{*session, *index, std::string(*mapper), std::string(*sharer), *admission, std::nullopt,
                 std::string(in.word().value_or(std::string_view{}))};
    // A window of 0 means no flow control, and the frame limit is then ignored. Otherwise both
    // numbers go through the device capability parser, and a rejected pair fails the whole
    // message.
    if (*window != 0) {
        // The same bounds as a device's own "cap:flow".
        const std::string cap = "flow " + std::to_string(*window) + ' ' + std::to_string(*frame);
        out.mapper_flow = protocol::parse_capability(cap);
        if (!out.mapper_flow)
            return std::nullopt;
    }
    return out;
}

std::string encode_hello(const std::string& node_id, const std::string& nonce) { return "hello:" + node_id + ' ' + nonce; }

std::string encode_auth(const std::string& node_id, const std::string& nonce, const std::string& mac)
{
    return "auth:" + node_id + ' ' + nonce + ' ' + mac;
}

std::string encode_welcome(const std::string& mac) { return "welcome:" + mac; }

std::optional<LinkGreeting> parse_hello(std::string_view payload) { return parse_greeting(payload, false); }

std::optional<LinkGreeting> parse_auth(std::string_view payload) { return parse_greeting(payload, true); }

std::string new_nonce()
{
    // Idempotent; it picks the random source.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot be initialised");
    std::array<unsigned char, nonce_bytes> bytes;
    randombytes_buf(bytes.data(), bytes.size());
    return hex(bytes.data(), bytes.size());
}

std::string dialer_mac(const std::string& secret, const std::string& dialer, const std::string& acceptor,
                       const std::string& acceptor_nonce, const std::string& dialer_nonce)
{
    // The leading word, "dial" against "accept", and the swapped order of ids and nonces make the
    // two proof texts differ even for the same two nodes and nonces.
    return mac_of(secret, "dial " + dialer + ' ' + acceptor + ' ' + acceptor_nonce + ' ' + dialer_nonce);
}

std::string acceptor_mac(const std::string& secret, const std::string& acceptor, const std::string& dialer,
                         const std::string& dialer_nonce, const std::string& acceptor_nonce)
{
    return mac_of(secret, "accept " + acceptor + ' ' + dialer + ' ' + dialer_nonce + ' ' + acceptor_nonce);
}

bool same_mac(std::string_view a, std::string_view b)
{
    // Unequal lengths return false at once; only contents of equal length reach sodium_memcmp.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tunvex::relay::cluster
