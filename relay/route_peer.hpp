// One end of a session route as the router sees it: a device's connection,
// or a link to another node of a cluster that carries the sessions whose
// other end sits there. The router sends both the same messages and data
// frames, under the session id the receiver knows the session by.
#pragma once

#include "net/message_pool.hpp"
#include "relay/route_table.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tunvex::relay {

class RoutePeer {
public:
    virtual ~RoutePeer() = default;

    virtual RouteTable& routes() = 0;
    virtual void send_text(std::string_view text) = 0;
    // Sent without waiting for the batch: the other end waits on it (credit).
    virtual void send_urgent_text(std::string_view text) = 0;
    // Sends a data frame under `session`; with a `mask_key` its bytes still carry the sender's mask.
    virtual void send_frame(std::span<std::uint8_t> frame, const std::uint8_t* mask_key,
                            std::uint64_t session) = 0;
    // Its output is above the high watermark: whoever feeds it is held.
    virtual bool congested() const = 0;
    // Stops reading `feeder` until this peer's output has drained below the low mark.
    virtual void hold_feeder(RoutePeer& feeder) = 0;

    // Back-pressure from the other side: reading waits while any receiver holds this peer.
    void hold_reading() { ++holds_; }
    void release_reading()
    {
        if (--holds_ == 0)
            reading_released();
    }
    virtual std::weak_ptr<RoutePeer> weak_peer() = 0;
    // Who this is, for log lines.
    virtual std::string describe() const = 0;

protected:
    virtual void reading_released() = 0;
    bool reading_held() const { return holds_ > 0; }

    // The peers this one holds back, until its output drains.
    bool holds_feeders() const { return !feeders_.empty(); }
    void add_feeder(RoutePeer& feeder)
    {
        feeder.hold_reading();
        feeders_.push_back(feeder.weak_peer());
    }
    void release_feeders()
    {
        auto waiting = std::move(feeders_);
        feeders_.clear();
        for (auto& weak : waiting)
            if (auto feeder = weak.lock())
                feeder->release_reading();
    }

private:
    int holds_ = 0;  // receivers this peer waits on
    std::vector<std::weak_ptr<RoutePeer>> feeders_;
};

// A copy of a data frame for an output queue, unmasked (with a `mask_key`)
// and under `session`: for a frame that cannot go straight into the output.
MessagePtr copy_routed_frame(MessagePool& pool, std::span<const std::uint8_t> frame, const std::uint8_t* mask_key,
                             std::uint64_t session);

}  // namespace tunvex::relay
