// Update services the tests talk to: the real tunvexserver with its update
// options, a listener that accepts and never answers, and an in-process
// WebSocket service that answers whatever text a test gives it.
#pragma once

#include "tests/model/temp_folder.hpp"
#include "tests/relay/child_process.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tunvex::test {

// tunvexserver on free ports with `--update-port 0 --latest latest` (and
// any further arguments); throws when it does not report its update port.
class responder_process {
public:
    explicit responder_process(const std::string& latest, std::vector<std::string> more = {});
    unsigned short update_port() const { return update_port_; }
    ChildProcess& process() { return *process_; }

private:
    temp_folder folder_;
    std::unique_ptr<ChildProcess> process_;
    unsigned short update_port_ = 0;
};

// The port named after `marker` in the output, once it appears.
std::optional<unsigned short> reported_port(const ChildProcess& process, const std::string& marker,
                                            std::chrono::milliseconds timeout);

// Accepts TCP connections on 127.0.0.1 and never sends a byte; notes each
// one and when its peer closes it.
class silent_listener {
public:
    silent_listener();
    ~silent_listener();
    unsigned short port() const { return port_; }
    int accepted() const { return accepted_; }
    int closed_by_peer() const { return closed_; }

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    unsigned short port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<int> closed_{0};
    std::thread thread_;
};

// A WebSocket service on 127.0.0.1 that answers any message with `answer`
// (one text message) and then closes; counts the closes its clients answered.
class scripted_update_service {
public:
    explicit scripted_update_service(std::string answer);
    ~scripted_update_service();
    unsigned short port() const { return port_; }
    int closes_answered() const { return closes_answered_; }

private:
    std::string answer_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    unsigned short port_ = 0;
    std::atomic<int> closes_answered_{0};
    std::thread thread_;
};

}  // namespace tunvex::test
