// Random IDs for devices and organizations.
#pragma once

#include <string>

namespace tunvex {

// 16 characters drawn uniformly from "abcdefghijklmnopqrstuvwxyz1234567890".
// Thread-safe.
std::string generate_device_id();

}  // namespace tunvex
