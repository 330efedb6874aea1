// An engine on its own thread with a recording notification sink and
// captured diagnostic lines, plus small loopback TCP helpers.
#pragma once

#include "engine/engine.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tunvex::test {

using namespace std::chrono_literals;

class RecordingSink final : public NotificationSink {
public:
    void notify(protocol::Notification code) override;
    void show_notice(const std::string& text) override;

    int count(int code) const;
    std::vector<std::string> notices() const;
    bool wait_count(int code, int n, std::chrono::milliseconds timeout = 5s);

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> codes_;
    std::vector<std::string> notices_;
};

// Short waits so that reconnects happen in a fraction of a second.
EngineTimings fast_timings();
// The same without timer ticks (no keep-alives, no ping stamp).
EngineTimings quiet_timings();

// A connecting record for a relay on 127.0.0.1:port.
tunvexservice::ForwardInfo record_for(unsigned short relay_port, const std::string& device = "dev1");
// The same, sharing one local port open to every device.
tunvexservice::ForwardInfo record_sharing(unsigned short relay_port, unsigned short shared_port);

class EngineHarness {
public:
    explicit EngineHarness(EngineTimings timings = fast_timings());
    ~EngineHarness();

    Engine& engine() { return engine_; }
    void start(tunvexservice::ForwardInfo record);

    // Captured lines, standard output and standard error alike.
    std::vector<std::string> lines() const;
    bool wait_line(const std::string& prefix, std::chrono::milliseconds timeout = 5s);
    int count_lines(const std::string& prefix) const;
    // Waits until the engine has n listeners.
    bool wait_listeners(std::size_t n, std::chrono::milliseconds timeout = 5s);

    RecordingSink sink;

private:
    Engine engine_;
    tunvexservice::ForwardInfo record_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// A port that was free a moment ago.
unsigned short free_port();

// Blocking loopback client.
class LocalClient {
public:
    explicit LocalClient(unsigned short port);
    bool connected() const { return socket_.is_open(); }
    void send(const std::string& bytes);
    // Reads until `n` bytes arrived or the timeout passed.
    std::string read(std::size_t n, std::chrono::milliseconds timeout = 3s);
    // True when the peer closed (end of stream) within the timeout.
    bool wait_closed(std::chrono::milliseconds timeout = 3s);
    void close();
    // Ends both directions; safe while another thread is blocked sending.
    void shutdown();

private:
    boost::asio::io_context ctx_;
    boost::asio::ip::tcp::socket socket_;
};

// A TCP echo service on 127.0.0.1 with its own thread.
class EchoService {
public:
    EchoService();
    ~EchoService();
    unsigned short port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    void do_accept();

    boost::asio::io_context ctx_;
    boost::asio::ip::tcp::acceptor acceptor_;
    unsigned short port_ = 0;
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

}  // namespace tunvex::test
