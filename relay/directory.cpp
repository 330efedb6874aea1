#include "relay/directory.hpp"

#include "relay/announcement_limits.hpp"

namespace tunvex::relay {

bool is_valid_id(std::string_view id)
{
    if (id.empty() || id.size() > 64)
        return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

Directory::Directory(RelayStore& store) : store_(store)
{
    for (auto& d : store_.devices()) {
        // Stored before registrations were bounded: such a device would
        // still swell every map list that shows it.
        if (fit_to_limits(d))
            ++fitted_at_load_;
        auto& entry = devices_[d.id];
        entry.stored = std::move(d);
        index_services(entry);
    }
    for (auto& link : store_.device_links())
        links_.insert(std::move(link));
}

const DeviceEntry* Directory::find(const std::string& device_id) const
{
    auto it = devices_.find(device_id);
    return it == devices_.end() ? nullptr : &it->second;
}

void Directory::index_services(const DeviceEntry& entry)
{
    for (const auto& s : entry.stored.shares)
        index_owner_.emplace(s.map_index, entry.stored.id);
}

const DeviceEntry& Directory::register_device(const protocol::Registration& r, std::int64_t now)
{
    StoredDevice d;
    d.id = r.device_id;
    d.name = r.device_name;
    d.group_id = r.group_id;
    d.access_mode = r.access_type;
    d.ping_interval = r.ping_interval;
    d.last_seen = now;
    // Store first: memory changes only once the database has it.
    d.shares = store_.save_device(d, r.shares);

    auto& entry = devices_[d.id];
    for (const auto& s : entry.stored.shares)
        index_owner_.erase(s.map_index);
    entry.stored = std::move(d);
    entry.online = true;
    index_services(entry);
    return entry;
}

void Directory::set_offline(const std::string& device_id, std::int64_t now)
{
    auto it = devices_.find(device_id);
    if (it == devices_.end())
        return;
    it->second.online = false;
    it->second.stored.last_seen = now;
    store_.set_last_seen(device_id, now);
}

Directory::Service Directory::service(int map_index) const
{
    auto owner = index_owner_.find(map_index);
    if (owner == index_owner_.end())
        return {};
    const DeviceEntry* device = find(owner->second);
    if (!device)
        return {};
    for (const auto& s : device->stored.shares)
        if (s.map_index == map_index)
            return {device, &s};
    return {};
}

bool Directory::added(const std::string& device_id, const std::string& other_id) const
{
    return links_.count({device_id, other_id}) != 0;
}

void Directory::add_link(const std::string& device_id, const std::string& added_id)
{
    if (added(device_id, added_id))
        return;
    store_.add_device_link(device_id, added_id);
    links_.emplace(device_id, added_id);
}

}  // namespace tunvex::relay
