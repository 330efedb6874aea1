#include "fileshare/file_share.hpp"

#include "fileshare/dav_session.hpp"
#include "fileshare/share_context.hpp"
#include "model/records.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/bind_handler.hpp>

#include <fcntl.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace tunvex::fileshare {

namespace fs = std::filesystem;
using asio::ip::tcp;

ShareSettings share_settings_from(const tunvexservice::ForwardInfo& record)
{
    ShareSettings s;
    s.folder = record.webdavfolder;
    s.port = record.webdavport;
    // Computed in 64 bits: large settings mean large limits; none below 0.
    s.max_write_bytes = record.maxallowwebdavwrite > 0 ? std::uint64_t(record.maxallowwebdavwrite) << 20 : 0;
    s.allow_write = record.enablewebdavwrite;
    s.allow_delete = record.enablewebdavdel;
    return s;
}

namespace {

// Accepts connections and gives each a session, on the next of the server's
// event loops in turn; lives while an accept is pending.
class Listener : public std::enable_shared_from_this<Listener> {
public:
    Listener(std::vector<std::unique_ptr<asio::io_context>>& loops, std::shared_ptr<ShareContext> share)
        : loops_(loops), acceptor_(*loops.front()), retry_(*loops.front()), share_(std::move(share))
    {
    }

    beast::error_code listen(const tcp::endpoint& endpoint)
    {
        beast::error_code ec;
        acceptor_.open(endpoint.protocol(), ec);
        if (!ec)
            acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec)
            acceptor_.bind(endpoint, ec);
        if (!ec)
            acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        return ec;
    }
    std::uint16_t port() const
    {
        beast::error_code ec;
        return acceptor_.local_endpoint(ec).port();
    }
    void do_accept()
    {
        auto& loop = *loops_[next_loop_];
        next_loop_ = (next_loop_ + 1) % loops_.size();
        acceptor_.async_accept(asio::make_strand(loop),
                               beast::bind_front_handler(&Listener::on_accept, shared_from_this()));
    }

private:
    void on_accept(beast::error_code ec, DavSession::Socket socket)
    {
        if (ec == asio::error::operation_aborted)
            return;
        if (!ec) {
            if (share_->connections < share_->settings.max_connections) {
                // The session starts on its own loop's thread, which owns it from then on.
                const auto executor = socket.get_executor();
                asio::post(executor, [session = std::make_shared<DavSession>(std::move(socket), share_)] {
                    session->start();
                });
            }
            // else the socket closes here: the client sees the connection end unanswered
            return do_accept();
        }
        // Out of descriptors or memory: accepting again at once would spin.
        retry_.expires_after(accept_retry);
        retry_.async_wait([self = shared_from_this()](beast::error_code wait_ec) {
            if (!wait_ec)
                self->do_accept();
        });
    }

    static constexpr std::chrono::milliseconds accept_retry{200};

    std::vector<std::unique_ptr<asio::io_context>>& loops_;
    std::size_t next_loop_ = 0;
    tcp::acceptor acceptor_;
    asio::steady_timer retry_;
    std::shared_ptr<ShareContext> share_;
};

// One event loop per thread, as many as there are cores (at most four):
// a connection stays on one thread, and a loop's thread handles what its
// epoll reports itself instead of waking another thread to do it.
std::size_t loop_count()
{
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}

}  // namespace

// The running server: its io_context and threads. Built whole by
// start_file_share once the port is bound, destroyed whole by stop.
struct FileShare::Server {
    std::vector<std::unique_ptr<asio::io_context>> loops;
    std::vector<std::thread> threads;
    std::uint16_t port = 0;
};

FileShare::FileShare() = default;

FileShare::~FileShare() { stop_file_share(); }

std::string FileShare::start_file_share(const ShareSettings& settings)
{
    std::lock_guard guard(mutex_);
    if (server_)
        return {};
    if (settings.folder.empty())
        return "no folder is set";
    std::error_code ec;
    const fs::path root = fs::canonical(settings.folder, ec);
    if (ec || !fs::is_directory(root, ec))
        return "the folder " + settings.folder.string() + " is not there";

    if (!settings.any_port && (settings.port < 1 || settings.port > 65535))
        return "port " + std::to_string(settings.port) + " is not a port number (1 to 65535)";
    if (settings.max_connections == 0)
        return "no connections are allowed";

    auto share = std::make_shared<ShareContext>();
    share->root = root;
    share->root_fd = UniqueFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!share->root_fd)
        return "the folder " + settings.folder.string() + " cannot be opened: " + std::strerror(errno);
    share->settings = settings;
    auto server = std::make_unique<Server>();
    for (std::size_t i = 0; i < loop_count(); ++i)
        server->loops.push_back(std::make_unique<asio::io_context>(1));
    auto listener = std::make_shared<Listener>(server->loops, std::move(share));
    const auto port = static_cast<std::uint16_t>(settings.any_port ? 0 : settings.port);
    if (const auto bind_error = listener->listen({asio::ip::address_v4::loopback(), port}))
        return "port " + std::to_string(port) + " cannot be used: " + bind_error.message();
    server->port = listener->port();
    listener->do_accept();
    // The server threads take no process signals: whoever runs the share
    // (the headless engine waits for SIGTERM on its own thread) handles them.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    for (auto& loop : server->loops)
        server->threads.emplace_back([&io = *loop] {
            // Runs until stop, also while it has no connection to serve.
            auto work = asio::make_work_guard(io);
            io.run();
        });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    port_ = server->port;
    server_ = std::move(server);
    running_ = true;
    return {};
}

void FileShare::stop_file_share()
{
    std::lock_guard guard(mutex_);
    if (!server_)
        return;
    running_ = false;
    port_ = 0;
    for (auto& loop : server_->loops)
        loop->stop();
    for (auto& t : server_->threads)
        t.join();
    server_.reset();  // destroys the listener and every connection with the io_contexts
}

bool FileShare::file_share_running() const { return running_; }

std::uint16_t FileShare::port() const { return port_; }

}  // namespace tunvex::fileshare
