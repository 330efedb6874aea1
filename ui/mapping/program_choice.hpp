// The programs the services page offers under "选择打开应用" for a service.
#pragma once

#include "model/records.hpp"
#include "ui/mapping/service_records.hpp"

#include <string>
#include <vector>

namespace tunvex {

// A program by its position: service type, then program within the type.
struct chosen_program {
    int type_index = 0;
    int program_index = 0;

    bool operator==(const chosen_program&) const = default;
};

struct offered_program {
    chosen_program choice;
    std::string name;
};

// The types whose defport is the row's port (every type when there are none
// or no row); of their programs "putty" and "winscp" (any case) always, the
// others only when their execpath names an existing file.
std::vector<offered_program> offered_programs(const std::vector<Tunvex::ServiceType>& types, const ServiceRow* row);

}  // namespace tunvex
