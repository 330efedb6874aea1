/*
 * Runs a RelayServer on its own thread over a SqliteStore, optionally behind a wrapper store, and
 * keeps its log in memory. TestDevice is a Beast WebSocket client. Its asynchronous reads and
 * writes make progress only while the test thread drives TestNet's io_context through run_until.
 * Each message read lands in inbox_, and next, take, expect and the frame helpers remove matching
 * messages from there. Every write sets writing_ and waits until its handler clears it, so each
 * device has at most one write in flight. The free helpers at the end build share items and pick
 * map lists apart for assertions.
 */
#include "relay_fixture.hpp"

#include "protocol/data_frame.hpp"
#include "protocol/map_list.hpp"

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <random>

namespace tunvex::relay::test {

namespace asio = boost::asio;
namespace beast = boost::beast;

TempDir::TempDir()
{
    // Two random numbers side by side make a name unlikely to clash with a parallel test run.
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("tunvex-relay-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
}

RelayOptions fast_options()
{
    RelayOptions o;
    // Port 0 asks for an ephemeral port; the constructor reads back the real one from the server.
    o.port = 0;
    o.hash_cost = HashCost::minimal();
    o.timing.close_timeout = 2s;
    o.timing.shutdown_timeout = 2s;
    // A short push interval lets tests see map-list pushes within their short waits.
    o.timing.map_push_interval = 20ms;
    return o;
}

TestRelay::TestRelay(const std::filesystem::path& db, RelayOptions options, const StoreWrapper& wrap)
    : log_(log_stream_), store_(db.string())
{
    // The wrapper is built over store_, which is declared before server_, so the store exists
    // before the server uses it.
    if (wrap)
        wrapper_ = wrap(store_);
    server_ = std::make_unique<RelayServer>(io_, wrapper_ ? *wrapper_ : static_cast<RelayStore&>(store_), log_, options);
    // Stopping io_ is what makes io_.run() return, so stop() can join the thread after shutdown.
    server_->set_on_stopped([this] { io_.stop(); });
    server_->start();
    // Read before the thread starts, so port() never races the relay's thread.
    port_ = server_->port();
    thread_ = std::thread([this] { io_.run(); });
}

TestRelay::~TestRelay() { stop(); }

void TestRelay::stop()
{
    // A second call, including the one from the destructor after an explicit stop(), finds the
    // thread already joined and does nothing.
    if (!thread_.joinable())
        return;
    // Shutdown runs on the relay's thread; the on-stopped hook then stops io_ and ends the thread.
    asio::post(io_, [this] { server_->shutdown(); });
    thread_.join();
    // The server is destroyed only after its thread has ended, so no handler can still use it.
    server_.reset();
}

std::string TestRelay::log() const
{
    // Read on the relay's thread while it runs: that thread is the only writer.
    if (!thread_.joinable())
        return log_stream_.str();
    // call() is not const, hence the cast; the string is copied on the relay thread and handed
    // back through a future.
    return const_cast<TestRelay*>(this)->call([this](RelayServer&) { return log_stream_.str(); });
}

bool TestRelay::wait_log(const std::string& text, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Each poll copies the whole log through the relay's thread; polling every 10 ms keeps this
    // cheap for short logs.
    while (log().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

bool TestNet::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        // io_context stops once it runs out of work, and a stopped context runs nothing until it
        // is restarted.
        if (io.stopped())
            io.restart();
        // With no handler ready, a short sleep keeps the loop from spinning until the next check
        // of done().
        if (io.run_one_until(deadline) == 0)
            std::this_thread::sleep_for(1ms);
    }
    // done() is checked once more, so a condition met right at the deadline still counts as met.
    return done();
}

void TestNet::run_for(std::chrono::milliseconds duration)
{
    // A condition that is never true runs handlers for the whole duration.
    run_until([] { return false; }, duration);
}

TestDevice::TestDevice(TestNet& net, unsigned short port, const std::string& host) : net_(net), ws_(net.io)
{
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address(host), port);
    // Connect and handshake are synchronous, so they complete without TestNet's loop running.
    beast::get_lowest_layer(ws_).socket().connect(endpoint);
    beast::get_lowest_layer(ws_).socket().set_option(asio::ip::tcp::no_delay(true));
    beast::websocket::response_type answer;
    ws_.handshake(answer, host, "/");
    // Taken from the handshake response headers; empty when the relay sent no such header.
    key_challenge_ = std::string(answer["Tunvex-Key-Challenge"]);
    // Each message goes out as one frame, and the 64 MiB read limit lets map lists of a megabyte
    // and more arrive whole.
    ws_.auto_fragment(false);
    ws_.read_message_max(64 * 1024 * 1024);
    // Reading starts at once so that every message the relay sends is queued in inbox_ until the
    // test asks for it.
    start_read();
}

TestDevice::~TestDevice()
{
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    // Let the aborted operations finish while this object still exists.
    net_.run_until([this] { return !reading_ && !writing_; }, 1s);
}

void TestDevice::close()
{
    beast::error_code ignored;
    // Shutdown and close drop the connection without a WebSocket close frame, unlike
    // close_handshake.
    beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
    net_.run_until([this] { return !reading_ && !writing_; }, 1s);
    closed_ = true;
}

bool TestDevice::close_handshake(std::chrono::milliseconds timeout)
{
    bool done = false;
    ws_.async_close(beast::websocket::close_code::normal, [&done](beast::error_code) { done = true; });
    // `done` lives on this frame: never leave while the close is pending.
    if (!net_.run_until([&] { return done && !reading_; }, timeout)) {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
        // After a time-out the socket is closed to abort the close, and the loop waits for its
        // handler before `done` goes out of scope.
        net_.run_until([&] { return done && !reading_; }, 5s);
        return false;
    }
    closed_ = true;
    return true;
}

void TestDevice::start_read()
{
    // Only one read may be pending; a paused device leaves the relay's output unread in the
    // socket.
    if (reading_ || closed_ || paused_)
        return;
    reading_ = true;
    ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t n) {
        reading_ = false;
        if (ec) {
            // Any error ends reading for good, including the relay's close frame; wait_closed then
            // reads the close reason.
            closed_ = true;
            return;
        }
        received_bytes_ += n;
        inbox_.push_back({ws_.got_text(), beast::buffers_to_string(buffer_.data())});
        // The buffer is emptied so the next message does not start with this one's bytes.
        buffer_.consume(buffer_.size());
        start_read();
    });
}

