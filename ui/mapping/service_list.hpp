// Builds what the services page shows from the relay's map list text: one
// category per device, one item of three columns per service, and the row
// list that ties items back to their map list lines.
#pragma once

#include "model/client_data.hpp"
#include "ui/mapping/service_records.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tunvex {

struct service_item {
    std::array<std::string, 3> columns;  // type, remote port, local port
};

struct service_category {
    std::string label;
    std::vector<service_item> items;
};

struct service_list {
    std::vector<std::string> devices;  // in order of first appearance
    std::vector<ServiceRow> rows;
    std::vector<service_category> categories;  // categories[p] is category p + 1
};

// The label of a device's category: name (or ID), online state, 49 blanks.
std::string category_label(std::string_view device_id, std::string_view device_name, std::string_view online);

// The relay lists this device's own services too (first); they are left out.
service_list build_service_list(std::string_view map_list_text, const Tunvex::ClientData& data,
                                const std::vector<ActiveMapping>& active, std::string_view own_device_id);

// The row at (category, item), or nullptr.
const ServiceRow* find_row(const std::vector<ServiceRow>& rows, int category, int item);
// The first row with this map index, or nullptr.
const ServiceRow* find_row_by_map_index(const std::vector<ServiceRow>& rows, int map_index);

}  // namespace tunvex
