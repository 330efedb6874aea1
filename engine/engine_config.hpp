// The working settings of one engine run, settled from a settings record
// (client, service manager) or from ./config.ini (headless).
#pragma once

#include "engine/headless_mappings.hpp"
#include "model/records.hpp"
#include "protocol/flow_control.hpp"

#include <string>
#include <vector>

namespace tunvex {

struct WorkingSettings {
    // Each: host, ":" and port, or host alone, optionally after "ws://" or
    // "wss://". Several are nodes of one relay service, tried in turn.
    std::vector<std::string> relay_addresses{"127.0.0.1:8109"};
    std::string ca_file;  // trusted instead of the system's CAs for a wss:// relay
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
    // Read from config.ini: read again before every connection attempt, so
    // a run without a usable address ends and the next one may have it.
    bool from_file = false;
};

// The relay addresses of a server address text (hostip, host=): one
// address as it stands, or several separated by commas (blanks around
// each are dropped).
std::vector<std::string> split_relay_addresses(const std::string& text);
// The addresses a record connects to: hostip with ":" and hostport (8109 when
// 0) appended, as always for one address; of several, each that names no
// port of its own gets hostport.
std::vector<std::string> relay_addresses_of(const std::string& hostip, int hostport);

// Mapping range defaults written into a record: start 50000, end start + 120.
void apply_range_defaults(tunvexservice::ForwardInfo& record);

// From a record. Consumes the pending relay port into record.hostport,
// writes the range defaults back into the record and copies the record into
// `live` unless it is that copy.
WorkingSettings configure_from_record(tunvexservice::ForwardInfo& record, tunvexservice::ForwardInfo& live,
                                      int& pending_relay_port);

// The ports the engine serves: none while forwarding is off, and never an
// entry switched off ("禁用"); the record keeps those for the user.
std::vector<tunvexservice::PortShareInfo> share_table_of(const tunvexservice::ForwardInfo& record);

// A whole config.ini: the settings of its "TunvexClient" section and its
// "map…" sections.
struct IniConfig {
    WorkingSettings settings;
    IniMappings mappings;
    // The folder share's fields of "TunvexClient" (enablewebdav, webdavfolder,
    // webdavport, maxallowwebdavwrite, enablewebdavwrite, enablewebdavdel,
    // enableaddwebdav), under the client record's names and defaults; every
    // other field keeps its default.
    tunvexservice::ForwardInfo file_share;
};

// Throws std::runtime_error when the file is missing or malformed, has no
// "TunvexClient" section, or an identity value holds a character that would
// split its field on the way to the relay and the other devices.
IniConfig read_config_ini(const std::string& path);
// The settings alone.
WorkingSettings configure_from_ini(const std::string& path);

// Generates a device id when none is set (kept for this process only).
void complete_identity(WorkingSettings& settings);

// "DeviceId:" and the id, then ">>Service Port:" and the port of each share.
std::string settings_line(const WorkingSettings& settings);

}  // namespace tunvex
