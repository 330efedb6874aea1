// Small pieces with no network: settings texts, the command line, the rate
// gate and the visibility rules.
#include "relay_fixture.hpp"

#include "relay/rate_gate.hpp"
#include "relay/relay_options.hpp"
#include "relay/visibility.hpp"

#include <gtest/gtest.h>

namespace tunvex::relay::test {
namespace {

// cfg_message writes each limit in tenths, so 1.5 becomes 15 and 0.04 becomes 0, followed by the
// ping interval; format_limit keeps one decimal, and the test expects 1.25 to show as "1.2".
TEST(RelaySettingsText, CfgCarriesTenthsAndSetcfgIsChecked)
{
    RelaySettings s;
    s.device_upload = 1.5;
    s.device_download = 0.04;
    s.ping_interval = 30;
    EXPECT_EQ(cfg_message(s), "cfg:15 0 30");
    EXPECT_EQ(format_limit(1.25), "1.2");
    EXPECT_EQ(format_limit(0), "0.0");

    // The eight fields are read by position: port, a field that must be -1 here, the 0/1
    // visibility flag, device upload, device download, a field that must not be 0, then server
    // upload and download; the trailing space is accepted.
    auto parsed = parse_setcfg("9000 -1 1 1.500000 0.000000 5 10.000000 0.000000 ");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->port, 9000);
    EXPECT_TRUE(parsed->devices_visible);
    EXPECT_DOUBLE_EQ(parsed->device_upload, 1.5);
    EXPECT_DOUBLE_EQ(parsed->server_upload, 10.0);
    // Each rejected text breaks one rule: empty, only seven fields, port 0, -2 in the second
    // field, flag 2, a negative limit, nan, 0 in the sixth field, a limit too large, and hex
    // digits.
    for (const char* bad : {"", "9000 -1 1 1.5 0 5 10", "0 -1 1 0 0 5 0 0", "9000 -2 1 0 0 5 0 0",
                            "9000 -1 2 0 0 5 0 0", "9000 -1 1 -1 0 5 0 0", "9000 -1 1 nan 0 5 0 0",
                            "9000 -1 1 0 0 0 0 0", "9000 -1 1 1e300 0 5 0 0", "9000 -1 1 0x10 0 5 0 0"})
        EXPECT_FALSE(parse_setcfg(bad)) << bad;
}

TEST(CommandLineOptions, DbPortHelpAndMistakes)
{
    // Port 0 is accepted here, unlike in setcfg; with no --port the port stays empty rather than
    // taking a default number.
    auto ok = parse_command_line({"--db", "/tmp/x.db", "--port", "0"});
    EXPECT_EQ(ok.db_path, "/tmp/x.db");
    EXPECT_EQ(ok.port, 0);
    EXPECT_TRUE(ok.error.empty());
    EXPECT_EQ(parse_command_line({}).db_path, "relay.db");
    EXPECT_FALSE(parse_command_line({}).port);
    EXPECT_TRUE(parse_command_line({"--help"}).help);
    // Refused: flags without values, ports past 65535, trailing letters, an empty db path, an
    // unknown flag, "localhost" even with a port, and a metrics address given without
    // --metrics-port.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--port"}, {"--port", "65536"}, {"--port", "12x"}, {"--db"}, {"--db", ""}, {"--verbose"},
             {"--metrics-port", "-1"}, {"--metrics-port", "70000"}, {"--metrics-port"},
             {"--metrics-address", "localhost", "--metrics-port", "9109"},
             {"--metrics-address", "::1"}})
        EXPECT_FALSE(parse_command_line(bad).error.empty()) << bad[0] << ' ' << bad.back();
}

TEST(CommandLineOptions, MetricsAreOffUnlessAPortIsGivenAndStayOnLoopback)
{
    EXPECT_FALSE(parse_command_line({}).metrics_port);
    const auto on = parse_command_line({"--metrics-port", "9109"});
    EXPECT_EQ(on.metrics_port, 9109);
    EXPECT_EQ(on.metrics_address, "127.0.0.1");
    const auto wide = parse_command_line({"--metrics-port", "0", "--metrics-address", "::"});
    EXPECT_TRUE(wide.error.empty()) << wide.error;
    EXPECT_EQ(wide.metrics_address, "::");
}

