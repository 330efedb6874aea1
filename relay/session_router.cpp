/*
 * Routes sessions between a mapping device and the device sharing the mapped service, either on
 * this node or through a link to the cluster node holding the sharer. A route is a pair of
 * RouteEnd entries, one in each end's RouteTable, each naming the other peer and its session id.
 * Handlers look a session up in the sender's table and forward under the peer's id; whatever ends
 * a route erases both entries.
 */
#include "relay/session_router.hpp"

#include "net/websocket_frame.hpp"
#include "protocol/data_frame.hpp"
#include "protocol/flow_control.hpp"
#include "protocol/relay_notices.hpp"
#include "protocol/session_messages.hpp"
#include "relay/cluster/link_messages.hpp"
#include "relay/device_connection.hpp"

#include <cstring>

namespace tunvex::relay {

namespace {

// on_prc admits on any access_mode other than by_hand and forbidden.
enum AccessMode { open_to_all = 0, by_hand = 1, forbidden = 2 };

// The code of a refusal that leaves the session to the mapper (a wrong
// password: it may try again); every other refusal ends it.
constexpr std::int32_t wrong_password = protocol::code_of(protocol::Notification::wrong_password);

// Byte 0 of a data frame: to_sharing data runs from mapper to sharer and is found in the sender's
// as_mapper, to_mapping data in its as_sharer.
constexpr std::uint8_t tag_to_mapping = static_cast<std::uint8_t>(protocol::FrameTag::to_mapping);
constexpr std::uint8_t tag_to_sharing = static_cast<std::uint8_t>(protocol::FrameTag::to_sharing);

}  // namespace

SessionRouter::SessionRouter(const Directory& directory, const Visibility& visibility, const OnlineDevices& online,
                             RelayLog& log, std::size_t sessions_per_device)
    : directory_(directory),
      visibility_(visibility),
      online_(online),
      log_(log),
      sessions_per_device_(sessions_per_device)
{
}

void SessionRouter::on_prc(DeviceConnection& mapper, std::string_view payload)
{
    const auto request = protocol::parse_access_request(payload);
    // Dropped without reply: there is no session id to close.
    if (!request)
        return;
    const std::uint64_t session = request->session;
    const std::int32_t index = request->map_index;

    const DeviceEntry* me = directory_.find(mapper.device_id());
    const Directory::Service service = directory_.service(index);
    // An unknown mapper, an index with no device, or a device the mapper may not see gets a plain
    // close; the sharer hears nothing.
    if (!me || !service.device || !visibility_.sees(me->stored, service.device->stored)) {
        mapper.send_text(protocol::encode_session_close(session));
        return;
    }
    const StoredDevice& owner = service.device->stored;
    DeviceConnection* sharer = online_.find(owner.id);
    // A sharer this node does not hold may sit on another node of a cluster.
    const std::optional<RemoteRoute> remote = !sharer && remote_ ? remote_(owner.id) : std::nullopt;
    // The remote lookup runs only when there is no local connection, so a closing local sharer
    // means a close, never a cluster route.
    if ((!sharer || sharer->closing()) && !remote) {
        mapper.send_text(protocol::encode_session_close(session));
        return;
    }
    // may_open sends a close at the cap but none for an id already in use, leaving the running
    // session alone.
    if (!may_open(mapper, session))
        return;

    const int mode = owner.access_mode;
    const bool admitted = mode == forbidden ? false
                          : mode == by_hand ? visibility_.admitted_by_hand(owner, me->stored)
                                            : true;
    // Every refusal travels as forbidden, which open_route turns into a close plus an
    // access_refused report. Example: by_hand (1) with a mapper not admitted by hand gives 2.
    const int admission = admitted ? mode : forbidden;
    if (remote) {
        // Refused sessions go too: the sharer's node tells the sharer, and closes the session.
        RoutePeer& link = *remote->link;
        // Both entries start without flow until on_link_flow sets it. The link's entry starts
        // answered; the sharer's own entry, made by open_route on its node, is the one swept
        // there.
        mapper.routes().as_mapper[session] = {&link, remote->link_session, false};
        // Flow control starts once the sharer's node says how the sharer takes part ("flo:").
        link.routes().as_sharer[remote->link_session] = {&mapper, session, false, true,
                                                         std::chrono::steady_clock::now()};
        link.send_text(cluster::encode_link_open({remote->link_session, index, me->stored.id, owner.id, admission,
                                                  mapper.capabilities().flow, request->password}));
        return;
    }
    open_route(mapper, session, me->stored.id, index, request->password, mapper.capabilities().flow, *sharer,
               admission);
}

// A duplicate id is dropped silently. At the cap the request is closed and logged once per device,
// until it next opens a session under the cap. Example: a cap of 65536 with 65536 routes held
// closes the next request.
bool SessionRouter::may_open(DeviceConnection& mapper, std::uint64_t session)
{
    auto& mine = mapper.routes().as_mapper;
    if (mine.count(session))
        return false;  // the running session keeps its id; a second one would mix two streams
    if (mine.size() >= sessions_per_device_) {
        if (capped_.insert(mapper.device_id()).second)
            log_.line("session cap: " + mapper.device_id() + " holds " + std::to_string(mine.size()) +
                      " sessions, the most a device may; new ones are closed (limits.sessions_per_device)");
        mapper.send_text(protocol::encode_session_close(session));
        return false;
    }
    if (!capped_.empty())
        capped_.erase(mapper.device_id());
    return true;
}

void SessionRouter::open_route(RoutePeer& mapper, std::uint64_t session, const std::string& mapper_id,
                               std::int32_t index, const std::string& password,
                               std::optional<protocol::FlowCapability> mapper_flow, DeviceConnection& sharer,
                               int admission)
{
    // A refused session creates no entries: the mapper sees a plain close, and the sharer gets a
    // report naming the mapper and the index.
    if (admission == forbidden) {
        mapper.send_text(protocol::encode_session_close(session));
        sharer.send_text(protocol::encode_access_report(protocol::Notification::access_refused, mapper_id, index));
        return;
    }
    // The sharer's ids come from many mappers: move on to a free one.
    std::uint64_t theirs = session;
    // The mapper keeps its own id, and peer_session carries the translation. Example: two mappers
    // open session 7 to one sharer; the second gets 8 if it is free, else the next free id.
    while (sharer.routes().as_sharer.count(theirs))
        ++theirs;
    const auto& sharer_flow = sharer.capabilities().flow;
    // Flow control needs both devices' capability. A sharer without the extension starts
    // unanswered, so end_unanswered may end the route until it sends data or credit.
    const bool flow = mapper_flow && sharer_flow;
    mapper.routes().as_mapper[session] = {&sharer, theirs, flow};
    // Sharers that speak the extension answer every refusal themselves.
    sharer.routes().as_sharer[theirs] = {&mapper, session, flow, sharer_flow.has_value(),
                                         std::chrono::steady_clock::now()};
    sharer.send_text(protocol::encode_access_report(
        admission == by_hand ? protocol::Notification::access_by_hand : protocol::Notification::access_open, mapper_id,
        index));
    if (flow)
        sharer.send_text(
            protocol::encode_flow_start({tag_to_mapping, theirs, mapper_flow->window, mapper_flow->max_frame_data}));
    // After the request, the mapper hears how the session runs; a mapper with the extension
    // meeting a sharer without it gets window 0, which on_link_flow also reads as no flow control.
    sharer.send_text(protocol::encode_routed_access_request({theirs, index, mapper_id, password}));
    // A mapper that speaks the extension waits to hear how this session runs.
    if (flow)
        mapper.send_text(
            protocol::encode_flow_start({tag_to_sharing, session, sharer_flow->window, sharer_flow->max_frame_data}));
    else if (mapper_flow)
        mapper.send_text(protocol::encode_flow_start({tag_to_sharing, session, 0, 1024}));
}

// On the sharer's node, the link stands in for the mapper, with link_session as its id. A missing
// or closing sharer, or a link session already routed, gets a close on the link.
void SessionRouter::on_link_open(RoutePeer& link, std::string_view payload)
{
    const auto open = cluster::parse_link_open(payload);
    if (!open)
        return;
    DeviceConnection* sharer = online_.find(open->sharer);
    if (!sharer || sharer->closing() || link.routes().as_mapper.count(open->link_session)) {
        link.send_text(protocol::encode_session_close(open->link_session));
        return;
    }
    open_route(link, open->link_session, open->mapper, open->map_index, open->password, open->mapper_flow, *sharer,
               open->admission);
}

// Only to_sharing counts. A window above 0 turns flow on in both the link's entry and the
// mapper's, and the mapper gets the parameters under its own id.
void SessionRouter::on_link_flow(RoutePeer& link, std::string_view payload)
{
    const auto start = protocol::parse_flow_start(payload);
    if (!start || start->tag != tag_to_sharing)
        return;
    auto it = link.routes().as_sharer.find(start->session);
    if (it == link.routes().as_sharer.end())
        return;
    RouteEnd& end = it->second;
    const bool flow = start->window > 0;
    end.flow = flow;
    end.peer->routes().as_mapper[end.peer_session].flow = flow;
    end.peer->send_text(
        protocol::encode_flow_start({tag_to_sharing, end.peer_session, start->window, start->max_frame_data}));
}

// Unknown ids are ignored; both entries are erased before the sharer gets a service close under
// its own id.
void SessionRouter::on_sclose(RoutePeer& mapper, std::string_view payload)
{
    const auto session = protocol::parse_session_id(payload);
    if (!session)
        return;
    auto& mine = mapper.routes().as_mapper;
    auto it = mine.find(*session);
    if (it == mine.end())
        return;
    // The route ends here: a sharer that never answers must not keep it.
    const RouteEnd end = it->second;
    mine.erase(it);
    end.peer->routes().as_sharer.erase(end.peer_session);
    end.peer->send_text(protocol::encode_service_close(end.peer_session));
}

// Returns a copy of the ended end, taken before the erase, or nullopt for an unknown id.
std::optional<RouteEnd> SessionRouter::end_route(RoutePeer& sharer, std::uint64_t session)
{
    auto& theirs = sharer.routes().as_sharer;
    auto it = theirs.find(session);
    if (it == theirs.end())
        return std::nullopt;
    const RouteEnd end = it->second;
    theirs.erase(it);
    end.peer->routes().as_mapper.erase(end.peer_session);
    return end;
}

void SessionRouter::on_close(RoutePeer& sharer, std::string_view payload)
{
    const auto session = protocol::parse_session_id(payload);
    if (!session)
        return;
    if (auto end = end_route(sharer, *session))
        end->peer->send_text(protocol::encode_session_close(end->peer_session));
}

void SessionRouter::on_err(RoutePeer& sharer, std::string_view payload)
{
    // A refusing sharer keeps no connection for the session and never sends
    // "close:" for it, so the route ends here.
    const auto error = protocol::parse_session_error(payload);
    if (!error)
        return;
    // The route ends even after a wrong password: a retry comes as a new request, which may_open
    // accepts because the id is free again.
    auto end = end_route(sharer, error->session);
    if (!end)
        return;
    end->peer->send_text(protocol::encode_session_error({end->peer_session, error->code}));
    // Any other refusal is final: the mapper's local connection ends too,
    // also where its engine does not know the code.
    if (error->code != wrong_password)
        end->peer->send_text(protocol::encode_session_close(end->peer_session));
}

// Sent urgently because the receiver waits on credit. Credit from the sharer marks its entry
// answered even without flow, which spares it from end_unanswered.
void SessionRouter::on_credit(RoutePeer& from, std::string_view payload)
{
    const auto credit = protocol::parse_credit(payload);
    if (!credit)
        return;
    // Tag 1 data is taken by the mapping side, so its credit comes from the
    // mapper; tag 2 credit comes from the sharer.
    auto& table = credit->tag == tag_to_mapping ? from.routes().as_mapper : from.routes().as_sharer;
    auto it = table.find(credit->session);
    if (it == table.end())
        return;
    if (credit->tag == tag_to_sharing)
        it->second.answered = true;
    if (!it->second.flow)
        return;
    it->second.peer->send_urgent_text(protocol::encode_credit({credit->tag, it->second.peer_session, credit->bytes}));
}

// Short frames are dropped. The header is unmasked into a local copy to read the tag and id, and
// the frame goes on as received, together with its key.
void SessionRouter::on_frame(RoutePeer& from, std::span<std::uint8_t> frame, const std::uint8_t* mask_key)
{
    if (frame.size() < protocol::frame_header_size)
        return;
    // Engines whose relay carries the extension mask their data with the
    // key 0: such a frame is forwarded without touching its payload.
    if (mask_key && websocket_frame::is_zero_key(mask_key))
        mask_key = nullptr;
    std::uint8_t header[protocol::frame_header_size];
    if (mask_key)
        websocket_frame::copy_masked(header, frame.first(protocol::frame_header_size), mask_key);
    else
        std::memcpy(header, frame.data(), protocol::frame_header_size);
    // The id follows the tag byte.
    const std::uint64_t session = protocol::read_session_id(header + 1);
    std::unordered_map<std::uint64_t, RouteEnd>* table = nullptr;
    if (header[0] == tag_to_sharing)
        table = &from.routes().as_mapper;
    else if (header[0] == tag_to_mapping)
        table = &from.routes().as_sharer;
    else
        return;
    auto it = table->find(session);
    if (it == table->end())
        return;
    RouteEnd& route = it->second;
    route.answered = true;  // only read on the sharer's end
    RoutePeer& target = *route.peer;
    target.send_frame(frame, mask_key, route.peer_session);
    // Once the target is above its high watermark, the sender is not read until the target drains
    // below its low mark.
    if (target.congested())
        target.hold_feeder(from);
}

// Each peer loses its mirror entry and then hears a close: sharers get a service close, mappers a
// session close. The connection's own tables are cleared after the loops, because erasing inside
// them would break the iteration.
void SessionRouter::tear_down(RoutePeer& connection)
{
    auto& routes = connection.routes();
    for (const auto& [session, end] : routes.as_mapper) {
        end.peer->routes().as_sharer.erase(end.peer_session);
        end.peer->send_text(protocol::encode_service_close(end.peer_session));
    }
    for (const auto& [session, end] : routes.as_sharer) {
        end.peer->routes().as_mapper.erase(end.peer_session);
        end.peer->send_text(protocol::encode_session_close(end.peer_session));
    }
    routes.as_mapper.clear();
    routes.as_sharer.clear();
}

// Covers the sharers held on this node. Example: with a 30 s limit, an unanswered route opened 31
// s ago ends, the mapper getting a close and the sharer a service close; one 29 s old stays. A
// single log line counts them.
void SessionRouter::end_unanswered(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration limit)
{
    std::size_t ended = 0;
    for (const auto& [id, sharer] : online_.all()) {
        auto& theirs = sharer->routes().as_sharer;
        for (auto it = theirs.begin(); it != theirs.end();) {
            const RouteEnd& end = it->second;
            if (end.answered || now - end.opened_at < limit) {
                ++it;
                continue;
            }
            end.peer->routes().as_mapper.erase(end.peer_session);
            end.peer->send_text(protocol::encode_session_close(end.peer_session));
            sharer->send_text(protocol::encode_service_close(it->first));
            // erase returns the next iterator, which keeps the loop valid.
            it = theirs.erase(it);
            ++ended;
        }
    }
    if (ended > 0)
        log_.line("ended " + std::to_string(ended) + " session(s) their sharing device never answered");
}

}  // namespace tunvex::relay