void TestDevice::resume_reading()
{
    paused_ = false;
    start_read();
}

bool TestDevice::write(bool text, std::string_view data, std::chrono::milliseconds timeout)
{
    if (writing_ || closed_)
        return false;
    // outgoing_ is a member because the bytes must outlive the asynchronous write.
    outgoing_.assign(data);
    writing_ = true;
    bool failed = false;
    ws_.text(text);
    ws_.async_write(asio::buffer(outgoing_), [this, &failed](beast::error_code ec, std::size_t) {
        writing_ = false;
        failed = static_cast<bool>(ec);
    });
    // `failed` is local, and wait_written returns only after the handler has run, so the handler
    // never writes to a dead frame.
    return wait_written(failed, timeout);
}

bool TestDevice::send_raw(std::string_view wire_bytes, std::chrono::milliseconds timeout)
{
    if (writing_ || closed_)
        return false;
    outgoing_.assign(wire_bytes);
    writing_ = true;
    bool failed = false;
    // The bytes bypass the WebSocket layer and go straight to the TCP socket, so the caller
    // supplies complete frames.
    asio::async_write(beast::get_lowest_layer(ws_).socket(), asio::buffer(outgoing_),
                      [this, &failed](beast::error_code ec, std::size_t) {
                          writing_ = false;
                          failed = static_cast<bool>(ec);
                      });
    return wait_written(failed, timeout);
}

