// How the engine (and workers of other subsystems) tell the user interface
// that something happened. The Qt client posts an event to a widget; the
// headless mode prints.
#pragma once

#include "protocol/notification.hpp"

#include <string>

namespace tunvex {

class NotificationSink {
public:
    virtual ~NotificationSink() = default;

    // Must not block.
    virtual void notify(protocol::Notification code) = 0;
    // A "toe:"/"suc:" text for the user. Must not block.
    virtual void show_notice(const std::string& text) = 0;
};

}  // namespace tunvex
