/*
 * Applies other nodes' changes on the relay's thread. The rows overload refreshes devices, link
 * owners and organizations, gathers into one list every device whose view changed, and pushes map
 * lists to that list once. The presence overload keeps holders_ in step with the presence table
 * and re-derives the "online elsewhere" flag of each device it touched. held_here forgets a
 * device's remote holder once the device logs in on this node.
 */
#include "relay/cluster/remote_changes.hpp"

#include <set>

namespace tunvex::relay::cluster {

void RemoteChanges::apply(ChangedRows rows)
{
    std::vector<std::string> push;
    apply_devices(std::move(rows.devices), push);
    // Who added whom changes only the adder's own view.
    for (auto& owner : state_.directory.reload_links(rows.everything ? nullptr : &rows.link_owners, rows.links))
        push.push_back(std::move(owner));
    apply_organizations(rows, push);
    state_.maps.push_to_each(push);
    if (rows.settings)
        state_.settings_changed(*rows.settings);
}

void RemoteChanges::apply_devices(std::vector<StoredDevice> devices, std::vector<std::string>& push)
{
    for (auto& d : devices) {
        // Unchanged devices cost no push.
        if (state_.directory.up_to_date(d))
            continue;
        const std::string id = d.id;
        // Those that saw it before must learn what they no longer see.
        auto before = state_.maps.watchers(id);
        state_.directory.refresh(std::move(d));
        state_.directory.set_online_elsewhere(id, holders_.count(id) != 0);
        push.insert(push.end(), before.begin(), before.end());
        for (auto& w : state_.maps.watchers(id))
            push.push_back(std::move(w));
        // The changed device gets a fresh list of its own as well.
        push.push_back(id);
    }
}

void RemoteChanges::apply_organizations(const ChangedRows& rows, std::vector<std::string>& push)
{
    if (!rows.organizations)
        return;
    auto& organizations = state_.organizations;
    std::set<std::string> named = rows.organizations_named;
    // On a full reload, every organization in the new rows counts as changed.
    if (rows.everything)
        for (const auto& o : rows.organizations->organizations)
            named.insert(o.id);
    // Members and managers of a changed organization may see others now, or no longer.
    auto participants = [&] {
        for (const auto& org : named)
            for (auto& id : organizations.participants(org))
                push.push_back(std::move(id));
    };
    // Collecting before the reload reaches those who lose sight of others; collecting after it
    // reaches those who gain it.
    participants();
    organizations.reload(*rows.organizations);
    participants();
}

void RemoteChanges::apply(const PresenceUpdate& update)
{
    std::set<std::string> touched;
    auto drop_if = [&](auto&& gone) {
        for (auto it = holders_.begin(); it != holders_.end();) {
            if (gone(*it)) {
                touched.insert(it->first);
                it = holders_.erase(it);
            } else {
                ++it;
            }
        }
    };
    // A whole update replaces the map outright, but dropped devices still count as touched, so
    // those that went offline elsewhere are re-derived too.
    if (update.whole)
        drop_if([](const auto&) { return true; });
    for (const auto& node : update.nodes_reread)
        drop_if([&](const auto& held) { return held.second == node; });
    // A release counts only from the node on record: "- D n1" after n2 claimed D leaves D with n2.
    for (const auto& r : update.released)
        if (auto it = holders_.find(r.device_id); it != holders_.end() && it->second == r.node_id) {
            touched.insert(r.device_id);
            holders_.erase(it);
        }
    // Holders come last, so a reread node's current claims survive the drop just made for it.
    for (const auto& h : update.holders) {
        holders_[h.device_id] = h.node_id;
        touched.insert(h.device_id);
    }
    // Each touched device is re-derived once, however many entries named it.
    for (const auto& id : touched)
        follow_holder(id);
}

void RemoteChanges::follow_holder(const std::string& device_id)
{
    if (state_.directory.set_online_elsewhere(device_id, holders_.count(device_id) != 0))
        state_.maps.push_to_watchers(device_id);
}

void RemoteChanges::held_here(const std::string& device_id)
{
    // The device is here now, so it is not online elsewhere, whatever other nodes last said.
    holders_.erase(device_id);
    state_.directory.set_online_elsewhere(device_id, false);
}

}  // namespace tunvex::relay::cluster
