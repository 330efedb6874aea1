/*
 * Builds the rate and running-time texts of the status lines from raw numbers.
 */
#include "ui/servicemanager/status_text.hpp"

#include "protocol/decimal_text.hpp"

namespace tunvex::servicemanager {

namespace {

// Truncates toward zero: 99.9 gives "99".
std::string whole(double value) { return std::to_string(static_cast<std::uint64_t>(value)); }

}  // namespace

std::string format_rate(double r)
{
    // Negative rates and NaN (which fails every comparison) both show as 0B/s.
    if (!(r >= 0))
        r = 0;
    if (r < 100)
        return whole(r) + "B/s";
    // 512 B/s gives 0.50KB/s; 5120 gives 5.0KB/s on the next line.
    if (r < 1024)
        return protocol::decimal_text(r / 1024, 2) + "KB/s";
    if (r < 10240)
        return protocol::decimal_text(r / 1024, 1) + "KB/s";
    if (r < 1024000)
        return whole(r / 1024) + "KB/s";
    // 2097152 B/s gives 2.0MB/s.
    return protocol::decimal_text(r / 1048576, 1) + "MB/s";
}

std::string format_duration(std::uint64_t s)
{
    constexpr std::uint64_t day = 86400;
    std::string out;
    // A whole day counts as a day; otherwise exactly 24 hours would show nothing.
    if (s >= day)
        out += std::to_string(s / day) + "天";
    // 90061 s (1 day, 1 hour, 1 minute, 1 second) gives "1天1小时": minutes and seconds are dropped
    // past a day.
    if (s % day >= 3600)
        out += std::to_string(s % day / 3600) + "小时";
    if (s < day && s % 3600 >= 60)
        out += std::to_string(s % 3600 / 60) + "分钟";
    // Zero seconds gives "0秒", so the text is never empty.
    if (s < 60)
        out += std::to_string(s) + "秒";
    return out;
}

}  // namespace tunvex::servicemanager
