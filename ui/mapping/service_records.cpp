/*
 * Drops a closed mapping's local port from both lists of the book; a port missing from a list is
 * skipped, and only one entry per list is removed.
 */
#include "ui/mapping/service_records.hpp"

#include <algorithm>

namespace tunvex {

void mapping_book::release(std::int32_t local_port)
{
    auto a = std::find_if(active.begin(), active.end(), [&](const ActiveMapping& m) { return m.local_port == local_port; });
    if (a != active.end())
        active.erase(a);
    auto p = std::find(handed_out_ports.begin(), handed_out_ports.end(), local_port);
    if (p != handed_out_ports.end())
        handed_out_ports.erase(p);
}

}  // namespace tunvex
