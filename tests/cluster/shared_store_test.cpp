// Nodes on one shared store follow each other: devices, their shares and
// whether they are online, added devices ("dvs:"), organizations and the
// settings, changed on one node, reach the map lists of the devices on the
// others; a change whose notification was missed is caught up when the
// database connection comes back; a second process with a running node's
// id refuses to start.
#include "cluster_fixture.hpp"

#include "protocol/group_record.hpp"
#include "protocol/map_list.hpp"

#include <csignal>
#include <gtest/gtest.h>

#include <thread>

namespace tunvex::cluster::test {
namespace {

using relay::test::index_of;
using relay::test::share;

// The line of (device, port) in a map list.
std::optional<protocol::MapEntry> entry_of(const std::string& list, const std::string& device, int port)
{
    for (auto& e : protocol::parse_map_list(list))
        if (e.device_id == device && e.port == port)
            return e;
    return std::nullopt;
}

auto shows(const std::string& device, int port, const std::string& online)
{
    return [=](const std::string& list) {
        auto e = entry_of(list, device, port);
        return e && e->online == online;
    };
}

auto lacks(const std::string& device, int port)
{
    return [=](const std::string& list) { return !entry_of(list, device, port); };
}

// Takes the lists the relay pushes (the device asks for none) until one
// satisfies `wanted`; false when none does in time.
bool pushed(TestDevice& device, const std::function<bool(const std::string&)>& wanted,
            std::chrono::milliseconds timeout = 20s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms)
            return false;
        auto list = device.take("map:", left);
        if (!list)
            return false;
        if (wanted(*list))
            return true;
    }
}

