// The working settings of one engine run, settled from a settings record
// (client, service manager) or from ./config.ini (headless).
#pragma once

#include "model/records.hpp"
#include "protocol/flow_control.hpp"

#include <string>
#include <vector>

namespace tunvex {

struct WorkingSettings {
    std::string relay_address = "127.0.0.1:8109";  // host, ":" and port, or host alone
    std::string device_id;
    std::string group_id;
    std::string device_name;
    int ping_interval = 5;
    int access_type = 0;
    int map_first = 50000;  // mapping port range [map_first, map_end)
    int map_end = 50120;
    int listen_port = 0;  // non-zero: wait for the relay side to connect
    // Receive window per session and direction under flow control; 0: the
    // engine does not take part (it speaks only the original protocol).
    std::uint32_t session_window = protocol::default_window;
    std::vector<tunvexservice::PortShareInfo> share_table;
};

// Mapping range defaults written into a record: start 50000, end start + 120.
void apply_range_defaults(tunvexservice::ForwardInfo& record);

// From a record. Consumes the pending relay port into record.hostport,
// writes the range defaults back into the record and copies the record into
// `live` unless it is that copy.
WorkingSettings configure_from_record(tunvexservice::ForwardInfo& record, tunvexservice::ForwardInfo& live,
                                      int& pending_relay_port);

// From the "TunvexClient" section of an INI file. Throws std::runtime_error
// when the file is missing, malformed or has no such section.
WorkingSettings configure_from_ini(const std::string& path);

// Generates a device id when none is set (kept for this process only).
void complete_identity(WorkingSettings& settings);

// "DeviceId:" and the id, then ">>Service Port:" and the port of each share.
std::string settings_line(const WorkingSettings& settings);

}  // namespace tunvex
