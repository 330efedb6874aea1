// Every access rule through the relay with two real engines: the sharing
// device's per-port rules (open, password, device list) and its access mode
// at the relay (0 automatic, 1 by hand, 2 forbidden) with the "ope:" codes
// it is told.
#include "engine_harness.hpp"
#include "relay_fixture.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace tunvex::e2e {
namespace {

using namespace std::chrono_literals;
using test::EchoService;
using test::EngineHarness;
using test::LocalClient;
using test::free_port;

tunvexservice::PortShareInfo share_of(unsigned short port, int type, const std::string& password = "",
                                      const std::string& ids = "")
{
    tunvexservice::PortShareInfo s;
    s.port = port;
    s.access_type = type;
    s.access_password = password;
    s.access_id = ids;
    return s;
}

// Sends a few bytes through a mapped port; true when they come back.
bool echoes(unsigned short local)
{
    LocalClient c(local);
    if (!c.connected())
        return false;
    c.send("ping");
    return c.read(4, 2s) == "ping";
}

class AccessRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Ungrouped devices see each other; the rules below decide the rest.
        relay::test::TestNet net;
        relay::test::TestDevice admin(net, relay.port());
        ASSERT_TRUE(admin.send("qry:setcfg " + std::to_string(relay.port()) + " -1 1 0 0 5 0 0 "));
        ASSERT_EQ(admin.expect("qry:"), "qry:setcfg");

        mapper.engine().set_access_password_forgetter([this](int index) {
            std::lock_guard lock(mutex);
            forgotten.push_back(index);
        });
        sharer_record = test::record_for(relay.port(), "sharer2");
        sharer_record.enableforward = true;
        sharer_record.accesstype = 0;
        sharer_record.portlist = {share_of(open.port(), 1), share_of(guarded.port(), 2, "right"),
                                  share_of(listed.port(), 3, "", "other,mapper2"),
                                  share_of(unlisted.port(), 3, "", "someone")};
        sharer.start(sharer_record);
        mapper.start(test::record_for(relay.port(), "mapper2"));
        ASSERT_TRUE(wait_for_services());
    }

    bool wait_for_services()
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (index_of(open.port()) && index_of(unlisted.port()))
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    int index_of(unsigned short port)
    {
        for (const auto& e : mapper.engine().map_entries())
            if (e.device_id == "sharer2" && e.port == port)
                return e.map_index;
        return 0;
    }

    // Maps the service at `port` to a fresh local port.
    unsigned short map(unsigned short port, const std::string& password = "")
    {
        const unsigned short local = free_port();
        mapper.engine().open_mapping(local, index_of(port), password, false);
        EXPECT_TRUE(mapper.wait_listeners(++listeners));
        return local;
    }

    void restart_sharer(int mode)
    {
        const int logins = count_logins();
        sharer_record.accesstype = mode;
        sharer.engine().restart_engine(sharer_record);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (count_logins() == logins && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        ASSERT_GT(count_logins(), logins);
    }

    int count_logins() const
    {
        const std::string log = relay.log();
        int n = 0;
        for (auto at = log.find("login sharer2"); at != std::string::npos; at = log.find("login sharer2", at + 1))
            ++n;
        return n;
    }

    relay::test::TempDir dir;
    relay::test::TestRelay relay{dir.path() / "relay.db"};
    EchoService open, guarded, listed, unlisted;
    EngineHarness sharer;
    EngineHarness mapper;
    tunvexservice::ForwardInfo sharer_record;
    std::size_t listeners = 0;
    std::mutex mutex;
    std::vector<int> forgotten;
};

TEST_F(AccessRules, PerPortRulesOfTheSharingEngine)
{
    EXPECT_TRUE(echoes(map(open.port())));
    EXPECT_TRUE(echoes(map(guarded.port(), "right")));
    EXPECT_TRUE(echoes(map(listed.port())));
    EXPECT_FALSE(echoes(map(unlisted.port())));
    EXPECT_EQ(unlisted.accepted(), 0);

    // A wrong password: "err:" travels back and the mapping side forgets it.
    const unsigned short wrong = map(guarded.port(), "wrong");
    EXPECT_FALSE(echoes(wrong));
    EXPECT_EQ(guarded.accepted(), 1);
    std::lock_guard lock(mutex);
    EXPECT_EQ(forgotten, std::vector<int>{index_of(guarded.port())});
    // Every request reached the sharer with code 96018 (mode 0).
    EXPECT_GE(sharer.sink.count(96018), 5);
}

TEST_F(AccessRules, AccessModesAtTheRelay)
{
    const unsigned short local = map(open.port());
    EXPECT_TRUE(echoes(local));
    EXPECT_TRUE(sharer.sink.wait_count(96018, 1));

    // Mode 2: refused, the mapping side's connection is closed, the sharer told.
    restart_sharer(2);
    {
        LocalClient c(local);
        c.send("x");
        EXPECT_TRUE(c.wait_closed(5s));
    }
    EXPECT_TRUE(sharer.sink.wait_count(96020, 1));

    // Mode 1: refused until the sharing device adds the mapping one.
    restart_sharer(1);
    {
        LocalClient c(local);
        c.send("x");
        EXPECT_TRUE(c.wait_closed(5s));
    }
    EXPECT_TRUE(sharer.sink.wait_count(96020, 2));
    sharer.engine().post_command("dvs:mapper2");
    EXPECT_TRUE(sharer.sink.wait_count(96014, 1));
    EXPECT_TRUE(echoes(local));
    EXPECT_TRUE(sharer.sink.wait_count(96019, 1));
    EXPECT_EQ(open.accepted(), 2);
}

}  // namespace
}  // namespace tunvex::e2e
