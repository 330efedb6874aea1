// Log-in ("log:"), re-announce, log-out and the added-device command
// ("dvs:"): who is online and what the others learn about it. A registration
// that does not parse or breaks the announcement limits is refused with a
// notice the device shows.
#pragma once

#include "relay/device_keys.hpp"
#include "relay/directory.hpp"
#include "relay/map_publisher.hpp"
#include "relay/online_devices.hpp"
#include "relay/relay_log.hpp"
#include "relay/relay_metrics.hpp"
#include "relay/relay_settings.hpp"
#include "relay/session_router.hpp"

#include <string_view>

namespace tunvex::relay {

class DeviceConnection;

class RegistrationHandler {
public:
    RegistrationHandler(Directory& directory, OnlineDevices& online, MapPublisher& maps, SessionRouter& router,
                        DeviceKeys& keys, const RelaySettings& settings, RelayLog& log);

    void on_log(DeviceConnection& connection, std::string_view payload);
    void on_dvs(DeviceConnection& connection, std::string_view payload);
    // The connection ended: its device goes offline.
    void on_disconnect(DeviceConnection& connection);
    const LoginCounters& counters() const { return counters_; }

private:
    void refuse(DeviceConnection& connection, std::string_view notice, std::string_view reason, LoginRefusal why);
    void log_out(DeviceConnection& connection, std::string_view reason);

    Directory& directory_;
    OnlineDevices& online_;
    MapPublisher& maps_;
    SessionRouter& router_;
    DeviceKeys& keys_;
    const RelaySettings& settings_;
    RelayLog& log_;
    LoginCounters counters_;
};

}  // namespace tunvex::relay
