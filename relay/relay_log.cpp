/*
 * Writes each event as one line, prefixed with a UTC time stamp, and holds the lock only around
 * the stream write so lines from concurrent callers don't interleave.
 */
#include "relay/relay_log.hpp"

#include <chrono>
#include <ctime>

namespace tunvex::relay {

void RelayLog::line(std::string_view text)
{
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::lock_guard lock(mutex_);
    out_ << stamp << ' ' << text << '\n' << std::flush;
}

}  // namespace tunvex::relay
