/*
 * Keeps the relay's in-memory view of registered devices, built from RelayStore at construction
 * and kept in step with it afterwards. Each device has one entry reachable by ID; the map index of
 * each of its shares points back to it; entries without a group sit in a list sorted by ID; and
 * "added" links are held both as (device, added) and reversed. A registration either reuses an
 * entry whose stored fields all repeat, or is written to the store first and then replaces the
 * entry, which moves it through every index. Changes that alter what a device's map lines show
 * reset its cached lines.
 */
#include "relay/directory.hpp"

#include "relay/announcement_limits.hpp"

#include <algorithm>
#include <iterator>

namespace tunvex::relay {

// Accepts 1 to 64 characters, each a lowercase ASCII letter or digit: "ab12" passes, "Ab12" and ""
// do not.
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
        // entry_for copies d.id as the key before d is moved into the entry.
        auto& entry = entry_for(d.id);
        entry.stored = std::move(d);
        index_services(entry);
        index_group(entry, true);
    }
    for (auto& link : store_.device_links()) {
        // The reversed pair lets adders_of list, by the same prefix scan, which devices added a
        // given one.
        adders_.emplace(link.second, link.first);
        links_.insert(std::move(link));
    }
}

DeviceEntry& Directory::entry_for(const std::string& device_id)
{
    // Only a new entry gets its ID set and a by_id_ pointer; a repeat call returns the existing
    // entry untouched.
    auto [it, added] = devices_.try_emplace(device_id);
    if (added) {
        it->second.stored.id = device_id;
        by_id_.emplace(it->first, &it->second);
    }
    return it->second;
}

void Directory::index_group(const DeviceEntry& entry, bool add)
{
    // Grouped devices never enter the list, so for them both adding and removing do nothing.
    if (!entry.stored.group_id.empty())
        return;
    auto at = std::lower_bound(ungrouped_.begin(), ungrouped_.end(), &entry, ById{});
    // The list stays sorted by ID; checking the found slot makes a repeated add or remove a no-op.
    const bool there = at != ungrouped_.end() && *at == &entry;
    if (add && !there)
        ungrouped_.insert(at, &entry);
    else if (!add && there)
        ungrouped_.erase(at);
}

