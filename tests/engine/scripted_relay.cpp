/*
 * Runs a WebSocket peer for the engine tests on its own io_context thread. The relay either
 * accepts loopback connections or dials out with connect_to(), and wraps each socket in a
 * Connection that records opens, messages, pings, pongs and clean closes into one shared list and
 * writes queued frames in order. Test threads never touch a connection directly: they post work to
 * ctx_, aimed at the newest connection. They read what the relay saw under mutex_ and block on
 * changed_, which record() signals after each new entry. The free helpers build the 9-byte binary
 * frame header and filter recorded frames by it.
 */
#include "scripted_relay.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <future>

namespace tunvex::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Lays out the tag byte, then the id least significant byte first, byte i holding bits 8i to 8i+7.
// For example, tag 2 and id 0x0102 give 02 02 01 00 00 00 00 00 00, followed by data.
std::string make_frame(std::uint8_t tag, std::uint64_t id, std::string_view data)
{
    std::string out(9, '\0');
    out[0] = static_cast<char>(tag);
    for (int i = 0; i < 8; ++i)
        out[1 + i] = static_cast<char>(id >> (8 * i));
    out += data;
    return out;
}

// Builds the header for an empty payload and compares it with each entry's first 9 bytes. Only
// binary entries of at least 9 bytes with this exact tag and id count, and their tails are joined
// in arrival order; the result is empty when nothing matches.
std::string frame_data(const std::vector<Received>& all, std::uint8_t tag, std::uint64_t id)
{
    const std::string header = make_frame(tag, id, "");
    std::string out;
    for (const auto& r : all)
        if (r.kind == Received::Kind::binary && r.data.size() >= 9 && r.data.compare(0, 9, header) == 0)
            out += r.data.substr(9);
    return out;
}

// Parses everything after the four-character "prc:" prefix as decimal; substr throws on a shorter
// string, and stoull throws when no number follows.
std::uint64_t session_id_of(const std::string& prc) { return std::stoull(prc.substr(4)); }

class ScriptedRelay::Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(ScriptedRelay& relay, tcp::socket socket, int number)
        : relay_(relay), ws_(std::move(socket)), number_(number)
    {
        // Caps incoming messages at 8 MiB (8 << 20 bytes); a larger message makes the read fail.
        ws_.read_message_max(8 << 20);
        // Records pings and pongs while a read is pending; close frames are recorded by on_read
        // instead, once the read ends with the closed error.
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            using K = Received::Kind;
            if (kind == websocket::frame_type::ping)
                relay_.record({K::ping, std::string(payload), number_, {}});
            else if (kind == websocket::frame_type::pong)
                relay_.record({K::pong, std::string(payload), number_, {}});
        });
    }

    void accept()
    {
        // The handler's shared_ptr keeps the connection alive until the handshake ends; on failure
        // nothing is recorded and no read starts.
        ws_.async_accept([self = shared_from_this()](const error_code& ec) {
            if (!ec)
                self->opened();
        });
    }

    void handshake(const std::string& host)
    {
        ws_.async_handshake(host, "/", [self = shared_from_this()](const error_code& ec) {
            if (!ec)
                self->opened();
        });
    }

    // Must run on ctx_'s thread, which the public senders ensure by posting. A websocket stream
    // allows one write in flight, so a write starts here only when the queue was empty; later
    // frames are started from the previous write's completion.
    void send(std::string bytes, bool text)
    {
        queue_.push_back({std::move(bytes), text});
        if (queue_.size() == 1)
            write_next();
    }

    void close(std::uint16_t code)
    {
        // With a control callback set, Beast 1.81's read operation yields on
        // every ping while holding its read lock, and a close that starts in
        // that window can stall; pings that come now need no recording.
        ws_.control_callback();
        ws_.async_close(websocket::close_reason(code), [self = shared_from_this()](const error_code&) {});
    }

    void drop()
    {
        error_code ignored;
        // Closes the TCP socket beneath the websocket, so the peer sees the connection end without
        // a close frame; the error is discarded.
        beast::get_lowest_layer(ws_).close(ignored);
    }

