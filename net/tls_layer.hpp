// TLS under the buffered stream, shaped by its batching instead of by
// records. A whole output buffer is encrypted a slice of records at a time,
// each slice handed to the socket while it is still in the cache (one write
// of the rest once the socket is full); one pass over the input decrypts
// every record that has arrived straight into the stream's input buffer. OpenSSL reads the socket
// itself (non-blocking, with read-ahead; the event loop only says when the
// socket is readable) and writes its records into our buffer, never to the
// socket. An SSL stream of Asio instead sends each 16 KiB record with a
// write of its own and reads 17 KiB at a time, a loop pass for each.
//
// Records OpenSSL writes while reading (a key update's answer) go out with
// the next write; the WebSocket layer's keep-alives make sure there is one.
#pragma once

#include "net/asio_types.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/ssl/verify_mode.hpp>
#include <boost/asio/write.hpp>

#include <openssl/ssl.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace tunvex {

class TlsLayer {
public:
    using error_code = boost::system::error_code;

    // OpenSSL's read-ahead buffer: one socket read takes up to this much.
    static constexpr std::size_t read_ahead_bytes = std::size_t{64} << 10;

    TlsLayer(TcpSocket& socket, boost::asio::ssl::context& context);
    ~TlsLayer();
    TlsLayer(const TlsLayer&) = delete;
    TlsLayer& operator=(const TlsLayer&) = delete;

    SSL* native_handle() { return ssl_; }
    void set_verify_mode(boost::asio::ssl::verify_mode mode) { SSL_set_verify(ssl_, mode, nullptr); }

    // Handler: void(error_code).
    template <class Handler>
    void async_handshake(boost::asio::ssl::stream_base::handshake_type type, Handler&& handler)
    {
        if (type == boost::asio::ssl::stream_base::client)
            SSL_set_connect_state(ssl_);
        else
            SSL_set_accept_state(ssl_);
        handshake_step(std::forward<Handler>(handler));
    }

    // Decrypts into `room` what has arrived, without waiting; `n` bytes
    // were placed (none and no error: wait for the socket to be readable).
    error_code read_now(boost::asio::mutable_buffer room, std::size_t& n);

    // Plaintext encrypted before its records go to the socket (while the
    // socket takes them): small enough for the records to be sent from the
    // cache, large enough to keep the system calls few.
    static constexpr std::size_t send_slice_bytes = std::size_t{64} << 10;

    // Encrypts all of `bytes` and sends the records.
    // Handler: void(error_code, std::size_t).
    template <class Handler>
    void async_write(boost::asio::const_buffer bytes, Handler&& handler)
    {
        const auto ec = encrypt_and_send(bytes);
        if (ec || records_.empty()) {
            boost::asio::post(socket_.get_executor(),
                              [h = std::forward<Handler>(handler), ec, n = bytes.size()]() mutable {
                                  std::move(h)(ec, ec ? std::size_t{0} : n);
                              });
            return;
        }
        send_records([h = std::forward<Handler>(handler), n = bytes.size()](error_code e) mutable {
            std::move(h)(e, e ? std::size_t{0} : n);
        });
    }

private:
    error_code encrypt(boost::asio::const_buffer bytes);
    // Encrypts all of `bytes`, sending slice by slice what the socket takes
    // without waiting; what it does not take stays in the records to send.
    error_code encrypt_and_send(boost::asio::const_buffer bytes);
    // Hands the records to the socket without waiting; whether it took them all.
    bool send_now();
    // What OpenSSL's call that returned `result` failed with (none: it wants the socket).
    error_code failure(int result, bool& want_read);

    // Sends the ciphertext gathered so far; the buffer is free again when `done` runs.
    template <class Done>
    void send_records(Done&& done)
    {
        sending_.swap(records_);
        records_.clear();
        boost::asio::async_write(socket_, boost::asio::buffer(sending_),
                                 [this, d = std::forward<Done>(done)](error_code ec, std::size_t) mutable {
                                     sending_.clear();
                                     std::move(d)(ec);
                                 });
    }

    template <class Handler>
    void handshake_step(Handler&& handler)
    {
        bool want_read = false;
        const int result = SSL_do_handshake(ssl_);
        const error_code ec = result == 1 ? error_code{} : failure(result, want_read);
        // Whatever the step produced goes out first: the next flight, or the alert.
        auto next = [this, want_read, ec, h = std::forward<Handler>(handler)](error_code sent) mutable {
            if (!ec && !sent && want_read) {
                socket_.async_wait(TcpSocket::wait_read, [this, h = std::move(h)](error_code e) mutable {
                    if (e)
                        return std::move(h)(e);
                    handshake_step(std::move(h));
                });
                return;
            }
            std::move(h)(ec ? ec : sent);
        };
        if (!records_.empty()) {
            send_records(std::move(next));
            return;
        }
        boost::asio::post(socket_.get_executor(), [n = std::move(next)]() mutable { std::move(n)(error_code{}); });
    }

    friend struct TlsRecordSink;

    TcpSocket& socket_;
    SSL* ssl_ = nullptr;
    std::vector<std::uint8_t> records_;  // ciphertext gathered for the next write
    std::vector<std::uint8_t> sending_;  // ciphertext of the write under way
};

}  // namespace tunvex
