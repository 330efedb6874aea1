// Test support: a relay on its own thread over a temporary database, and
// scripted devices speaking the client's messages over real WebSockets.
#pragma once

#include "relay/relay_server.hpp"
#include "relay/sqlite_store.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tunvex::relay::test {

using namespace std::chrono_literals;

// A folder that is removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

RelayOptions fast_options();

// A relay serving on 127.0.0.1 and ::1 at an ephemeral port.
class TestRelay {
public:
    // Wraps the relay's store, for tests that stand between the relay and its database.
    using StoreWrapper = std::function<std::unique_ptr<RelayStore>(RelayStore& inner)>;
    explicit TestRelay(const std::filesystem::path& db, RelayOptions options = fast_options(),
                       const StoreWrapper& wrap = {});
    ~TestRelay();

    unsigned short port() const { return port_; }
    // Runs f on the relay's thread and returns its result.
    template <class F>
    auto call(F f) -> decltype(f(std::declval<RelayServer&>()))
    {
        std::packaged_task<decltype(f(std::declval<RelayServer&>()))()> task([&] { return f(*server_); });
        auto result = task.get_future();
        boost::asio::post(io_, [&task] { task(); });
        return result.get();
    }
    std::string log() const;
    // Polls the log until it holds text (events are logged as the relay handles them).
    bool wait_log(const std::string& text, std::chrono::milliseconds timeout = 3s) const;
    // Shuts the relay down as SIGTERM would and waits for its thread.
    void stop();

private:
    boost::asio::io_context io_{1};
    std::ostringstream log_stream_;
    RelayLog log_;
    SqliteStore store_;
    std::unique_ptr<RelayStore> wrapper_;
    std::unique_ptr<RelayServer> server_;
    std::thread thread_;
    unsigned short port_ = 0;
};

// Drives every TestDevice of one test on the test's own thread.
class TestNet {
public:
    boost::asio::io_context io;
    // Runs handlers until done() or the timeout; returns done().
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s);
    void run_for(std::chrono::milliseconds duration);
};

struct Received {
    bool text = true;
    std::string data;
};

class TestDevice {
public:
    TestDevice(TestNet& net, unsigned short port, const std::string& host = "127.0.0.1");
    ~TestDevice();

    // Sends and waits until the bytes are written (false on time-out).
    bool send(std::string_view text, std::chrono::milliseconds timeout = 5s);
    bool send_frame(std::uint8_t tag, std::uint64_t session, std::string_view data,
                    std::chrono::milliseconds timeout = 5s);
    bool send_binary(std::string_view bytes, std::chrono::milliseconds timeout = 5s);
    // Bytes already in WebSocket framing, written to the socket in one go:
    // the relay then finds many messages in one read.
    bool send_raw(std::string_view wire_bytes, std::chrono::milliseconds timeout = 5s);
    // A WebSocket ping frame, the engines' keep-alive.
    bool ping(std::chrono::milliseconds timeout = 5s);
    // Sends data frames until one is not written within `stuck` (the relay
    // stopped reading this device); that one stays pending and goes out once
    // the relay reads again. Returns how many went out.
    int flood(std::uint8_t tag, std::uint64_t session, std::string_view data, int most,
              std::chrono::milliseconds stuck = 300ms);
    // Waits until no write of this device is pending.
    bool wait_writable(std::chrono::milliseconds timeout = 5s);

    // Logs in with "log:" and returns the map list that follows "cfg:".
    std::string login(const std::string& id, const std::string& shares = "_", const std::string& group = "_",
                      int access = 0, const std::string& name = "_");

    // The next text message starting with prefix (earlier ones stay queued);
    // empty and a test failure when none arrives in time.
    std::string expect(std::string_view prefix, std::chrono::milliseconds timeout = 3s);
    // The next text message starting with prefix, if one arrives in time.
    std::optional<std::string> take(std::string_view prefix, std::chrono::milliseconds timeout);
    // Asks for the map list and returns the newest one once no more arrive
    // (lists pushed before the answer are skipped).
    std::string current_map();
    // True when no text message with prefix arrives within `wait`.
    bool quiet(std::string_view prefix, std::chrono::milliseconds wait = 300ms);
    // The oldest received message of any kind.
    std::optional<Received> next(std::chrono::milliseconds timeout = 3s);
    // The next data frame (text messages before it stay queued).
    std::optional<std::string> next_frame(std::chrono::milliseconds timeout = 3s);
    // Data frames received so far, oldest first (removed from the queue).
    std::vector<Received> take_frames();

    // Waits for the relay to close this connection; returns the close code.
    std::optional<int> wait_closed(std::chrono::milliseconds timeout = 5s);
    bool closed() const { return closed_; }
    // The device key challenge the relay sent in the handshake's answer.
    const std::string& key_challenge() const { return key_challenge_; }
    // Stops reading after the current read: the relay's output piles up.
    void pause_reading() { paused_ = true; }
    void resume_reading();
    void close();
    // The WebSocket close handshake with code 1000; true when it completed.
    bool close_handshake(std::chrono::milliseconds timeout = 3s);
    std::size_t received_bytes() const { return received_bytes_; }

private:
    // Removes and returns the oldest message `wanted` accepts, waiting for it.
    std::optional<Received> take_first(const std::function<bool(const Received&)>& wanted,
                                       std::chrono::milliseconds timeout);
    void start_read();
    bool wait_written(const bool& failed, std::chrono::milliseconds timeout);
    bool write(bool text, std::string_view data, std::chrono::milliseconds timeout);

    TestNet& net_;
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
    std::string key_challenge_;
    boost::beast::flat_buffer buffer_;
    std::deque<Received> inbox_;
    std::string outgoing_;
    bool reading_ = false;
    bool writing_ = false;
    bool paused_ = false;
    bool closed_ = false;
    std::size_t received_bytes_ = 0;
};

// A relay over a fresh database and the devices' event loop.
class RelayTest : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<TestRelay> relay = std::make_unique<TestRelay>(dir.path() / "relay.db");
    TestNet net;
};

// "port&access&nettype&servicetype&hostname&hostip" items joined with ",".
std::string share(int port, int access = 1, const std::string& host = "");

// The lines of a map list after "map:", split into fields.
std::vector<std::vector<std::string>> map_lines(const std::string& map_list);
// The map index of (device, port) in a map list; 0 when absent.
int index_of(const std::string& map_list, const std::string& device, int port);

}  // namespace tunvex::relay::test
