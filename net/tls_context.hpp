// TLS settings of the relay connection, in one place for both ends: TLS 1.2
// or newer only; the relay's certificate and key; a device's trust (the
// system's CA store or one private CA file) with the host name checked.
#pragma once

#include "net/buffered_stream.hpp"

#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <string>

namespace tunvex {

// Throws std::runtime_error naming the file and what is wrong with it.
std::shared_ptr<boost::asio::ssl::context> make_server_tls(const std::string& certificate_file,
                                                           const std::string& key_file);
// Trusts `ca_file` alone when it is not empty, else the system's CA store.
// Throws std::runtime_error when the CA file cannot be used.
std::shared_ptr<boost::asio::ssl::context> make_client_tls(const std::string& ca_file);

// Keeps the stream's TLS record buffers for the connection's life: freed
// whenever they run empty, a busy connection would allocate and free them
// for every record. (TlsLayer sets this itself; the call states it where
// a connection is set up.)
void keep_record_buffers(TlsStream& stream);

// Sets up `stream` to send `host` as SNI and to accept only a certificate
// that chains to the trusted CAs and names `host`.
void verify_server(TlsStream& stream, const std::string& host);

// Why the handshake failed, in words a user can act on (the certificate
// check's own reason when there is one).
std::string tls_failure(TlsStream& stream, const boost::system::error_code& ec);

}  // namespace tunvex
