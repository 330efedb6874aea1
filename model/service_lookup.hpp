// Lookups over the client's lists that give ServiceLoginInfo::customservice
// and ServiceType keys their meaning. Every lookup takes the first match in
// list order.
#pragma once

#include "model/client_data.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tunvex {

// Key of the extra type entry "未知服务" (a service of no known type).
inline constexpr std::int32_t unknown_service_key = 65535;
inline constexpr const char* unknown_service_name = "未知服务";

// The login record of the service (deviceid, port, hostip), or nullptr.
Tunvex::ServiceLoginInfo* find_login_info(std::vector<Tunvex::ServiceLoginInfo>& list,
                                          const std::string& deviceid, int port,
                                          const std::string& hostip);
const Tunvex::ServiceLoginInfo* find_login_info(const std::vector<Tunvex::ServiceLoginInfo>& list,
                                                const std::string& deviceid, int port,
                                                const std::string& hostip);

// Position in data.servicetypelist of the service's type; servicetypelist.size()
// (the extra entry after the last type) when the type is unknown.
int service_type_index(const Tunvex::ClientData& data, const std::string& deviceid,
                       const std::string& hostip, int port);

// Display name of the service's type, or "未知服务".
std::string service_type_name(const Tunvex::ClientData& data, const std::string& deviceid,
                              const std::string& hostip, int port);

// Key stored in ServiceLoginInfo::customservice for a chosen type; nullptr
// stands for the extra entry "未知服务".
int service_type_key(const Tunvex::ServiceType* type);

// First type whose defport equals port, whatever its customservice; nullptr if none.
const Tunvex::ServiceType* find_type_by_port(const std::vector<Tunvex::ServiceType>& types,
                                             int port);

// Records an access by device_id: finds or appends its entry (a new one gets
// addtime = now) and sets its status from the engine's access mode.
void update_allow_access(std::vector<Tunvex::AllowAccess>& list, const std::string& device_id,
                         int access_type, std::int32_t now);

}  // namespace tunvex
