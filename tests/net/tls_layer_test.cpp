#include "net/tls_context.hpp"
#include "net/tls_layer.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <unistd.h>
#include <vector>

namespace tunvex::test {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// A self-signed certificate for "localhost" and its key as PEM files in a
// folder of the test's own, removed at the end.
class TestCertificate {
public:
    TestCertificate()
    {
        folder_ = std::filesystem::temp_directory_path() /
                  ("tunvex-tls-layer-" + std::to_string(std::random_device{}()) + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
        write(cert_file(), [&](FILE* f) { PEM_write_X509(f, cert); });
        write(key_file(), [&](FILE* f) { PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr); });
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    ~TestCertificate()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::string cert_file() const { return (folder_ / "cert.pem").string(); }
    std::string key_file() const { return (folder_ / "key.pem").string(); }

private:
    static void write(const std::string& path, const std::function<void(FILE*)>& body)
    {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        body(f);
        std::fclose(f);
    }

    std::filesystem::path folder_;
};

std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed)
{
    std::vector<std::uint8_t> bytes(n);
    std::mt19937 random(seed);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

// One end of a TLS connection that writes `out` in pieces of the sizes
// given (in turn) and reads into rooms of the sizes given (in turn).
struct End {
    TcpSocket socket;
    std::unique_ptr<TlsLayer> tls;
    std::vector<std::uint8_t> out;
    std::vector<std::size_t> write_sizes;
    std::vector<std::size_t> read_sizes;
    std::size_t expected = 0;
    std::size_t written = 0;
    std::size_t writes = 0;
    std::vector<std::uint8_t> in;
    std::size_t reads = 0;
    std::vector<std::uint8_t> room = std::vector<std::uint8_t>(std::size_t{1} << 20);
    std::optional<error_code> handshake;
    std::optional<error_code> write_error;
    std::optional<error_code> read_end;
    bool close_after_exchange = false;

    explicit End(asio::io_context& ctx) : socket(ctx.get_executor()) {}

    void start(asio::ssl::stream_base::handshake_type type)
    {
        tls->async_handshake(type, [this](error_code ec) {
            handshake = ec;
            if (ec)
                return;
            write_next();
            read_next();
        });
    }

    // Without a TLS close: the socket goes once all is written and read.
    void close_when_done()
    {
        if (close_after_exchange && written == out.size() && in.size() >= expected && socket.is_open())
            socket.close();
    }

    void write_next()
    {
        if (written == out.size())
            return close_when_done();
        const std::size_t n = std::min(write_sizes[writes++ % write_sizes.size()], out.size() - written);
        tls->async_write(asio::buffer(out.data() + written, n), [this, n](error_code ec, std::size_t done) {
            if (ec) {
                write_error = ec;
                return;
            }
            EXPECT_EQ(done, n);
            written += n;
            write_next();
        });
    }

    // As the buffered stream reads: what is at hand, else wait for the socket.
    void read_next()
    {
        for (;;) {
            const std::size_t n = read_sizes[reads++ % read_sizes.size()];
            std::size_t got = 0;
            const error_code ec = tls->read_now(asio::buffer(room.data(), n), got);
            if (ec) {
                read_end = ec;
                return;
            }
            EXPECT_LE(got, n);
            in.insert(in.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(got));
            if (close_after_exchange && in.size() >= expected)
                return close_when_done();
            if (got == 0)
                break;
        }
        socket.async_wait(TcpSocket::wait_read, [this](error_code e) {
            if (e)
                read_end = e;
            else
                read_next();
        });
    }
};

// Both directions at once, byte-exact, with writes larger than a record
// and smaller than one, and reads into rooms that split records; then the
// client drops the connection without a TLS close and the server's read
// reports the end instead of waiting for ever. With small socket buffers,
// the sockets fill in the middle of a write: what they do not take at once
// must follow in order.
class TlsLayerExchange : public ::testing::TestWithParam<int> {};

TEST_P(TlsLayerExchange, CarriesBothDirectionsExactlyAndReportsAnEndWithoutCloseNotify)
{
    TestCertificate certificate;
    auto server_tls = make_server_tls(certificate.cert_file(), certificate.key_file());
    auto client_tls = make_client_tls(certificate.cert_file());

    asio::io_context ctx;
    TcpAcceptor acceptor(ctx.get_executor(), {asio::ip::make_address("127.0.0.1"), 0});
    End server(ctx);
    End client(ctx);
    client.socket.connect(acceptor.local_endpoint());
    acceptor.accept(server.socket);
    if (const int socket_buffer = GetParam(); socket_buffer > 0)
        for (auto* socket : {&client.socket, &server.socket}) {
            socket->set_option(asio::socket_base::send_buffer_size(socket_buffer));
            socket->set_option(asio::socket_base::receive_buffer_size(socket_buffer));
        }

    client.out = pattern((std::size_t{3} << 20) + 12345, 1);
    client.write_sizes = {std::size_t{512} << 10, 1, 16384, 16385, 70000};
    client.read_sizes = {1000, std::size_t{256} << 10, 7};
    client.close_after_exchange = true;
    server.out = pattern((std::size_t{2} << 20) + 777, 2);
    server.write_sizes = {100, std::size_t{512} << 10, 33000};
    server.read_sizes = {std::size_t{256} << 10, 5000, 16384};
    client.expected = server.out.size();

    server.tls = std::make_unique<TlsLayer>(server.socket, *server_tls);
    client.tls = std::make_unique<TlsLayer>(client.socket, *client_tls);
    verify_server(*client.tls, "localhost");
    server.start(asio::ssl::stream_base::server);
    client.start(asio::ssl::stream_base::client);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!server.read_end && std::chrono::steady_clock::now() < deadline && !ctx.stopped())
        ctx.run_for(std::chrono::milliseconds(100));

    ASSERT_TRUE(client.handshake.has_value());
    ASSERT_FALSE(*client.handshake) << client.handshake->message();
    ASSERT_TRUE(server.handshake.has_value());
    ASSERT_FALSE(*server.handshake) << server.handshake->message();
    ASSERT_TRUE(server.read_end.has_value()) << "the server's read never reported the end";
    EXPECT_EQ(*server.read_end, asio::ssl::error::stream_truncated) << server.read_end->message();
    EXPECT_TRUE(server.in == client.out) << "server got " << server.in.size() << " of " << client.out.size();
    EXPECT_TRUE(client.in == server.out) << "client got " << client.in.size() << " of " << server.out.size();
    EXPECT_FALSE(server.write_error.has_value());
}

// Socket buffer sizes: the system's default, and small ones.
INSTANTIATE_TEST_SUITE_P(SocketBuffers, TlsLayerExchange, ::testing::Values(0, 65536));

// What a client of each kind gets from the relay's settings: AES-128-GCM
// whatever the client prefers (the cheapest cipher per byte, and the relay
// encrypts every byte twice), over TLS 1.3 and 1.2; nothing older than 1.2.
TEST(TlsSettings, PreferAes128GcmAndRefuseTlsOlderThan12)
{
    struct Case {
        const char* client;
        int max_version;
        const char* client_suites;  // TLS 1.3 suites, client's order
        const char* client_ciphers;  // TLS 1.2 ciphers, client's order
        const char* negotiated;  // null: the handshake fails
    };
    const Case cases[] = {
        {"TLS 1.3, OpenSSL's order", TLS1_3_VERSION, nullptr, nullptr, "TLS_AES_128_GCM_SHA256"},
        {"TLS 1.3, AES-256 first", TLS1_3_VERSION, "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256", nullptr,
         "TLS_AES_128_GCM_SHA256"},
        {"TLS 1.3, AES-256 only", TLS1_3_VERSION, "TLS_AES_256_GCM_SHA384", nullptr, "TLS_AES_256_GCM_SHA384"},
        {"TLS 1.2, OpenSSL's order", TLS1_2_VERSION, nullptr, nullptr, "ECDHE-ECDSA-AES128-GCM-SHA256"},
        {"TLS 1.2, AES-256 first", TLS1_2_VERSION, nullptr,
         "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256"},
        {"TLS 1.1", TLS1_1_VERSION, nullptr, nullptr, nullptr},
    };
    TestCertificate certificate;
    auto server_tls = make_server_tls(certificate.cert_file(), certificate.key_file());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.client);
        auto client_tls = make_client_tls(certificate.cert_file());
        SSL_CTX* client = client_tls->native_handle();
        SSL_CTX_set_min_proto_version(client, 0);
        SSL_CTX_set_max_proto_version(client, c.max_version);
        SSL_CTX_set_security_level(client, 0);  // lets this OpenSSL offer TLS 1.1 at all
        if (c.client_suites)
            ASSERT_EQ(SSL_CTX_set_ciphersuites(client, c.client_suites), 1);
        SSL_CTX_set_cipher_list(client, c.client_ciphers ? c.client_ciphers : "DEFAULT:@SECLEVEL=0");

