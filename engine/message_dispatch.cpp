/*
 * Routes each text message from the relay by its classified kind, on the engine thread. Session
 * messages (closes, credit, flow starts, access requests and errors) go to the Forwarder in
 * EngineState. Map lists and group records are stored in the shared state under its mutex, and
 * limits update the traffic settings. Results and notices reach the user interface through the
 * notification sink and the optional hooks. RelayRun is used only to answer with a ping and to
 * close the current relay connection on a restart query.
 */
#include "engine/message_dispatch.hpp"

#include "engine/engine_state.hpp"
#include "engine/relay_run.hpp"
#include "protocol/flow_control.hpp"
#include "protocol/group_record.hpp"
#include "protocol/management_messages.hpp"
#include "protocol/map_list.hpp"
#include "protocol/relay_notices.hpp"
#include "protocol/session_messages.hpp"
#include "protocol/text_message.hpp"

#include <cassert>

namespace tunvex {

using protocol::MessageKind;
using protocol::Notification;

MessageDispatch::MessageDispatch(EngineState& state, RelayRun& run) : state_(state), run_(run) {}

void MessageDispatch::handle(std::string_view text)
{
    // The Forwarder calls and engine fields here take no locks, so each call must come from the
    // engine thread.
    assert(state_.on_engine_thread());
    // classify yields the kind and the text after the prefix. Map lists, group records and queries
    // are given the whole text instead.
    const protocol::TextMessage m = protocol::classify(text);
    switch (m.kind) {
    case MessageKind::map_list: on_map_list(text); break;
    case MessageKind::access_request: state_.forwarder.on_access_request(m.payload); break;
    case MessageKind::service_close:
        // Ids that do not parse are ignored, as are malformed credit and flow-start payloads.
        if (auto id = protocol::parse_session_id(m.payload))
            state_.forwarder.on_service_close(*id);
        break;
    case MessageKind::session_close:
        if (auto id = protocol::parse_session_id(m.payload))
            state_.forwarder.on_session_close(*id);
        break;
    case MessageKind::limits: on_limits(m.payload); break;
    case MessageKind::credit:
        if (auto credit = protocol::parse_credit(m.payload))
            state_.forwarder.on_credit(*credit);
        break;
    case MessageKind::flow_start:
        if (auto start = protocol::parse_flow_start(m.payload))
            state_.forwarder.on_flow_start(*start);
        break;
    case MessageKind::session_error: on_error(m.payload); break;
    case MessageKind::group_fetch:
    case MessageKind::group_members:
    case MessageKind::group_search:
    case MessageKind::group_join: on_group_record(m.kind, text); break;
    case MessageKind::operation: on_operation(m.payload); break;
    case MessageKind::error_notice:
    case MessageKind::success_notice: on_notice(m.payload); break;
    // Each test message increments the count and echoes it to the diagnostics output.
    case MessageKind::test: state_.diagnostics.out("testcnt:" + std::to_string(++state_.test_count)); break;
    case MessageKind::query: on_query(text, m.payload); break;
    default: break;  // "ping" among them: the relay's own keep-alive text
    }
}

void MessageDispatch::on_map_list(std::string_view message)
{
    // Parsing happens before the lock is taken, so the lock guards only the two assignments.
    auto entries = protocol::parse_map_list(message);
    {
        MutexLock lock(state_.shared.mutex);
        state_.shared.map_text = message;
        state_.shared.map_entries = std::move(entries);
    }
    // The user interface is told only after both fields are stored.
    state_.notify(Notification::map_list);
    // The first map list of a connection, before any timer tick, is answered
    // with a ping so the relay sees the device alive at once.
    if (state_.ping_stamp == 0) {
        state_.ping_stamp = state_.now_ms();
        run_.send_text(std::string(protocol::ping_message));
    }
}

void MessageDispatch::on_limits(std::string_view payload)
{
    // Values missing or malformed leave the previous ones in place.
    const auto limits = protocol::parse_limits(
        payload, {state_.traffic.relay_upload_limit, state_.traffic.relay_download_limit, state_.relay_min_ping});
    state_.traffic.relay_upload_limit = limits.upload;
    state_.traffic.relay_download_limit = limits.download;
    state_.relay_min_ping = limits.min_ping;
}

void MessageDispatch::on_error(std::string_view payload)
{
    const auto error = protocol::parse_session_error(payload);
    if (!error)
        return;
    // A wrong password does not close the session here. It only makes the engine forget the stored
    // access password of the session's map entry, when that entry is known and the hook is set.
    if (protocol::notification_of(error->code) != Notification::wrong_password) {
        // Any other refusal is final: the session ends as on "close:", and
        // the local program is not kept waiting.
        state_.forwarder.on_session_close(error->session);
        return;
    }
    const auto map_index = state_.forwarder.session_map_index(error->session);
    if (map_index && state_.hooks.forget_access_password)
        state_.hooks.forget_access_password(*map_index);
}

void MessageDispatch::on_group_record(MessageKind kind, std::string_view message)
{
    // Each record changes only when its reply was whole.
    MutexLock lock(state_.shared.mutex);
    switch (kind) {
    case MessageKind::group_members:
        // The members text is kept only if its rows parse.
        if (protocol::parse_member_rows(message))
            state_.shared.member_text = message;
        break;
    case MessageKind::group_fetch: protocol::read_group_record(message, state_.shared.owned_group); break;
    case MessageKind::group_join: protocol::read_group_record(message, state_.shared.joined_group); break;
    // group_search is the remaining kind routed here, and it fills found_group.
    default: protocol::read_group_record(message, state_.shared.found_group); break;
    }
}

void MessageDispatch::on_operation(std::string_view payload)
{
    const auto op = protocol::parse_operation(payload);
    if (!op)
        return;
    // A session_dropped message without a session id only notifies.
    if (op->code == Notification::session_dropped) {
        if (op->session)
            state_.forwarder.drop_session(*op->session);
    } else if (op->code == Notification::group_left) {
        // Leaving is confirmed whether or not a window still waits for it.
        MutexLock lock(state_.shared.mutex);
        state_.shared.joined_group.id.clear();
    } else if (protocol::is_access_report(op->code)) {
        // An access report is recorded with the configured access type only when the message names
        // a device and a recorder hook is set.
        if (op->device && state_.hooks.access_recorder)
            state_.hooks.access_recorder(*op->device, state_.settings.access_type);
    }
    // Every parsed operation is notified, including the three kinds handled above.
    state_.notify(op->code);
}

void MessageDispatch::on_notice(std::string_view payload)
{
    // Notices that do not parse are dropped silently.
    if (const auto text = protocol::parse_notice(payload))
        state_.sink.show_notice(std::string(*text));
}

void MessageDispatch::on_query(std::string_view message, std::string_view payload)
{
    // The hook gets the whole message, prefix included.
    if (state_.hooks.query_handler)
        state_.hooks.query_handler(std::string(message));
    // A restart query closes the current relay connection after the hook has seen it.
    if (protocol::parse_query(payload).word == protocol::QueryWord::restart) {
        run_.close_current();
        state_.diagnostics.out("restart...");
    }
}

}  // namespace tunvex
