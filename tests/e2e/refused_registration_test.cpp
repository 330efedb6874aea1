// A registration the relay refuses is no longer silent: the relay says why
// and logs it, and the engine shows the reason instead of staying connected
// without being logged in.
#include "engine_harness.hpp"
#include "relay_fixture.hpp"

#include <gtest/gtest.h>

namespace tunvex::e2e {
namespace {

using namespace std::chrono_literals;

bool wait_notice(const test::RecordingSink& sink, const std::string& text, std::chrono::milliseconds timeout)
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        for (const auto& notice : sink.notices())
            if (notice.find(text) != std::string::npos)
                return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(RefusedRegistration, TheEngineShowsWhyItIsNotLoggedIn)
{
    relay::test::TempDir dir;
    relay::test::TestRelay relay{dir.path() / "relay.db"};
    // Names as a settings record may still hold them.
    const std::pair<std::string, std::string> cases[] = {
        {"my nas", "设备名称和组织ID中不能有空格"},
        {"nas,2", "设备名称中不能有逗号"},
        {std::string(65, 'n'), "设备名称过长"},
    };
    for (const auto& [name, shown] : cases) {
        SCOPED_TRACE(name);
        test::EngineHarness h;
        auto record = test::record_for(relay.port(), "refused1");
        record.devicename = name;
        h.start(record);
        EXPECT_TRUE(wait_notice(h.sink, shown, 10s));
        EXPECT_TRUE(h.sink.wait_count(96024, 1, 10s)) << "the relay closes the refused connection";
    }
    EXPECT_EQ(relay.log().find("login refused1"), std::string::npos) << relay.log();
}

}  // namespace
}  // namespace tunvex::e2e
