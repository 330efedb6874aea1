// Security with real processes: tunvexserver speaking TLS with certificates
// made by openssl for the test, `tunvex runcmd` engines verifying it (and
// refusing a relay they cannot verify), and device keys keeping an ID with
// the device that first logged in with it.
#include "chain_fixture.hpp"
#include "engine_harness.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <csignal>
#include <regex>

namespace tunvex::e2e {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using test::ChildProcess;

const std::filesystem::path bin(TUNVEX_BIN_DIR);

// Runs openssl in `folder`; true when it exits with 0.
bool openssl(const std::filesystem::path& folder, const std::vector<std::string>& args)
{
    ChildProcess p("/usr/bin/openssl", args, folder, folder / "openssl.log");
    const auto status = p.wait(60s);
    EXPECT_EQ(status, 0) << p.output();
    return status == 0;
}

// A test CA ("ca.pem"), the relay's certificate for "localhost" signed by it
// ("relay.pem", "relay.key"), and a CA that signed nothing ("other-ca.pem").
bool make_certificates(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    const std::vector<std::string> ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2"};
    auto req = [&](std::vector<std::string> more) {
        std::vector<std::string> args{"req", "-x509"};
        args.insert(args.end(), ec.begin(), ec.end());
        args.insert(args.end(), more.begin(), more.end());
        return openssl(folder, args);
    };
    return req({"-keyout", "ca.key", "-out", "ca.pem", "-subj", "/CN=Tunvex test CA"}) &&
           req({"-keyout", "other-ca.key", "-out", "other-ca.pem", "-subj", "/CN=Some other CA"}) &&
           req({"-keyout", "relay.key", "-out", "relay.pem", "-subj", "/CN=localhost", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-addext", "subjectAltName=DNS:localhost"});
}

std::optional<unsigned short> port_after(const ChildProcess& p, const std::string& prefix)
{
    if (!p.wait_for_output(prefix, 10s))
        return std::nullopt;
    std::smatch m;
    const std::string out = p.output();
    if (!std::regex_search(out, m, std::regex(prefix + "([0-9]+)")))
        return std::nullopt;
    return static_cast<unsigned short>(std::stoi(m[1]));
}

// One connection through a mapped port that stays open across the test.
class HeldConnection {
public:
    explicit HeldConnection(unsigned short port) : socket_(io_)
    {
        socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    }
    // Sends text and reads it back (empty on failure).
    std::string echo(const std::string& text)
    {
        boost::system::error_code ec;
        asio::write(socket_, asio::buffer(text), ec);
        std::string back(text.size(), '\0');
        if (!ec)
            asio::read(socket_, asio::buffer(back), ec);
        return ec ? std::string() : back;
    }

private:
    asio::io_context io_;
    tcp::socket socket_;
};

// The relay speaks TLS on its TLS port; its main port stays plain (the
// test's management messages use it, as older devices could).
class TlsChain : public Chain {
protected:
    void SetUp() override
    {
        certs = dir.path() / "certs";
        ASSERT_TRUE(make_certificates(certs));
        relay_extra_args = {"--tls-cert", (certs / "relay.pem").string(), "--tls-key", (certs / "relay.key").string(),
                            "--tls-port", "0"};
        Chain::SetUp();
        const auto tls_port = port_after(*relay, "listening on TLS port ");
        ASSERT_TRUE(tls_port) << relay->output();
        relay_address_lines = "host=wss://localhost:" + std::to_string(*tls_port) + "\ncafile=" +
                              (certs / "ca.pem").string() + "\n";
    }

    std::filesystem::path certs;
};

TEST_F(TlsChain, TwoEnginesCarryAByteExactStreamOverWss)
{
    test::EchoService echo;
    start_sharer(std::to_string(echo.port()));
    const unsigned short local = test::free_port();
    start_mapper({{echo.port(), local}});
    const std::string sent = random_bytes(4 << 20, 7);
    const std::string back = echo_through(local, sent);
    EXPECT_EQ(back.size(), sent.size()) << back.substr(0, 80);
    EXPECT_EQ(fnv1a(back), fnv1a(sent));
    // Both logged in through the TLS port (plain bytes there fail the handshake).
    EXPECT_EQ(relay->output().find("TLS handshake"), std::string::npos) << relay->output();
}

// The relay with TLS on its main port, for engines that must refuse it.
class TlsRelay : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(make_certificates(dir.path()));
        relay = std::make_unique<ChildProcess>(
            bin / "tunvexserver",
            std::vector<std::string>{"--port", "0", "--tls-cert", "relay.pem", "--tls-key", "relay.key"}, dir.path(),
            dir.path() / "relay.log");
        port = test::relay_port(*relay, 10s).value_or(0);
        ASSERT_NE(port, 0) << relay->output();
    }

    std::unique_ptr<ChildProcess> start_engine(const std::string& name, const std::string& host,
                                               const std::string& ca_file)
    {
        const auto folder = dir.path() / name;
        std::filesystem::create_directories(folder);
        write_file(folder / "config.ini", "[TunvexClient]\nhost=" + host + "\ncafile=" + ca_file + "\nid=" + name + "\n");
        return std::make_unique<ChildProcess>(bin / "tunvex", std::vector<std::string>{"runcmd"}, folder,
                                              folder / "out.log");
    }

    relay::test::TempDir dir;
    std::unique_ptr<ChildProcess> relay;
    unsigned short port = 0;
};

TEST_F(TlsRelay, EnginesRefuseARelayTheyCannotVerifyAndNeverFallBackToPlain)
{
    struct Case {
        const char* name;
        std::string host;
        std::string ca_file;
        std::string reason;  // in the engine's "err:" line
    };
    const std::string p = std::to_string(port);
    const Case cases[] = {
        {"wrongca", "wss://localhost:" + p, (dir.path() / "other-ca.pem").string(), "TLS certificate refused"},
        // The certificate names "localhost" only.
        {"wronghost", "wss://127.0.0.1:" + p, (dir.path() / "ca.pem").string(), "TLS certificate refused"},
        {"rightone", "wss://localhost:" + p, (dir.path() / "ca.pem").string(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = start_engine(c.name, c.host, c.ca_file);
        if (c.reason.empty()) {
            EXPECT_TRUE(relay->wait_for_output(std::string("login ") + c.name, 30s)) << relay->output();
        } else {
            EXPECT_TRUE(engine->wait_for_output("err:" + c.reason, 30s)) << engine->output();
            EXPECT_EQ(relay->output().find(std::string("login ") + c.name), std::string::npos) << relay->output();
            // Tried again later, never in plain text (the relay would log a failed handshake, not a login).
        }
        engine->signal(SIGTERM);
        EXPECT_EQ(engine->wait(10s), 0) << engine->output();
    }
    relay->signal(SIGTERM);
    EXPECT_EQ(relay->wait(10s), 0) << relay->output();
}

TEST(TlsStartup, UnusableCertificateOrKeyEndsTheRelayWithStatusOne)
{
    relay::test::TempDir dir;
    ASSERT_TRUE(make_certificates(dir.path()));
    write_file(dir.path() / "garbage.pem", "not a certificate\n");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"missing.pem", "relay.key"},
        {"garbage.pem", "relay.key"},
        {"relay.pem", "other-ca.key"},  // a key that is not the certificate's
    };
    for (const auto& [cert, key] : cases) {
        SCOPED_TRACE(cert + " / " + key);
        ChildProcess p(bin / "tunvexserver", {"--port", "0", "--tls-cert", cert, "--tls-key", key}, dir.path(),
                       dir.path() / "startup.log");
        EXPECT_EQ(p.wait(20s), 1) << p.output();
        EXPECT_NE(p.output().find("TLS"), std::string::npos) << p.output();
        EXPECT_EQ(p.output().find("listening"), std::string::npos) << p.output();
    }
}

TEST_F(Chain, AnotherDeviceWithAKnownIdIsRefusedWhileTheFirstKeepsItsSessions)
{
    test::EchoService echo;
    start_sharer(std::to_string(echo.port()));
    const unsigned short local = test::free_port();
    start_mapper({{echo.port(), local}});
    ASSERT_TRUE(relay->wait_for_output("bound a device key to mapper1", 10s)) << relay->output();
    HeldConnection session(local);
    ASSERT_EQ(session.echo("before"), "before");

    // A second installation (its own folder, so its own device.key) with the same ID.
    const auto folder = dir.path() / "impostor";
    std::filesystem::create_directories(folder);
    write_file(folder / "config.ini", client_ini("mapper1"));
    auto& impostor = engines["impostor"];
    impostor = std::make_unique<ChildProcess>(bin / "tunvex", std::vector<std::string>{"runcmd"}, folder,
                                              folder / "out.log");
    // The engine shows the relay's notice (headless: printed).
    EXPECT_TRUE(impostor->wait_for_output("设备ID已绑定其他密钥", 20s)) << impostor->output();
    EXPECT_TRUE(relay->wait_for_output("device key does not match the ID's key (mapper1)", 10s)) << relay->output();

    // The first device was not replaced: its session still carries data.
    EXPECT_EQ(session.echo("after"), "after");
    EXPECT_EQ(relay->output().find("replaced"), std::string::npos) << relay->output();

    // A device of the original protocol (no key) still logs in where its ID is unbound.
    relay::test::TestNet net;
    relay::test::TestDevice old(net, relay_port);
    EXPECT_FALSE(old.login("olddevice").empty());
    // ... but not where it is bound.
    relay::test::TestDevice keyless(net, relay_port);
    ASSERT_TRUE(keyless.send("log:mapper1 _ _ _ 5 0"));
    EXPECT_EQ(keyless.expect("toe:"), "toe:0,设备ID已绑定其他密钥");
    EXPECT_EQ(session.echo("still"), "still");
}

TEST_F(Chain, ForgetKeyLetsAReinstalledDeviceBindItsNewKey)
{
    start_engine("dev9", "");
    ASSERT_TRUE(relay->wait_for_output("bound a device key to dev9", 20s)) << relay->output();
    // The key is bound before the login is stored; only a stored login is logged out.
    ASSERT_TRUE(relay->wait_for_output("login dev9 from", 20s)) << relay->output();
    engines["dev9"]->signal(SIGTERM);
    EXPECT_EQ(engines["dev9"]->wait(10s), 0);
    engines.erase("dev9");
    ASSERT_TRUE(relay->wait_for_output("logout dev9", 10s));

    // Reinstalled: a new key file. Refused until the relay forgets the old key.
    std::filesystem::remove(dir.path() / "dev9" / "device.key");
    ChildProcess forget(bin / "tunvexserver", {"--forget-key", "dev9"}, dir.path() / "relay",
                        dir.path() / "forget.log");
    EXPECT_EQ(forget.wait(20s), 0) << forget.output();
    EXPECT_NE(forget.output().find("removed the key of dev9"), std::string::npos) << forget.output();
    start_engine("dev9", "");
    const auto logins = [&] {
        const std::string out = relay->output();
        int n = 0;
        for (auto at = out.find("login dev9"); at != std::string::npos; at = out.find("login dev9", at + 1))
            ++n;
        return n;
    };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (logins() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(logins(), 2) << relay->output();
    EXPECT_EQ(relay->output().find("refused"), std::string::npos) << relay->output();
}

}  // namespace
}  // namespace tunvex::e2e
