/*
 * on_log checks in order: parse, ID, announcement limits, device key, then device limit. A
 * registration that matches the directory completes at once; any other is saved through the store
 * under a ticket, with pending_ holding its connection until Mailbox posts the result back to the
 * executor and on_saved applies it. device_writes_ counts the saves under way per ID, so a later
 * registration of that ID is also saved instead of completing ahead of them. complete puts the
 * device online, replacing an older connection with the same ID, and pushes map updates. on_dvs
 * adds links, waiting for the store when the directory cannot answer alone.
 */
#include "relay/registration_handler.hpp"

#include "protocol/relay_notices.hpp"
#include "relay/announcement_limits.hpp"
#include "relay/device_connection.hpp"

#include <boost/asio/post.hpp>

#include <chrono>
#include <mutex>

namespace tunvex::relay {

namespace {

std::int64_t now_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Shared between the handler and every store callback, so a callback can still reach it after the
// handler is destroyed; the destructor clears `handler` under the mutex.
struct RegistrationHandler::Mailbox {
    explicit Mailbox(boost::asio::io_context::executor_type e) : executor(e) {}

    // On the store's thread: the result goes to the relay's thread, unless
    // the handler is gone.
    static void deliver(const std::shared_ptr<Mailbox>& self, std::uint64_t ticket,
                        std::optional<std::vector<StoredShare>> shares)
    {
        std::lock_guard lock(self->mutex);
        if (!self->handler)
            return;
        // The handler is checked twice: here on the store's thread, and again on the relay thread
        // when the posted task runs, since the handler may be destroyed in between.
        boost::asio::post(self->executor, [self, ticket, shares = std::move(shares)]() mutable {
            std::unique_lock lock(self->mutex);
            RegistrationHandler* handler = self->handler;
            lock.unlock();
            if (handler)
                handler->on_saved(ticket, std::move(shares));
        });
    }

    const boost::asio::io_context::executor_type executor;
    std::mutex mutex;
    RegistrationHandler* handler = nullptr;
};

RegistrationHandler::RegistrationHandler(boost::asio::io_context::executor_type executor, Directory& directory,
                                         OnlineDevices& online, MapPublisher& maps, SessionRouter& router,
                                         DeviceKeys& keys, ConfirmedWrites& writes, const RelaySettings& settings,
                                         RelayLog& log)
    : directory_(directory),
      online_(online),
      maps_(maps),
      router_(router),
      keys_(keys),
      writes_(writes),
      settings_(settings),
      log_(log),
      mailbox_(std::make_shared<Mailbox>(executor))
{
    // Store results are delivered only from here on; the destructor sets this back to null.
    mailbox_->handler = this;
    if (const auto fitted = directory_.fitted_at_load())
        log_.line(std::to_string(fitted) + " stored device(s) announced more than a registration may; their map-list "
                                            "lines were cut to the limits");
}

RegistrationHandler::~RegistrationHandler()
{
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->handler = nullptr;
}

// The notice goes out before the close, so the device gets the reason text before the socket ends.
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
    // True when this connection already holds the ID, so it was admitted for it before.
    const bool reannounce = c.device_id() == id;
    // Before anything else happens to the ID: a refused connection must not
    // replace the device that holds it.
    if (!reannounce) {
        const auto admission = keys_.admit(c.key_proof(), id);
        if (admission.refusal) {
            refuse(c, admission.refusal->notice, admission.refusal->reason + " (" + id + ")", LoginRefusal::device_key);
            return;
        }
        if (admission.bind) {
            // The log-in stops here; bind_key runs on_log again with the same payload once the
            // store has answered.
            bind_key(c, id, payload);
            return;
        }
    }
    // A connection switching to another ID first logs out the one it held.
    if (!reannounce && !c.device_id().empty())
        log_out(c, "logged in as another device");

    if (!reannounce && over_device_limit(id)) {
        refuse(c, "服务器设备数已达上限", "device limit reached", LoginRefusal::device_limit);
        return;
    }

