// Organizations from creation to joining, admitting, banning and leaving,
// with the map lists that follow each step.
#include "relay_fixture.hpp"

#include "protocol/group_record.hpp"

#include <gtest/gtest.h>

namespace tunvex::relay::test {
namespace {

std::string gpc(const std::string& id, const std::string& name, const std::string& desc, bool use_password,
                int limit, const std::string& admin)
{
    Tunvex::GroupInfo g{id, name, desc, use_password, "joinpw", limit, admin};
    return protocol::encode_group_record("gpc:", g);
}

class Organizations : public RelayTest {};

TEST_F(Organizations, CreateJoinAdmitBanLiftLeave)
{
    TestDevice owner(net, relay->port());
    owner.login("owner");
    ASSERT_TRUE(owner.send(gpc("org1", "Team", "two words", true, 5, "adminpw")));
    EXPECT_EQ(owner.expect("ope:"), "ope:96001");

    // Members log in naming the organization, as the client does after joining.
    TestDevice a(net, relay->port());
    TestDevice b(net, relay->port());
    a.login("deva", share(22), "org1");
    b.login("devb", share(80), "org1");

    ASSERT_TRUE(a.send("gps:org1"));
    const std::string found = a.expect("gps:");
    EXPECT_EQ(found, "gps:org1 Team 9 two words 1 * 5 *");
    EXPECT_EQ(a.expect("ope:"), "ope:96006");
    ASSERT_TRUE(a.send("gps:nosuch"));
    EXPECT_EQ(a.expect("ope:"), "ope:96007");

    // Join password flag set: both wait for a manager.
    for (TestDevice* d : {&a, &b}) {
        ASSERT_TRUE(d->send("gpa:org1"));
        EXPECT_EQ(d->expect("gpa:"), "gpa:org1 Team 9 two words 1 * 5 *");
        EXPECT_EQ(d->expect("ope:"), "ope:96009");
    }
    EXPECT_EQ(index_of(a.current_map(), "devb", 80), 0) << "waiting members see nobody";

    ASSERT_TRUE(owner.send("gpn:org1"));
    ASSERT_TRUE(owner.send("gpb:0"));
    EXPECT_EQ(owner.expect("gpb:"), "gpb:deva 1 0\r\ndevb 1 0\r\n");
    EXPECT_EQ(owner.expect("ope:"), "ope:96008");

    // Admit both: they see each other now.
    ASSERT_TRUE(owner.send("gpt:1 deva devb "));
    ASSERT_TRUE(owner.send("gpb:0"));
    EXPECT_EQ(owner.expect("gpb:"), "gpb:deva 1 1\r\ndevb 1 1\r\n");
    EXPECT_NE(index_of(a.current_map(), "devb", 80), 0);

    // Refuse and ban B: A no longer sees it; B cannot join again.
    ASSERT_TRUE(owner.send("gpt:2 devb "));
    ASSERT_TRUE(owner.send("gpb:0"));
    EXPECT_EQ(owner.expect("gpb:"), "gpb:deva 1 1\r\ndevb 1 3\r\n");
    EXPECT_EQ(index_of(a.current_map(), "devb", 80), 0);
    ASSERT_TRUE(b.send("gpa:org1"));
    EXPECT_EQ(b.expect("ope:"), "ope:96007");
    // Leaving does not lift the ban.
    ASSERT_TRUE(b.send("gpx:org1"));
    EXPECT_EQ(b.expect("ope:"), "ope:96012");
    ASSERT_TRUE(b.send("gpa:org1"));
    EXPECT_EQ(b.expect("ope:"), "ope:96007");

    // Lift: B is joined again.
    ASSERT_TRUE(owner.send("gpt:3 devb "));
    ASSERT_TRUE(owner.send("gpb:0"));
    EXPECT_EQ(owner.expect("gpb:"), "gpb:deva 1 1\r\ndevb 1 1\r\n");
    ASSERT_TRUE(owner.send("gpt:0 devb "));
    ASSERT_TRUE(owner.send("gpb:0"));
    EXPECT_EQ(owner.expect("gpb:"), "gpb:deva 1 1\r\ndevb 1 2\r\n");

    // A leaves: its row goes, B is the only one left.
    ASSERT_TRUE(a.send("gpx:org1"));
    EXPECT_EQ(a.expect("ope:"), "ope:96012");
    ASSERT_TRUE(owner.send("gpb:0"));
    EXPECT_EQ(owner.expect("gpb:"), "gpb:devb 1 2\r\n");
}

TEST_F(Organizations, OpenJoinSeesAtOnceAndMembersSeeTheManager)
{
    TestDevice owner(net, relay->port());
    owner.login("owner", share(3389), "org2");
    ASSERT_TRUE(owner.send(gpc("org2", "Open", "", false, 2, "adminpw")));
    EXPECT_EQ(owner.expect("ope:"), "ope:96001");

    TestDevice a(net, relay->port());
    TestDevice b(net, relay->port());
    TestDevice c(net, relay->port());
    a.login("deva", share(22), "org2");
    b.login("devb", share(80), "org2");
    c.login("devc", "_", "org2");
    ASSERT_TRUE(a.send("gpa:org2"));
    EXPECT_EQ(a.expect("ope:"), "ope:96009");
    // A joined member sees the manager's services right away.
    std::string map_a = a.expect("map:");
    EXPECT_NE(index_of(map_a, "owner", 3389), 0) << map_a;

    ASSERT_TRUE(b.send("gpa:org2"));
    EXPECT_EQ(b.expect("ope:"), "ope:96009");
    // A is pushed a list with B in it.
    std::string pushed = a.expect("map:");
    EXPECT_NE(index_of(pushed, "devb", 80), 0) << pushed;
    // Member limit 2 reached.
    ASSERT_TRUE(c.send("gpa:org2"));
    EXPECT_EQ(c.expect("ope:"), "ope:96007");
}

TEST_F(Organizations, UpdatesNeedAManagerAndManagementCanBeClaimedByPassword)
{
    TestDevice owner(net, relay->port());
    TestDevice other(net, relay->port());
    owner.login("owner");
    other.login("other");
    ASSERT_TRUE(owner.send(gpc("org3", "First", "d", false, 3, "rightpw")));
    EXPECT_EQ(owner.expect("ope:"), "ope:96001");

    // Invalid records and strangers are refused.
    const std::string refused[] = {
        gpc("org3", "Stolen", "d", false, 3, "x"),    // not a manager
        gpc("BAD-ID", "Name", "d", false, 3, "x"),    // bad id
        gpc("org4", "Name", "d", false, 0, "x"),      // limit below 1
        gpc("org4", "Name", std::string(2001, 'd'), false, 3, "x"),
        "gpc:org4 Name",                                // cut short
    };
    for (const auto& m : refused) {
        ASSERT_TRUE(other.send(m));
        EXPECT_EQ(other.expect("ope:"), "ope:96002") << m.substr(0, 40);
    }

    ASSERT_TRUE(other.send("gpm:org3 wrongpw"));
    EXPECT_EQ(other.expect("ope:"), "ope:96005");
    ASSERT_TRUE(other.send("gpm:org3 rightpw"));
    EXPECT_EQ(other.expect("gpf:"), "gpf:org3 First 1 d 0 * 3 *");
    EXPECT_EQ(other.expect("ope:"), "ope:96004");

    // The new manager updates; "*" keeps the admin password.
    ASSERT_TRUE(other.send(gpc("org3", "Renamed", "new text", true, 9, "*")));
    EXPECT_EQ(other.expect("ope:"), "ope:96001");
    ASSERT_TRUE(owner.send("gpf:"));
    EXPECT_EQ(owner.expect("gpf:"), "gpf:org3 Renamed 8 new text 1 * 9 *");
    EXPECT_EQ(owner.expect("ope:"), "ope:96003");
    TestDevice third(net, relay->port());
    third.login("third");
    ASSERT_TRUE(third.send("gpm:org3 rightpw"));
    EXPECT_EQ(third.expect("ope:"), "ope:96004");
    // A device that manages nothing gets only the code.
    TestDevice none(net, relay->port());
    none.login("none");
    ASSERT_TRUE(none.send("gpf:"));
    EXPECT_EQ(none.next()->data, "ope:96003");

    // Organizations, members and the password hash survive a restart.
    relay = std::make_unique<TestRelay>(dir.path() / "relay.db");
    TestDevice back(net, relay->port());
    back.login("fourth");
    ASSERT_TRUE(back.send("gpm:org3 rightpw"));
    EXPECT_EQ(back.expect("gpf:"), "gpf:org3 Renamed 8 new text 1 * 9 *");
    EXPECT_EQ(back.expect("ope:"), "ope:96004");
    EXPECT_EQ(relay->log().find("rightpw"), std::string::npos);
}

TEST_F(Organizations, JoiningAnotherOrganizationMovesTheDevice)
{
    TestDevice owner(net, relay->port());
    owner.login("owner");
    ASSERT_TRUE(owner.send(gpc("orga", "A", "", false, 5, "pw")));
    owner.expect("ope:96001");
    ASSERT_TRUE(owner.send(gpc("orgb", "B", "", false, 5, "pw")));
    owner.expect("ope:96001");
    TestDevice d(net, relay->port());
    d.login("dev");
    ASSERT_TRUE(d.send("gpa:orga"));
    d.expect("ope:96009");
    ASSERT_TRUE(d.send("gpa:orgb"));
    d.expect("ope:96009");
    for (const auto& [org, rows] : {std::pair<std::string, std::string>{"orga", "gpb:"}, {"orgb", "gpb:dev 1 1\r\n"}}) {
        ASSERT_TRUE(owner.send("gpn:" + org));
        ASSERT_TRUE(owner.send("gpb:0"));
        EXPECT_EQ(owner.expect("gpb:"), rows) << org;
    }
}

TEST_F(Organizations, RefusalStandsUntilAManagerAdmits)
{
    TestDevice owner(net, relay->port());
    owner.login("owner");
    // No join-password flag: joining admits at once, so only the refusal keeps the device out.
    for (const char* org : {"open1", "open2"}) {
        ASSERT_TRUE(owner.send(gpc(org, "Open", "", false, 5, "pw")));
        owner.expect("ope:96001");
    }
    TestDevice d(net, relay->port());
    d.login("dev", share(22), "open1");
    ASSERT_TRUE(d.send("gpa:open1"));
    d.expect("ope:96009");
    ASSERT_TRUE(owner.send("gpn:open1"));
    ASSERT_TRUE(owner.send("gpt:0 dev "));
    auto rows = [&] {
        EXPECT_TRUE(owner.send("gpb:0"));
        return owner.expect("gpb:");
    };
    EXPECT_EQ(rows(), "gpb:dev 1 2\r\n");

    // Every way back in that skips the manager is refused and keeps the row.
    const std::vector<std::pair<std::string, std::vector<std::string>>> attempts = {
        {"join again", {"gpa:open1"}},
        {"leave, then join", {"gpx:open1", "gpa:open1"}},
        {"join elsewhere, then back", {"gpa:open2", "gpa:open1"}},
    };
    for (const auto& [name, messages] : attempts) {
        std::string last;
        for (const auto& m : messages) {
            ASSERT_TRUE(d.send(m));
            if (m.starts_with("gpa:open2"))
                d.expect("gpa:");
            last = d.expect("ope:");
        }
        EXPECT_EQ(last, "ope:96007") << name;
        EXPECT_EQ(rows(), "gpb:dev 1 2\r\n") << name;
    }

    // The refusal survives a restart of the relay.
    relay = std::make_unique<TestRelay>(dir.path() / "relay.db");
    TestDevice owner2(net, relay->port());
    owner2.login("owner");
    TestDevice back(net, relay->port());
    back.login("dev", share(22), "open1");
    ASSERT_TRUE(back.send("gpa:open1"));
    EXPECT_EQ(back.expect("ope:"), "ope:96007");

    // A manager's admission lets it in.
    ASSERT_TRUE(owner2.send("gpn:open1"));
    ASSERT_TRUE(owner2.send("gpt:1 dev "));
    ASSERT_TRUE(owner2.send("gpb:0"));
    EXPECT_EQ(owner2.expect("gpb:"), "gpb:dev 1 1\r\n");
    ASSERT_TRUE(back.send("gpa:open1"));
    EXPECT_EQ(back.expect("ope:"), "ope:96009");
}

}  // namespace
}  // namespace tunvex::relay::test
