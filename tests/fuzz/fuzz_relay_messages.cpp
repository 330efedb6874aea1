// Every relay text message from outside input: the classifier and each
// typed parser take any bytes, and what a parser accepts writes and reads
// back the same (the one-decimal and six-decimal number forms aside, which
// must still read back).
#include "fuzz_check.hpp"
#include "protocol/group_commands.hpp"
#include "protocol/management_messages.hpp"
#include "protocol/relay_notices.hpp"
#include "protocol/session_messages.hpp"
#include "protocol/text_message.hpp"

#include <string_view>

using namespace tunvex::protocol;

namespace {

// An encoder's output is a whole message with its keyword; classifying it again gives the payload
// that the typed parsers expect, just as p is taken below.
std::string_view payload_of(const std::string& text) { return classify(text).payload; }

// Picks the encoder from the operation's shape: a session means a dropped-session notice, a device
// means an access report with its map index, and otherwise only the code is written.
std::string encode(const Operation& op)
{
    if (op.session)
        return encode_session_dropped(*op.session);
    if (op.device)
        return encode_access_report(op.code, *op.device, op.map_index);
    return encode_operation(op.code);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Every parser below runs on the same payload whatever the classifier decided, so each parser
    // also sees text meant for the others.
    const TextMessage m = classify(text);
    FUZZ_CHECK(m.payload.size() <= text.size());
    const std::string_view p = m.payload;

    if (const auto r = parse_access_request(p))
        FUZZ_CHECK(parse_access_request(payload_of(encode_access_request(*r))) == r);
    if (const auto r = parse_routed_access_request(p))
        FUZZ_CHECK(parse_routed_access_request(payload_of(encode_routed_access_request(*r))) == r);
    if (const auto id = parse_session_id(p))
        FUZZ_CHECK(parse_session_id(payload_of(encode_session_close(*id))) == id);
    if (const auto e = parse_session_error(p))
        FUZZ_CHECK(parse_session_error(payload_of(encode_session_error(*e))) == e);
    if (const auto op = parse_operation(p))
        FUZZ_CHECK(parse_operation(payload_of(encode(*op))) == op);
    // parse_limits returns a value rather than an optional, so its round trip is checked for every
    // input.
    const RelayLimits limits = parse_limits(p, {});
    FUZZ_CHECK(parse_limits(payload_of(encode_limits(limits)), {}) == limits);
    // A notice has no encoder here; it is only required to be strictly shorter than the payload.
    if (const auto notice = parse_notice(p))
        FUZZ_CHECK(notice->size() < p.size());
    if (const auto id = parse_add_device(p))
        FUZZ_CHECK(parse_add_device(payload_of(encode_add_device(*id))) == id);
    if (const auto id = parse_group_id(p))
        FUZZ_CHECK(parse_group_id(payload_of(group_join(*id))) == id);
    if (const auto claim = parse_group_claim(p))
        FUZZ_CHECK(parse_group_claim(payload_of(group_claim(claim->org_id, claim->admin_password))) == claim);
    if (const auto action = parse_group_member_action(p))
        FUZZ_CHECK(parse_group_member_action(payload_of(group_member_action(action->action, action->device_ids))) ==
                   action);

    // A settings request need only re-encode to a setcfg query that is accepted again, not to
    // equal values.
    const Query query = parse_query(p);
    if (const auto settings = parse_settings_request(query.values)) {
        const std::string request = encode_settings_request(*settings);
        const Query again = parse_query(payload_of(request));
        FUZZ_CHECK(again.word == QueryWord::setcfg && parse_settings_request(again.values));
    }
    (void)parse_status_reply(query.values, {});
    return 0;
}
