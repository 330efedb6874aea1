/*
 * Keeps one connection per device ID in a hash map and tells the observer of each add and each
 * successful remove.
 */
#include "relay/online_devices.hpp"

namespace tunvex::relay {

DeviceConnection* OnlineDevices::find(const std::string& device_id) const
{
    auto it = by_id_.find(device_id);
    return it == by_id_.end() ? nullptr : it->second.get();
}

void OnlineDevices::add(const std::string& device_id, std::shared_ptr<DeviceConnection> connection)
{
    // A second login replaces the earlier entry, and the observer hears "online" again.
    by_id_[device_id] = std::move(connection);
    if (observer_)
        observer_(device_id, true);
}

bool OnlineDevices::remove(const std::string& device_id, const DeviceConnection& connection)
{
    auto it = by_id_.find(device_id);
    // The pointer check means a replaced connection that closes later leaves the newer entry
    // alone.
    if (it == by_id_.end() || it->second.get() != &connection)
        return false;
    by_id_.erase(it);
    if (observer_)
        observer_(device_id, false);
    return true;
}

}  // namespace tunvex::relay
