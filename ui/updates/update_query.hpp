// The update check's connection: a WebSocket to the update service, "shv:"
// sent, one text reply read. It runs on a worker thread of its own and can
// be cancelled from any other; the whole exchange has a deadline and the
// reply a size limit, so a silent or chatty service never holds it.
#pragma once

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <string>

namespace tunvex {

struct UpdateServer {
    // Where the client looks: the update service beside its relay.
    static constexpr unsigned short default_port = 8124;
    std::string host;
    unsigned short port = default_port;
};

struct update_timings {
    // Before connecting, so that the window's "checking" shows for a moment.
    std::chrono::milliseconds start_delay{2000};
    // Connection, question and reply together.
    std::chrono::milliseconds deadline{10000};
};

struct UpdateOutcome {
    bool answered = false;
    std::string reply;    // when answered
    std::string failure;  // why not, when not answered
};

class update_query {
public:
    update_query(UpdateServer server, update_timings timings);
    update_query(const update_query&) = delete;
    update_query& operator=(const update_query&) = delete;

    // Blocks until the reply, a failure, the deadline or cancel(). Once only.
    UpdateOutcome run();
    // From any thread, also before run(): run() returns at once.
    void cancel();

private:
    UpdateServer server_;
    update_timings timings_;
    std::atomic<bool> cancelled_{false};
    boost::asio::io_context io_{1};
};

}  // namespace tunvex
