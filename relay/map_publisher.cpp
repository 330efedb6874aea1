#include "relay/map_publisher.hpp"

#include "relay/device_connection.hpp"

#include <set>

namespace tunvex::relay {

MapPublisher::MapPublisher(const Directory& directory, const Visibility& visibility, const OnlineDevices& online)
    : directory_(directory), visibility_(visibility), online_(online)
{
}

bool MapPublisher::send_to(const std::string& device_id) const
{
    DeviceConnection* connection = online_.find(device_id);
    const DeviceEntry* entry = directory_.find(device_id);
    if (!connection || !entry)
        return false;
    auto list = visibility_.map_list(*entry);
    connection->send_text(list.text);
    return list.cut;
}

std::vector<std::string> MapPublisher::watchers(const std::string& device_id) const
{
    std::vector<std::string> out;
    const DeviceEntry* seen = directory_.find(device_id);
    if (!seen)
        return out;
    for (const auto& [id, connection] : online_.all()) {
        const DeviceEntry* watcher = directory_.find(id);
        if (watcher && visibility_.sees(watcher->stored, seen->stored))
            out.push_back(id);
    }
    return out;
}

std::vector<std::string> MapPublisher::send_to_each(const std::vector<std::string>& device_ids) const
{
    std::vector<std::string> cut;
    for (const auto& id : std::set<std::string>(device_ids.begin(), device_ids.end()))
        if (send_to(id))
            cut.push_back(id);
    return cut;
}

std::vector<std::string> MapPublisher::send_to_all() const
{
    std::vector<std::string> cut;
    for (const auto& [id, connection] : online_.all())
        if (send_to(id))
            cut.push_back(id);
    return cut;
}

}  // namespace tunvex::relay
