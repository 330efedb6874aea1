// One line per event on standard error (or any stream a test hands in),
// with a UTC time stamp. Callers never pass message payloads, so no
// password can reach the log.
#pragma once

#include <mutex>
#include <ostream>
#include <string_view>

namespace tunvex::relay {

class RelayLog {
public:
    explicit RelayLog(std::ostream& out) : out_(out) {}

    void line(std::string_view text);

private:
    std::mutex mutex_;  // tests read the stream from another thread
    std::ostream& out_;
};

}  // namespace tunvex::relay
