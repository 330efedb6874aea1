// Sends fresh map lists to the online devices whose view changed, and logs
// the first list of each device that had to be cut to its byte limit.
#pragma once

#include "relay/directory.hpp"
#include "relay/online_devices.hpp"
#include "relay/relay_log.hpp"
#include "relay/visibility.hpp"

#include <set>
#include <string>
#include <vector>

namespace tunvex::relay {

class MapPublisher {
public:
    MapPublisher(const Directory& directory, const Visibility& visibility, const OnlineDevices& online, RelayLog& log);

    // The device's own list, when it is online.
    void send_to(const std::string& device_id);
    // The online devices that see this one.
    std::vector<std::string> watchers(const std::string& device_id) const;
    void send_to_watchers(const std::string& device_id) { send_to_each(watchers(device_id)); }
    void send_to_each(const std::vector<std::string>& device_ids);
    void send_to_all();

private:
    const Directory& directory_;
    const Visibility& visibility_;
    const OnlineDevices& online_;
    RelayLog& log_;
    // Devices whose cut list was logged: it is cut again at every change they see.
    std::set<std::string> cut_reported_;
};

}  // namespace tunvex::relay
