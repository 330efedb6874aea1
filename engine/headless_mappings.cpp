#include "engine/headless_mappings.hpp"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

namespace tunvex {

namespace pt = boost::property_tree;

IniMappings read_ini_mappings(const std::string& path)
{
    IniMappings out;
    pt::ptree tree;
    try {
        pt::read_ini(path, tree);
    } catch (const pt::ptree_error& e) {
        out.problems.push_back(std::string("mappings not read: ") + e.what());
        return out;
    }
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
        m.network_access = section.get<int>("netaccess", 0) == 1;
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
            if (!status.reported_missing)
                missing.push_back("mapping [" + m.section + "]: service " + std::to_string(m.port) + " of device " +
                                  m.device + (m.hostip.empty() ? std::string() : " at " + m.hostip) +
                                  " is not in the relay's map list");
            status.reported_missing = true;
            continue;
        }
        status.reported_missing = false;
        if (status.opened_index == listed->map_index)
            continue;
        if (status.opened_index)
            steps.push_back({Step::Kind::close, &m, 0});
        steps.push_back({Step::Kind::open, &m, listed->map_index});
        status.opened_index = listed->map_index;
    }
    return steps;
}

}  // namespace tunvex
