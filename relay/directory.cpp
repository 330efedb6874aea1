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
        index_group(entry.stored, true);
    }
    for (auto& link : store_.device_links()) {
        adders_.emplace(link.second, link.first);
        links_.insert(std::move(link));
    }
}

void Directory::index_group(const StoredDevice& device, bool add)
{
    if (!device.group_id.empty())
        return;
    if (add)
        ungrouped_.insert(device.id);
    else
        ungrouped_.erase(device.id);
}

namespace {

bool same_shares(const std::vector<StoredShare>& stored, const std::vector<protocol::ShareAnnouncement>& announced)
{
    if (stored.size() != announced.size())
        return false;
    for (std::size_t i = 0; i < stored.size(); ++i)
        if (!(stored[i].share == announced[i]))
            return false;
    return true;
}

// What save_device would write, but for the last-seen time.
bool repeats(const StoredDevice& stored, const StoredDevice& d, const std::vector<protocol::ShareAnnouncement>& shares)
{
    return stored.name == d.name && stored.group_id == d.group_id && stored.access_mode == d.access_mode &&
           stored.ping_interval == d.ping_interval && same_shares(stored.shares, shares);
}

std::vector<std::string> second_of(const std::set<std::pair<std::string, std::string>>& pairs, const std::string& first)
{
    std::vector<std::string> out;
    for (auto it = pairs.lower_bound({first, std::string()}); it != pairs.end() && it->first == first; ++it)
        out.push_back(it->second);
    return out;
}

}  // namespace

std::vector<std::string> Directory::added_by(const std::string& device_id) const { return second_of(links_, device_id); }

std::vector<std::string> Directory::adders_of(const std::string& device_id) const
{
    return second_of(adders_, device_id);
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

    auto known = devices_.find(d.id);
    if (known != devices_.end() && repeats(known->second.stored, d, r.shares)) {
        store_.set_last_seen(d.id, now);
        known->second.stored.last_seen = now;
        if (!known->second.online)
            known->second.map_lines.reset();
        known->second.online = true;
        return known->second;
    }
    // Store first: memory changes only once the database has it.
    d.shares = store_.save_device(d, r.shares);

    auto& entry = devices_[d.id];
    for (const auto& s : entry.stored.shares)
        index_owner_.erase(s.map_index);
    index_group(entry.stored, false);
    entry.stored = std::move(d);
    entry.online = true;
    entry.map_lines.reset();
    index_services(entry);
    index_group(entry.stored, true);
    return entry;
}

void Directory::set_offline(const std::string& device_id, std::int64_t now)
{
    auto it = devices_.find(device_id);
    if (it == devices_.end())
        return;
    it->second.online = false;
    it->second.map_lines.reset();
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
    adders_.emplace(added_id, device_id);
}

}  // namespace tunvex::relay
