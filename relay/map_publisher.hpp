// Sends fresh map lists to the online devices whose view changed.
#pragma once

#include "relay/directory.hpp"
#include "relay/online_devices.hpp"
#include "relay/visibility.hpp"

#include <string>
#include <vector>

namespace tunvex::relay {

class MapPublisher {
public:
    MapPublisher(const Directory& directory, const Visibility& visibility, const OnlineDevices& online);

    // The device's own list, when it is online. True when the list had to
    // be cut to its byte limit.
    bool send_to(const std::string& device_id) const;
    // The online devices that see this one.
    std::vector<std::string> watchers(const std::string& device_id) const;
    // Each returns the devices whose lists were cut.
    std::vector<std::string> send_to_watchers(const std::string& device_id) const
    {
        return send_to_each(watchers(device_id));
    }
    std::vector<std::string> send_to_each(const std::vector<std::string>& device_ids) const;
    std::vector<std::string> send_to_all() const;

private:
    const Directory& directory_;
    const Visibility& visibility_;
    const OnlineDevices& online_;
};

}  // namespace tunvex::relay
