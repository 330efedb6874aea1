/*
 * Builds the Asio/OpenSSL contexts for both ends of the relay connection and turns OpenSSL
 * failures into messages naming the file or the certificate check. Both factories start from one
 * base that sets the minimum version and cipher order. The server then loads its chain and key,
 * and the client loads a trust store and requires peer verification. The stream helpers add
 * per-connection host checks, and after a failed handshake they read the verify result to say why.
 */
#include "net/tls_context.hpp"

#include <boost/asio/ip/address.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace tunvex {

namespace ssl = boost::asio::ssl;

namespace {

std::shared_ptr<ssl::context> tls12_or_newer(ssl::context::method method)
{
    auto context = std::make_shared<ssl::context>(method);
    // Peers offering only older versions fail at negotiation.
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    context->set_options(ssl::context::default_workarounds | ssl::context::single_dh_use);
    // AES-128-GCM first: as strong as needed here and the cheapest per byte
    // with AES instructions; the relay encrypts and decrypts every byte.
    SSL_CTX_set_ciphersuites(context->native_handle(),
                             "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384");
    // The same for TLS 1.2: OpenSSL's default set, its AES-128-GCM suites first.
    SSL_CTX_set_cipher_list(context->native_handle(), "ECDHE+AESGCM+AES128:ALL:!COMPLEMENTOFDEFAULT:!eNULL");
    // The server picks a suite by its own list order, so the AES-128-GCM-first order decides when
    // this context accepts.
    SSL_CTX_set_options(context->native_handle(), SSL_OP_CIPHER_SERVER_PREFERENCE);
    return context;
}

std::string openssl_reason(const boost::system::error_code& ec)
{
    // Reads the newest queued OpenSSL error, then clears the queue so that stale errors do not
    // reach later calls. With an empty queue, the error_code's own message is used.
    const unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    if (e != 0) {
        char text[256];
        // The text is cut to fit the 256-byte array, NUL included.
        ERR_error_string_n(e, text, sizeof text);
        return text;
    }
    return ec.message();
}

}  // namespace

std::shared_ptr<ssl::context> make_server_tls(const std::string& certificate_file, const std::string& key_file)
{
    auto context = tls12_or_newer(ssl::context::tls_server);
    boost::system::error_code ec;
    context->use_certificate_chain_file(certificate_file, ec);
    if (ec)
        throw std::runtime_error("TLS certificate file \"" + certificate_file + "\" cannot be used: " +
                                 openssl_reason(ec));
    context->use_private_key_file(key_file, ssl::context::pem, ec);
    if (ec)
        throw std::runtime_error("TLS key file \"" + key_file + "\" cannot be used: " + openssl_reason(ec));
    // Rejects a key that loads but does not match the certificate before any connection is served.
    // The error queue is cleared first so that this failure does not surface in a later
    // openssl_reason.
    if (SSL_CTX_check_private_key(context->native_handle()) != 1) {
        ERR_clear_error();
        throw std::runtime_error("TLS key file \"" + key_file + "\" does not belong to the certificate in \"" +
                                 certificate_file + "\"");
    }
    return context;
}

std::shared_ptr<ssl::context> make_client_tls(const std::string& ca_file)
{
    auto context = tls12_or_newer(ssl::context::tls_client);
    boost::system::error_code ec;
    // An empty path means OpenSSL's default CA locations.
    if (ca_file.empty())
        context->set_default_verify_paths(ec);
    else
        context->load_verify_file(ca_file, ec);
    if (ec)
        throw std::runtime_error("CA file \"" + ca_file + "\" cannot be used: " + openssl_reason(ec));
    // With verify_peer, the handshake fails when the server's chain does not verify.
    context->set_verify_mode(ssl::verify_peer);
    return context;
}

void keep_record_buffers(TlsStream& stream) { SSL_clear_mode(stream.native_handle(), SSL_MODE_RELEASE_BUFFERS); }

void verify_server(TlsStream& stream, const std::string& host)
{
    boost::system::error_code not_an_address;
    // The parse succeeds only for IP literals, and SNI is sent only for names, since SNI carries
    // host names, not addresses.
    boost::asio::ip::make_address(host, not_an_address);
    if (not_an_address)
        SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());
    // OpenSSL's own check (names and addresses) reports a mismatch as such.
    SSL_set1_host(stream.native_handle(), host.c_str());
    stream.set_verify_mode(ssl::verify_peer);
}

std::string tls_failure(TlsStream& stream, const boost::system::error_code& ec)
{
    const long verify = SSL_get_verify_result(stream.native_handle());
    // Example: a chain from an unknown CA yields that check's own reason, not the generic
    // handshake failure.
    if (verify != X509_V_OK)
        return std::string("TLS certificate refused: ") + X509_verify_cert_error_string(verify);
    return "TLS handshake failed: " + openssl_reason(ec);
}

}  // namespace tunvex
