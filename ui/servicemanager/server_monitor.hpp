// The service manager's view of the local relay, shared by the engine thread
// (which hands it every "qry:" reply) and the UI thread (which shows it and
// changes the settings). Every access takes its mutex. No Qt.
#pragma once

#include "protocol/notification.hpp"
#include "ui/servicemanager/server_status.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace tunvex::servicemanager {

struct QueryOutcome {
    // server_status: refresh the display; server_settings_saved: the relay
    // took the settings; server_stopped: the relay confirmed "qry:exit".
    std::optional<protocol::Notification> code;
    // The relay moved to this port: the engine's next connection goes there.
    std::optional<int> new_relay_port;
};

class ServerMonitor {
public:
    // relay_port: where the engine connects now; clock_ms: a steady clock.
    ServerMonitor(int relay_port, std::function<std::int64_t()> clock_ms);

    // Any "qry:" message from the relay (engine thread).
    QueryOutcome on_query_reply(std::string_view message);

    // Copies for the display.
    StatusTracker tracker() const;
    ServerSettings settings() const;
    int relay_port() const;

    // The settings dialog's values, about to be sent with "qry:setcfg".
    void settings_sent(const ServerSettings& settings);

private:
    mutable std::mutex mutex_;
    std::function<std::int64_t()> clock_ms_;
    StatusTracker tracker_;
    int relay_port_;
    // The port of the last settings sent. Status replies overwrite the
    // status's port every second, possibly between the sending and the
    // answer, so the port change is decided from this copy.
    std::optional<int> sent_port_;
};

}  // namespace tunvex::servicemanager
