/*
 * Searches the service type list for a key and picks the next free custom number, each by one
 * linear pass over the list.
 */
#include "ui/apps/service_types.hpp"

#include "model/service_lookup.hpp"

#include <algorithm>
#include <unordered_set>

namespace tunvex {

int find_service_type(const std::vector<Tunvex::ServiceType>& types, std::int32_t key)
{
    if (key == unknown_service_key)
        return static_cast<int>(types.size());
    auto it = std::find_if(types.begin(), types.end(), [key](const Tunvex::ServiceType& type) {
        // A built-in type matches on its default port only while its customservice is 0, a custom
        // type only on its own number: key 22 finds a built-in type with defport 22, key 80001 the
        // custom type numbered 80001.
        return (type.defport == key && type.customservice == 0) || (key != 0 && type.customservice == key);
    });
    return static_cast<int>(it - types.begin());
}

std::int32_t next_custom_service(const std::vector<Tunvex::ServiceType>& types)
{
    std::unordered_set<std::int32_t> used;
    for (const auto& type : types)
        used.insert(type.customservice);
    std::int32_t number = 80000;
    // For customservice values {0, 80000, 80001} this gives 80002; gaps are reused, so once 80000
    // is deleted it is handed out again.
    while (used.contains(number))
        ++number;
    return number;
}

}  // namespace tunvex
