// What two nodes say over a node link besides the session messages the
// devices themselves use ("sclose:", "close:", "err:", "crd:", "flo:", data
// frames), which the link carries under the link's own session id:
//
//   "open:L I M S A W F P"  the mapper's node asks the sharer's node to open
//                           link session L: map index I, mapper M, sharer S,
//                           admission A (0 open, 1 by hand, 2 refused), the
//                           mapper's flow window W and frame limit F (0 0:
//                           no flow control), access password P (may be empty)
//
// Before them the link authenticates (challenge-response over the cluster
// secret, never the secret itself):
//
//   acceptor -> dialer  "hello:NODE NONCE"
//   dialer -> acceptor  "auth:NODE NONCE MAC"  MAC = HMAC-SHA256(secret,
//                           "dial DIALER ACCEPTOR ACCEPTOR_NONCE DIALER_NONCE")
//   acceptor -> dialer  "welcome:MAC"          MAC = HMAC-SHA256(secret,
//                           "accept ACCEPTOR DIALER DIALER_NONCE ACCEPTOR_NONCE")
//
// Nonces are 32 random bytes, MACs 32 bytes, both in lower-case hex. Pure
// encode/decode, no I/O; parsers take the payload after the prefix.
#pragma once

#include "protocol/flow_control.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tunvex::relay::cluster {

struct LinkOpen {
    std::uint64_t link_session = 0;
    std::int32_t map_index = 0;
    std::string mapper;
    std::string sharer;
    int admission = 0;
    std::optional<protocol::FlowCapability> mapper_flow;
    std::string password;
    bool operator==(const LinkOpen&) const = default;
};

inline constexpr std::string_view link_open_prefix = "open:";

std::string encode_link_open(const LinkOpen& open);
std::optional<LinkOpen> parse_link_open(std::string_view payload);

struct LinkGreeting {
    std::string node_id;
    std::string nonce;
    std::string mac;  // empty in "hello:"
};

std::string encode_hello(const std::string& node_id, const std::string& nonce);
std::string encode_auth(const std::string& node_id, const std::string& nonce, const std::string& mac);
std::string encode_welcome(const std::string& mac);
// Payload after "hello:" / "auth:"; nullopt when a field is missing or not of its form.
std::optional<LinkGreeting> parse_hello(std::string_view payload);
std::optional<LinkGreeting> parse_auth(std::string_view payload);

// A fresh nonce (hex of 32 random bytes).
std::string new_nonce();
// The dialer's and the acceptor's proof of the secret.
std::string dialer_mac(const std::string& secret, const std::string& dialer, const std::string& acceptor,
                       const std::string& acceptor_nonce, const std::string& dialer_nonce);
std::string acceptor_mac(const std::string& secret, const std::string& acceptor, const std::string& dialer,
                         const std::string& dialer_nonce, const std::string& acceptor_nonce);
// Compares in time that does not depend on where they differ.
bool same_mac(std::string_view a, std::string_view b);

}  // namespace tunvex::relay::cluster
