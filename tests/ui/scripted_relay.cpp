/*
 * Runs a WebSocket server for UI tests on a loopback port that the system picks. One io_context
 * thread runs the acceptor and each connection. Only the newest connection is kept as current, and
 * an older one is closed when a new one arrives. Public calls post their work onto that thread, so
 * current and map_list are touched there alone. The received messages and the connection count sit
 * under a mutex with a condition variable that wait_for blocks on. Text messages are recorded, and
 * ones starting with "log:" or equal to "requiremap" are answered with the map list once one is
 * set.
 */
#include "scripted_relay.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tunvex::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

// One accepted socket: it accepts the handshake, then reads in a loop while writes go out one at a
// time from a queue. Each pending handler holds a shared_ptr, which keeps the object alive until
// its last handler has run.
class connection : public std::enable_shared_from_this<connection> {
public:
    using on_message_fn = std::function<void(const std::shared_ptr<connection>&, std::string)>;

    connection(tcp::socket socket, on_message_fn on_message) : ws_(std::move(socket)), on_message_(std::move(on_message)) {}

    void start()
    {
        ws_.async_accept(beast::bind_front_handler(&connection::on_accept, shared_from_this()));
    }

    // Runs only on the io thread. A write starts only when the queue was empty, because a Beast
    // stream allows one async_write at a time; on_write starts the next one.
    void send(std::string text)
    {
        queue_.push_back(std::move(text));
        if (queue_.size() == 1)
            do_write();
    }

    // Closes the TCP socket without a WebSocket close frame; pending reads and writes then
    // complete with an error, and their handlers return without re-arming.
    void close()
    {
        beast::error_code ec;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(ws_).socket().close(ec);
    }

private:
    void on_accept(beast::error_code ec)
    {
        if (!ec)
            do_read();
    }

    void do_read()
    {
        ws_.async_read(buffer_, beast::bind_front_handler(&connection::on_read, shared_from_this()));
    }

    // On error no new read is started, so the connection ends once no write is pending either.
    void on_read(beast::error_code ec, std::size_t)
    {
        if (ec)
            return;
        std::string text = beast::buffers_to_string(buffer_.data());
        // The buffer is emptied, so the next read does not append to this message.
        buffer_.consume(buffer_.size());
        // Binary frames are read and dropped; only text reaches on_message.
        if (ws_.got_text())
            on_message_(shared_from_this(), std::move(text));
        do_read();
    }

    void do_write()
    {
        // Every outgoing frame is marked as text.
        ws_.text(true);
        ws_.async_write(net::buffer(queue_.front()), beast::bind_front_handler(&connection::on_write, shared_from_this()));
    }

    void on_write(beast::error_code ec, std::size_t)
    {
        if (ec)
            return;
        // The front is popped only after its write completes, because async_write reads from that
        // string until then.
        queue_.pop_front();
        if (!queue_.empty())
            do_write();
    }

    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    std::deque<std::string> queue_;
    on_message_fn on_message_;
};

}  // namespace

struct scripted_relay::impl {
    net::io_context ioc;
    // Port 0 lets the system pick a free port, which port() reads back.
    tcp::acceptor acceptor{ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)};
    std::weak_ptr<connection> current;  // ioc thread only
    std::string map_list;               // ioc thread only
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::string> received;
    int connections = 0;
    std::thread thread;

    // Re-arms itself after each accepted socket; an error, such as the acceptor being closed, ends
    // the loop.
    void do_accept()
    {
        acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec)
                return;
            auto c = std::make_shared<connection>(std::move(socket), [this](const auto& from, std::string text) {
                on_message(from, std::move(text));
            });
            // A new device connection replaces the old one, which is closed.
            if (auto old = current.lock())
                old->close();
            current = c;
            {
                std::lock_guard lock(mutex);
                ++connections;
            }
            // Wakes wait_for callers, which re-check their condition under the lock.
            changed.notify_all();
            c->start();
            do_accept();
        });
    }

    void on_message(const std::shared_ptr<connection>& from, std::string text)
    {
        // rfind at position 0 is a starts-with test. With an empty map list nothing is sent, but
        // the message is still recorded.
        if ((text.rfind("log:", 0) == 0 || text == "requiremap") && !map_list.empty())
            from->send(map_list);
        {
            std::lock_guard lock(mutex);
            received.push_back(std::move(text));
        }
        changed.notify_all();
    }
};

scripted_relay::scripted_relay() : impl_(std::make_unique<impl>())
{
    impl_->do_accept();
    // The thread starts after do_accept queued the first accept, so run() has work and does not
    // return at once.
    impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

scripted_relay::~scripted_relay()
{
    net::post(impl_->ioc, [this] {
        beast::error_code ec;
        impl_->acceptor.close(ec);
        if (auto c = impl_->current.lock())
            c->close();
    });
    // stop() makes run() return even though an accept and reads are still pending; join then waits
    // for the thread before impl_ is destroyed.
    impl_->ioc.stop();
    impl_->thread.join();
}

unsigned short scripted_relay::port() const
{
    // The acceptor is bound from construction, so the port is known as soon as the relay exists.
    return impl_->acceptor.local_endpoint().port();
}

void scripted_relay::set_map_list(std::string text)
{
    // Posted, so map_list is written only on the io thread; a message handled before this job runs
    // still sees the old list.
    net::post(impl_->ioc, [this, text = std::move(text)]() mutable { impl_->map_list = std::move(text); });
}

void scripted_relay::send(std::string text)
{
    net::post(impl_->ioc, [this, text = std::move(text)]() mutable {
        // Goes to whichever connection is current when the job runs; with none, the text is
        // dropped.
        if (auto c = impl_->current.lock())
            c->send(std::move(text));
    });
}

void scripted_relay::drop_connection()
{
    net::post(impl_->ioc, [this] {
        if (auto c = impl_->current.lock())
            c->close();
    });
}

std::vector<std::string> scripted_relay::received() const
{
    std::lock_guard lock(impl_->mutex);
    // Returns a copy under the lock, so the caller can iterate without racing the io thread.
    return impl_->received;
}

int scripted_relay::connections() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->connections;
}

bool scripted_relay::wait_for(const std::string& text, bool prefix, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(impl_->mutex);
    // The predicate runs under the lock at each wake-up and scans every message recorded so far,
    // including ones received before the call. With prefix set, "log:" matches "log:abc"; without
    // it, only an equal message matches.
    return impl_->changed.wait_for(lock, timeout, [&] {
        for (const auto& m : impl_->received) {
            if (prefix ? m.rfind(text, 0) == 0 : m == text)
                return true;
        }
        return false;
    });
}

}  // namespace tunvex::test
