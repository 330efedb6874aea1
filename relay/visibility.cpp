#include "relay/visibility.hpp"

#include "protocol/map_list.hpp"
#include "relay/announcement_limits.hpp"

namespace tunvex::relay {

Visibility::Visibility(const Directory& directory, const Organizations& organizations, const RelaySettings& settings)
    : directory_(directory), organizations_(organizations), settings_(settings)
{
}

bool Visibility::same_organization(const StoredDevice& d, const StoredDevice& e) const
{
    const std::string& org = d.group_id;
    if (org.empty() || !organizations_.find(org))
        return false;
    const bool d_member = organizations_.status(org, d.id) == joined;
    const bool e_member = organizations_.status(org, e.id) == joined;
    const bool d_manager = organizations_.manages(d.id, org);
    const bool e_manager = organizations_.manages(e.id, org);
    return (d_member && e_member) || (d_manager && e_member) || (d_member && e_manager);
}

bool Visibility::sees(const StoredDevice& d, const StoredDevice& e) const
{
    if (d.id == e.id)
        return false;
    if (same_organization(d, e) || directory_.added(d.id, e.id))
        return true;
    return settings_.devices_visible && d.group_id.empty() && e.group_id.empty();
}

bool Visibility::admitted_by_hand(const StoredDevice& sharer, const StoredDevice& mapper) const
{
    return same_organization(mapper, sharer) || same_organization(sharer, mapper) ||
           directory_.added(sharer.id, mapper.id);
}

Visibility::MapList Visibility::map_list(const DeviceEntry& d) const
{
    protocol::MapListWriter out(AnnouncementLimits{}.max_map_list_bytes);
    // False once the list is full.
    auto add_services = [&](const DeviceEntry& e, bool placeholder) {
        const std::string online = e.online ? "1" : "0";
        for (const auto& s : e.stored.shares)
            if (!out.add({s.map_index, e.stored.id, s.share.port, s.share.access_type, e.stored.name, online,
                          s.share.nettype, s.share.servicetype, s.share.hostname, s.share.hostip}))
                return false;
        if (e.stored.shares.empty() && placeholder)
            return out.add({0, e.stored.id, 0, 0, e.stored.name, online, 0, 0, "", ""});
        return true;
    };
    if (add_services(d, false))
        for (const auto& [id, e] : directory_.devices())
            if (sees(d.stored, e.stored) && !add_services(e, true))
                break;
    const bool cut = out.cut();
    return {out.take(), cut};
}

}  // namespace tunvex::relay
