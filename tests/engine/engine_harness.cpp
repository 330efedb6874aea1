/*
 * Test helpers around the engine. RecordingSink and EngineHarness each keep what the engine
 * reports in vectors behind their own mutex, with a condition variable that wakes waiters so tests
 * can block until a code count or a diagnostic prefix appears. EngineHarness runs run_engine on
 * its own thread with a record it owns, and stops the engine before joining. free_port probes a
 * fixed range for a bindable port, LocalClient is a blocking loopback client with poll-based
 * timeouts, and EchoService echoes every accepted connection on a background io_context thread.
 */
#include "engine_harness.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <random>

namespace tunvex::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

void RecordingSink::notify(protocol::Notification code)
{
    {
        std::lock_guard lock(mutex_);
        codes_.push_back(protocol::code_of(code));
    }
    // The notify comes after the lock is released, so a woken waiter can take the mutex at once;
    // show_notice wakes no one, so only codes end a wait_count.
    changed_.notify_all();
}

void RecordingSink::show_notice(const std::string& text)
{
    std::lock_guard lock(mutex_);
    notices_.push_back(text);
}

int RecordingSink::count(int code) const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(codes_.begin(), codes_.end(), code));
}

std::vector<std::string> RecordingSink::notices() const
{
    std::lock_guard lock(mutex_);
    return notices_;
}

bool RecordingSink::wait_count(int code, int n, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // The predicate is checked before any wait, so codes recorded before the call count; false
    // means fewer than n matches arrived within the timeout.
    return changed_.wait_for(lock, timeout,
                             [&] { return std::count(codes_.begin(), codes_.end(), code) >= n; });
}

EngineTimings fast_timings()
{
    EngineTimings t;
    t.run_timer_period = 200ms;
    t.restart_wait_steps = 5;
    t.restart_wait_step = 100ms;
    t.fail_wait = 300ms;
    t.connect_timeout = 2s;
    t.close_timeout = 1s;
    return t;
}

EngineTimings quiet_timings()
{
    auto t = fast_timings();
    t.run_timer_period = 60s;
    return t;
}

tunvexservice::ForwardInfo record_sharing(unsigned short relay_port, unsigned short shared_port)
{
    // The device is record_for's default, "dev1".
    auto r = record_for(relay_port);
    r.enableforward = true;
    tunvexservice::PortShareInfo share;
    share.port = shared_port;
    share.access_type = tunvexservice::access_public;
    r.portlist = {share};
    return r;
}

tunvexservice::ForwardInfo record_for(unsigned short relay_port, const std::string& device)
{
    tunvexservice::ForwardInfo r;
    r.hostip = "127.0.0.1";
    r.hostport = relay_port;
    r.deviceid = device;
    return r;
}

// sink is declared before engine_, so it is constructed first and already exists when engine_
// takes it.
EngineHarness::EngineHarness(EngineTimings timings) : engine_(sink, std::move(timings))
{
    // This runs on the engine's thread; lines_ is shared with the test thread, hence the mutex.
    engine_.set_diagnostics([this](DiagnosticStream, std::string_view line) {
        {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        }
        changed_.notify_all();
    });
}

EngineHarness::~EngineHarness()
{
    // stop comes before join so the engine thread is asked to end first; without start no thread
    // is joinable and the join is skipped.
    engine_.stop();
    if (thread_.joinable())
        thread_.join();
}

void EngineHarness::start(tunvexservice::ForwardInfo record)
{
    // record_ is a member so the pointer handed to run_engine stays valid while the thread runs;
    // start may be called once only, because assigning to a joinable thread_ calls std::terminate.
    record_ = std::move(record);
    thread_ = std::thread([this] { engine_.run_engine(&record_); });
}

std::vector<std::string> EngineHarness::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

bool EngineHarness::wait_line(const std::string& prefix, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return std::any_of(lines_.begin(), lines_.end(), [&](const auto& l) { return l.starts_with(prefix); });
    });
}

int EngineHarness::count_lines(const std::string& prefix) const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(
        std::count_if(lines_.begin(), lines_.end(), [&](const auto& l) { return l.starts_with(prefix); }));
}