bool TestDevice::ping(std::chrono::milliseconds timeout)
{
    if (writing_ || closed_)
        return false;
    writing_ = true;
    bool failed = false;
    // Uses the same writing_ slot as data writes, so a ping cannot overlap a send.
    ws_.async_ping({}, [this, &failed](beast::error_code ec) {
        writing_ = false;
        failed = static_cast<bool>(ec);
    });
    return wait_written(failed, timeout);
}

bool TestDevice::wait_written(const bool& failed, std::chrono::milliseconds timeout)
{
    // `failed` lives on the caller's frame: never leave while the write is pending.
    if (!net_.run_until([this] { return !writing_; }, timeout)) {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
        // The socket is closed to abort the stuck write, and the loop waits for its handler to
        // clear writing_.
        net_.run_until([this] { return !writing_; }, 5s);
        return false;
    }
    return !failed;
}

bool TestDevice::send(std::string_view text, std::chrono::milliseconds timeout) { return write(true, text, timeout); }

bool TestDevice::send_binary(std::string_view bytes, std::chrono::milliseconds timeout)
{
    return write(false, bytes, timeout);
}

int TestDevice::flood(std::uint8_t tag, std::uint64_t session, std::string_view data, int most,
                      std::chrono::milliseconds stuck)
{
    int written = 0;
    while (written < most && !writing_ && !closed_) {
        // The frame is a tag byte, then the session id from offset 1, then the payload, the same
        // layout send_frame builds.
        outgoing_.assign(protocol::frame_header_size, '\0');
        auto* header = reinterpret_cast<std::uint8_t*>(outgoing_.data());
        header[0] = tag;
        protocol::write_session_id(header + 1, session);
        outgoing_ += data;
        writing_ = true;
        ws_.binary(true);
        ws_.async_write(asio::buffer(outgoing_), [this](beast::error_code, std::size_t) { writing_ = false; });
        // On a stall writing_ stays set, so the pending frame is not counted and later writes
        // return false until it completes.
        if (!net_.run_until([this] { return !writing_; }, stuck))
            break;
        ++written;
    }
    return written;
}

bool TestDevice::wait_writable(std::chrono::milliseconds timeout)
{
    return net_.run_until([this] { return !writing_; }, timeout);
}

bool TestDevice::send_frame(std::uint8_t tag, std::uint64_t session, std::string_view data,
                            std::chrono::milliseconds timeout)
{
    std::string frame(protocol::frame_header_size, '\0');
    auto* header = reinterpret_cast<std::uint8_t*>(frame.data());
    header[0] = tag;
    protocol::write_session_id(header + 1, session);
    frame += data;
    return write(false, frame, timeout);
}

std::string TestDevice::login(const std::string& id, const std::string& shares, const std::string& group, int access,
                              const std::string& name)
{
    // The message is "log:" then id, shares, group and name separated by blanks, then 5 and the
    // access mode.
    EXPECT_TRUE(send("log:" + id + ' ' + shares + ' ' + group + ' ' + name + " 5 " + std::to_string(access)));
    // The next two messages of any kind must be cfg: and then map:, so a message still queued from
    // earlier makes the login fail.
    auto first = next();
    EXPECT_TRUE(first && first->text && first->data.starts_with("cfg:")) << (first ? first->data : "nothing");
    auto second = next();
    EXPECT_TRUE(second && second->text && second->data.starts_with("map:")) << (second ? second->data : "nothing");
    return second ? second->data : "";
}

std::optional<Received> TestDevice::take_first(const std::function<bool(const Received&)>& wanted,
                                               std::chrono::milliseconds timeout)
{
    std::optional<Received> found;
    net_.run_until([&] {
        // run_until evaluates done() once more after the loop; this guard stops that last call
        // from taking a second match.
        if (found)
            return true;
        for (auto it = inbox_.begin(); it != inbox_.end(); ++it)
            if (wanted(*it)) {
                found = std::move(*it);
                inbox_.erase(it);
                return true;
            }
        return false;
    }, timeout);
    return found;
}

