// Writes the relay confirms to a device (a device key bound at the first
// login with it, "dvs:", organization changes): answered only once the store committed them, while
// the relay goes on forwarding every live session; a device's later commands
// wait behind its write; a write the store refuses is refused to the device.
#include "latched_store.hpp"
#include "test_key.hpp"

#include "protocol/data_frame.hpp"
#include "protocol/group_record.hpp"
#include "relay/sqlite_database.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tunvex::relay::test {
namespace {

std::string gpc(const std::string& id, bool use_password)
{
    Tunvex::GroupInfo g{id, "Team", "d", use_password, "joinpw", 5, "adminpw"};
    return protocol::encode_group_record("gpc:", g);
}

// One kind of confirmed write: what the device sends, the answer it waits
// for, and the row that the commit leaves.
struct ConfirmedCase {
    const char* name;
    // Before the store slows down or fails.
    std::function<void(TestDevice& device)> prepare;
    std::function<void(TestDevice& device, const TestKey& key)> send;
    const char* answer_prefix;
    const char* answer;
    // Counts the rows the write leaves (SQL with no parameters).
    const char* stored_rows;
    // The device's first text when the store refuses the write.
    const char* refusal;
};

const ConfirmedCase cases[] = {
    {"key binding", [](TestDevice&) {},
     [](TestDevice& d, const TestKey& key) {
         ASSERT_TRUE(d.send(key.proof(d.key_challenge())));
         ASSERT_TRUE(d.send("log:fresh _ _ _ 5 0"));
     },
     "cfg:", "cfg:0 0 5", "SELECT count(*) FROM device_keys WHERE device_id = 'fresh'",
     "toe:0,设备密钥无法保存，请稍后重试"},
    {"added device", [](TestDevice& d) { d.login("adder"); },
     [](TestDevice& d, const TestKey&) { ASSERT_TRUE(d.send("dvs:sharer")); },
     "ope:", "ope:96014", "SELECT count(*) FROM device_links WHERE device_id = 'adder'",
     "toe:0,添加设备失败，请稍后重试"},
    {"organization created", [](TestDevice& d) { d.login("owner"); },
     [](TestDevice& d, const TestKey&) { ASSERT_TRUE(d.send(gpc("created", false))); }, "ope:", "ope:96001",
     "SELECT count(*) FROM organizations o JOIN managers m ON m.org_id = o.id WHERE o.id = 'created'", "ope:96002"},
    // "team" was created by the sharer.
    {"organization joined", [](TestDevice& d) { d.login("joiner"); },
     [](TestDevice& d, const TestKey&) { ASSERT_TRUE(d.send("gpa:team")); }, "ope:", "ope:96009",
     "SELECT count(*) FROM members WHERE device_id = 'joiner' AND status = 1", "toe:0,组织信息无法保存，请稍后重试"},
};

void PrintTo(const ConfirmedCase& c, std::ostream* out) { *out << c.name; }

class ConfirmedWrite : public ::testing::TestWithParam<ConfirmedCase>, protected LatchedRelay {
protected:
    // A live session: the mapper added the sharer and opened session 7 to it.
    void SetUp() override
    {
        const int index = index_of(sharer.login("sharer", share(22)), "sharer", 22);
        mapper.login("mapper");
        ASSERT_TRUE(mapper.send("dvs:sharer"));
        ASSERT_EQ(mapper.expect("ope:"), "ope:96014");
        ASSERT_TRUE(mapper.send("prc:7 " + std::to_string(index) + ' '));
        sharer.expect("ope:");
        const std::string prc = sharer.expect("prc:");
        sharer_session = std::stoull(prc.substr(4));
        ASSERT_TRUE(sharer.send(gpc("team", false)));
        ASSERT_EQ(sharer.expect("ope:"), "ope:96001");
    }

    std::int64_t stored_rows(const char* sql)
    {
        SqliteDatabase other(db);
        SqliteStatement q(other.handle(), sql);
        return q.step() ? q.int64(0) : -1;
    }
    bool wait_held(std::size_t n) { return held_within(net, *store, n); }
    // A frame each way through the live session.
    void session_carries(const std::string& text)
    {
        ASSERT_TRUE(mapper.send_frame(2, 7, text));
        const auto there = sharer.next_frame();
        ASSERT_TRUE(there) << "the relay stopped forwarding while the store is slow";
        EXPECT_EQ(there->substr(protocol::frame_header_size), text);
        ASSERT_TRUE(sharer.send_frame(1, sharer_session, text));
        const auto back = mapper.next_frame();
        ASSERT_TRUE(back);
        EXPECT_EQ(back->substr(protocol::frame_header_size), text);
    }

    TestNet net;
    TestDevice sharer{net, relay->port()};
    TestDevice mapper{net, relay->port()};
    std::uint64_t sharer_session = 0;
    TestKey key;
};

TEST_P(ConfirmedWrite, AnsweredAfterTheCommitWhileSessionsFlow)
{
    const ConfirmedCase& c = GetParam();
    TestDevice device(net, relay->port());
    c.prepare(device);
    store->close();
    c.send(device, key);
    ASSERT_TRUE(wait_held(1));

    session_carries("while the store is slow");
    EXPECT_TRUE(device.quiet(c.answer_prefix)) << "answered before the write committed";
    EXPECT_EQ(stored_rows(c.stored_rows), 0);

    store->open();
    EXPECT_EQ(device.expect(c.answer_prefix), c.answer) << relay->log();
    // Committed before the answer: the row is there once the answer is.
    EXPECT_EQ(stored_rows(c.stored_rows), 1);
    session_carries("after the commit");
}

TEST_P(ConfirmedWrite, ARefusedWriteIsRefusedToTheDevice)
{
    const ConfirmedCase& c = GetParam();
    TestDevice device(net, relay->port());
    c.prepare(device);
    store->refuse();
    c.send(device, key);
    const auto first = device.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->data, c.refusal) << relay->log();
    EXPECT_TRUE(device.quiet(c.answer_prefix));
    EXPECT_EQ(stored_rows(c.stored_rows), 0);
    EXPECT_TRUE(relay->wait_log("the store refused")) << relay->log();
    session_carries("after the refusal");
}

INSTANTIATE_TEST_SUITE_P(Writes, ConfirmedWrite, ::testing::ValuesIn(cases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// A device's commands are answered in the order it sent them: the one after
// a write waits for it, also when it needs no write of its own.
TEST_F(ConfirmedWrite, LaterCommandsOfTheDeviceWaitForItsWrite)
{
    TestDevice device(net, relay->port());
    store->close();
    // Before the log-in: only a key binding's wait keeps this "dvs:" from
    // being dropped as a command of a device not logged in.
    ASSERT_TRUE(device.send(key.proof(device.key_challenge())));
    ASSERT_TRUE(device.send("log:fresh _ _ _ 5 0"));
    ASSERT_TRUE(wait_held(1));
    ASSERT_TRUE(device.send("dvs:sharer"));
    ASSERT_TRUE(device.send("requiremap"));
    EXPECT_TRUE(device.quiet(""));
    session_carries("meanwhile");

    store->open();
    EXPECT_EQ(device.expect("cfg:"), "cfg:0 0 5");
    device.expect("map:");
    EXPECT_EQ(device.expect("ope:"), "ope:96014") << relay->log();
    // The map list asked for after "dvs:" shows what it added.
    EXPECT_NE(index_of(device.expect("map:"), "sharer", 22), 0);
}

}  // namespace
}  // namespace tunvex::relay::test
