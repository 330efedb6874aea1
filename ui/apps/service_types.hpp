// Rules over the service type list shared by the applications page and the
// mapping configuration.
#pragma once

#include "model/records.hpp"

#include <cstdint>
#include <vector>

namespace tunvex {

// Index of the first type for which key equals its defport while its
// customservice is 0, or key is not 0 and equals its customservice; the key
// 65535 and a key that matches nothing give types.size().
int find_service_type(const std::vector<Tunvex::ServiceType>& types, std::int32_t key);

// The smallest number from 80000 up that no type uses as its customservice.
std::int32_t next_custom_service(const std::vector<Tunvex::ServiceType>& types);

}  // namespace tunvex
