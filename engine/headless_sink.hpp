// The notification sink of the headless engine: notices are printed, codes
// have no window to go to. A new map list can be handed to a callback.
#pragma once

#include "engine/notification_sink.hpp"

#include <functional>

namespace tunvex {

class HeadlessSink final : public NotificationSink {
public:
    // Runs on the engine thread after each new map list.
    void set_map_list_handler(std::function<void()> handler) { on_map_list_ = std::move(handler); }

    void notify(protocol::Notification code) override;
    void show_notice(const std::string& text) override;

private:
    std::function<void()> on_map_list_;
};

}  // namespace tunvex
