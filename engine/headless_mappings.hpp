// Mappings of a machine without a desktop: every config.ini section whose
// name begins with "map" names a service (device, port, hostip) and the
// local port to map it to. The sections are read again before every
// connection attempt; each map list from the relay decides which of them to
// open, which to reopen under a new map index, and which to report as not
// listed.
#pragma once

#include "protocol/map_list.hpp"

#include <boost/property_tree/ptree_fwd.hpp>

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

    bool operator==(const IniMapping&) const = default;
};

struct IniMappings {
    std::vector<IniMapping> mappings;
    std::vector<std::string> problems;  // sections that were skipped, and why
};

// The "map…" sections of a parsed config.ini.
IniMappings read_ini_mappings(const boost::property_tree::ptree& ini);

class HeadlessMappings {
public:
    struct Step {
        enum class Kind {
            open,       // under a new map index
            keep_open,  // asked for before: opens only if it is not listening (its port was busy)
            close,
        } kind = Kind::open;
        const IniMapping* mapping = nullptr;
        int map_index = 0;  // for open and keep_open
    };

    explicit HeadlessMappings(std::vector<IniMapping> mappings = {});

    // The sections as config.ini holds them now. Returns the local ports of
    // mappings that were opened and whose section changed or went away:
    // they are to be closed. New and changed sections open at the next map
    // list.
    std::vector<int> reconfigure(std::vector<IniMapping> mappings);

    // What to do for this map list, in order. Every listed mapping is asked
    // for again, so that one whose local port was busy opens once it is free.
    // `missing` receives a line for each mapping whose service has just
    // stopped being listed (or never was).
    std::vector<Step> on_map_list(const std::vector<protocol::MapEntry>& entries, std::vector<std::string>& missing);

    const std::vector<IniMapping>& mappings() const { return mappings_; }

private:
    struct Status {
        std::optional<int> asked_index;  // the map index it was last opened under
        bool reported_missing = false;
    };

    std::vector<IniMapping> mappings_;
    std::vector<Status> status_;
};

}  // namespace tunvex