bool EngineHarness::wait_listeners(std::size_t n, std::chrono::milliseconds timeout)
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        // The counters offer no notification, so they are polled every 5 ms.
        if (engine_.counters().listeners == n)
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// Below the kernel's ephemeral ports (32768 and up), which every outgoing
// connection of the tests running beside takes its source port from: an
// ephemeral port handed out here could be taken that way before the caller
// listens on it. The mapping tests' blocks start at 20000.
unsigned short free_port()
{
    constexpr int lowest = 15000;
    constexpr int count = 5000;
    asio::io_context ctx;
    const int start = static_cast<int>(std::random_device{}() % count);
    for (int i = 0; i < count; ++i) {
        // Walks 15000–19999 from a random start, wrapping: start 4990, i 20 gives 15000 + 5010 %
        // 5000 = 15010. Each probe closes when the iteration ends, so the returned port is unbound
        // again.
        const auto port = static_cast<unsigned short>(lowest + (start + i) % count);
        tcp::acceptor probe(ctx);
        boost::system::error_code ec;
        probe.open(tcp::v4(), ec);
        probe.bind(tcp::endpoint(tcp::v4(), port), ec);
        if (!ec)
            return port;
    }
    // Only when every port in the range is taken: the kernel picks an ephemeral port instead.
    tcp::acceptor any(ctx, tcp::endpoint(tcp::v4(), 0));
    return any.local_endpoint().port();
}

LocalClient::LocalClient(unsigned short port) : socket_(ctx_)
{
    error_code ec;
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec)
        socket_.close(ec);
}

void LocalClient::send(const std::string& bytes)
{
    error_code ec;
    // Write errors are ignored; tests judge by what arrives.
    asio::write(socket_, asio::buffer(bytes), ec);
}

namespace {
bool readable(tcp::socket& s, std::chrono::milliseconds timeout)
{
    pollfd p{s.native_handle(), POLLIN, 0};
    // End of stream also makes the socket readable, so callers reach read_some and see the error.
    return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}
}  // namespace

std::string LocalClient::read(std::size_t n, std::chrono::milliseconds timeout)
{
    std::string out;
    const auto until = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    while (out.size() < n) {
        // The remaining time is recomputed on every pass so the total wait never exceeds the
        // timeout.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readable(socket_, left))
            break;
        error_code ec;
        // Each read is capped at the bytes still wanted, so the result never exceeds n; it is
        // shorter on timeout, error or end of stream.
        std::size_t got = socket_.read_some(asio::buffer(buf, std::min(sizeof buf, n - out.size())), ec);
        if (ec)
            break;
        out.append(buf, got);
    }
    return out;
}

bool LocalClient::wait_closed(std::chrono::milliseconds timeout)
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readable(socket_, left))
            return false;
        error_code ec;
        // Incoming data is discarded; only an error (end of stream or reset) counts as closed.
        socket_.read_some(asio::buffer(buf), ec);
        if (ec)
            return true;
    }
}

void LocalClient::shutdown() { ::shutdown(socket_.native_handle(), SHUT_RDWR); }

void LocalClient::close()
{
    error_code ec;
    socket_.close(ec);
}

EchoService::EchoService() : acceptor_(ctx_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))
{
    port_ = acceptor_.local_endpoint().port();
    // The accept is queued before run starts, so run has work and does not return at once.
    do_accept();
    thread_ = std::thread([this] { ctx_.run(); });
}

EchoService::~EchoService()
{
    // stop makes run return even with an accept pending, so the join cannot hang on it.
    ctx_.stop();
    thread_.join();
}

namespace {
struct EchoConnection : std::enable_shared_from_this<EchoConnection> {
    explicit EchoConnection(tcp::socket s) : socket(std::move(s)) {}
    void read()
    {
        // Each pending handler holds a shared_ptr, so the connection lives exactly as long as a
        // read or write is outstanding.
        socket.async_read_some(asio::buffer(buf), [self = shared_from_this()](const error_code& ec, std::size_t n) {
            if (ec) {
                error_code ignored;
                // On any read error, end of stream included, only the send side is shut, so the
                // client sees end of stream.
                self->socket.shutdown(tcp::socket::shutdown_send, ignored);
                return;
            }
            // The next read starts only after all n bytes are written, so the buffer is never
            // overwritten mid-write.
            asio::async_write(self->socket, asio::buffer(self->buf, n),
                              [self](const error_code& e, std::size_t) {
                                  if (!e)
                                      self->read();
                              });
        });
    }
    tcp::socket socket;
    char buf[4096];
};
}  // namespace

void EchoService::do_accept()
{
    acceptor_.async_accept([this](const error_code& ec, tcp::socket s) {
        if (ec)
            return;
        // Atomic because accepted() is read from the test thread.
        ++accepted_;
        std::make_shared<EchoConnection>(std::move(s))->read();
        // Re-armed only on success; an accept error ends accepting.
        do_accept();
    });
}

}  // namespace tunvex::test
