#include "relay/map_publisher.hpp"

#include "relay/announcement_limits.hpp"
#include "relay/device_connection.hpp"

#include <set>

namespace tunvex::relay {

MapPublisher::MapPublisher(const Directory& directory, const Visibility& visibility, const OnlineDevices& online,
                           RelayLog& log)
    : directory_(directory), visibility_(visibility), online_(online), log_(log)
{
}

void MapPublisher::send_to(const std::string& device_id)
{
    DeviceConnection* connection = online_.find(device_id);
    const DeviceEntry* entry = directory_.find(device_id);
    if (!connection || !entry)
        return;
    auto list = visibility_.map_list(*entry);
    connection->send_text(list.text);
    if (list.cut && cut_reported_.insert(device_id).second)
        log_.line("map list of " + device_id + " cut at " + std::to_string(AnnouncementLimits{}.max_map_list_bytes) +
                  " bytes: it sees more services than fit");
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

void MapPublisher::send_to_each(const std::vector<std::string>& device_ids)
{
    for (const auto& id : std::set<std::string>(device_ids.begin(), device_ids.end()))
        send_to(id);
}

void MapPublisher::send_to_all()
{
    for (const auto& [id, connection] : online_.all())
        send_to(id);
}

}  // namespace tunvex::relay
