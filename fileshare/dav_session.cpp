/*
 * Runs one HTTP connection of the share as a loop: read a request header, handle the body by
 * method, write the answer, then read the next header while keep-alive holds. PUT streams into a
 * file (through the parser for chunked bodies, straight from the socket for declared lengths). GET
 * and HEAD write the header by sendmsg and the file by sendfile on the non-blocking socket. Every
 * other method reads its body into memory and is answered by answer_request. Async handlers hold a
 * shared_ptr to the session, and the deadline timer holds only a weak one, so the session is
 * destroyed once the socket work stops.
 */
#include "fileshare/dav_session.hpp"

#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <unistd.h>

#include <array>
#include <cerrno>

namespace tunvex::fileshare {

namespace {

// Sent raw ahead of a PUT body when the client asked with Expect: 100-continue.
constexpr std::string_view continue_line = "HTTP/1.1 100 Continue\r\n\r\n";
// One sendfile call sends at most this much, so one connection cannot hold
// a thread for long.
constexpr std::size_t sendfile_chunk = 8u << 20;

}  // namespace

DavSession::DavSession(Socket socket, std::shared_ptr<ShareContext> share)
    : socket_(std::move(socket)), deadline_(socket_.get_executor()), share_(std::move(share))
{
    // The share's connection count stays paired with the destructor's decrement for every session
    // built.
    ++share_->connections;
}

DavSession::~DavSession()
{
    // An upload still held here never got its reply, so its unfinished file is given to
    // abandon_upload.
    if (upload_)
        abandon_upload(*upload_);
    --share_->connections;
}

void DavSession::start()
{
    beast::error_code ec;
    socket_.set_option(asio::ip::tcp::no_delay(true), ec);
    // With a non-blocking socket, sendmsg and sendfile return EAGAIN instead of waiting, and the
    // session then waits for writability asynchronously.
    socket_.non_blocking(true, ec);  // sendfile must not block the thread
    do_read_header();
}

void DavSession::arm_deadline(std::chrono::seconds limit)
{
    // Moving the deadline only stores it; one wait at a time checks it, so
    // that a busy transfer does not cancel and restart a timer per read.
    deadline_at_ = std::chrono::steady_clock::now() + limit;
    if (deadline_waiting_)
        return;
    deadline_waiting_ = true;
    deadline_.expires_at(deadline_at_);
    // The handler holds a weak pointer, so a pending wait does not keep the session alive by
    // itself.
    deadline_.async_wait([weak = weak_from_this()](beast::error_code ec) {
        if (auto self = weak.lock())
            self->on_deadline(ec);
    });
}

void DavSession::on_deadline(beast::error_code ec)
{
    deadline_waiting_ = false;
    // operation_aborted comes from end() cancelling the timer, and a closed socket means the
    // session is already over.
    if (ec || !socket_.is_open())
        return;
    // The deadline moved while waiting, so the wait starts again for the time left. The cast
    // truncates to whole seconds; the added second keeps the new wait from ending just before the
    // deadline. Example: 12.7 s left waits 13 s.
    if (deadline_at_ > std::chrono::steady_clock::now())
        return arm_deadline(std::chrono::duration_cast<std::chrono::seconds>(deadline_at_ -
                                                                             std::chrono::steady_clock::now()) +
                            std::chrono::seconds(1));
    beast::error_code ignored;
    // Closing the socket fails the pending read or write, and that handler then ends the session.
    socket_.close(ignored);
}

void DavSession::do_read_header()
{
    // Each request gets a fresh parser. buffer_ is not cleared, because it may already hold bytes
    // of the next request.
    header_parser_.emplace();
    header_parser_->header_limit(header_limit);
    // Body limits depend on the method; they are checked once the header is read.
    header_parser_->body_limit(boost::none);
    arm_deadline(idle_timeout);
    http::async_read_header(socket_, buffer_, *header_parser_,
                            beast::bind_front_handler(&DavSession::on_read_header, shared_from_this()));
}

void DavSession::on_read_header(beast::error_code ec, std::size_t)
{
    // These errors mean the peer went away or the session ended, so nothing is sent.
    if (ec == http::error::end_of_stream || ec == asio::error::operation_aborted || ec == asio::error::eof ||
        ec == asio::error::connection_reset || ec == asio::error::bad_descriptor)
        return end();
    const auto& header = header_parser_->get();
    if (ec) {
        // A request we cannot parse: answer and close, its rest unread.
        http::request_header<> plain;
        // The parsed header may be incomplete, so the 400 is built on a bare HTTP/1.1 header
        // instead.
        plain.version(11);
        return send_reply(status_reply(plain, http::status::bad_request), false);
    }
    // Recorded before the method checks, though every refusal below closes the connection anyway.
    keep_alive_ = header.keep_alive();
    switch (classify_method(header)) {
    case MethodClass::refused:
        return send_reply(status_reply(header, http::status::bad_request), false);
    case MethodClass::unknown_path:
        return send_reply(status_reply(header, http::status::not_found), false);
    case MethodClass::served:
        break;
    }
    if (header.method() == http::verb::put)
        return start_upload();
    // Beast checks a declared length against the limit only while reading
    // the header, so a length over it is refused here.
    const auto length = header_parser_->content_length();
    // A chunked body declares no length; it is limited by body_limit while reading and gives 413
    // in on_read_body.
    if (length && *length > small_body_limit)
        return send_reply(status_reply(header, http::status::payload_too_large), false);
    // The body parser takes over the parsed header and the parse state from the header parser.
    body_parser_.emplace(std::move(*header_parser_));
    body_parser_->body_limit(small_body_limit);
    do_read_body();
}

void DavSession::do_read_body()
{
    // MKCOL and MOVE bodies are read too (and ignored), so the next request
    // of a kept-alive connection starts where it should.
    if (body_parser_->is_done())
        return answer();
    // The idle timeout covers the wait for a new request, and io_timeout covers reading a request
    // already begun.
    arm_deadline(io_timeout);
    http::async_read(socket_, buffer_, *body_parser_,
                     beast::bind_front_handler(&DavSession::on_read_body, shared_from_this()));
}

void DavSession::on_read_body(beast::error_code ec, std::size_t)
{
    // The rest of an oversized body is not read, so the connection closes after the 413.
    if (ec == http::error::body_limit)
        return send_reply(status_reply(body_parser_->get(), http::status::payload_too_large), false);
    if (ec)
        return end();
    answer();
}

void DavSession::answer()
{
    const auto& request = body_parser_->get();
    if (request.method() == http::verb::get || request.method() == http::verb::head)
        return start_download(request.method() == http::verb::head);
    send_reply(answer_request(*share_, request), keep_alive_);
}

// ---- GET and HEAD ----

void DavSession::start_download(bool head_only)
{
    // The plan is either a finished reply (an error, or a body held in memory) or an open file
    // with its header, offset and length.
    auto plan = plan_download(*share_, body_parser_->get());
    if (auto* reply = std::get_if<DavReply>(&plan)) {
        finish_reply(*reply, keep_alive_);
        // finish_reply has already set Content-Length from the body, so clearing the body
        // afterwards keeps the full length in the header.
        if (head_only)
            reply->body().clear();  // the length stays in the header
        reply_.emplace(std::move(*reply));
        arm_deadline(io_timeout);
        return http::async_write(socket_, *reply_,
                                 beast::bind_front_handler(&DavSession::on_write, shared_from_this()));
    }
    download_.emplace(std::move(std::get<FileDownload>(plan)));
    download_->header.keep_alive(keep_alive_);
    // For HEAD the header is still built for the whole file, but no file bytes are sent.
    if (head_only)
        download_->length = 0;
    download_serializer_.emplace(download_->header);
    send_download_header();
}

void DavSession::send_download_header()
{
    // With MSG_MORE the header leaves in one segment with the file's first
    // bytes, not as a small packet of its own (the socket has TCP_NODELAY):
    // one wake-up less for the client per answer.
    auto& serializer = *download_serializer_;
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE. MSG_MORE is left
    // out when no file bytes follow, so the header is not held back.
    const int flags = MSG_NOSIGNAL | (download_->length > 0 ? MSG_MORE : 0);
    while (!serializer.is_done()) {
        beast::error_code ec;
        ssize_t sent = 0;
        int error = 0;
        serializer.next(ec, [&](beast::error_code&, const auto& buffers) {
            std::array<iovec, 16> pieces;
            std::size_t count = 0;
            for (const auto b : beast::buffers_range_ref(buffers)) {
                if (count == pieces.size())
                    break;
                // At most 16 buffers go out per call; the loop sends any later ones on the next
                // round.
                pieces[count++] = {const_cast<void*>(b.data()), b.size()};
            }
            msghdr message{};
            message.msg_iov = pieces.data();
            message.msg_iovlen = count;
            sent = ::sendmsg(socket_.native_handle(), &message, flags);
            error = sent < 0 ? errno : 0;
        });
        if (ec)
            return end();
        if (sent >= 0) {
            // A partial send consumes only what left, and the loop sends the rest.
            serializer.consume(static_cast<std::size_t>(sent));
            continue;
        }
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            arm_deadline(io_timeout);
            // The socket buffer is full; sending resumes in on_header_writable, which re-enters
            // this function.
            return socket_.async_wait(asio::socket_base::wait_write,
                                      beast::bind_front_handler(&DavSession::on_header_writable, shared_from_this()));
        }
        return end();
    }
    send_file();
}

