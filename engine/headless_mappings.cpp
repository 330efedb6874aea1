/*
 * Turns the "map" sections of a parsed ini tree into mappings, describing the skipped ones, and
 * keeps per mapping the map index it was last opened under. reconfigure carries that state over to
 * unchanged sections; on_map_list turns each relay map list into open, close and keep-open steps.
 */
#include "engine/headless_mappings.hpp"

#include <boost/property_tree/ptree.hpp>

namespace tunvex {

namespace pt = boost::property_tree;

IniMappings read_ini_mappings(const pt::ptree& tree)
{
    IniMappings out;
    for (const auto& [name, section] : tree) {
        if (!name.starts_with("map"))
            continue;
        IniMapping m;
        m.section = name;
        m.device = section.get<std::string>("device", "");
        m.port = section.get<int>("port", 0);
        m.hostip = section.get<std::string>("hostip", "");
        m.local_port = section.get<int>("localport", 0);
        m.password = section.get<std::string>("password", "");
        // Only the value 1 turns network access on; a missing key or any other number leaves it
        // off.
        m.network_access = section.get<int>("netaccess", 0) == 1;
        // Only the first problem is reported; a missing port key reads as 0 and fails the range
        // check.
        if (m.device.empty())
            out.problems.push_back("mapping [" + name + "] skipped: no device");
        else if (m.port <= 0 || m.port > 65535)
            out.problems.push_back("mapping [" + name + "] skipped: port is not a port number");
        else if (m.local_port <= 0 || m.local_port > 65535)
            out.problems.push_back("mapping [" + name + "] skipped: localport is not a port number");
        else
            out.mappings.push_back(std::move(m));
    }
    return out;
}

HeadlessMappings::HeadlessMappings(std::vector<IniMapping> mappings)
    : mappings_(std::move(mappings)), status_(mappings_.size())
{
}

std::vector<int> HeadlessMappings::reconfigure(std::vector<IniMapping> mappings)
{
    std::vector<Status> status(mappings.size());
    std::vector<bool> kept(mappings_.size(), false);
    // Each old entry is matched at most once: with old sections [A, A] and new [A, A, A], the
    // third A starts with an empty status.
    for (std::size_t i = 0; i < mappings.size(); ++i)
        for (std::size_t j = 0; j < mappings_.size(); ++j)
            if (!kept[j] && mappings_[j] == mappings[i]) {
                status[i] = status_[j];
                kept[j] = true;
                break;
            }
    std::vector<int> to_close;
    // Unmatched old mappings that were never opened have nothing to close.
    for (std::size_t j = 0; j < mappings_.size(); ++j)
        if (!kept[j] && status_[j].asked_index)
            to_close.push_back(mappings_[j].local_port);
    mappings_ = std::move(mappings);
    status_ = std::move(status);
    return to_close;
}

std::vector<HeadlessMappings::Step> HeadlessMappings::on_map_list(const std::vector<protocol::MapEntry>& entries,
                                                                  std::vector<std::string>& missing)
{
    std::vector<Step> steps;
    for (std::size_t i = 0; i < mappings_.size(); ++i) {
        const auto& m = mappings_[i];
        auto& status = status_[i];
        const protocol::MapEntry* listed = nullptr;
        for (const auto& e : entries)
            if (e.device_id == m.device && e.port == m.port && e.hostip == m.hostip) {
                listed = &e;
                break;
            }
        if (!listed) {
            // Reported once, then silent until the service is listed and missing again.
            if (!status.reported_missing)
                missing.push_back("mapping [" + m.section + "]: service " + std::to_string(m.port) + " of device " +
                                  m.device + (m.hostip.empty() ? std::string() : " at " + m.hostip) +
                                  " is not in the relay's map list");
            status.reported_missing = true;
            continue;
        }
        status.reported_missing = false;
        // An empty asked_index equals no map index, so a mapping never opened gets an open step.
        if (status.asked_index == listed->map_index) {
            steps.push_back({Step::Kind::keep_open, &m, listed->map_index});
            continue;
        }
        // The close step comes before the open under the new index; its map_index is left at 0.
        if (status.asked_index)
            steps.push_back({Step::Kind::close, &m, 0});
        steps.push_back({Step::Kind::open, &m, listed->map_index});
        status.asked_index = listed->map_index;
    }
    return steps;
}

}  // namespace tunvex