std::optional<std::string> TestDevice::take(std::string_view prefix, std::chrono::milliseconds timeout)
{
    auto m = take_first([&](const Received& r) { return r.text && r.data.starts_with(prefix); }, timeout);
    return m ? std::optional<std::string>(std::move(m->data)) : std::nullopt;
}

std::string TestDevice::expect(std::string_view prefix, std::chrono::milliseconds timeout)
{
    auto found = take(prefix, timeout);
    // The failure is non-fatal, so the test goes on with an empty string.
    if (!found)
        ADD_FAILURE() << "no message starting with \"" << prefix << "\" arrived";
    return found.value_or("");
}

std::string TestDevice::current_map()
{
    EXPECT_TRUE(send("requiremap"));
    std::string last = expect("map:");
    // The loop ends once 200 ms pass with no further map list; the last one received wins.
    while (auto newer = take("map:", 200ms))
        last = std::move(*newer);
    return last;
}

bool TestDevice::quiet(std::string_view prefix, std::chrono::milliseconds wait)
{
    net_.run_for(wait);
    // The whole inbox is checked, so a matching message queued before the call also makes this
    // false.
    for (const auto& m : inbox_)
        if (m.text && m.data.starts_with(prefix))
            return false;
    return true;
}

std::optional<Received> TestDevice::next(std::chrono::milliseconds timeout)
{
    if (!net_.run_until([this] { return !inbox_.empty(); }, timeout))
        return std::nullopt;
    Received r = std::move(inbox_.front());
    inbox_.pop_front();
    return r;
}

std::optional<std::string> TestDevice::next_frame(std::chrono::milliseconds timeout)
{
    // Binary messages are data frames; text messages before the match stay queued in order.
    auto m = take_first([](const Received& r) { return !r.text; }, timeout);
    return m ? std::optional<std::string>(std::move(m->data)) : std::nullopt;
}

std::vector<Received> TestDevice::take_frames()
{
    std::vector<Received> frames;
    // Does not wait; only frames already read are returned.
    for (auto it = inbox_.begin(); it != inbox_.end();) {
        if (!it->text) {
            frames.push_back(std::move(*it));
            it = inbox_.erase(it);
        } else {
            ++it;
        }
    }
    return frames;
}

std::optional<int> TestDevice::wait_closed(std::chrono::milliseconds timeout)
{
    if (!net_.run_until([this] { return closed_; }, timeout))
        return std::nullopt;
    // The code comes from the close frame the relay sent; the tests expect 1000 for a normal
    // close.
    return static_cast<int>(ws_.reason().code);
}

std::string share(int port, int access, const std::string& host)
{
    // Network and service type are always 0 and the host name is empty, so host goes into the
    // address field; share(22) gives "22&1&0&0&&".
    return std::to_string(port) + '&' + std::to_string(access) + "&0&0&&" + host;
}

std::vector<std::vector<std::string>> map_lines(const std::string& map_list)
{
    std::vector<std::vector<std::string>> out;
    auto lines = protocol::split(map_list, '\n');
    // Index 0 is the list's first line, which is skipped; each later line becomes one row of
    // fields.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        // A trailing carriage return is dropped so that the last field compares equal to plain
        // strings.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        std::vector<std::string> fields;
        for (auto f : protocol::split(line, ','))
            fields.emplace_back(f);
        out.push_back(std::move(fields));
    }
    return out;
}

int index_of(const std::string& map_list, const std::string& device, int port)
{
    // Returns the first entry that matches; 0 doubles as "not listed" in the tests.
    for (const auto& entry : protocol::parse_map_list(map_list))
        if (entry.device_id == device && entry.port == port)
            return entry.map_index;
    return 0;
}

}  // namespace tunvex::relay::test
