#include "relay/registration_handler.hpp"

#include "protocol/relay_notices.hpp"
#include "relay/announcement_limits.hpp"
#include "relay/device_connection.hpp"

#include <chrono>

namespace tunvex::relay {

namespace {

std::int64_t now_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

RegistrationHandler::RegistrationHandler(Directory& directory, OnlineDevices& online, MapPublisher& maps,
                                         SessionRouter& router, DeviceKeys& keys, const RelaySettings& settings,
                                         RelayLog& log)
    : directory_(directory), online_(online), maps_(maps), router_(router), keys_(keys), settings_(settings), log_(log)
{
    if (const auto fitted = directory_.fitted_at_load())
        log_.line(std::to_string(fitted) + " stored device(s) announced more than a registration may; their map-list "
                                            "lines were cut to the limits");
}

void RegistrationHandler::refuse(DeviceConnection& c, std::string_view notice, std::string_view reason,
                                 LoginRefusal why)
{
    counters_.refused(why);
    log_.line("refused " + c.peer_text() + ": " + std::string(reason));
    c.send_text(protocol::encode_notice(protocol::NoticeKind::error, notice));
    c.close(websocket::close_code::normal, std::string(reason));
}

void RegistrationHandler::on_log(DeviceConnection& c, std::string_view payload)
{
    auto registration = protocol::parse_registration(payload);
    if (!registration) {
        const auto refusal = malformed_registration();
        refuse(c, refusal.notice, refusal.reason, LoginRefusal::malformed);
        return;
    }
    const std::string& id = registration->device_id;
    if (!is_valid_id(id)) {
        refuse(c, "设备ID无效", "invalid device id", LoginRefusal::invalid_id);
        return;
    }
    if (const auto refusal = refusal_of(*registration)) {
        refuse(c, refusal->notice, refusal->reason, LoginRefusal::over_limits);
        return;
    }
    const bool reannounce = c.device_id() == id;
    // Before anything else happens to the ID: a refused connection must not
    // replace the device that holds it.
    if (!reannounce) {
        if (const auto refusal = keys_.admit(c.key_proof(), id)) {
            refuse(c, refusal->notice, refusal->reason + " (" + id + ")", LoginRefusal::device_key);
            return;
        }
    }
    if (!reannounce && !c.device_id().empty())
        log_out(c, "logged in as another device");

    DeviceConnection* older = online_.find(id);
    if (!reannounce) {
        if (settings_.device_limit != -1 && !older &&
            online_.count() >= static_cast<std::size_t>(std::max(settings_.device_limit, 0))) {
            refuse(c, "服务器设备数已达上限", "device limit reached", LoginRefusal::device_limit);
            return;
        }
        if (older) {
            // The newer connection takes over; the older one's sessions end.
            router_.tear_down(*older);
            online_.remove(id, *older);
            older->clear_device();
            older->close(websocket::close_code::normal, "replaced");
            log_.line("logout " + id + " from " + older->peer_text() + " (replaced by " + c.peer_text() + ")");
        }
    }

    // Devices that saw it before the change must learn what they no longer see.
    auto told = maps_.watchers(id);
    directory_.register_device(*registration, now_seconds());
    if (!reannounce) {
        online_.add(id, c.shared_from_this());
        ++counters_.logins;
        log_.line("login " + id + " from " + c.peer_text() + " (" + std::to_string(registration->shares.size()) +
                  " shared ports)");
        c.send_text(cfg_message(settings_));
    }
    c.set_device(id, registration->ping_interval);
    maps_.send_to(id);
    for (auto& watcher : maps_.watchers(id))
        told.push_back(std::move(watcher));
    std::erase(told, id);
    maps_.push_to_each(told);
}

void RegistrationHandler::log_out(DeviceConnection& c, std::string_view reason)
{
    const std::string id = c.device_id();
    c.clear_device();
    router_.tear_down(c);
    if (!online_.remove(id, c))
        return;
    directory_.set_offline(id, now_seconds());
    maps_.push_to_watchers(id);
    log_.line("logout " + id + " from " + c.peer_text() + " (" + std::string(reason) + ")");
}

void RegistrationHandler::on_disconnect(DeviceConnection& c)
{
    if (c.device_id().empty())
        return;
    log_out(c, c.close_reason().empty() ? "disconnected" : c.close_reason());
}

void RegistrationHandler::on_dvs(DeviceConnection& c, std::string_view payload)
{
    using protocol::Notification;
    const auto other = protocol::parse_add_device(payload);
    const DeviceEntry* entry = other ? directory_.find(std::string(*other)) : nullptr;
    if (!entry || *other == c.device_id()) {
        c.send_text(protocol::encode_operation(Notification::device_unknown));
        return;
    }
    if (entry->stored.access_mode == 2) {
        c.send_text(protocol::encode_operation(Notification::device_refuses));
        return;
    }
    directory_.add_link(c.device_id(), std::string(*other));
    c.send_text(protocol::encode_operation(Notification::device_added));
    maps_.send_to(c.device_id());
}

}  // namespace tunvex::relay
