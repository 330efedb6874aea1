// Device keys bound on first use, through a real relay: who may log in with
// an ID once a key is bound to it, and the old keyless log-in where none is.
#include "relay_fixture.hpp"
#include "test_key.hpp"

namespace tunvex::relay::test {
namespace {

class DeviceKeysTest : public ::testing::Test {
protected:
    // Logs in as `id` after sending `key_message` (nothing when empty);
    // returns the first answer: "cfg:..." or the "toe:" refusal.
    std::string log_in(TestDevice& d, const std::string& id, const std::string& key_message)
    {
        if (!key_message.empty())
            EXPECT_TRUE(d.send(key_message));
        EXPECT_TRUE(d.send("log:" + id + " _ _ _ 5 0"));
        auto first = d.next();
        return first ? first->data : "(nothing)";
    }

    TempDir dir;
    std::unique_ptr<TestRelay> relay = std::make_unique<TestRelay>(dir.path() / "relay.db");
    TestNet net;
};

TEST_F(DeviceKeysTest, EveryHandshakeCarriesItsOwnChallenge)
{
    TestDevice a(net, relay->port()), b(net, relay->port());
    EXPECT_TRUE(protocol::is_hex_of(a.key_challenge(), protocol::key_challenge_bytes)) << a.key_challenge();
    EXPECT_NE(a.key_challenge(), b.key_challenge());
}

TEST_F(DeviceKeysTest, TheFirstKeySeenOwnsTheIdAfterwards)
{
    const TestKey owner, stranger;
    TestDevice first(net, relay->port());
    ASSERT_TRUE(log_in(first, "dev1", owner.proof(first.key_challenge())).starts_with("cfg:"));
    ASSERT_TRUE(relay->wait_log("bound a device key to dev1"));

    struct Case {
        const char* name;
        std::function<std::string(const std::string& challenge)> key_message;
        std::string answer;
    };
    const Case refused[] = {
        {"no key", [](const std::string&) { return std::string(); }, "toe:0,设备ID已绑定其他密钥"},
        {"another key", [&](const std::string& c) { return stranger.proof(c); }, "toe:0,设备ID已绑定其他密钥"},
        // The owner's proof of a challenge another connection got: a replay.
        {"replayed proof", [&](const std::string&) { return owner.proof(first.key_challenge()); },
         "toe:0,设备密钥签名无效"},
        {"malformed proof", [](const std::string&) { return std::string("key:zz 00"); }, "toe:0,设备密钥签名无效"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        TestDevice impostor(net, relay->port());
        EXPECT_EQ(log_in(impostor, "dev1", c.key_message(impostor.key_challenge())), c.answer);
        EXPECT_TRUE(impostor.wait_closed().has_value());
    }
    // The device that holds the ID was left alone through all of it.
    EXPECT_FALSE(first.closed());
    EXPECT_TRUE(first.send("requiremap"));
    EXPECT_FALSE(first.expect("map:").empty());
    EXPECT_EQ(relay->log().find("replaced"), std::string::npos) << relay->log();

    // The owner logs in again from a new connection and replaces its old one, as before keys.
    TestDevice again(net, relay->port());
    EXPECT_TRUE(log_in(again, "dev1", owner.proof(again.key_challenge())).starts_with("cfg:"));
    EXPECT_EQ(first.wait_closed(), 1000);
}

TEST_F(DeviceKeysTest, KeylessDevicesLogInWhereTheirIdIsUnbound)
{
    // An engine of today: no "key:", answers as before, and again after a restart.
    TestDevice old(net, relay->port());
    EXPECT_TRUE(log_in(old, "olddev", "").starts_with("cfg:"));
    EXPECT_FALSE(old.expect("map:").empty());
    old.close();
    TestDevice back(net, relay->port());
    EXPECT_TRUE(log_in(back, "olddev", "").starts_with("cfg:"));
    EXPECT_EQ(relay->log().find("bound a device key"), std::string::npos);
}

TEST_F(DeviceKeysTest, ForgottenKeyLetsTheIdBeBoundAgain)
{
    const TestKey old_key, new_key;
    {
        TestDevice d(net, relay->port());
        ASSERT_TRUE(log_in(d, "dev3", old_key.proof(d.key_challenge())).starts_with("cfg:"));
    }
    relay->stop();
    {
        SqliteStore store((dir.path() / "relay.db").string());
        EXPECT_TRUE(store.forget_device_key("dev3"));
        EXPECT_FALSE(store.forget_device_key("dev3"));
    }
    relay = std::make_unique<TestRelay>(dir.path() / "relay.db");
    TestDevice reinstalled(net, relay->port());
    EXPECT_TRUE(log_in(reinstalled, "dev3", new_key.proof(reinstalled.key_challenge())).starts_with("cfg:"));
    TestDevice stale(net, relay->port());
    EXPECT_EQ(log_in(stale, "dev3", old_key.proof(stale.key_challenge())), "toe:0,设备ID已绑定其他密钥");
}

}  // namespace
}  // namespace tunvex::relay::test
