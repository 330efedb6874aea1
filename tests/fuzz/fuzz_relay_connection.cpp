// A whole relay connection fed arbitrary bytes: a relay runs on its own
// thread with a second device logged in (sessions have somewhere to go); each
// input is one new connection's bytes after its WebSocket handshake, either
// raw or cut into frames (so the messages behind the framing are reached).
// The relay must end the connection once the bytes stop, forget it, and keep
// serving.
#include "fuzz_check.hpp"
#include "fuzz_temp_folder.hpp"
#include "relay/relay_server.hpp"
#include "relay/sqlite_database.hpp"
#include "relay/sqlite_store.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <csignal>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using namespace tunvex::relay;

constexpr auto connection_end_deadline = 10s;

// A relay database whose per-address connection limit the fuzzer's hundreds
// of connections a second from 127.0.0.1 never reach.
std::string database_without_connection_limit(const std::filesystem::path& path)
{
    { SqliteStore schema(path.string()); }
    SqliteDatabase raw(path.string());
    raw.exec("UPDATE limits SET connections_per_second = 1000000, connection_burst = 1000000");
    return path.string();
}

class FuzzedRelay {
public:
    FuzzedRelay() : log_(log_text_), store_(database_without_connection_limit(folder_.path() / "relay.db"))
    {
        RelayOptions options;
        options.port = 0;
        options.hash_cost = HashCost::minimal();
        options.timing.close_timeout = 1s;
        options.timing.shutdown_timeout = 1s;
        server_ = std::make_unique<RelayServer>(io_, store_, log_, options);
        server_->start();
        port_ = server_->port();
        thread_ = std::thread([this] {
            auto guard = asio::make_work_guard(io_);
            io_.run();
        });
    }
    unsigned short port() const { return port_; }

    std::size_t connection_count()
    {
        std::promise<std::size_t> count;
        asio::post(io_, [&] {
            count.set_value(server_->connection_count());
            log_text_.str({});  // the log only grows otherwise
        });
        return count.get_future().get();
    }

private:
    FuzzTempFolder folder_;
    asio::io_context io_{1};
    std::ostringstream log_text_;
    RelayLog log_;
    SqliteStore store_;
    std::unique_ptr<RelayServer> server_;
    std::thread thread_;
    unsigned short port_ = 0;
};

// The second device: logged in with one shared port, its messages read and
// dropped on a thread of its own. Fuzzed logins may take its id (the relay
// then closes it, as it should); it is logged in again before the next input.
class PeerDevice {
public:
    explicit PeerDevice(unsigned short port) : port_(port) { connect(); }
    ~PeerDevice() { disconnect(); }

    void keep_connected()
    {
        if (closed_) {
            disconnect();
            connect();
        }
    }

private:
    void connect()
    {
        closed_ = false;
        ws_ = std::make_unique<beast::websocket::stream<tcp::socket>>(io_);
        ws_->next_layer().connect({asio::ip::make_address("127.0.0.1"), port_});
        ws_->handshake("127.0.0.1", "/");
        ws_->write(asio::buffer(std::string("log:peer0001 22&1&0&0&& _ peer 5 0")));
        // The buffer is a member, not the thread's own: the leak check
        // between inputs then finds it reachable while the thread reads.
        buffer_.clear();
        reader_ = std::thread([this] {
            beast::error_code ec;
            while (!ec) {
                ws_->read(buffer_, ec);
                buffer_.clear();
            }
            closed_ = true;
        });
    }
    void disconnect()
    {
        beast::error_code ec;
        ws_->next_layer().shutdown(tcp::socket::shutdown_both, ec);
        if (reader_.joinable())
            reader_.join();
        ws_->next_layer().close(ec);
    }

    unsigned short port_;
    asio::io_context io_;
    std::unique_ptr<beast::websocket::stream<tcp::socket>> ws_;
    beast::flat_buffer buffer_;
    std::thread reader_;
    std::atomic<bool> closed_{false};
};