        asio::io_context ctx;
        TcpAcceptor acceptor(ctx.get_executor(), {asio::ip::make_address("127.0.0.1"), 0});
        TcpSocket client_socket(ctx.get_executor());
        TcpSocket server_socket(ctx.get_executor());
        client_socket.connect(acceptor.local_endpoint());
        acceptor.accept(server_socket);
        TlsLayer server_layer(server_socket, *server_tls);
        TlsLayer client_layer(client_socket, *client_tls);
        verify_server(client_layer, "localhost");
        std::optional<error_code> server_done;
        std::optional<error_code> client_done;
        server_layer.async_handshake(asio::ssl::stream_base::server, [&](error_code ec) {
            server_done = ec;
            if (ec)
                server_socket.close();  // the alert is out: a client waiting for more sees the end
        });
        client_layer.async_handshake(asio::ssl::stream_base::client, [&](error_code ec) { client_done = ec; });
        ctx.run_for(std::chrono::seconds(20));

        ASSERT_TRUE(server_done.has_value());
        ASSERT_TRUE(client_done.has_value());
        if (!c.negotiated) {
            EXPECT_TRUE(*server_done);
            EXPECT_TRUE(*client_done);
            continue;
        }
        ASSERT_FALSE(*server_done) << server_done->message();
        ASSERT_FALSE(*client_done) << client_done->message();
        EXPECT_STREQ(SSL_get_cipher_name(client_layer.native_handle()), c.negotiated);
    }
}

}  // namespace
}  // namespace tunvex::test
