// Sends map lists: a device's own list at once when it is the answer to
// the device, and the lists of devices whose view changed gathered: at most
// one per device per interval, showing whatever changed meanwhile. Without
// that, a wave of logins sends every watcher one whole list per login.
// Logs the first list of each device that had to be cut to its byte limit.
#pragma once

#include "relay/directory.hpp"
#include "relay/online_devices.hpp"
#include "relay/relay_log.hpp"
#include "relay/visibility.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace tunvex::relay {

class MapPublisher {
public:
    // Output a device may still have unsent when its pushed list is due;
    // with more, the list waits for the next interval.
    static constexpr std::size_t backlog_limit = 256 * 1024;
    // Lists built in one pass of the event loop; the rest follow in later
    // passes, so that frames of live sessions are forwarded in between.
    static constexpr std::size_t lists_per_pass = 16;

    MapPublisher(boost::asio::io_context::executor_type executor, std::chrono::milliseconds interval,
                 const Directory& directory, const Visibility& visibility, const OnlineDevices& online, RelayLog& log);

    // The device's own list, now, when it is online.
    void send_to(const std::string& device_id);
    // The online devices that see this one.
    std::vector<std::string> watchers(const std::string& device_id) const;
    // Fresh lists for these devices within the interval.
    void push_to_watchers(const std::string& device_id);
    void push_to_each(const std::vector<std::string>& device_ids);
    void push_to_all();
    // Drops what is pending and pushes nothing more (at shutdown).
    void cancel();

    // Bytes of map lists sent so far.
    std::uint64_t bytes_sent() const { return bytes_sent_; }

private:
    void arm();
    void flush();

    boost::asio::steady_timer timer_;
    const std::chrono::milliseconds interval_;
    const Directory& directory_;
    const Visibility& visibility_;
    const OnlineDevices& online_;
    RelayLog& log_;
    // Hashed: a login in a crowd of visible devices adds thousands at once.
    std::unordered_set<std::string> pending_;
    std::deque<std::string> due_;  // taken from pending_, sent a few per pass
    bool armed_ = false;
    bool cancelled_ = false;
    std::uint64_t bytes_sent_ = 0;
    // Devices whose cut list was logged: it is cut again at every change they see.
    std::set<std::string> cut_reported_;
};

}  // namespace tunvex::relay
