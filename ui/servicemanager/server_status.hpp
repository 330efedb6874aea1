// What the service control window knows of the local relay: the values of its
// last "qry:status" reply and the traffic rates derived from two replies.
// No Qt, no I/O.
#pragma once

#include "protocol/management_messages.hpp"

#include <cstdint>
#include <string_view>

namespace tunvex::servicemanager {

// The relay's settings as the status reply reports them and as the settings
// dialog sends them back with "qry:setcfg".
using ServerSettings = protocol::ServerSettings;

// The fourteen values of a status reply, in order.
struct ServerStatus {
    bool stopped = false;
    int online = 0;
    std::uint64_t traffic_up = 0;    // bytes, shown with the upload arrow
    std::uint64_t traffic_down = 0;  // bytes, shown with the download arrow
    std::uint64_t start_time = 0;    // seconds since 1970
    std::uint64_t current_time = 0;  // the relay's clock when it answered
    ServerSettings settings;
};

// Reads the values after "qry:status" into status in order; a value that
// cannot be read keeps its previous value. Numbers are read the same way
// whatever the process's locale.
void read_status_values(std::string_view values, ServerStatus& status);

// The status of the last reply with the traffic rates derived from the
// replies before it.
class StatusTracker {
public:
    // A "qry:status" reply arrived at now_ms (milliseconds of a steady clock).
    // The online count leaves out the window's own connection.
    void on_status_reply(std::string_view message, std::int64_t now_ms);

    const ServerStatus& status() const { return status_; }
    ServerStatus& status() { return status_; }
    double upload_rate() const { return upload_rate_; }      // bytes per second
    double download_rate() const { return download_rate_; }  // bytes per second

private:
    ServerStatus status_;
    double upload_rate_ = 0;
    double download_rate_ = 0;
    std::int64_t last_reply_ms_ = 0;
};

// Bytes per second between two readings of a traffic total taken elapsed_ms
// apart. A total that went down (the relay restarted) gives 0.
double traffic_rate(std::uint64_t previous, std::uint64_t current, std::int64_t elapsed_ms);

}  // namespace tunvex::servicemanager
