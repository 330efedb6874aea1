// A small relay for UI tests: a real WebSocket server on 127.0.0.1 (port 0)
// that records what the device sends and answers "log:" and "requiremap"
// with the map list it was given. Runs its own io_context thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tunvex::test {

class scripted_relay {
public:
    scripted_relay();
    ~scripted_relay();

    scripted_relay(const scripted_relay&) = delete;
    scripted_relay& operator=(const scripted_relay&) = delete;

    unsigned short port() const;

    // The map list sent after every "log:" and "requiremap" from now on.
    void set_map_list(std::string text);
    // Sends a text message to the current device connection.
    void send(std::string text);
    // Closes the current device connection (the relay "goes away").
    void drop_connection();

    std::vector<std::string> received() const;
    int connections() const;
    // Waits (without an event loop) until a received message equals text or
    // starts with it when prefix is set.
    bool wait_for(const std::string& text, bool prefix, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace tunvex::test
