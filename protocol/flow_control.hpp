// Per-session flow control between engines, carried by the relay: an
// extension of the relay protocol that peers without it never see.
//
//   engine -> relay  "cap:flow W F"   before "log:": this device keeps a
//                                     receive window of W bytes per session
//                                     and direction, and takes data frames
//                                     of up to F data bytes
//   relay -> engine  "cap:flow"       the relay carries the extension
//   relay -> engine  "flo:T S W F"    session S, whose data this device
//                                     sends in tag-T frames, runs under flow
//                                     control: the other end's window W and
//                                     frame limit F (W = 0: the other end
//                                     does not take part; send as without
//                                     the extension). The sharing side gets
//                                     it right before the session's "prc:".
//   engine -> relay  "crd:T S N"      N more bytes of tag-T data of session S
//   -> engine                         were taken by the local program: the
//                                     sender may send N more (routed like
//                                     "sclose:"/"close:", the id rewritten)
//
// The tags tell the two ends of a session apart where a device's own
// session id and one the relay gave it for another device's session happen
// to be equal.
//
// The mapping side learns of a session's flow control after its "prc:"; up
// to then it sends at most `initial_credit` bytes, in frames of today's size.
// Pure encode/decode, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tunvex::protocol {

// What the mapping side may send before it hears whether a session runs
// under flow control; every window is at least this.
inline constexpr std::uint32_t initial_credit = 64 * 1024;
inline constexpr std::uint32_t min_window = initial_credit;
inline constexpr std::uint32_t max_window = 64 * 1024 * 1024;
inline constexpr std::uint32_t default_window = 256 * 1024;
// Data bytes per frame that engines with the extension take.
inline constexpr std::uint32_t large_frame_data = 64 * 1024;

struct FlowCapability {
    std::uint32_t window = default_window;
    std::uint32_t max_frame_data = large_frame_data;

    bool operator==(const FlowCapability&) const = default;
};

struct FlowStart {
    std::uint8_t tag = 0;  // of the data the receiver of this message sends
    std::uint64_t session = 0;
    std::uint32_t window = 0;  // 0: the other end has no flow control
    std::uint32_t max_frame_data = 1024;

    bool operator==(const FlowStart&) const = default;
};

struct Credit {
    std::uint8_t tag = 0;  // the data frames' tag: 1 taken by the mapping side, 2 by the sharing side
    std::uint64_t session = 0;
    std::uint32_t bytes = 0;

    bool operator==(const Credit&) const = default;
};

inline constexpr std::string_view relay_capability_message = "cap:flow";

// Whole messages, prefix included.
std::string encode_capability(const FlowCapability& capability);
std::string encode_flow_start(const FlowStart& start);
std::string encode_credit(const Credit& credit);

// Payloads after the prefix. Values outside the limits above, and any
// malformed field, give nullopt.
std::optional<FlowCapability> parse_capability(std::string_view payload);
std::optional<FlowStart> parse_flow_start(std::string_view payload);
std::optional<Credit> parse_credit(std::string_view payload);

}  // namespace tunvex::protocol
