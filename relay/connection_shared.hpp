// What every connection of one relay shares: buffers, the flush decision,
// the server-wide rate gates, limits, timing and counters.
#pragma once

#include "net/flush_group.hpp"
#include "net/message_pool.hpp"
#include "relay/rate_gate.hpp"
#include "relay/relay_log.hpp"

#include <chrono>
#include <cstdint>
#include <memory>

namespace tunvex::relay {

struct RelayTiming {
    // The unit of the idle rule (3 × ping interval + 5); tests shorten it.
    std::chrono::milliseconds idle_unit{1000};
    std::chrono::milliseconds handshake_timeout{10000};
    // A connection must log in this soon after its handshake.
    std::chrono::milliseconds login_timeout{10000};
    // A receiver that holds back its senders (back-pressure) and takes no
    // data for this long is cut off: one slow device must not freeze the
    // others for ever.
    std::chrono::milliseconds hold_limit{30000};
    // A session whose sharing device has said nothing about it for this
    // long (not a byte, not a refusal) is ended.
    std::chrono::milliseconds unanswered_route_limit{120000};
    // How long a closing connection may take to send what it has queued.
    std::chrono::milliseconds close_timeout{5000};
    // How long a shutdown waits for connections before cutting them off.
    std::chrono::milliseconds shutdown_timeout{3000};
    // Map lists pushed because others changed go out at most this often.
    std::chrono::milliseconds map_push_interval{1000};
};

struct OutputLimits {
    // Above high, feeders stop being read until the queue is below low.
    std::size_t high_watermark = 4 * 1024 * 1024;
    std::size_t low_watermark = 1 * 1024 * 1024;
    // A connection that still grows past this (its peer reads nothing while
    // the relay keeps talking to it) is cut off.
    std::size_t hard_limit = 16 * 1024 * 1024;
    std::size_t max_message = 1024 * 1024;
};

struct RelayCounters {
    std::uint64_t bytes_received = 0;
    std::uint64_t bytes_sent = 0;
    std::size_t peak_unsent = 0;  // largest output backlog any connection had
    std::uint64_t read_pauses = 0;
    std::uint64_t frames_received = 0;  // WebSocket messages, text and data
    std::uint64_t frames_sent = 0;
    std::uint64_t backpressure_disconnects = 0;
    std::uint64_t malformed_messages = 0;
};

struct ConnectionShared {
    ConnectionShared(boost::asio::io_context::executor_type executor, RelayLog& log, RelayTiming timing,
                     OutputLimits limits)
        : log(log), timing(timing), limits(limits), flush_group(std::make_shared<tunvex::FlushGroup>(executor))
    {
    }

    RelayLog& log;
    RelayTiming timing;
    OutputLimits limits;
    MessagePool pool;
    std::shared_ptr<tunvex::FlushGroup> flush_group;
    RateGate upload;    // what the relay reads from devices
    RateGate download;  // what it writes to them
    RelayCounters counters;
    int server_ping_interval = 5;
};

}  // namespace tunvex::relay
