// The client data set: everything archive.xml holds, plus the values the
// client keeps in memory only. One instance, owned by the process entry.
#pragma once

#include "model/records.hpp"

#include <vector>

namespace Tunvex {

struct ClientData {
    std::vector<ServiceLoginInfo> servicelogininfolist;
    tunvexservice::ForwardInfo fwdata;
    std::vector<ServiceType> servicetypelist;
    GroupInfo ownergroup;
    GroupInfo joingroup;
    std::vector<Access_Device_Info> access_devicelist;
    std::vector<AllowAccess> allow_access_devicelist;
    WindowInfo windowinfo;

    bool operator==(const ClientData&) const = default;
};

}  // namespace Tunvex
