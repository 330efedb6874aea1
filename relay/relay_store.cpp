#include "relay/relay_store.hpp"

#include <algorithm>
#include <set>

namespace tunvex::relay {

std::vector<StoredDevice> RelayStore::devices_by_id(const std::vector<std::string>& ids)
{
    const std::set<std::string> wanted(ids.begin(), ids.end());
    auto all = devices();
    std::erase_if(all, [&](const StoredDevice& d) { return !wanted.count(d.id); });
    std::sort(all.begin(), all.end(), [](const StoredDevice& a, const StoredDevice& b) { return a.id < b.id; });
    return all;
}

std::vector<std::pair<std::string, std::string>> RelayStore::device_links_of(const std::vector<std::string>& ids)
{
    const std::set<std::string> wanted(ids.begin(), ids.end());
    auto all = device_links();
    std::erase_if(all, [&](const auto& link) { return !wanted.count(link.first); });
    return all;
}

}  // namespace tunvex::relay