void DavSession::on_header_writable(beast::error_code ec)
{
    if (ec)
        return end();
    send_download_header();
}

void DavSession::send_file()
{
    auto& d = *download_;
    while (d.length > 0) {
        // sendfile advances its own offset copy; the session keeps d.offset itself and adds n to
        // it. Example: 20 MiB goes as 8, 8 and 4 MiB while the socket takes each whole.
        off_t offset = static_cast<off_t>(d.offset);
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(d.length, sendfile_chunk));
        const ssize_t n = ::sendfile(socket_.native_handle(), d.file.get(), &offset, chunk);
        if (n > 0) {
            d.offset += static_cast<std::uint64_t>(n);
            d.length -= static_cast<std::uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            arm_deadline(io_timeout);
            return socket_.async_wait(asio::socket_base::wait_write,
                                      beast::bind_front_handler(&DavSession::on_writable, shared_from_this()));
        }
        // n == 0 means the file ended before the promised length.
        return end();  // a read error, or the file shrank under us: the length can no longer be kept
    }
    // The file and serializer are released before the next request can reuse the session.
    download_serializer_.reset();
    download_.reset();
    next_request();
}

void DavSession::on_writable(beast::error_code ec)
{
    if (ec)
        return end();
    send_file();
}

// ---- PUT ----

