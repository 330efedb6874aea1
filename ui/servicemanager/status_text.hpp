// The texts of the service control window's status lines.
#pragma once

#include <cstdint>
#include <string>

namespace tunvex::servicemanager {

// A rate in bytes per second: "50B/s", "2.00KB/s", "12KB/s", "2.0MB/s".
// Written with a decimal point whatever the process's locale.
std::string format_rate(double bytes_per_second);

// A running time: days and hours past a day, hours and minutes under a day,
// minutes under an hour, seconds under a minute ("1天1小时", "59秒").
std::string format_duration(std::uint64_t seconds);

}  // namespace tunvex::servicemanager
