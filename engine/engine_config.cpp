/*
 * Turns a settings record or a config.ini file into the WorkingSettings of one engine run. Relay
 * addresses are split on commas and, for a record, completed with its port. configure_from_record
 * also writes the consumed pending relay port and the range defaults back into the record and
 * mirrors it into the live copy. read_config_ini takes the TunvexClient section, where a missing
 * or non-integer key gets its default, and throws on identity values that would split a
 * registration field. It also gathers the share ports, the map sections and the folder-share
 * fields.
 */
#include "engine/engine_config.hpp"

#include "model/device_id.hpp"
#include "protocol/map_list.hpp"
#include "protocol/registration.hpp"
#include "protocol/word_reader.hpp"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace tunvex {

namespace pt = boost::property_tree;

namespace {

// Only space and tab are trimmed; a line end or other whitespace stays part of the address.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Whether an address carries its own port ("host:1", "[v6]:1", "wss://host:1/").
bool names_port(std::string_view address)
{
    for (std::string_view scheme : {"wss://", "ws://"})
        if (address.starts_with(scheme))
            address.remove_prefix(scheme.size());
    // A bracketed IPv6 literal has colons of its own, so only "]:" marks a port: "[::1]" names
    // none, "[::1]:9" does.
    if (address.starts_with("["))
        return address.find("]:") != std::string_view::npos;
    // Any other colon counts as a port separator.
    return address.find(':') != std::string_view::npos;
}

}  // namespace

std::vector<std::string> split_relay_addresses(const std::string& text)
{
    std::vector<std::string> pieces;
    // Pieces are trimmed of blanks at both ends and empty ones are dropped, so "a,,b," yields two
    // pieces.
    for (auto piece : protocol::split(text, ',')) {
        while (!piece.empty() && is_blank(piece.front()))
            piece.remove_prefix(1);
        while (!piece.empty() && is_blank(piece.back()))
            piece.remove_suffix(1);
        if (!piece.empty())
            pieces.emplace_back(piece);
    }
    // One address (or none) stands as written: its faults are reported as
    // before. Blanks do not separate: "host ; comment" stays one bad address.
    if (pieces.size() < 2)
        return {text};
    // Two or more pieces come back trimmed: " a:1 , b " gives {"a:1", "b"}; fewer give the
    // untrimmed text, so "a, " stays {"a, "}.
    return pieces;
}

std::vector<std::string> relay_addresses_of(const std::string& hostip, int hostport)
{
    // A hostport of 0 means the default relay port.
    const std::string port = hostport == 0 ? std::string("8109") : std::to_string(hostport);
    auto addresses = split_relay_addresses(hostip);
    if (addresses.size() == 1)
        return {(hostip.empty() ? std::string("127.0.0.1") : hostip) + ":" + port};
    // Of several, only those naming no port get one: "a, b:7" with hostport 0 gives {"a:8109",
    // "b:7"}.
    for (auto& address : addresses)
        if (!names_port(address))
            address += ":" + port;
    return addresses;
}

// Zero means unset; the end follows the start, so a start of 60000 alone gives the range [60000,
// 60120).
void apply_range_defaults(tunvexservice::ForwardInfo& record)
{
    if (record.mapstartport == 0)
        record.mapstartport = 50000;
    if (record.mapendport == 0)
        record.mapendport = record.mapstartport + 120;
}

WorkingSettings configure_from_record(tunvexservice::ForwardInfo& record, tunvexservice::ForwardInfo& live,
                                      int& pending_relay_port)
{
    // The pending port is used once and then cleared, so later calls keep whatever record.hostport
    // holds.
    if (pending_relay_port != 0) {
        record.hostport = pending_relay_port;
        pending_relay_port = 0;
    }
    apply_range_defaults(record);
    // When the record is the live copy itself, the self-assignment is skipped.
    if (&record != &live)
        live = record;

    // ca_file and session_window keep their struct defaults on this path and from_file stays
    // false; the range is never 0 because the defaults were written above.
    WorkingSettings s;
    s.relay_addresses = relay_addresses_of(record.hostip, record.hostport);
    s.device_id = record.deviceid;
    s.group_id = record.groupid;
    s.ping_interval = record.pinginter;
    s.device_name = record.devicename;
    s.map_first = record.mapstartport;
    s.map_end = record.mapendport;
    s.listen_port = record.listenport;
    s.access_type = record.accesstype;
    s.share_table = share_table_of(record);
    return s;
}

std::vector<tunvexservice::PortShareInfo> share_table_of(const tunvexservice::ForwardInfo& record)
{
    std::vector<tunvexservice::PortShareInfo> table;
    // Forwarding switched off yields an empty table even when the portlist has entries.
    if (!record.enableforward)
        return table;
    for (const auto& share : record.portlist)
        if (!share.disabled)
            table.push_back(share);
    return table;
}