void DavSession::start_upload()
{
    const auto& header = header_parser_->get();
    auto plan = plan_upload(*share_, header);
    if (auto* reply = std::get_if<DavReply>(&plan))
        return send_reply(std::move(*reply), false);  // the body stays unread
    upload_.emplace(std::move(std::get<FileUpload>(plan)));
    const bool wants_continue = beast::iequals(header[http::field::expect], "100-continue");
    upload_parser_.emplace(std::move(*header_parser_));
    // The parser writes a chunked body to the upload's file descriptor, and at most
    // max_write_bytes is accepted through this path.
    upload_parser_->body_limit(share_->settings.max_write_bytes);
    upload_parser_->get().body().fd = upload_->file.get();
    // Without Expect: 100-continue the client is already sending the body, so reading starts at
    // once.
    if (!wants_continue)
        return do_read_upload();
    arm_deadline(io_timeout);
    asio::async_write(socket_, asio::buffer(continue_line.data(), continue_line.size()),
                      beast::bind_front_handler(&DavSession::on_continue_sent, shared_from_this()));
}

void DavSession::on_continue_sent(beast::error_code ec, std::size_t)
{
    if (ec)
        return end();
    do_read_upload();
}

void DavSession::do_read_upload()
{
    // A body already complete (an empty one, for instance) goes straight to the reply.
    if (upload_parser_->is_done())
        return on_read_upload({}, 0);
    // A body of declared length goes straight from the socket to the file in
    // large reads; a chunked one goes through the parser.
    if (const auto left = upload_parser_->content_length_remaining(); left && !upload_parser_->chunked())
        return start_direct_upload(*left);
    arm_deadline(io_timeout);
    http::async_read_some(socket_, buffer_, *upload_parser_,
                          beast::bind_front_handler(&DavSession::on_read_upload, shared_from_this()));
}

void DavSession::on_read_upload(beast::error_code ec, std::size_t)
{
    if (!ec && !upload_parser_->is_done())
        return do_read_upload();
    finish_upload_reply(ec);
}

