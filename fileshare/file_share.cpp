#include "fileshare/file_share.hpp"

#include "fileshare/dav_session.hpp"
#include "fileshare/share_context.hpp"
#include "model/records.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/bind_handler.hpp>

#include <pthread.h>

#include <atomic>
#include <csignal>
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
    s.port = record.webdavport > 0 && record.webdavport <= 65535 ? static_cast<std::uint16_t>(record.webdavport) : 0;
    // Computed in 64 bits: large settings mean large limits; none below 0.
    s.max_write_bytes = record.maxallowwebdavwrite > 0 ? std::uint64_t(record.maxallowwebdavwrite) << 20 : 0;
    s.allow_write = record.enablewebdavwrite;
    s.allow_delete = record.enablewebdavdel;
    return s;
}

namespace {

// Accepts connections and gives each a session; lives while an accept is pending.
class Listener : public std::enable_shared_from_this<Listener> {
public:
    Listener(asio::io_context& io, std::shared_ptr<ShareContext> share)
        : io_(io), acceptor_(io), retry_(io), share_(std::move(share))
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
        acceptor_.async_accept(asio::make_strand(io_),
                               beast::bind_front_handler(&Listener::on_accept, shared_from_this()));
    }

private:
    void on_accept(beast::error_code ec, DavSession::Socket socket)
    {
        if (ec == asio::error::operation_aborted)
            return;
        if (!ec) {
            std::make_shared<DavSession>(std::move(socket), share_)->start();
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

    asio::io_context& io_;
    tcp::acceptor acceptor_;
    asio::steady_timer retry_;
    std::shared_ptr<ShareContext> share_;
};

}  // namespace

// The running server: its io_context and threads. Built whole by
// start_file_share once the port is bound, destroyed whole by stop.
struct FileShare::Server {
    static constexpr int thread_count = 2;

    asio::io_context io{thread_count};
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

    auto server = std::make_unique<Server>();
    auto share = std::make_shared<ShareContext>();
    share->root = root;
    share->settings = settings;
    auto listener = std::make_shared<Listener>(server->io, std::move(share));
    if (const auto bind_error = listener->listen({asio::ip::address_v4::loopback(), settings.port}))
        return "port " + std::to_string(settings.port) + " cannot be used: " + bind_error.message();
    server->port = listener->port();
    listener->do_accept();
    // The server threads take no process signals: whoever runs the share
    // (the headless engine waits for SIGTERM on its own thread) handles them.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    for (int i = 0; i < Server::thread_count; ++i)
        server->threads.emplace_back([s = server.get()] { s->io.run(); });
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
    server_->io.stop();
    for (auto& t : server_->threads)
        t.join();
    server_.reset();  // destroys the listener and every connection with the io_context
}

bool FileShare::file_share_running() const { return running_; }

std::uint16_t FileShare::port() const { return port_; }

}  // namespace tunvex::fileshare