namespace {

bool same_shares(const std::vector<StoredShare>& stored, const std::vector<protocol::ShareAnnouncement>& announced)
{
    // Shares are compared in order, so the same shares announced in another order count as a
    // change.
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
    // An empty second part sorts first, so the scan starts at the key's first pair: with links
    // (a,b), (a,c), (b,a), asking for "a" yields b and c.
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

const DeviceEntry* Directory::find(std::string_view device_id) const
{
    auto it = by_id_.find(device_id);
    return it == by_id_.end() ? nullptr : it->second;
}

void Directory::index_services(const DeviceEntry& entry)
{
    // emplace keeps an existing owner: a map index already indexed is not moved to this entry.
    for (const auto& s : entry.stored.shares)
        index_owner_.emplace(s.map_index, &entry);
}

namespace {

StoredDevice record_of(const protocol::Registration& r, std::int64_t now)
{
    StoredDevice d;
    d.id = r.device_id;
    d.name = r.device_name;
    d.group_id = r.group_id;
    d.access_mode = r.access_type;
    d.ping_interval = r.ping_interval;
    d.last_seen = now;
    return d;
}

}  // namespace

const DeviceEntry* Directory::reconnect(const protocol::Registration& r, std::int64_t now)
{
    const DeviceEntry* known = find(r.device_id);
    // Any difference from the stored record but last_seen returns null, so the caller must save
    // the registration.
    if (!known || !repeats(known->stored, record_of(r, now), r.shares))
        return nullptr;
    set_online(r.device_id, now);
    return known;
}

void Directory::save(const protocol::Registration& r, std::int64_t now, RelayStore::SavedShares done)
{
    // Only the store is written here; memory changes when saved() later receives the shares the
    // store kept.
    store_.save_device_later(record_of(r, now), r.shares, std::move(done));
}

const DeviceEntry& Directory::saved(const protocol::Registration& r, std::int64_t now, std::vector<StoredShare> shares)
{
    StoredDevice d = record_of(r, now);
    d.shares = std::move(shares);
    auto& entry = entry_for(d.id);
    replace(entry, std::move(d));
    return entry;
}

void Directory::replace(DeviceEntry& entry, StoredDevice device)
{
    // The old shares' indexes and the group slot go before the record is swapped, so the indexes
    // never point at shares the entry no longer holds.
    for (const auto& s : entry.stored.shares)
        index_owner_.erase(s.map_index);
    index_group(entry, false);
    entry.stored = std::move(device);
    entry.map_lines.reset();
    index_services(entry);
    index_group(entry, true);
}

bool Directory::up_to_date(StoredDevice& d)
{
    // Trimmed to limits first, so d compares as it would be stored; matching also requires the
    // same map indexes in the same order.
    fit_to_limits(d);
    auto it = by_id_.find(d.id);
    if (it == by_id_.end())
        return false;
    DeviceEntry& entry = *it->second;
    std::vector<protocol::ShareAnnouncement> shares;
    for (const auto& s : d.shares)
        shares.push_back(s.share);
    const bool same_indexes =
        std::equal(d.shares.begin(), d.shares.end(), entry.stored.shares.begin(), entry.stored.shares.end(),
                   [](const StoredShare& a, const StoredShare& b) { return a.map_index == b.map_index; });
    if (!repeats(entry.stored, d, shares) || !same_indexes)
        return false;
    // On a match only the last-seen time moves, and never backwards.
    entry.stored.last_seen = std::max(entry.stored.last_seen, d.last_seen);
    return true;
}

void Directory::refresh(StoredDevice d)
{
    auto& entry = entry_for(d.id);
    replace(entry, std::move(d));
}

bool Directory::set_online_elsewhere(const std::string& device_id, bool online)
{
    auto it = by_id_.find(device_id);
    // False tells the caller nothing changed, either because the ID is unknown or because the flag
    // already had that value.
    if (it == by_id_.end() || it->second->online_elsewhere == online)
        return false;
    it->second->online_elsewhere = online;
    it->second->map_lines.reset();
    return true;
}

std::vector<std::string> Directory::reload_links(const std::set<std::string>* owners,
                                                 const std::vector<std::pair<std::string, std::string>>& links)
{
    // A null owner set covers every owner.
    auto covered = [&](const std::string& owner) { return !owners || owners->count(owner); };
    std::set<std::pair<std::string, std::string>> before;
    for (auto it = links_.begin(); it != links_.end();) {
        if (covered(it->first)) {
            // Each covered link leaves both directions and is collected in before.
            adders_.erase({it->second, it->first});
            before.insert(links_.extract(it++).value());
        } else {
            ++it;
        }
    }
    std::set<std::pair<std::string, std::string>> after;
    for (const auto& link : links)
        if (covered(link.first))
            after.insert(link);
    std::vector<std::pair<std::string, std::string>> differing;
    // Links present on only one side are the added or removed ones: before (a,b),(a,c) and after
    // (a,b),(d,e) give (a,c),(d,e), so a and d are reported as changed.
    std::set_symmetric_difference(before.begin(), before.end(), after.begin(), after.end(),
                                  std::back_inserter(differing));
    std::set<std::string> changed;
    for (auto& link : differing)
        changed.insert(std::move(link.first));
    // Links of owners outside the set were never removed and stay as they were.
    for (const auto& [device, added] : after) {
        links_.emplace(device, added);
        adders_.emplace(added, device);
    }
    return {changed.begin(), changed.end()};
}

const DeviceEntry& Directory::register_device(const protocol::Registration& r, std::int64_t now)
{
    if (const DeviceEntry* known = reconnect(r, now))
        return *known;
    // Store first: memory changes only once the database has it.
    const DeviceEntry& entry = saved(r, now, store_.save_device(record_of(r, now), r.shares));
    set_online(r.device_id, now);
    return entry;
}

void Directory::set_online(const std::string& device_id, std::int64_t now)
{
    auto it = by_id_.find(device_id);
    if (it == by_id_.end())
        return;
    DeviceEntry& e = *it->second;
    // The store is written only when the time differs; memory is set either way.
    if (e.stored.last_seen != now)
        store_.set_last_seen(device_id, now);
    e.stored.last_seen = now;
    // Cached map lines are reset only when the device goes from offline to online.
    if (!e.online)
        e.map_lines.reset();
    e.online = true;
}

void Directory::set_offline(const std::string& device_id, std::int64_t now)
{
    auto it = by_id_.find(device_id);
    if (it == by_id_.end())
        return;
    DeviceEntry& e = *it->second;
    e.online = false;
    e.map_lines.reset();
    e.stored.last_seen = now;
    store_.set_last_seen(device_id, now);
}

Directory::Service Directory::service(int map_index) const
{
    auto owner = index_owner_.find(map_index);
    if (owner == index_owner_.end())
        return {};
    const DeviceEntry* device = owner->second;
    // index_owner_ only names the owner; the matching share is found by scanning its shares, and a
    // miss returns an empty Service.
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
    // Adding an existing link changes nothing.
    if (added(device_id, added_id))
        return;
    links_.emplace(device_id, added_id);
    adders_.emplace(added_id, device_id);
}

}  // namespace tunvex::relay
