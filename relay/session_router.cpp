#include "relay/session_router.hpp"

#include "protocol/data_frame.hpp"
#include "protocol/word_reader.hpp"
#include "relay/device_connection.hpp"

namespace tunvex::relay {

namespace {

std::string number(std::uint64_t value) { return std::to_string(value); }

enum AccessMode { open_to_all = 0, by_hand = 1, forbidden = 2 };

}  // namespace

SessionRouter::SessionRouter(const Directory& directory, const Visibility& visibility, const OnlineDevices& online)
    : directory_(directory), visibility_(visibility), online_(online)
{
}

void SessionRouter::on_prc(DeviceConnection& mapper, std::string_view payload)
{
    protocol::WordReader in(payload);
    const auto session = in.uint64();
    const auto index = in.int32();
    if (!session || !index)
        return;
    const auto password = in.word();

    const DeviceEntry* me = directory_.find(mapper.device_id());
    const Directory::Service service = directory_.service(*index);
    DeviceConnection* sharer = service.device ? online_.find(service.device->stored.id) : nullptr;
    if (!me || !sharer || sharer->closing() || !visibility_.sees(me->stored, service.device->stored)) {
        mapper.send_text("close:" + number(*session));
        return;
    }
    auto& mine = mapper.routes().as_mapper;
    if (mine.count(*session))
        return;  // the running session keeps its id; a second one would mix two streams
    if (mine.size() >= max_sessions_per_mapper) {
        mapper.send_text("close:" + number(*session));
        return;
    }

    const StoredDevice& owner = service.device->stored;
    const int mode = owner.access_mode;
    const bool admitted = mode == forbidden ? false
                          : mode == by_hand ? visibility_.admitted_by_hand(owner, me->stored)
                                            : true;
    const std::string tail = ' ' + me->stored.id + ' ' + std::to_string(*index);
    if (!admitted) {
        mapper.send_text("close:" + number(*session));
        sharer->send_text("ope:96020" + tail);
        return;
    }

    // The sharer's ids come from many mappers: move on to a free one.
    std::uint64_t theirs = *session;
    while (sharer->routes().as_sharer.count(theirs))
        ++theirs;
    mine[*session] = {sharer, theirs};
    sharer->routes().as_sharer[theirs] = {&mapper, *session};
    sharer->send_text((mode == by_hand ? "ope:96019" : "ope:96018") + tail);
    sharer->send_text("prc:" + number(theirs) + ' ' + std::to_string(*index) + ' ' + me->stored.id + ' ' +
                      std::string(password ? *password : std::string_view()));
}

void SessionRouter::on_sclose(DeviceConnection& mapper, std::string_view payload)
{
    protocol::WordReader in(payload);
    const auto session = in.uint64();
    if (!session)
        return;
    auto it = mapper.routes().as_mapper.find(*session);
    if (it == mapper.routes().as_mapper.end())
        return;
    // The route stays until the sharer confirms with "close:".
    it->second.peer->send_text("sclose:" + number(it->second.peer_session));
}

std::optional<RouteEnd> SessionRouter::end_route(DeviceConnection& sharer, std::string_view payload,
                                                 std::optional<std::int32_t>* code)
{
    protocol::WordReader in(payload);
    const auto session = in.uint64();
    if (code)
        *code = in.int32();
    if (!session || (code && !*code))
        return std::nullopt;
    auto& theirs = sharer.routes().as_sharer;
    auto it = theirs.find(*session);
    if (it == theirs.end())
        return std::nullopt;
    const RouteEnd end = it->second;
    theirs.erase(it);
    end.peer->routes().as_mapper.erase(end.peer_session);
    return end;
}

void SessionRouter::on_close(DeviceConnection& sharer, std::string_view payload)
{
    if (auto end = end_route(sharer, payload, nullptr))
        end->peer->send_text("close:" + number(end->peer_session));
}

void SessionRouter::on_err(DeviceConnection& sharer, std::string_view payload)
{
    // A refusing sharer keeps no connection for the session and never sends
    // "close:" for it, so the route ends here.
    std::optional<std::int32_t> code;
    if (auto end = end_route(sharer, payload, &code))
        end->peer->send_text("err:" + number(end->peer_session) + ' ' + std::to_string(*code));
}

void SessionRouter::on_frame(DeviceConnection& from, std::span<const std::uint8_t> frame)
{
    if (frame.size() < protocol::frame_header_size)
        return;
    const std::uint8_t* bytes = frame.data();
    const std::uint64_t session = protocol::read_session_id(bytes + 1);
    const std::unordered_map<std::uint64_t, RouteEnd>* table = nullptr;
    if (bytes[0] == static_cast<std::uint8_t>(protocol::FrameTag::to_sharing))
        table = &from.routes().as_mapper;
    else if (bytes[0] == static_cast<std::uint8_t>(protocol::FrameTag::to_mapping))
        table = &from.routes().as_sharer;
    else
        return;
    auto it = table->find(session);
    if (it == table->end())
        return;
    DeviceConnection& target = *it->second.peer;
    target.send_frame(frame, it->second.peer_session);
    if (target.congested())
        target.hold_feeder(from);
}

void SessionRouter::tear_down(DeviceConnection& connection)
{
    auto& routes = connection.routes();
    for (const auto& [session, end] : routes.as_mapper) {
        end.peer->routes().as_sharer.erase(end.peer_session);
        end.peer->send_text("sclose:" + number(end.peer_session));
    }
    for (const auto& [session, end] : routes.as_sharer) {
        end.peer->routes().as_mapper.erase(end.peer_session);
        end.peer->send_text("close:" + number(end.peer_session));
    }
    routes.as_mapper.clear();
    routes.as_sharer.clear();
}

}  // namespace tunvex::relay