// Input layout: byte 0 even = framed, odd = raw. Framed: records of
// [flags][length][payload]; flags' low nibble is the opcode, bit 4 clears
// FIN, bit 5 sends the frame unmasked (which a relay must refuse).
std::vector<std::uint8_t> wire_bytes(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return {};
    if (data[0] & 1)
        return {data + 1, data + size};
    std::vector<std::uint8_t> out;
    std::size_t at = 1;
    while (at + 2 <= size) {
        const std::uint8_t flags = data[at];
        const std::size_t length = std::min<std::size_t>(data[at + 1] == 0xFF ? 1000 : data[at + 1], size - at - 2);
        const std::uint8_t* payload = data + at + 2;
        at += 2 + length;

        const bool masked = !(flags & 0x20);
        out.push_back(static_cast<std::uint8_t>(((flags & 0x10) ? 0x00 : 0x80) | (flags & 0x0F)));
        const std::uint8_t mask_bit = masked ? 0x80 : 0x00;
        if (length < 126) {
            out.push_back(static_cast<std::uint8_t>(mask_bit | length));
        } else {
            out.push_back(mask_bit | 126);
            out.push_back(static_cast<std::uint8_t>(length >> 8));
            out.push_back(static_cast<std::uint8_t>(length));
        }
        const std::uint8_t key[4] = {0x12, 0x34, 0x56, 0x78};
        if (masked)
            out.insert(out.end(), key, key + 4);
        for (std::size_t i = 0; i < length; ++i)
            out.push_back(masked ? payload[i] ^ key[i % 4] : payload[i]);
    }
    return out;
}

// Reads until the relay closes the connection; false when it does not within
// the deadline (the connection would hang there for ever).
bool wait_for_end(tcp::socket& socket)
{
    const auto deadline = std::chrono::steady_clock::now() + connection_end_deadline;
    std::vector<std::uint8_t> sink(64 * 1024);
    socket.non_blocking(true);
    while (std::chrono::steady_clock::now() < deadline) {
        beast::error_code ec;
        socket.read_some(asio::buffer(sink), ec);
        if (ec == asio::error::would_block) {
            socket.wait(tcp::socket::wait_read, ec);
            continue;
        }
        if (ec)
            return true;
    }
    return false;
}

// One connection of fuzzed bytes; false when the relay hung on it or kept it.
bool run_connection(const std::uint8_t* data, std::size_t size)
{
    // Never destroyed: the process ends with the fuzzer, threads and all.
    static FuzzedRelay& relay = *new FuzzedRelay;
    static PeerDevice& peer = *new PeerDevice(relay.port());
    peer.keep_connected();

    asio::io_context io;
    beast::websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), relay.port()});
    ws.handshake("127.0.0.1", "/");
    tcp::socket& socket = ws.next_layer();

    beast::error_code ec;
    asio::write(socket, asio::buffer(wire_bytes(data, size)), ec);
    // A close frame (masked, code 1000), then the end of what this side sends.
    const std::uint8_t close_frame[] = {0x88, 0x82, 0, 0, 0, 0, 0x03, 0xE8};
    asio::write(socket, asio::buffer(close_frame), ec);
    socket.shutdown(tcp::socket::shutdown_send, ec);

    if (!wait_for_end(socket))
        return false;
    socket.close(ec);

    // The relay forgets the connection: only the peer (if it is still logged
    // in) stays.
    const auto deadline = std::chrono::steady_clock::now() + connection_end_deadline;
    while (relay.connection_count() > 1) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Runs f on a thread that blocks every signal, as do the threads it starts
// (the relay's, the peer's): the fuzzer's timer signal then never interrupts
// a blocking socket call.
template <class F>
void run_with_signals_blocked(F f)
{
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    std::thread worker(f);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    worker.join();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    bool ended = false;
    run_with_signals_blocked([&] { ended = run_connection(data, size); });
    FUZZ_CHECK(ended);
    return 0;
}
