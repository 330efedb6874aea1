/*
 * Encodes and parses what the relay says to a device outside session data: operation codes,
 * limits, user notices and the add-device request. Each parser takes the payload after its prefix.
 * The operation parser reads as much as is there after the code instead of rejecting a short
 * message, and the limits parser keeps earlier values past the first bad one.
 */
#include "protocol/relay_notices.hpp"

#include "protocol/field_text.hpp"
#include "protocol/word_reader.hpp"

namespace tunvex::protocol {

std::string encode_operation(Notification code) { return "ope:" + std::to_string(code_of(code)); }

std::string encode_access_report(Notification code, std::string_view device, std::int32_t map_index)
{
    return encode_operation(code) + ' ' + std::string(device) + ' ' + std::to_string(map_index);
}

std::string encode_session_dropped(std::uint64_t session)
{
    return encode_operation(Notification::session_dropped) + ' ' + std::to_string(session);
}

std::optional<Operation> parse_operation(std::string_view payload)
{
    WordReader in(payload);
    const auto code = in.int32();
    if (!code)
        return std::nullopt;
    // Any integer is accepted as a code, listed or not; only session_dropped and the three access
    // reports read more words.
    Operation op{notification_of(*code), std::nullopt, 0, std::nullopt};
    if (op.code == Notification::session_dropped) {
        // A missing or malformed id leaves session empty, but the operation is still returned.
        op.session = in.uint64();
    } else if (is_access_report(op.code)) {
        if (auto device = in.word()) {
            op.device = std::string(*device);
            // The map index is read only after a device word; when that word is missing or
            // malformed it becomes 0.
            op.map_index = in.int32().value_or(0);
        }
    }
    return op;
}

std::string encode_limits(const RelayLimits& l)
{
    return "cfg:" + std::to_string(l.upload) + ' ' + std::to_string(l.download) + ' ' + std::to_string(l.min_ping);
}

RelayLimits parse_limits(std::string_view payload, RelayLimits limits)
{
    WordReader in(payload);
    // Pointers into the copied limits let one loop fill the three fields in order and stop at the
    // first bad value.
    for (std::int32_t* value : {&limits.upload, &limits.download, &limits.min_ping}) {
        const auto read = in.int32();
        if (!read)
            break;
        *value = *read;
    }
    return limits;
}

std::string encode_notice(NoticeKind kind, std::string_view text)
{
    return std::string(kind == NoticeKind::error ? "toe:0," : "suc:0,") + std::string(text);
}

std::optional<std::string_view> parse_notice(std::string_view payload)
{
    const auto comma = payload.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    // Only the first comma splits, so "0,a,b" gives "a,b"; the part before it is not checked.
    return payload.substr(comma + 1);
}

std::string encode_add_device(std::string_view device_id) { return "dvs:" + std::string(device_id); }

std::optional<std::string_view> parse_add_device(std::string_view payload)
{
    // The payload is neither trimmed nor split: all of it has to pass is_device_id_text.
    if (!is_device_id_text(payload))
        return std::nullopt;
    return payload;
}

}  // namespace tunvex::protocol
