// "qry:" management from loopback peers: status, settings, exit.
#include "relay_fixture.hpp"

#include "protocol/word_reader.hpp"
#include "relay/management.hpp"

#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>
#include <ifaddrs.h>

namespace tunvex::relay::test {
namespace {

// Splits an answer into its words; the first word of a status answer is the tag "qry:status"
// itself, so its fourteen values sit at indexes 1 to 14.
std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> out;
    protocol::WordReader in(text);
    while (auto w = in.word())
        out.emplace_back(*w);
    return out;
}

// A non-loopback IPv4 address of this machine, if it has one.
std::optional<std::string> outside_address()
{
    // The list from getifaddrs is freed once, after the loop, whether or not an address was found.
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return std::nullopt;
    std::optional<std::string> found;
    // The loop stops at the first match; entries with no address or a family other than IPv4 are
    // passed over.
    for (ifaddrs* i = list; i && !found; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
            // ntohl turns the network-order address into the host-order integer that address_v4
            // takes.
            boost::asio::ip::address_v4 a(ntohl(in->sin_addr.s_addr));
            if (!a.is_loopback())
                found = a.to_string();
        }
    freeifaddrs(list);
    return found;
}

TEST(Loopback, OnlyLoopbackAddressesCount)
{
    using boost::asio::ip::make_address;
    for (const char* yes : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"})
        EXPECT_TRUE(is_loopback(make_address(yes))) << yes;
    for (const char* no : {"10.0.0.1", "192.168.1.5", "::ffff:10.0.0.1", "fe80::1", "::", "0.0.0.0", "128.0.0.1"})
        EXPECT_FALSE(is_loopback(make_address(no))) << no;
}

class Management : public RelayTest {};

TEST_F(Management, StatusReportsTheFourteenValues)
{
    // Management works before any login, as the service manager connects.
    TestDevice admin(net, relay->port());
    TestDevice dev(net, relay->port());
    dev.login("dev1");
    ASSERT_TRUE(admin.send("qry:status"));
    auto v = words(admin.expect("qry:status"));
    ASSERT_EQ(v.size(), 15u);
    EXPECT_EQ(v[1], "0");  // not stopped
    EXPECT_EQ(v[2], "1");  // online devices
    EXPECT_GT(std::stoull(v[3]), 0u);
    EXPECT_GT(std::stoull(v[4]), 0u);
    // Values 5 and 6 must be ordered, the first never above the second; values 8 to 14 echo the
    // stored settings.
    EXPECT_LE(std::stoll(v[5]), std::stoll(v[6]));
    EXPECT_EQ(v[7], std::to_string(relay->port()));
    EXPECT_EQ((std::vector<std::string>(v.begin() + 8, v.end())),
              (std::vector<std::string>{"-1", "0", "0.0", "0.0", "5", "0.0", "0.0"}));
}

TEST_F(Management, SetcfgAppliesStoresAndMovesThePort)
{
    TestDevice admin(net, relay->port());
    TestDevice dev(net, relay->port());
    dev.login("dev1");
    // Bad values change nothing and get no answer.
    for (const char* bad : {"qry:setcfg 8109 -1 1 x 0 5 0 0", "qry:setcfg 70000 -1 0 0 0 5 0 0", "qry:setcfg 8109 -1 0"})
        ASSERT_TRUE(admin.send(bad));
    EXPECT_TRUE(admin.quiet("qry:"));

    // Six-decimal values and a trailing space are accepted; the device's config then carries 1.5
    // and 2.0 as 15 and 20, and status shows them shortened to 1.5 and 2.0.
    ASSERT_TRUE(admin.send("qry:setcfg " + std::to_string(relay->port()) +
                           " 10 1 1.500000 2.000000 7 0.000000 80.000000 "));
    EXPECT_EQ(admin.expect("qry:"), "qry:setcfg");
    EXPECT_EQ(dev.expect("cfg:"), "cfg:15 20 7");
    // The port is unchanged here, so no device is told to restart.
    EXPECT_TRUE(dev.quiet("qry:restart"));
    ASSERT_TRUE(admin.send("qry:status"));
    auto v = words(admin.expect("qry:status"));
    EXPECT_EQ((std::vector<std::string>(v.begin() + 8, v.end())),
              (std::vector<std::string>{"10", "1", "1.5", "2.0", "7", "0.0", "80.0"}));

    // A new port: the relay moves and tells every device to reconnect.
    boost::asio::io_context probe;
    // Binding port 0 lets the system pick a free port; closing it right away leaves that port for
    // the relay to take.
    boost::asio::ip::tcp::acceptor spare(probe, {boost::asio::ip::tcp::v4(), 0});
    const auto next_port = spare.local_endpoint().port();
    spare.close();
    ASSERT_TRUE(admin.send("qry:setcfg " + std::to_string(next_port) + " 10 1 1.5 2 7 0 80 "));
    EXPECT_EQ(admin.expect("qry:"), "qry:setcfg");
    EXPECT_EQ(dev.expect("qry:restart"), "qry:restart");
    // Reads the port on the relay itself, which confirms the listener moved and not just the
    // answer.
    EXPECT_EQ(relay->call([](RelayServer& r) { return r.port(); }), next_port);
    TestDevice moved(net, next_port);
    EXPECT_EQ(moved.login("dev2").substr(0, 4), "map:");

    // Everything was stored: a restart listens on the new port.
    admin.close();
    dev.close();
    moved.close();
    // Destroying the relay stops it, so the settings are read back from the database file alone.
    relay.reset();
    SqliteStore store((dir.path() / "relay.db").string());
    const RelaySettings s = store.settings();
    EXPECT_EQ(s.port, next_port);
    EXPECT_EQ(s.device_limit, 10);
    EXPECT_TRUE(s.devices_visible);
    EXPECT_DOUBLE_EQ(s.device_upload, 1.5);
    EXPECT_DOUBLE_EQ(s.server_download, 80.0);
}

TEST_F(Management, ExitAnswersStopAndClosesEveryConnection)
{
    TestDevice admin(net, relay->port());
    TestDevice dev(net, relay->port());
    dev.login("dev1");
    ASSERT_TRUE(admin.send("qry:exit"));
    EXPECT_EQ(admin.expect("qry:"), "qry:stop");
    // Both connections are closed with 1001, the WebSocket going-away code.
    EXPECT_EQ(admin.wait_closed(), 1001);
    EXPECT_EQ(dev.wait_closed(), 1001);
    relay->stop();
    EXPECT_NE(relay->log().find("stopped"), std::string::npos);
}

TEST_F(Management, QueriesFromAnOutsideAddressAreIgnored)
{
    const auto address = outside_address();
    // Without an outside address the test cannot connect from a peer that is not loopback.
    if (!address)
        GTEST_SKIP() << "this machine has no non-loopback IPv4 address";
    TestDevice outsider(net, relay->port(), *address);
    ASSERT_TRUE(outsider.send("qry:status"));
    ASSERT_TRUE(outsider.send("qry:setcfg 1 1 1 1 1 1 1 1"));
    ASSERT_TRUE(outsider.send("qry:exit"));
    // None of the three queries is answered; the local status that follows shows the port and
    // device limit unchanged, so setcfg and exit were not applied either.
    EXPECT_TRUE(outsider.quiet("qry:"));
    TestDevice local(net, relay->port());
    ASSERT_TRUE(local.send("qry:status"));
    auto v = words(local.expect("qry:status"));
    ASSERT_EQ(v.size(), 15u);
    EXPECT_EQ(v[7], std::to_string(relay->port()));
    EXPECT_EQ(v[8], "-1");
}

}  // namespace
}  // namespace tunvex::relay::test