    const std::int64_t now = now_seconds();
    // One that repeats what is stored completes at once, unless an earlier
    // one of the device still waits for the store (on another connection:
    // this connection's own messages wait in ConfirmedWrites).
    if (!behind_a_write(id) && directory_.reconnect(*registration, now)) {
        complete(c, *registration, {});
        return;
    }
    // Answered once the store has it; the relay serves others meanwhile.
    count_write(c, id, 1);
    const std::uint64_t ticket = next_ticket_++;
    pending_.emplace(ticket, PendingLogin{c.shared_from_this(), *registration, now});
    // The callback captures the mailbox rather than `this`, so a late result after the handler is
    // gone is dropped.
    directory_.save(*registration, now, [mailbox = mailbox_, ticket](std::optional<std::vector<StoredShare>> shares) {
        Mailbox::deliver(mailbox, ticket, std::move(shares));
    });
}

bool RegistrationHandler::over_device_limit(const std::string& id) const
{
    // A limit of -1 disables the check, and any other negative value counts as 0, refusing every
    // new ID. With a limit of 10 and 10 online, a new ID is refused, but an ID already online is
    // not, because it replaces its older connection.
    return settings_.device_limit != -1 && !online_.find(id) &&
           online_.count() >= static_cast<std::size_t>(std::max(settings_.device_limit, 0));
}

void RegistrationHandler::bind_key(DeviceConnection& c, const std::string& id, std::string_view payload)
{
    writes_.write(
        c, [id, key = c.key_proof().public_key](StoreWrites& w) { w.bind_device_key(id, key); },
        [this, self = c.shared_from_this(), id, payload = std::string(payload)](std::exception_ptr refused) {
            if (self->closing())
                return;
            // Refused because another connection bound the ID meanwhile: the
            // log-in is checked again against that key.
            if (refused && !keys_.bound(id)) {
                refuse(*self, "设备密钥无法保存，请稍后重试", "the store refused the device key of " + id,
                       LoginRefusal::store);
                return;
            }
            if (!refused)
                log_.line("bound a device key to " + id);
            on_log(*self, payload);
        });
}

void RegistrationHandler::count_write(DeviceConnection& c, const std::string& id, int change)
{
    // Erasing at zero keeps behind_a_write exact. Only increases call began; the matching ended
    // comes from on_saved.
    if ((device_writes_[id] += change) <= 0)
        device_writes_.erase(id);
    if (change > 0)
        writes_.began(c);
}

void RegistrationHandler::on_saved(std::uint64_t ticket, std::optional<std::vector<StoredShare>> shares)
{
    auto node = pending_.extract(ticket);
    // An unknown ticket is ignored.
    if (node.empty())
        return;
    PendingLogin& p = node.mapped();
    count_write(*p.connection, p.registration.device_id, -1);
    apply_saved(p, std::move(shares));
    // Last: the connection's commands that waited for this run now.
    writes_.ended(*p.connection);
}

void RegistrationHandler::apply_saved(PendingLogin& p, std::optional<std::vector<StoredShare>> shares)
{
    const std::string& id = p.registration.device_id;
    DeviceConnection& c = *p.connection;
    if (!shares) {
        log_.line("error handling a message from " + c.peer_text() + ": the store refused the registration of " + id);
        if (!c.closing())
            refuse(c, "设备信息无法保存，请稍后重试", "the store refused the registration", LoginRefusal::store);
        return;
    }
    // Devices that saw it before the change must learn what they no longer see.
    auto told = maps_.watchers(id);
    directory_.saved(p.registration, p.now, std::move(*shares));
    const bool reannounce = c.device_id() == id;
    // The connection closed or the device limit filled while the store was writing, yet the change
    // is stored, so the old and new watchers are pushed and the device does not go online.
    if (c.closing() || (!reannounce && over_device_limit(id))) {
        // Stored all the same: whoever sees the device learns of the change.
        for (auto& watcher : maps_.watchers(id))
            told.push_back(std::move(watcher));
        maps_.push_to_each(told);
        if (!c.closing())
            refuse(c, "服务器设备数已达上限", "device limit reached", LoginRefusal::device_limit);
        return;
    }
    directory_.set_online(id, p.now);
    complete(c, p.registration, std::move(told));
}

void RegistrationHandler::complete(DeviceConnection& c, const protocol::Registration& registration,
                                   std::vector<std::string> told)
{
    const std::string& id = registration.device_id;
    const bool reannounce = c.device_id() == id;
    if (!reannounce && !c.device_id().empty())
        log_out(c, "logged in as another device");
    if (!reannounce) {
        // The older connection's device is cleared, so its on_disconnect returns at once and does
        // not log out the new one.
        if (DeviceConnection* older = online_.find(id)) {
            // The newer connection takes over; the older one's sessions end.
            router_.tear_down(*older);
            online_.remove(id, *older);
            older->clear_device();
            older->close(websocket::close_code::normal, "replaced");
            log_.line("logout " + id + " from " + older->peer_text() + " (replaced by " + c.peer_text() + ")");
        }
        online_.add(id, c.shared_from_this());
        ++counters_.logins;
        log_.line("login " + id + " from " + c.peer_text() + " (" + std::to_string(registration.shares.size()) +
                  " shared ports)");
        // Settings go out only when the ID first logs in on this connection, not on a re-announce.
        c.send_text(cfg_message(settings_));
    }
    c.set_device(id, registration.ping_interval);
    maps_.send_to(id);
    for (auto& watcher : maps_.watchers(id))
        told.push_back(std::move(watcher));
    // The device got its own list through send_to, so it is left out of the push.
    std::erase(told, id);
    maps_.push_to_each(told);
}

void RegistrationHandler::log_out(DeviceConnection& c, std::string_view reason)
{
    // Copied, since clear_device empties what device_id() returns.
    const std::string id = c.device_id();
    c.clear_device();
    router_.tear_down(c);
    // When remove returns false, the device is not marked offline and its watchers are not pushed.
    if (!online_.remove(id, c))
        return;
    directory_.set_offline(id, now_seconds());
    maps_.push_to_watchers(id);
    log_.line("logout " + id + " from " + c.peer_text() + " (" + std::string(reason) + ")");
}

void RegistrationHandler::on_disconnect(DeviceConnection& c)
{
    // A connection that never logged in has nothing to log out.
    if (c.device_id().empty())
        return;
    log_out(c, c.close_reason().empty() ? "disconnected" : c.close_reason());
}

void RegistrationHandler::on_dvs(DeviceConnection& c, std::string_view payload)
{
    using protocol::Notification;
    const auto other = protocol::parse_add_device(payload);
    const DeviceEntry* entry = other ? directory_.find(std::string(*other)) : nullptr;
    // An unknown ID or the connection's own ID gets device_unknown.
    if (!entry || *other == c.device_id()) {
        c.send_text(protocol::encode_operation(Notification::device_unknown));
        return;
    }
    if (entry->stored.access_mode == 2) {
        c.send_text(protocol::encode_operation(Notification::device_refuses));
        return;
    }
    const std::string id = c.device_id();
    const std::string added(*other);
    // When added returns true, the answer goes out at once with no store write.
    if (directory_.added(id, added)) {
        c.send_text(protocol::encode_operation(Notification::device_added));
        maps_.send_to(id);
        return;
    }
    writes_.write(
        c, [id, added](StoreWrites& w) { w.add_device_link(id, added); },
        [this, self = c.shared_from_this(), id, added](std::exception_ptr refused) {
            if (refused) {
                log_.line("error handling a message from " + self->peer_text() + ": the store refused " + id +
                          " adding " + added);
                self->send_text(protocol::encode_notice(protocol::NoticeKind::error, "添加设备失败，请稍后重试"));
                return;
            }
            // The directory takes the link only after the store has committed it.
            directory_.add_link(id, added);
            // The connection may have logged out or gone meanwhile: the link
            // is stored all the same, and shows in its next map list.
            if (self->device_id() != id)
                return;
            self->send_text(protocol::encode_operation(Notification::device_added));
            maps_.send_to(id);
        });
}

}  // namespace tunvex::relay