void DavSession::start_direct_upload(std::uint64_t left)
{
    upload_left_ = left;
    // What the header read already took in belongs to the body.
    const auto buffered = std::min<std::uint64_t>(buffer_.size(), upload_left_);
    if (buffered > 0) {
        UploadBody::value_type sink{upload_->file.get(), 0};
        http::request_header<> unused;
        // The header is a placeholder; only the sink's file descriptor matters to the reader.
        UploadBody::reader writer(unused, sink);
        beast::error_code ec;
        writer.put(beast::buffers_prefix(static_cast<std::size_t>(buffered), buffer_.data()), ec);
        buffer_.consume(static_cast<std::size_t>(buffered));
        upload_left_ -= buffered;
        if (ec)
            return finish_upload_reply(ec);
    }
    upload_chunk_.resize(upload_chunk_size);
    do_read_direct();
}

void DavSession::do_read_direct()
{
    if (upload_left_ == 0) {
        // Assigning an empty vector frees the chunk's memory between requests.
        upload_chunk_ = {};
        return finish_upload_reply({});
    }
    arm_deadline(io_timeout);
    // A read never asks for more than the body has left, so the next request's bytes are not
    // taken.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(upload_left_, upload_chunk_.size()));
    socket_.async_read_some(asio::buffer(upload_chunk_.data(), n),
                            beast::bind_front_handler(&DavSession::on_read_direct, shared_from_this()));
}

void DavSession::on_read_direct(beast::error_code ec, std::size_t n)
{
    if (ec)
        return end();  // the destructor removes the unfinished file
    const char* p = upload_chunk_.data();
    std::size_t todo = n;
    // write may store less than asked, so the loop repeats until the whole read is on disk,
    // retrying after a signal.
    while (todo > 0) {
        const ssize_t w = ::write(upload_->file.get(), p, todo);
        if (w < 0 && errno == EINTR)
            continue;
        // A disk error is not a lost connection, so finish_upload builds a reply, and the
        // connection closes after it.
        if (w < 0)
            return finish_upload_reply(beast::error_code(errno, boost::system::system_category()));
        p += w;
        todo -= static_cast<std::size_t>(w);
    }
    upload_left_ -= n;
    do_read_direct();
}

void DavSession::finish_upload_reply(beast::error_code ec)
{
    // These errors mean the client went away mid-body, so no reply is attempted.
    const bool connection_lost = ec && (ec == http::error::end_of_stream || ec == http::error::partial_message ||
                                        ec == asio::error::eof || ec == asio::error::connection_reset ||
                                        ec == asio::error::operation_aborted);
    if (connection_lost)
        return end();  // the destructor removes the unfinished file
    auto reply = finish_upload(*upload_, upload_parser_->get(), ec);
    // The upload is released so the destructor does not abandon a file that finish_upload already
    // handled.
    upload_.reset();
    // After a write error the rest of the body is still on its way: close.
    send_reply(std::move(reply), keep_alive_ && !ec);
}

// ---- Replies ----

void DavSession::send_reply(DavReply reply, bool keep_alive)
{
    // Stored so that next_request, after the write, knows whether to read again.
    keep_alive_ = keep_alive;
    finish_reply(reply, keep_alive);
    // The reply is kept as a member because async_write needs it alive until on_write runs.
    reply_.emplace(std::move(reply));
    arm_deadline(io_timeout);
    http::async_write(socket_, *reply_, beast::bind_front_handler(&DavSession::on_write, shared_from_this()));
}

void DavSession::on_write(beast::error_code ec, std::size_t)
{
    // The reply is released on success and on error alike.
    reply_.reset();
    if (ec)
        return end();
    next_request();
}

void DavSession::next_request()
{
    // header_parser_ is not reset here; do_read_header replaces it with a fresh one.
    body_parser_.reset();
    upload_parser_.reset();
    if (!keep_alive_)
        return end();
    do_read_header();
}

void DavSession::end()
{
    beast::error_code ignored;
    // Shutting down the send side before closing lets the client receive the bytes already sent
    // before the connection ends.
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
    // The cancelled wait runs on_deadline with operation_aborted. The session is destroyed after
    // the last handler holding it returns.
    deadline_.cancel();
}

}  // namespace tunvex::fileshare