private:
    void opened()
    {
        // Opened is recorded once per connection, before its first read, so it precedes every
        // message recorded under that number.
        relay_.record({Received::Kind::opened, {}, number_, {}});
        read();
    }

    void read()
    {
        ws_.async_read(buffer_, [self = shared_from_this()](const error_code& ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(const error_code& ec)
    {
        using K = Received::Kind;
        if (ec) {
            // Only a close handshake is recorded, with the peer's close code in decimal; any other
            // error, such as a dropped socket, ends the read loop without an entry.
            if (ec == websocket::error::closed)
                relay_.record({K::close, std::to_string(ws_.reason().code), number_, {}});
            return;
        }
        std::string data = beast::buffers_to_string(buffer_.data());
        // Emptying the buffer is required, because the next async_read would otherwise append to
        // the old message.
        buffer_.consume(buffer_.size());
        const bool text = ws_.got_text();
        if (text) {
            // Copies the handler under mutex_ but calls it after the lock is released. This lets
            // the handler call relay methods that lock mutex_, such as send_text or received,
            // without deadlocking on the non-recursive mutex.
            std::function<void(ScriptedRelay&, const std::string&)> handler;
            {
                std::lock_guard lock(relay_.mutex_);
                handler = relay_.on_text_;
            }
            if (handler)
                handler(relay_, data);
        }
        // Recorded after the handler returns, so a waiter woken by this entry knows the handler
        // already ran.
        relay_.record({text ? K::text : K::binary, std::move(data), number_, {}});
        read();
    }

    void write_next()
    {
        // The buffer points into the front element. It stays valid while send() appends, because
        // push_back on a deque keeps references to existing elements, and it is popped only once
        // the write completes.
        auto& [bytes, text] = queue_.front();
        ws_.text(text);
        ws_.async_write(asio::buffer(bytes), [self = shared_from_this()](const error_code& ec, std::size_t) {
            self->queue_.pop_front();
            // After a write error the remaining frames stay queued and no further write is
            // started.
            if (!ec && !self->queue_.empty())
                self->write_next();
        });
    }

    ScriptedRelay& relay_;
    websocket::stream<tcp::socket> ws_;
    int number_;
    beast::flat_buffer buffer_;
    // Frames waiting to be written, each with its text flag; while a write is in flight, the front
    // element is that frame.
    std::deque<std::pair<std::string, bool>> queue_;
};

// Binds synchronously, so port() is valid as soon as the constructor returns; with port 0 the OS
// picks a port, and local_endpoint reports it. The first accept is queued before the thread
// starts, so run() has work and does not return at once.
ScriptedRelay::ScriptedRelay(unsigned short port)
{
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    acceptor_ = std::make_unique<tcp::acceptor>(ctx_);
    acceptor_->open(endpoint.protocol());
    // Lets a fixed port be bound again soon after an earlier relay on it has closed.
    acceptor_->set_option(asio::socket_base::reuse_address(true));
    acceptor_->bind(endpoint);
    acceptor_->listen();
    port_ = acceptor_->local_endpoint().port();
    do_accept();
    thread_ = std::thread([this] { ctx_.run(); });
}

// Without an acceptor, nothing would keep run() busy, so the work guard holds the loop open until
// stop(); acceptor_ stays null and port_ stays 0.
ScriptedRelay::ScriptedRelay(NoListen)
{
    thread_ = std::thread([this] {
        auto guard = asio::make_work_guard(ctx_);
        ctx_.run();
    });
}

ScriptedRelay::~ScriptedRelay()
{
    // stop() makes run() return even while operations are pending, and the join finishes before
    // any member is destroyed, so no handler runs against a dead relay.
    ctx_.stop();
    thread_.join();
}

void ScriptedRelay::do_accept()
{
    acceptor_->async_accept([this](const error_code& ec, tcp::socket socket) {
        if (ec)
            return;
        std::shared_ptr<Connection> c;
        {
            std::lock_guard lock(mutex_);
            // The number comes from connections_.size() + 1 in the same locked step as the push,
            // so connections are numbered 1, 2, 3 in the order they were added.
            c = std::make_shared<Connection>(*this, std::move(socket), static_cast<int>(connections_.size()) + 1);
            connections_.push_back(c);
        }
        c->accept();
        // Re-armed only after a successful accept; an error ends accepting for good.
        do_accept();
    });
}

// Runs the connect on the relay's thread and blocks the caller on the promise, which is why
// capturing by reference is sound here. It returns true once TCP connects; the WebSocket handshake
// goes on asynchronously and records opened if it succeeds. Calling this from a handler on ctx_
// would block forever.
bool ScriptedRelay::connect_to(unsigned short port)
{
    std::promise<bool> done;
    asio::post(ctx_, [&] {
        tcp::socket socket(ctx_);
        error_code ec;
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
        if (!ec) {
            std::lock_guard lock(mutex_);
            auto c = std::make_shared<Connection>(*this, std::move(socket), static_cast<int>(connections_.size()) + 1);
            connections_.push_back(c);
            c->handshake("127.0.0.1:" + std::to_string(port));
        }
        done.set_value(!ec);
    });
    return done.get_future().get();
}

// Gives the connection added last, whether by accept or by connect_to, or null when there is none;
// the senders below then do nothing.
std::shared_ptr<ScriptedRelay::Connection> ScriptedRelay::latest() const
{
    std::lock_guard lock(mutex_);
    return connections_.empty() ? nullptr : connections_.back();
}

void ScriptedRelay::send_text(const std::string& text)
{
    // The text is copied into the posted handler, because the caller's string may be gone by the
    // time the handler runs.
    if (auto c = latest())
        asio::post(ctx_, [c, text] { c->send(text, true); });
}

void ScriptedRelay::send_binary(const std::string& bytes)
{
    if (auto c = latest())
        asio::post(ctx_, [c, bytes] { c->send(bytes, false); });
}

void ScriptedRelay::close(std::uint16_t code)
{
    if (auto c = latest())
        asio::post(ctx_, [c, code] { c->close(code); });
}

void ScriptedRelay::drop()
{
    if (auto c = latest())
        asio::post(ctx_, [c] { c->drop(); });
}

void ScriptedRelay::on_text(std::function<void(ScriptedRelay&, const std::string&)> handler)
{
    std::lock_guard lock(mutex_);
    on_text_ = std::move(handler);
}

// Stamps the arrival time, appends under the lock and notifies only after releasing it, so woken
// waiters can take the lock at once.
void ScriptedRelay::record(Received r)
{
    r.at = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mutex_);
        received_.push_back(std::move(r));
    }
    changed_.notify_all();
}