// Sends `command` until the answer is `wanted`: the node may not have
// heard of what it names yet.
bool answered(TestDevice& device, const std::string& command, const std::string& wanted)
{
    for (const auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
        if (!device.send(command))
            return false;
        if (device.take("ope:", 5s) == wanted)
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

std::string gpc(const std::string& id)
{
    Tunvex::GroupInfo g{id, "Team", "desc", false, "joinpw", 5, "adminpw"};
    return protocol::encode_group_record("gpc:", g);
}

class SharedStore : public Cluster {
protected:
    Node start(const std::string& id) { return start_node(id, {}, Store::shared); }

    // "Devices visible" on, set at `node`.
    void make_devices_visible(const Node& node)
    {
        TestDevice admin(net, node.port);
        ASSERT_TRUE(admin.send("qry:setcfg " + std::to_string(node.port) + " -1 1 0 0 5 0 0"));
        admin.expect("qry:setcfg");
    }
};

TEST_F(SharedStore, DevicesOfAnotherNodeAppearWithTheirSharesAndGoOfflineWhenTheyLeaveOrTheirNodeDies)
{
    Node a = start("a");
    Node b = start("b");
    TestDevice viewer(net, a.port);
    viewer.login("viewer");

    // Turned on at b: a takes the setting and gives its devices fresh lists.
    make_devices_visible(b);
    ASSERT_TRUE(a.process->wait_for_output("settings changed on another node", 20s)) << a.process->output();
    EXPECT_TRUE(pushed(viewer, [](const std::string&) { return true; }));

    TestDevice laptop(net, b.port);
    const int laptop_index = index_of(laptop.login("laptop", share(22) + "," + share(3389)), "laptop", 22);
    ASSERT_NE(laptop_index, 0);
    ASSERT_TRUE(pushed(viewer, [&](const std::string& list) {
        auto e = entry_of(list, "laptop", 22);
        return e && e->online == "1" && e->map_index == laptop_index && entry_of(list, "laptop", 3389);
    })) << a.process->output();
    TestDevice nas(net, b.port);
    nas.login("nas", share(445));
    ASSERT_TRUE(pushed(viewer, shows("nas", 445, "1")));

    // Leaving b: offline at a.
    laptop.close();
    EXPECT_TRUE(pushed(viewer, shows("laptop", 22, "0"))) << a.process->output();

    // b dies: once its lease has run out its devices are offline at a.
    b.process->signal(SIGKILL);
    b.process->wait(10s);
    EXPECT_TRUE(pushed(viewer, shows("nas", 445, "0"), 30s)) << a.process->output();
}

TEST_F(SharedStore, AnAddedDeviceAndOrganizationsChangedOnOneNodeShowOnTheOthers)
{
    Node a = start("a");
    Node b = start("b");

    // "dvs:" on b of a device that registered on a; the mapper then logs in on a.
    TestDevice sharer(net, a.port);
    sharer.login("sharer", share(22));
    {
        TestDevice mapper(net, b.port);
        mapper.login("mapper");
        ASSERT_TRUE(answered(mapper, "dvs:sharer", "ope:96014")) << b.process->output();
    }
    TestDevice mapper(net, a.port);
    const std::string first = mapper.login("mapper");
    EXPECT_TRUE(entry_of(first, "sharer", 22) || pushed(mapper, shows("sharer", 22, "1"))) << a.process->output();

    // An organization created on a is joined on b; each member sees the other, online.
    TestDevice owner(net, a.port);
    owner.login("owner");
    ASSERT_TRUE(owner.send(gpc("org1")));
    EXPECT_EQ(owner.expect("ope:"), "ope:96001");
    TestDevice far(net, b.port);
    far.login("far", share(80), "org1");
    ASSERT_TRUE(answered(far, "gpa:org1", "ope:96009")) << b.process->output();
    TestDevice near(net, a.port);
    near.login("near", share(22), "org1");
    ASSERT_TRUE(answered(near, "gpa:org1", "ope:96009"));
    EXPECT_TRUE(pushed(far, shows("near", 22, "1"))) << b.process->output();
    EXPECT_TRUE(pushed(near, shows("far", 80, "1"))) << a.process->output();

    // Leaving on b: a's member no longer sees it.
    ASSERT_TRUE(far.send("gpx:org1"));
    EXPECT_EQ(far.expect("ope:"), "ope:96012");
    EXPECT_TRUE(pushed(near, lacks("far", 80))) << a.process->output();
}

TEST_F(SharedStore, WhatWasMissedWhileTheConnectionWasLostIsCaughtUp)
{
    Node a = start("a");
    Node b = start("b");
    make_devices_visible(a);
    ASSERT_TRUE(b.process->wait_for_output("settings changed on another node", 20s)) << b.process->output();
    TestDevice viewer(net, a.port);
    viewer.login("viewer");
    TestDevice laptop(net, b.port);
    laptop.login("laptop", share(22), "_", 0, "old");
    ASSERT_TRUE(pushed(viewer, shows("laptop", 22, "1")));

    // A change nobody announced (the triggers off for it): a sees nothing ...
    Sql sql(conninfo);
    sql.run("BEGIN; SET LOCAL session_replication_role = replica;"
            "UPDATE devices SET name = 'new' WHERE id = 'laptop'; COMMIT");
    EXPECT_TRUE(viewer.quiet("map:", 1500ms));
    // ... until its connections are cut and it reads everything again.
    postgres->drop_connections(database);
    EXPECT_TRUE(pushed(viewer, [](const std::string& list) {
        auto e = entry_of(list, "laptop", 22);
        return e && e->device_name == "new";
    })) << a.process->output();

    // The server stops and starts again: changes flow as before.
    postgres->stop();
    ASSERT_TRUE(wait_status(a, [](const ClusterStatus& s) { return !s.database_up; })) << a.process->output();
    postgres->start();
    // b's store connection went with the server: the first write after it may fail and be dropped.
    TestDevice nas(net, b.port);
    bool logged_in = false;
    for (int tries = 0; tries < 10 && !logged_in; ++tries) {
        ASSERT_TRUE(nas.send("log:nas " + share(445) + " _ _ 5 0"));
        logged_in = nas.take("cfg:", 3s).has_value();
    }
    ASSERT_TRUE(logged_in) << b.process->output();
    EXPECT_TRUE(pushed(viewer, shows("nas", 445, "1"), 40s)) << a.process->output();
}

TEST_F(SharedStore, ASecondProcessWithARunningNodesIdRefusesToStartAndAKilledNodeRestartsAtOnce)
{
    Node a = start("a");
    ChildProcess twin(server, {"--port", "0", "--node-id", "a", "--store", conninfo}, dir.path(), dir.path() / "twin.log");
    EXPECT_EQ(twin.wait(30s).value_or(-1), 1) << twin.output();
    EXPECT_NE(twin.output().find("node id a is in use by another running node"), std::string::npos) << twin.output();
    ASSERT_TRUE(a.process->running());

    // Killed, its lock goes with its connection: no wait for its lease.
    a.process->signal(SIGKILL);
    a.process->wait(10s);
    Node again = start("a");
    EXPECT_NE(again.port, 0);
    EXPECT_TRUE(wait_status(again, counts(1, 0)));
}

}  // namespace
}  // namespace tunvex::cluster::test
