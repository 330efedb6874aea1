/*
 * Turns the relay's map list text into the services page's model: devices numbered by first
 * appearance, one category per device, and for each service a three-column item plus a ServiceRow
 * that ties the item's category and position back to its map list entry. The find functions search
 * rows linearly and return pointers into that vector.
 */
#include "ui/mapping/service_list.hpp"

#include "model/service_lookup.hpp"
#include "protocol/map_list.hpp"

#include <algorithm>

namespace tunvex {

std::string category_label(std::string_view device_id, std::string_view device_name, std::string_view online)
{
    // An empty name or "_" counts as no name, so the device ID is shown; only "0" reads as
    // offline.
    std::string label(device_name.empty() || device_name == "_" ? device_id : device_name);
    label += online == "0" ? "[离线]" : "[在线]";
    label.append(49, ' ');
    return label;
}

service_list build_service_list(std::string_view map_list_text, const Tunvex::ClientData& data,
                                const std::vector<ActiveMapping>& active, std::string_view own_device_id)
{
    service_list list;
    for (const protocol::MapEntry& e : protocol::parse_map_list(map_list_text)) {
        if (!own_device_id.empty() && e.device_id == own_device_id)
            continue;  // its own services cannot be mapped here
        auto known = std::find(list.devices.begin(), list.devices.end(), e.device_id);
        // The category number is the device's position plus one; for a new device it is the index
        // it is about to take, so the third device seen gets 3.
        const int category = static_cast<int>(known - list.devices.begin()) + 1;
        if (known == list.devices.end()) {
            list.devices.push_back(e.device_id);
            list.categories.push_back({category_label(e.device_id, e.device_name, e.online), {}});
        }
        // A port of 0 still creates the device's category, but adds no item or row, so such a
        // device shows as an empty category.
        if (e.port == 0)
            continue;

        service_item item;
        item.columns[0] = service_type_name(data, e.device_id, e.hostip, e.port);
        if (e.access_type == 2)
            item.columns[0] += "*";
        item.columns[1] = e.nettype != 0 ? e.hostname + ":" + std::to_string(e.port) : std::to_string(e.port);
        auto mapping = std::find_if(active.begin(), active.end(), [&](const ActiveMapping& m) {
            return m.device_id == e.device_id && m.port == e.port && m.hostip == e.hostip;
        });
        // The local port column holds the active mapping matched by device, port and host address,
        // or "0", which the services page reads as not mapped.
        item.columns[2] = mapping != active.end() ? std::to_string(mapping->local_port) : "0";

        // The item number is taken before the push_back, so row.item is the item's index inside
        // its category, from 0.
        auto& items = list.categories[category - 1].items;
        list.rows.push_back(ServiceRow{e.map_index, e.device_id, e.port, e.access_type, e.nettype, e.servicetype,
                                       e.hostname, e.hostip, category, static_cast<int>(items.size())});
        items.push_back(std::move(item));
    }
    return list;
}

const ServiceRow* find_row(const std::vector<ServiceRow>& rows, int category, int item)
{
    for (const auto& r : rows) {
        if (r.category == category && r.item == item)
            return &r;
    }
    return nullptr;
}

const ServiceRow* find_row_by_map_index(const std::vector<ServiceRow>& rows, int map_index)
{
    for (const auto& r : rows) {
        if (r.map_index == map_index)
            return &r;
    }
    return nullptr;
}

}  // namespace tunvex