std::vector<Received> ScriptedRelay::received() const
{
    std::lock_guard lock(mutex_);
    // Returns a copy, so callers can inspect it without holding mutex_.
    return received_;
}

std::vector<std::string> ScriptedRelay::texts() const
{
    std::vector<std::string> out;
    for (const auto& r : received())
        if (r.kind == Received::Kind::text)
            out.push_back(r.data);
    return out;
}

std::size_t ScriptedRelay::count() const
{
    std::lock_guard lock(mutex_);
    return received_.size();
}

int ScriptedRelay::connections() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(connections_.size());
}

bool ScriptedRelay::wait(const std::function<bool(const std::vector<Received>&)>& pred,
                         std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // The predicate runs under mutex_ at every notification, so it must not call the relay's
    // locking methods. The result is pred's last value, which is false on timeout.
    return changed_.wait_for(lock, timeout, [&] { return pred(received_); });
}

std::string ScriptedRelay::wait_text(const std::string& prefix, std::chrono::milliseconds timeout, std::size_t from)
{
    std::string found;
    wait(
        [&](const std::vector<Received>& all) {
            // Skips the first `from` entries. A test passes count(), taken before its action, so
            // that only newer messages match; with from = 3, scanning starts at entry 3.
            for (std::size_t i = from; i < all.size(); ++i)
                if (all[i].kind == Received::Kind::text && all[i].data.starts_with(prefix)) {
                    found = all[i].data;
                    return true;
                }
            return false;
        },
        timeout);
    // Returns the first matching text, or an empty string when the wait timed out.
    return found;
}

}  // namespace tunvex::test
