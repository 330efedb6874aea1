// Mappings of a machine without a desktop: every config.ini section whose
// name begins with "map" names a service (device, port, hostip) and the
// local port to map it to. Each map list from the relay decides which of
// them to open, which to reopen under a new map index, and which to report
// as not listed.
#pragma once

#include "protocol/map_list.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tunvex {

struct IniMapping {
    std::string section;
    std::string device;
    int port = 0;
    std::string hostip;
    int local_port = 0;
    std::string password;
    bool network_access = false;
};

struct IniMappings {
    std::vector<IniMapping> mappings;
    std::vector<std::string> problems;  // sections that were skipped, and why
};

// Reads the "map…" sections; a file that cannot be read gives no mappings
// and one problem line.
IniMappings read_ini_mappings(const std::string& path);

class HeadlessMappings {
public:
    struct Step {
        enum class Kind { open, close } kind = Kind::open;
        const IniMapping* mapping = nullptr;
        int map_index = 0;  // for open
    };

    explicit HeadlessMappings(std::vector<IniMapping> mappings);

    // What to do for this map list, in order. `missing` receives a line for
    // each mapping whose service has just stopped being listed (or never was).
    std::vector<Step> on_map_list(const std::vector<protocol::MapEntry>& entries, std::vector<std::string>& missing);

    const std::vector<IniMapping>& mappings() const { return mappings_; }

private:
    struct Status {
        std::optional<int> opened_index;
        bool reported_missing = false;
    };

    std::vector<IniMapping> mappings_;
    std::vector<Status> status_;
};

}  // namespace tunvex
