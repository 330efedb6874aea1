#include "engine/message_dispatch.hpp"

#include "engine/engine_state.hpp"
#include "engine/relay_run.hpp"
#include "protocol/flow_control.hpp"
#include "protocol/group_record.hpp"
#include "protocol/map_list.hpp"
#include "protocol/word_reader.hpp"

namespace tunvex {

MessageDispatch::MessageDispatch(EngineState& state, RelayRun& run) : state_(state), run_(run) {}

void MessageDispatch::handle(std::string_view m)
{
    auto id_after = [&](std::size_t prefix) { return protocol::WordReader(m.substr(prefix)).uint64(); };

    if (m.starts_with("map:")) {
        on_map_list(m);
    } else if (m.starts_with("prc:")) {
        state_.forwarder.on_access_request(m.substr(4));
    } else if (m.starts_with("sclose:")) {
        if (auto id = id_after(7))
            state_.forwarder.on_service_close(*id);
    } else if (m.starts_with("close:")) {
        if (auto id = id_after(6))
            state_.forwarder.on_session_close(*id);
    } else if (m.starts_with("cfg:")) {
        on_limits(m.substr(4));
    } else if (m.starts_with("crd:")) {
        if (auto credit = protocol::parse_credit(m.substr(4)))
            state_.forwarder.on_credit(*credit);
    } else if (m.starts_with("flo:")) {
        if (auto start = protocol::parse_flow_start(m.substr(4)))
            state_.forwarder.on_flow_start(*start);
    } else if (m.starts_with("err:")) {
        on_error(m.substr(4));
    } else if (m.starts_with("gpf:") || m.starts_with("gpb:") || m.starts_with("gps:") || m.starts_with("gpa:")) {
        on_group_record(m);
    } else if (m.starts_with("ope:")) {
        on_operation(m.substr(4));
    } else if (m.starts_with("toe:") || m.starts_with("suc:")) {
        on_notice(m);
    } else if (m.starts_with("test")) {
        state_.diagnostics.out("testcnt:" + std::to_string(++state_.test_count));
    } else if (m.starts_with("ping")) {
        // The relay's own keep-alive text: nothing to do.
    } else if (m.starts_with("qry:")) {
        on_query(m);
    }
}

void MessageDispatch::on_map_list(std::string_view message)
{
    auto entries = protocol::parse_map_list(message);
    {
        std::lock_guard lock(state_.mutex);
        state_.map_text = message;
        state_.map_entries = std::move(entries);
    }
    state_.notify(96013);
    // The first map list of a connection, before any timer tick, is answered
    // with a ping so the relay sees the device alive at once.
    if (state_.ping_stamp == 0) {
        state_.ping_stamp = state_.now_ms();
        run_.send_text("ping");
    }
}

void MessageDispatch::on_limits(std::string_view payload)
{
    // Values missing or malformed leave the previous ones in place.
    protocol::WordReader in(payload);
    if (auto up = in.int32())
        state_.relay_upload_limit = *up;
    else
        return;
    if (auto down = in.int32())
        state_.relay_download_limit = *down;
    else
        return;
    if (auto ping = in.int32())
        state_.relay_min_ping = *ping;
}

void MessageDispatch::on_error(std::string_view payload)
{
    protocol::WordReader in(payload);
    const auto id = in.uint64();
    const auto code = in.int32();
    if (!id || !code)
        return;
    if (*code != 96000) {
        // Any other refusal is final: the session ends as on "close:", and
        // the local program is not kept waiting.
        state_.forwarder.on_session_close(*id);
        return;
    }
    const auto map_index = state_.forwarder.session_map_index(*id);
    if (map_index && state_.forget_access_password)
        state_.forget_access_password(*map_index);
}

void MessageDispatch::on_group_record(std::string_view message)
{
    // Each record changes only when its reply was whole.
    std::lock_guard lock(state_.mutex);
    if (message.starts_with("gpb:")) {
        if (protocol::parse_member_rows(message))
            state_.member_text = message;
    } else if (message.starts_with("gpf:")) {
        protocol::read_group_record(message, state_.owned_group);
    } else if (message.starts_with("gpa:")) {
        protocol::read_group_record(message, state_.joined_group);
    } else {
        protocol::read_group_record(message, state_.found_group);
    }
}

void MessageDispatch::on_operation(std::string_view payload)
{
    protocol::WordReader in(payload);
    const auto code = in.int32();
    if (!code)
        return;
    if (*code == 96022) {
        if (auto id = in.uint64())
            state_.forwarder.drop_session(*id);
    } else if (*code == 96012) {
        // Leaving is confirmed whether or not a window still waits for it.
        std::lock_guard lock(state_.mutex);
        state_.joined_group.id.clear();
    } else if (*code >= 96018 && *code <= 96020) {
        const auto device = in.word();
        if (device && state_.access_recorder)
            state_.access_recorder(std::string(*device), state_.settings.access_type);
    }
    state_.notify(*code);
}

void MessageDispatch::on_notice(std::string_view message)
{
    const auto comma = message.find(',');
    if (comma != std::string_view::npos)
        state_.sink.show_notice(std::string(message.substr(comma + 1)));
}

void MessageDispatch::on_query(std::string_view message)
{
    if (state_.query_handler)
        state_.query_handler(std::string(message));
    if (message == "qry:restart") {
        run_.close_current();
        state_.diagnostics.out("restart...");
    }
}

}  // namespace tunvex
