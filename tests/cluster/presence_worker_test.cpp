// The presence worker in this process against a real PostgreSQL, where a
// test needs to write the tables itself: notifications that arrive after
// the table has moved on.
#include "cluster_fixture.hpp"

#include "relay/cluster/presence_worker.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <thread>

namespace tunvex::cluster::test {
namespace {

using namespace std::chrono_literals;
using relay::cluster::ClusterView;
using relay::cluster::DeviceClaim;
using relay::cluster::PresenceWorker;

// Polls `done` until it holds or `timeout` passes.
bool eventually(const std::function<bool()>& done, std::chrono::seconds timeout = 30s)
{
    for (const auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(50ms))
        if (done())
            return true;
    return done();
}

class PresenceWorkerTest : public WithPostgres {
protected:

    std::vector<DeviceClaim> taken()
    {
        std::lock_guard lock(mutex);
        return taken_;
    }

    PresenceWorker::Callbacks callbacks()
    {
        return {[this](std::vector<DeviceClaim> t) {
                    std::lock_guard lock(mutex);
                    taken_.insert(taken_.end(), t.begin(), t.end());
                },
                [](ClusterView) {}, [](relay::cluster::PresenceUpdate) {}};
    }

    std::ostringstream log_text;
    relay::RelayLog log{log_text};
    std::mutex mutex;
    std::vector<DeviceClaim> taken_;
};

TEST_F(PresenceWorkerTest, AClaimTheTableNoLongerShowsLeavesTheDeviceWhereItIs)
{
    PresenceWorker a({"a", conninfo, 3s, {}}, log, callbacks());
    a.set_held("laptop", true);
    Sql sql(conninfo);
    const std::string where = "SELECT node_id FROM cluster_devices WHERE device_id = 'laptop'";
    ASSERT_TRUE(eventually([&] { return sql.value(where) == "a"; })) << log_text.str();

    // Node b's claim lost the race to a's: its notification arrives after the row went back to a.
    sql.run("BEGIN; UPDATE cluster_devices SET node_id = 'b' WHERE device_id = 'laptop';"
            "SELECT pg_notify('tunvex_presence', 'laptop b');"
            "UPDATE cluster_devices SET node_id = 'a' WHERE device_id = 'laptop'; COMMIT");
    // Then c really takes it over: a lets it go to c, and only to c.
    sql.run("BEGIN; UPDATE cluster_devices SET node_id = 'c' WHERE device_id = 'laptop';"
            "SELECT pg_notify('tunvex_presence', 'laptop c'); COMMIT");
    ASSERT_TRUE(eventually([&] { return !taken().empty(); })) << log_text.str();
    a.stop();
    const auto t = taken();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].device_id, "laptop");
    EXPECT_EQ(t[0].node_id, "c");
    // a's stop left c's row alone.
    EXPECT_EQ(sql.value(where), "c");
}

TEST_F(PresenceWorkerTest, AClaimOfADeviceNobodyHoldsAnyMoreIsTakenBackByTheNodeItIsOn)
{
    PresenceWorker a({"a", conninfo, 3s, {}}, log, callbacks());
    a.set_held("laptop", true);
    Sql sql(conninfo);
    const std::string where = "SELECT node_id FROM cluster_devices WHERE device_id = 'laptop'";
    ASSERT_TRUE(eventually([&] { return sql.value(where) == "a"; }));
    // b claimed it and let it go again before a heard of it.
    sql.run("BEGIN; UPDATE cluster_devices SET node_id = 'b' WHERE device_id = 'laptop';"
            "SELECT pg_notify('tunvex_presence', 'laptop b');"
            "DELETE FROM cluster_devices WHERE device_id = 'laptop'; COMMIT");
    EXPECT_TRUE(eventually([&] { return sql.value(where) == "a"; })) << log_text.str();
    EXPECT_TRUE(taken().empty());
}

}  // namespace
}  // namespace tunvex::cluster::test
