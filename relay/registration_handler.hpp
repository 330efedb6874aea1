// Log-in ("log:"), re-announce, log-out and the added-device command
// ("dvs:"): who is online and what the others learn about it. A registration
// that does not parse or breaks the announcement limits is refused with a
// notice the device shows.
//
// A registration that changes what is stored (a new device, changed shares)
// is answered only once the store has committed it, and the store writes it
// on its own thread: the relay thread serves everyone else meanwhile. Later
// registrations of the same device wait behind it, so they apply in order.
// So do a device key bound at the first login with it, and an added device.
#pragma once

#include "relay/confirmed_writes.hpp"
#include "relay/device_keys.hpp"
#include "relay/directory.hpp"
#include "relay/map_publisher.hpp"
#include "relay/online_devices.hpp"
#include "relay/relay_log.hpp"
#include "relay/relay_metrics.hpp"
#include "relay/relay_settings.hpp"
#include "relay/session_router.hpp"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tunvex::relay {

class DeviceConnection;

class RegistrationHandler {
public:
    RegistrationHandler(boost::asio::io_context::executor_type executor, Directory& directory, OnlineDevices& online,
                        MapPublisher& maps, SessionRouter& router, DeviceKeys& keys, ConfirmedWrites& writes,
                        const RelaySettings& settings, RelayLog& log);
    ~RegistrationHandler();
    RegistrationHandler(const RegistrationHandler&) = delete;
    RegistrationHandler& operator=(const RegistrationHandler&) = delete;

    void on_log(DeviceConnection& connection, std::string_view payload);
    void on_dvs(DeviceConnection& connection, std::string_view payload);
    // The connection ended: its device goes offline.
    void on_disconnect(DeviceConnection& connection);
    const LoginCounters& counters() const { return counters_; }

    // Registrations waiting for the store.
    std::size_t writes_pending() const { return pending_.size(); }

private:
    struct PendingLogin {
        std::shared_ptr<DeviceConnection> connection;
        protocol::Registration registration;
        std::int64_t now = 0;
    };
    // Where the store's thread hands its results; outlives the handler.
    struct Mailbox;

    void refuse(DeviceConnection& connection, std::string_view notice, std::string_view reason, LoginRefusal why);
    bool over_device_limit(const std::string& id) const;
    // Binds the proven key to the ID, then handles the log-in again.
    void bind_key(DeviceConnection& connection, const std::string& id, std::string_view payload);
    // A registration of this device is under way (on any connection).
    bool behind_a_write(const std::string& id) const { return device_writes_.contains(id); }
    void count_write(DeviceConnection& connection, const std::string& id, int change);
    void on_saved(std::uint64_t ticket, std::optional<std::vector<StoredShare>> shares);
    void apply_saved(PendingLogin& login, std::optional<std::vector<StoredShare>> shares);
    // The device is in the directory as registered: it goes online on this
    // connection. `told` are the devices that saw it before the change.
    void complete(DeviceConnection& connection, const protocol::Registration& registration,
                  std::vector<std::string> told);
    void log_out(DeviceConnection& connection, std::string_view reason);

    Directory& directory_;
    OnlineDevices& online_;
    MapPublisher& maps_;
    SessionRouter& router_;
    DeviceKeys& keys_;
    ConfirmedWrites& writes_;
    const RelaySettings& settings_;
    RelayLog& log_;
    LoginCounters counters_;
    std::shared_ptr<Mailbox> mailbox_;
    std::uint64_t next_ticket_ = 1;
    std::unordered_map<std::uint64_t, PendingLogin> pending_;
    // Registrations under way per device ID.
    std::unordered_map<std::string, int> device_writes_;
};

}  // namespace tunvex::relay
