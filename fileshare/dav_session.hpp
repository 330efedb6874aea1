// One client connection of the share: reads requests one after another and
// answers each, GET and HEAD straight from the file with sendfile, PUT
// straight into a temporary file, everything else from dav_methods. Lives
// as long as an operation of it is pending (Beast style); a deadline closes
// a connection that makes no progress.
#pragma once

#include "fileshare/dav_methods.hpp"
#include "fileshare/file_transfer.hpp"
#include "fileshare/upload_body.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace tunvex::fileshare {

namespace asio = boost::asio;
namespace beast = boost::beast;

class DavSession : public std::enable_shared_from_this<DavSession> {
public:
    using Executor = asio::strand<asio::io_context::executor_type>;
    using Socket = asio::basic_stream_socket<asio::ip::tcp, Executor>;

    // Idle time allowed before the next request, and for any read or write
    // to make progress.
    static constexpr std::chrono::seconds idle_timeout{60};
    static constexpr std::chrono::seconds io_timeout{60};
    // Bodies other than uploads (PROPFIND, PROPPATCH, LOCK, ...) are small.
    static constexpr std::uint64_t small_body_limit = 1 << 20;
    static constexpr std::uint32_t header_limit = 32 * 1024;
    // Reads of an upload body; held only while an upload runs.
    static constexpr std::size_t upload_chunk_size = 256 * 1024;

    DavSession(Socket socket, std::shared_ptr<ShareContext> share);
    ~DavSession();
    void start();

private:
    void do_read_header();
    void on_read_header(beast::error_code ec, std::size_t);
    void do_read_body();
    void on_read_body(beast::error_code ec, std::size_t);
    void answer();

    void start_download(bool head_only);
    void send_download_header();
    void on_header_writable(beast::error_code ec);
    void send_file();
    void on_writable(beast::error_code ec);

    void start_upload();
    void on_continue_sent(beast::error_code ec, std::size_t);
    void do_read_upload();
    void on_read_upload(beast::error_code ec, std::size_t);
    void start_direct_upload(std::uint64_t left);
    void do_read_direct();
    void on_read_direct(beast::error_code ec, std::size_t n);
    void finish_upload_reply(beast::error_code ec);

    void send_reply(DavReply reply, bool keep_alive);
    void on_write(beast::error_code ec, std::size_t);
    void next_request();
    void end();

    void arm_deadline(std::chrono::seconds limit);
    void on_deadline(beast::error_code ec);

    Socket socket_;
    asio::steady_timer deadline_;
    std::chrono::steady_clock::time_point deadline_at_;
    bool deadline_waiting_ = false;
    beast::flat_buffer buffer_;
    std::shared_ptr<ShareContext> share_;
    std::optional<http::request_parser<http::empty_body>> header_parser_;
    std::optional<http::request_parser<http::string_body>> body_parser_;
    std::optional<http::request_parser<UploadBody>> upload_parser_;
    std::optional<DavReply> reply_;
    std::optional<FileDownload> download_;
    std::optional<http::response_serializer<http::empty_body>> download_serializer_;
    std::optional<FileUpload> upload_;
    std::uint64_t upload_left_ = 0;
    std::vector<char> upload_chunk_;
    bool keep_alive_ = false;
};

}  // namespace tunvex::fileshare
