/*
 * Checks the service-type lookups on a small fixed client model, where a device's port resolves to
 * a type either through a saved login record's chosen key or through the port itself. For each
 * case it checks both the type's name and its position in the type list. The remaining tests pin
 * down the helpers on their own: login record matching, the key of a type, the port search, and
 * how allow-access entries are added or updated.
 */
#include "model/service_lookup.hpp"

#include <gtest/gtest.h>

namespace {

using tunvex::unknown_service_key;

const std::string dev = "abcdefgh12345678";

Tunvex::ClientData lookup_data()
{
    Tunvex::ClientData d;
    // Port 22 is shared by two types to show which one wins, and the last type has both a custom
    // key of 1001 and a default port of 8080.
    d.servicetypelist = {
        {.defport = 3389, .name = "远程桌面"},
        {.defport = 22, .name = "SSH"},
        {.defport = 22, .name = "SFTP"},
        {.defport = 8080, .name = "自定义Web", .customservice = 1001},
    };
    return d;
}

Tunvex::ServiceLoginInfo login(int port, const std::string& hostip, std::int32_t customservice)
{
    return {.deviceid = dev, .port = port, .hostip = hostip, .customservice = customservice};
}

TEST(ServiceLookup, TypeOfAListedService)
{
    // A login's key wins over the port: 1001 picks the custom type, 22 picks the first port-22
    // type even on port 5000, and 65535 or an unmatched key gives unknown. Without a matching
    // login, the first non-custom type with that default port is used, so port 8080 gives unknown.
    const struct {
        const char* what;
        std::vector<Tunvex::ServiceLoginInfo> logins;
        int port;
        std::string hostip;
        const char* name;
        int index;
    } cases[] = {
        {"by port", {}, 3389, "", "远程桌面", 0},
        {"first type of a shared port", {}, 22, "", "SSH", 1},
        {"login without a choice", {login(22, "", 0)}, 22, "", "SSH", 1},
        {"chosen unknown beats the port", {login(3389, "", 65535)}, 3389, "", "未知服务", 4},
        {"no type for the port", {login(12345, "", 0)}, 12345, "", "未知服务", 4},
        {"custom key", {login(3389, "", 1001)}, 3389, "", "自定义Web", 3},
        {"custom key matching a port", {login(5000, "", 22)}, 5000, "", "SSH", 1},
        {"key nobody has", {login(3389, "", 4242)}, 3389, "", "未知服务", 4},
        {"custom type not found by its port", {}, 8080, "", "未知服务", 4},
        {"login of another host is not ours", {login(3389, "10.0.0.5", 65535)}, 3389, "", "远程桌面", 0},
        {"login of this host", {login(3389, "", 1001), login(3389, "10.0.0.5", 65535)}, 3389, "10.0.0.5", "未知服务", 4},
        {"another device's login", {{.deviceid = "other", .port = 3389, .customservice = 65535}}, 3389, "", "远程桌面", 0},
    };
    // Each case starts from a fresh model, so one case's login records never reach the next. Index
    // 4, one past the four listed types, goes with the unknown name.
    for (const auto& c : cases) {
        auto data = lookup_data();
        data.servicelogininfolist = c.logins;
        EXPECT_EQ(tunvex::service_type_name(data, dev, c.hostip, c.port), c.name) << c.what;
        EXPECT_EQ(tunvex::service_type_index(data, dev, c.hostip, c.port), c.index) << c.what;
    }
}

TEST(ServiceLookup, LoginRecordsAreKeyedByDevicePortAndHost)
{
    std::vector<Tunvex::ServiceLoginInfo> list = {login(22, "", 0), login(22, "10.0.0.5", 0),
                                                 login(22, "10.0.0.5", 7)};
    EXPECT_EQ(tunvex::find_login_info(list, dev, 22, ""), &list[0]);
    EXPECT_EQ(tunvex::find_login_info(list, dev, 22, "10.0.0.5"), &list[1]);
    EXPECT_EQ(tunvex::find_login_info(list, dev, 23, ""), nullptr);
    EXPECT_EQ(tunvex::find_login_info(list, "other", 22, ""), nullptr);
    const auto& const_list = list;
    EXPECT_EQ(tunvex::find_login_info(const_list, dev, 22, "10.0.0.5"), &list[1]);
}

TEST(ServiceLookup, KeyOfAChosenType)
{
    const auto types = lookup_data().servicetypelist;
    // A type's key is its custom key when it has one, or else its default port. A null type gives
    // the unknown key.
    EXPECT_EQ(tunvex::service_type_key(&types[0]), 3389);
    EXPECT_EQ(tunvex::service_type_key(&types[3]), 1001);
    EXPECT_EQ(tunvex::service_type_key(nullptr), unknown_service_key);
}

TEST(ServiceLookup, TypeByPortIgnoresCustomKeys)
{
    const auto types = lookup_data().servicetypelist;
    EXPECT_EQ(tunvex::find_type_by_port(types, 22), &types[1]);
    EXPECT_EQ(tunvex::find_type_by_port(types, 8080), &types[3]);
    EXPECT_EQ(tunvex::find_type_by_port(types, 1001), nullptr);
    EXPECT_EQ(tunvex::find_type_by_port({}, 22), nullptr);
}

TEST(ServiceLookup, AccessStatusFollowsTheAccessMode)
{
    const struct {
        int mode;
        std::int32_t status;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 1}, {7, 1}, {-1, 1}};
    for (const auto& c : cases) {
        std::vector<Tunvex::AllowAccess> list;
        tunvex::update_allow_access(list, "dev1", c.mode, 1000);
        ASSERT_EQ(list.size(), 1u);
        // Modes 0, 1 and 2 give statuses 0, 1 and 2, and any other mode, negative included, gives
        // 1.
        EXPECT_EQ(list[0], (Tunvex::AllowAccess{.deviceid = "dev1", .status = c.status, .addtime = 1000}))
            << "mode " << c.mode;
    }
}

TEST(ServiceLookup, SecondAccessUpdatesTheEntryAndKeepsItsTime)
{
    std::vector<Tunvex::AllowAccess> list = {
        {"dev0", "", "", 0, 0, 0, 10},
        {"dev1", "名称", "10.0.0.7", 1, 0, 3389, 500},
    };
    tunvex::update_allow_access(list, "dev1", 2, 2000);
    tunvex::update_allow_access(list, "dev2", 0, 3000);
    ASSERT_EQ(list.size(), 3u);
    // The existing entry only gets the new status, so addtime 500 and its other fields stay. An
    // unknown device is appended with its own time.
    EXPECT_EQ(list[1], (Tunvex::AllowAccess{"dev1", "名称", "10.0.0.7", 1, 2, 3389, 500}));
    EXPECT_EQ(list[2], (Tunvex::AllowAccess{.deviceid = "dev2", .addtime = 3000}));
    EXPECT_EQ(list[0].status, 0);
}

}  // namespace