namespace {

// Blanks end a "log:" field; a comma in the name would shift the fields of
// every map-list line that repeats it.
void check_field(const std::string& key, const std::string& value, protocol::RegistrationField field)
{
    // Nothing to report when the value holds no separator for this field.
    const auto c = protocol::separator_in(field, value);
    if (!c)
        return;
    // Any separator other than comma, blank or tab is reported as a line end, e.g. "config.ini: id
    // holds a blank; blanks, tabs and line ends cannot be sent to the relay".
    const std::string what = *c == ',' ? "a comma" : *c == ' ' ? "a blank" : *c == '\t' ? "a tab" : "a line end";
    const std::string rule = field == protocol::RegistrationField::device_name ? "blanks, tabs, line ends and commas"
                                                                                : "blanks, tabs and line ends";
    throw std::runtime_error("config.ini: " + key + " holds " + what + "; " + rule + " cannot be sent to the relay");
}

}  // namespace

IniConfig read_config_ini(const std::string& path)
{
    pt::ptree tree;
    try {
        // Parse failures (missing file, bad syntax) come out as ptree_error and are rethrown as
        // std::runtime_error, the one type callers of this function catch.
        pt::read_ini(path, tree);
    } catch (const pt::ptree_error& e) {
        throw std::runtime_error(e.what());
    }
    auto section = tree.get_child_optional("TunvexClient");
    if (!section)
        throw std::runtime_error("No such node (TunvexClient)");
    const pt::ptree& ini = *section;

    // A number that is not an integer takes its default, like a missing key.
    IniConfig config;
    WorkingSettings& s = config.settings;
    s.from_file = true;
    s.relay_addresses = split_relay_addresses(ini.get<std::string>("host", "127.0.0.1"));
    s.ca_file = ini.get<std::string>("cafile", "");
    s.map_first = ini.get<int>("localport", 50000);
    // A config.ini range spans 1000 ports, unlike the 120 a record gets by default.
    s.map_end = s.map_first + 1000;
    s.device_id = ini.get<std::string>("id", "");
    s.group_id = ini.get<std::string>("groupid", "");
    s.device_name = ini.get<std::string>("devicename", "");
    s.listen_port = ini.get<int>("hostinlistenport", 0);
    s.ping_interval = ini.get<int>("pinginter", 5);
    s.access_type = ini.get<int>("accesstype", 5);
    // Read as 64-bit so that large values are clamped rather than dropped; zero or negative turns
    // flow control off, e.g. 1 becomes min_window.
    const auto window = ini.get<std::int64_t>("sessionwindow", protocol::default_window);
    s.session_window = window <= 0 ? 0u
                                   : static_cast<std::uint32_t>(std::clamp<std::int64_t>(
                                         window, protocol::min_window, protocol::max_window));
    // Checked before the share ports and map sections are read, so a bad identity ends the read
    // early.
    check_field("id", s.device_id, protocol::RegistrationField::device_id);
    check_field("groupid", s.group_id, protocol::RegistrationField::group_id);
    check_field("devicename", s.device_name, protocol::RegistrationField::device_name);

    // Each comma piece gives one public share from its leading integer, e.g. "80,443" gives ports
    // 80 and 443.
    const auto ports = ini.get<std::string>("serviceport", "");
    if (!ports.empty()) {
        for (auto piece : protocol::split(ports, ',')) {
            tunvexservice::PortShareInfo share;
            share.port = protocol::leading_int(piece);
            share.access_type = tunvexservice::access_public;
            s.share_table.push_back(std::move(share));
        }
    }
    // The whole tree is passed, since the map sections sit beside TunvexClient.
    config.mappings = read_ini_mappings(tree);

    // Each field falls back to the value of the default-constructed record, so absent keys change
    // nothing.
    auto& share = config.file_share;
    share.enablewebdav = ini.get<bool>("enablewebdav", share.enablewebdav);
    share.webdavfolder = ini.get<std::string>("webdavfolder", share.webdavfolder);
    share.webdavport = ini.get<std::int32_t>("webdavport", share.webdavport);
    share.maxallowwebdavwrite = ini.get<std::int32_t>("maxallowwebdavwrite", share.maxallowwebdavwrite);
    share.enablewebdavwrite = ini.get<bool>("enablewebdavwrite", share.enablewebdavwrite);
    share.enablewebdavdel = ini.get<bool>("enablewebdavdel", share.enablewebdavdel);
    share.enableaddwebdav = ini.get<bool>("enableaddwebdav", share.enableaddwebdav);
    return config;
}

// The mappings and folder-share fields are read and then discarded.
WorkingSettings configure_from_ini(const std::string& path) { return read_config_ini(path).settings; }

void complete_identity(WorkingSettings& settings)
{
    // Only an empty id is replaced; the new one lives in these settings alone and is not written
    // back to any file or record.
    if (settings.device_id.empty())
        settings.device_id = generate_device_id();
}

std::string settings_line(const WorkingSettings& settings)
{
    // Id "d1" with shares 80 and 443 gives "DeviceId:d1>>Service Port:80>>Service Port:443".
    std::string line = "DeviceId:" + settings.device_id;
    for (const auto& share : settings.share_table)
        line += ">>Service Port:" + std::to_string(share.port);
    return line;
}

}  // namespace tunvex
