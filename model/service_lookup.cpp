/*
 * Linear searches over the client's lists, each taking the first match. A service is named by
 * (deviceid, port, hostip). If its login record has a nonzero customservice, that value replaces
 * the port as the key used to find its ServiceType. service_type_index then matches a type either
 * by defport (types with customservice 0) or by customservice. Both find_login_info overloads
 * share the single predicate in find_login.
 */
#include "model/service_lookup.hpp"

#include <algorithm>

namespace tunvex {

namespace {

// A template over the list type, so the returned iterator is const or mutable to match the list.
template <class List>
auto find_login(List& list, const std::string& deviceid, int port, const std::string& hostip)
{
    return std::find_if(list.begin(), list.end(), [&](const Tunvex::ServiceLoginInfo& info) {
        return info.deviceid == deviceid && info.port == port && info.hostip == hostip;
    });
}

// The key the service's type is searched by, or unknown_service_key.
std::int32_t lookup_key(const Tunvex::ClientData& data, const std::string& deviceid,
                        const std::string& hostip, int port)
{
    const auto* info = find_login_info(data.servicelogininfolist, deviceid, port, hostip);
    // customservice 0 means "find by port". Example: a record holding 65535 yields the unknown
    // key; no record, or a record holding 0, for port 22 yields 22.
    if (info != nullptr && info->customservice != 0)
        return info->customservice;
    return port;
}

}  // namespace

Tunvex::ServiceLoginInfo* find_login_info(std::vector<Tunvex::ServiceLoginInfo>& list,
                                          const std::string& deviceid, int port,
                                          const std::string& hostip)
{
    auto it = find_login(list, deviceid, port, hostip);
    return it == list.end() ? nullptr : &*it;
}

const Tunvex::ServiceLoginInfo* find_login_info(const std::vector<Tunvex::ServiceLoginInfo>& list,
                                                const std::string& deviceid, int port,
                                                const std::string& hostip)
{
    auto it = find_login(list, deviceid, port, hostip);
    return it == list.end() ? nullptr : &*it;
}

int service_type_index(const Tunvex::ClientData& data, const std::string& deviceid,
                       const std::string& hostip, int port)
{
    const auto& types = data.servicetypelist;
    const std::int32_t key = lookup_key(data, deviceid, hostip, port);
    // The unknown key skips the search and gives the index one past the last type.
    if (key == unknown_service_key)
        return static_cast<int>(types.size());
    // Example: key 22 matches {defport 22, customservice 0}; key 1001 matches {customservice 1001}
    // whatever its defport. A port key never matches a type with a nonzero customservice through
    // defport. key != 0 keeps port 0 from matching every type whose customservice is 0. No match
    // gives types.size(), the same as unknown.
    auto it = std::find_if(types.begin(), types.end(), [key](const Tunvex::ServiceType& type) {
        return (type.defport == key && type.customservice == 0)
            || (key != 0 && type.customservice == key);
    });
    return static_cast<int>(it - types.begin());
}

std::string service_type_name(const Tunvex::ClientData& data, const std::string& deviceid,
                              const std::string& hostip, int port)
{
    const auto index = static_cast<std::size_t>(service_type_index(data, deviceid, hostip, port));
    // The index lies in 0..size; size means the extra "unknown" entry.
    if (index < data.servicetypelist.size())
        return data.servicetypelist[index].name;
    return unknown_service_name;
}

int service_type_key(const Tunvex::ServiceType* type)
{
    if (type == nullptr)
        return unknown_service_key;
    // This is the reverse of lookup_key: a nonzero customservice wins, otherwise defport is the
    // key.
    return type->customservice != 0 ? type->customservice : type->defport;
}

const Tunvex::ServiceType* find_type_by_port(const std::vector<Tunvex::ServiceType>& types,
                                             int port)
{
    // Unlike service_type_index, this ignores customservice, so a custom type can be returned for
    // its defport.
    auto it = std::find_if(types.begin(), types.end(),
                           [port](const Tunvex::ServiceType& type) { return type.defport == port; });
    return it == types.end() ? nullptr : &*it;
}

void update_allow_access(std::vector<Tunvex::AllowAccess>& list, const std::string& device_id,
                         int access_type, std::int32_t now)
{
    auto it = std::find_if(list.begin(), list.end(), [&](const Tunvex::AllowAccess& entry) {
        return entry.deviceid == device_id;
    });
    if (it == list.end()) {
        Tunvex::AllowAccess entry;
        entry.deviceid = device_id;
        entry.addtime = now;
        list.push_back(std::move(entry));
        // push_back may reallocate and invalidate it, so the iterator is taken again from the new
        // end. Example for the status below: access_type 3 stores 1.
        it = std::prev(list.end());
    }
    // The mode is stored as 0 (none), 2 (password) or 1 (any other mode).
    it->status = (access_type == 0 || access_type == 2) ? access_type : 1;
}

}  // namespace tunvex
