/*
 * Encodes the "cap:flow", "flo:" and "crd:" messages with their prefixes and parses their payloads
 * with WordReader. Each number is bounded before it is narrowed to 32 bits. Any missing or
 * out-of-range field gives nullopt.
 */
#include "protocol/flow_control.hpp"

#include "protocol/word_reader.hpp"

namespace tunvex::protocol {

namespace {

// Checks a read value against [low, high] before narrowing, so a bad word fails instead of
// wrapping: 70000000 against max_window 67108864 gives nullopt.
std::optional<std::uint32_t> in_range(std::optional<std::int64_t> value, std::int64_t low, std::int64_t high)
{
    if (!value || *value < low || *value > high)
        return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

}  // namespace

std::string encode_capability(const FlowCapability& c)
{
    return "cap:flow " + std::to_string(c.window) + ' ' + std::to_string(c.max_frame_data);
}

std::string encode_flow_start(const FlowStart& f)
{
    return "flo:" + std::to_string(f.tag) + ' ' + std::to_string(f.session) + ' ' + std::to_string(f.window) + ' ' +
           std::to_string(f.max_frame_data);
}

std::string encode_credit(const Credit& c)
{
    return "crd:" + std::to_string(c.tag) + ' ' + std::to_string(c.session) + ' ' + std::to_string(c.bytes);
}

std::optional<FlowCapability> parse_capability(std::string_view payload)
{
    WordReader in(payload);
    if (in.word() != std::string_view("flow"))
        return std::nullopt;
    const auto window = in_range(in.int64(), min_window, max_window);
    // Frame limits below 1024 or above 65536 data bytes are refused.
    const auto frame = in_range(in.int64(), 1024, large_frame_data);
    if (!window || !frame)
        return std::nullopt;
    return FlowCapability{*window, *frame};
}

std::optional<FlowStart> parse_flow_start(std::string_view payload)
{
    WordReader in(payload);
    const auto tag = in_range(in.int64(), 1, 2);
    const auto session = in.uint64();
    const auto window = in.int64();
    const auto frame = in_range(in.int64(), 1024, large_frame_data);
    if (!tag || !session || !window || !frame)
        return std::nullopt;
    // A window of 0 is exempt from the range because it means the other end takes no part; any
    // other window must lie in 65536 to 67108864.
    if (*window != 0 && (*window < min_window || *window > max_window))
        return std::nullopt;
    return FlowStart{static_cast<std::uint8_t>(*tag), *session, static_cast<std::uint32_t>(*window), *frame};
}

std::optional<Credit> parse_credit(std::string_view payload)
{
    WordReader in(payload);
    const auto tag = in_range(in.int64(), 1, 2);
    const auto session = in.uint64();
    // A zero-byte credit is refused, and a single credit is at most one maximum window.
    const auto bytes = in_range(in.int64(), 1, max_window);
    if (!tag || !session || !bytes)
        return std::nullopt;
    return Credit{static_cast<std::uint8_t>(*tag), *session, *bytes};
}

}  // namespace tunvex::protocol