TEST(RateGateBudget, HoldsBackOnlyPastTheBudget)
{
    using clock = RateGate::clock;
    // A fresh gate has no rate set, so even 100 MB consumed never asks for a wait.
    RateGate gate;
    const auto t0 = clock::now();
    gate.consume(100'000'000, t0);
    EXPECT_EQ(gate.wait(t0), clock::duration::zero()) << "no limit, no wait";

    gate.set_rate(1'000'000);  // bytes per second, 100 kB burst
    gate.consume(100'000, t0);
    EXPECT_EQ(gate.wait(t0), clock::duration::zero());
    // 600,000 bytes consumed against a 100,000-byte burst leaves 500,000 over the budget, which at
    // 1,000,000 bytes per second is 0.5 s.
    gate.consume(500'000, t0);
    const auto wait = gate.wait(t0);
    EXPECT_NEAR(std::chrono::duration<double>(wait).count(), 0.5, 0.01);
    EXPECT_EQ(gate.wait(t0 + wait + std::chrono::milliseconds(1)), clock::duration::zero());
    // The argument is in megabits: 8 × 2^20 bits divided by 8 gives 1,048,576 bytes per second.
    EXPECT_NEAR(bytes_per_second(8.0), 1048576.0, 0.5);
}

// The visibility rules on a real store, without a network.
class VisibilityRules : public ::testing::Test {
protected:
    // m1 and m2 join while the organization's fourth field is false; it is saved again with that
    // field true before "wait" joins, which leaves "wait" waiting; "other" names the group but
    // never joins. write_now flushes these writes to the store.
    void SetUp() override
    {
        for (auto [id, group] : {std::pair{"m1", "org"}, {"m2", "org"}, {"mgr", "org"}, {"wait", "org"},
                                 {"loose", ""}, {"loose2", ""}, {"other", "org"}})
            directory.register_device({id, {{22, 1, 0, 0, "", ""}}, group, "", 5, 0}, 1);
        organizations.save({"org", "Org", "", false, 10, ""});
        organizations.join("org", "m1");
        organizations.join("org", "m2");
        organizations.add_manager("org", "mgr");
        organizations.save({"org", "Org", "", true, 10, ""});
        organizations.join("org", "wait");
        store.write_now(organizations.take_writes());
    }
    bool sees(const std::string& d, const std::string& e)
    {
        // Both ids must be registered in SetUp, since find's result is dereferenced unchecked.
        return visibility.sees(directory.find(d)->stored, directory.find(e)->stored);
    }

    // Members are built in declaration order, so the folder exists before the store, and the store
    // before the directory and organizations that Visibility takes.
    TempDir dir;
    SqliteStore store{(dir.path() / "relay.db").string()};
    RelaySettings settings;
    Directory directory{store};
    ::tunvex::relay::Organizations organizations{store};
    Visibility visibility{directory, organizations, settings};
};

TEST_F(VisibilityRules, OrganizationAddedDevicesAndPublicDevices)
{
    EXPECT_TRUE(sees("m1", "m2"));
    EXPECT_TRUE(sees("m1", "mgr"));    // members see their manager
    EXPECT_TRUE(sees("mgr", "m1"));    // the manager names the organization too
    EXPECT_FALSE(sees("m1", "wait"));  // waiting members are not joined
    EXPECT_FALSE(sees("wait", "m1"));
    EXPECT_FALSE(sees("other", "m1"));  // names it without being a member
    EXPECT_FALSE(sees("m1", "other"));
    // A device never sees itself.
    EXPECT_FALSE(sees("m1", "m1"));
    EXPECT_FALSE(sees("loose", "loose2"));
    settings.devices_visible = true;
    EXPECT_TRUE(sees("loose", "loose2"));
    EXPECT_FALSE(sees("loose", "m1"));  // grouped devices stay private
    directory.add_link("loose", "m1");
    EXPECT_TRUE(sees("loose", "m1"));
    EXPECT_FALSE(sees("m1", "loose2"));

    // Manual admission: shared organization or added by the sharer.
    auto& d = directory;
    // The first argument is the sharer and the second the device mapping it; m1 and m2 share
    // "org".
    EXPECT_TRUE(visibility.admitted_by_hand(d.find("m1")->stored, d.find("m2")->stored));
    EXPECT_FALSE(visibility.admitted_by_hand(d.find("m1")->stored, d.find("loose")->stored));
    EXPECT_TRUE(visibility.admitted_by_hand(d.find("m1")->stored, d.find("mgr")->stored));
    directory.add_link("loose2", "m1");  // the mapper adding the sharer is not enough
    EXPECT_FALSE(visibility.admitted_by_hand(d.find("m1")->stored, d.find("loose2")->stored));
    directory.add_link("m1", "loose2");  // the sharer adding the mapper is
    EXPECT_TRUE(visibility.admitted_by_hand(d.find("m1")->stored, d.find("loose2")->stored));
}

}  // namespace
}  // namespace tunvex::relay::test
