#include "net/tls_layer.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

#include <openssl/err.h>

#include <cerrno>
#include <stdexcept>

namespace tunvex {

namespace asio = boost::asio;
using boost::system::error_code;

// The BIO OpenSSL writes its records to: it appends them to the layer's
// ciphertext buffer, which the layer sends when it chooses.
struct TlsRecordSink {
    static int write(BIO* bio, const char* data, int length)
    {
        auto& records = static_cast<TlsLayer*>(BIO_get_data(bio))->records_;
        records.insert(records.end(), data, data + length);
        return length;
    }

    static long control(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

    static int create(BIO* bio)
    {
        BIO_set_init(bio, 1);
        return 1;
    }

    // Made once and never changed after.
    static const BIO_METHOD* method()
    {
        static BIO_METHOD* const sink = [] {
            BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tunvex TLS records");
            BIO_meth_set_write(m, &TlsRecordSink::write);
            BIO_meth_set_ctrl(m, &TlsRecordSink::control);
            BIO_meth_set_create(m, &TlsRecordSink::create);
            return m;
        }();
        return sink;
    }
};

TlsLayer::TlsLayer(TcpSocket& socket, asio::ssl::context& context) : socket_(socket)
{
    ssl_ = SSL_new(context.native_handle());
    BIO* from_socket = BIO_new_socket(static_cast<int>(socket_.native_handle()), BIO_NOCLOSE);
    BIO* to_records = BIO_new(TlsRecordSink::method());
    if (!ssl_ || !from_socket || !to_records) {
        BIO_free(from_socket);
        BIO_free(to_records);
        SSL_free(ssl_);
        throw std::runtime_error("TLS: out of memory");
    }
    BIO_set_data(to_records, this);
    SSL_set_bio(ssl_, from_socket, to_records);
    // Record buffers kept for the connection's life (no allocation per
    // record); one socket read takes many records.
    SSL_clear_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
    SSL_set_read_ahead(ssl_, 1);
    SSL_set_default_read_buffer_len(ssl_, read_ahead_bytes);
    // A renegotiation would make a write wait for a read.
    SSL_set_options(ssl_, SSL_OP_NO_RENEGOTIATION);
    error_code ignored;
    socket_.non_blocking(true, ignored);
}

TlsLayer::~TlsLayer() { SSL_free(ssl_); }

error_code TlsLayer::failure(int result, bool& want_read)
{
    want_read = false;
    switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
        want_read = true;
        return {};
    case SSL_ERROR_ZERO_RETURN:
        return asio::error::eof;
    case SSL_ERROR_SYSCALL:
        if (const unsigned long e = ERR_get_error(); e != 0)
            return {static_cast<int>(e), asio::error::get_ssl_category()};
        if (errno != 0)
            return {errno, boost::system::system_category()};
        return asio::ssl::error::stream_truncated;
    default: {
        const unsigned long e = ERR_get_error();
        if (ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
            return asio::ssl::error::stream_truncated;
        if (e == 0)
            return asio::error::fault;
        return {static_cast<int>(e), asio::error::get_ssl_category()};
    }
    }
}

error_code TlsLayer::read_now(asio::mutable_buffer room, std::size_t& n)
{
    auto* out = static_cast<std::uint8_t*>(room.data());
    n = 0;
    while (n < room.size()) {
        ERR_clear_error();
        errno = 0;
        std::size_t got = 0;
        const int result = SSL_read_ex(ssl_, out + n, room.size() - n, &got);
        if (result == 1) {
            n += got;
            continue;
        }
        bool want_read = false;
        const error_code ec = failure(result, want_read);
        // An error after some bytes comes again on the next read.
        return want_read || n > 0 ? error_code{} : ec;
    }
    return {};
}

error_code TlsLayer::encrypt_and_send(asio::const_buffer bytes)
{
    bool socket_full = false;
    while (bytes.size() > 0) {
        const auto slice = asio::buffer(bytes, socket_full ? bytes.size() : send_slice_bytes);
        if (const auto ec = encrypt(slice))
            return ec;
        bytes += slice.size();
        if (!socket_full)
            socket_full = !send_now();
    }
    return {};
}

bool TlsLayer::send_now()
{
    error_code ec;
    const std::size_t n = socket_.write_some(asio::buffer(records_), ec);
    // Any error shows again, and is reported, in the write of the rest.
    records_.erase(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(ec ? 0 : n));
    return records_.empty();
}

error_code TlsLayer::encrypt(asio::const_buffer bytes)
{
    ERR_clear_error();
    errno = 0;
    std::size_t written = 0;
    const int result = SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written);
    if (result == 1 && written == bytes.size())
        return {};
    bool want_read = false;
    const error_code ec = failure(result, want_read);
    // Our records never wait for the socket; a write that wants a read is a peer we do not serve.
    return ec ? ec : asio::error::operation_not_supported;
}

}  // namespace tunvex
