// How the engine (and workers of other subsystems) tell the user interface
// that something happened. The Qt client posts an event to a widget; the
// headless mode prints.
#pragma once

#include <string>

namespace tunvex {

class NotificationSink {
public:
    virtual ~NotificationSink() = default;

    // A notification code from 96000 to 96031. Must not block.
    virtual void notify(int code) = 0;
    // A "toe:"/"suc:" text for the user. Must not block.
    virtual void show_notice(const std::string& text) = 0;
};

// Codes that always go to the fixed notification target of the running mode.
constexpr bool is_fixed_target_code(int code)
{
    return code == 96013 || code == 96023 || code == 96024 || code == 96025 || code == 96028;
}

// The 16-bit key a notification carries: 96013 arrives as 111.
constexpr int notification_key(int code) { return ((code - 30366) % 65536 + 65536) % 65536; }

}  // namespace tunvex
