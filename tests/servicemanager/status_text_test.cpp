// The window's figures: rates, running times, status replies, typed settings
// and the "qry:setcfg" text, also on a desktop with a German locale.
#include "german_locale.hpp"

#include "ui/servicemanager/server_monitor.hpp"
#include "ui/servicemanager/server_settings_input.hpp"
#include "ui/servicemanager/status_text.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace tunvex::servicemanager {
namespace {

// Each range and its edges. Below 100 bytes a whole number prints (99.9 gives 99). Below 1024,
// kilobytes get two decimals (100/1024 = 0.098 gives 0.10). Below 10240 they get one decimal
// (10239/1024 = 9.999 gives 10.0). Below 1024000 whole kilobytes print, cut down (1023999/1024 =
// 999.99 gives 999). Above that come megabytes with one decimal (1024000/1048576 = 0.98 gives
// 1.0). Negative rates print as zero.
TEST(FormatRate, EachRangeAndItsEdges)
{
    const std::pair<double, const char*> cases[] = {
        {0, "0B/s"},          {50, "50B/s"},          {99.9, "99B/s"},       {100, "0.10KB/s"},
        {1023, "1.00KB/s"},   {1024, "1.0KB/s"},      {2048, "2.0KB/s"},     {10239, "10.0KB/s"},
        {10240, "10KB/s"},    {1023999, "999KB/s"},   {1024000, "1.0MB/s"},  {2097152, "2.0MB/s"},
        {-5, "0B/s"},
    };
    for (const auto& [rate, text] : cases)
        EXPECT_EQ(format_rate(rate), text) << rate;
}

// Below a minute, seconds alone are shown. Beyond that, at most two units print, starting from the
// largest non-zero one, so 3 days and 59 seconds shows only the days.
TEST(FormatDuration, DaysHoursMinutesSeconds)
{
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0秒"},
        {59, "59秒"},
        {60, "1分钟"},
        {3600 + 2 * 60 + 5, "1小时2分钟"},
        {86399, "23小时59分钟"},
        {86400, "1天"},  // a whole day is shown, not left empty
        {86400 + 3600 + 60 + 1, "1天1小时"},
        {3 * 86400 + 59, "3天"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(format_duration(seconds), text) << seconds;
}

TEST(StatusTracker, RatesFromRepliesAboutASecondApart)
{
    StatusTracker t;
    // The values run stopped, reported online, traffic up, traffic down, start time, current time,
    // then the eight settings. The second argument is the time of receipt in milliseconds.
    t.on_status_reply("qry:status 0 2 1000 5000 100 200 8109 -1 0 0.0 0.0 5 0.0 0.0", 10'000);
    EXPECT_EQ(t.status().online, 1) << "the window's own connection is left out";
    EXPECT_EQ(t.upload_rate(), 0) << "one reply gives no rate";

    // One second later: (3048 - 1000) bytes over 1 s gives 2048 B/s up, and (5050 - 5000) gives 50
    // B/s down.
    t.on_status_reply("qry:status 0 1 3048 5050 100 201 8109 -1 0 0.0 0.0 5 0.0 0.0", 11'000);
    EXPECT_EQ(format_rate(t.upload_rate()), "2.0KB/s");
    EXPECT_EQ(format_rate(t.download_rate()), "50B/s");
    EXPECT_EQ(t.status().online, 0);

    // A reply long after the last keeps the rates: the gap tells nothing.
    t.on_status_reply("qry:status 0 1 2000000000 5050 100 205 8109 -1 0 0.0 0.0 5 0.0 0.0", 15'000);
    EXPECT_EQ(format_rate(t.upload_rate()), "2.0KB/s");

    // A restarted relay counts from 0 again: no rate, not a wrapped one.
    t.on_status_reply("qry:status 0 1 10 20 300 301 8109 -1 0 0.0 0.0 5 0.0 0.0", 16'000);
    EXPECT_EQ(t.upload_rate(), 0);
    EXPECT_EQ(t.download_rate(), 0);
}

TEST(StatusTracker, UnreadableValuesKeepTheirLastValue)
{
    StatusTracker t;
    t.on_status_reply("qry:status 1 4 10 20 100 200 9000 25 1 1.5 2.5 7 3.5 4.5", 1000);
    // x, y, z, nan and the comma decimal 2,5 cannot be read, and the last three values are
    // missing.
    t.on_status_reply("qry:status x 3 y 30 z 300 9001 -1 0 nan 2,5", 2000);
    const ServerStatus& s = t.status();
    EXPECT_TRUE(s.stopped);
    // 3 was reported, minus the window's own connection.
    EXPECT_EQ(s.online, 2);
    EXPECT_EQ(s.traffic_up, 10u);
    EXPECT_EQ(s.traffic_down, 30u);
    EXPECT_EQ(s.start_time, 100u);
    EXPECT_EQ(s.current_time, 300u);
    EXPECT_EQ(s.settings.port, 9001);
    EXPECT_EQ(s.settings.device_limit, -1);
    EXPECT_FALSE(s.settings.devices_visible);
    // 1.5 and 2.5 survive nan and 2,5; 7 and 4.5 survive being absent.
    EXPECT_EQ(s.settings.device_upload, 1.5);
    EXPECT_EQ(s.settings.device_download, 2.5);
    EXPECT_EQ(s.settings.ping_interval, 7);
    EXPECT_EQ(s.settings.server_download, 4.5);
}

TEST(ServerMonitor, PortChangeSurvivesAStatusReplyBeforeTheAnswer)
{
    std::int64_t now = 0;
    // Each call of the clock advances it by a second, as the window's polling would.
    ServerMonitor monitor(8109, [&] { return now += 1000; });
    ServerSettings s = monitor.settings();
    s.port = 9100;
    // The monitor remembers the requested port until the relay answers.
    monitor.settings_sent(s);
    // Polled every second: a reply with the old port can come first.
    EXPECT_EQ(*monitor.on_query_reply("qry:status 0 1 0 0 1 2 8109 -1 0 0.0 0.0 5 0.0 0.0").code, protocol::Notification::server_status);
    const QueryOutcome answer = monitor.on_query_reply("qry:setcfg");
    EXPECT_EQ(*answer.code, protocol::Notification::server_settings_saved);
    ASSERT_TRUE(answer.new_relay_port);
    // The answer moves the relay port to 9100, not the earlier status reply that still showed
    // 8109.
    EXPECT_EQ(*answer.new_relay_port, 9100);
    EXPECT_EQ(monitor.relay_port(), 9100);

    // The same port again moves nothing; "stop" and the engine's restart word.
    monitor.settings_sent(s);
    EXPECT_FALSE(monitor.on_query_reply("qry:setcfg").new_relay_port);
    EXPECT_EQ(*monitor.on_query_reply("qry:stop").code, protocol::Notification::server_stopped);
    EXPECT_FALSE(monitor.on_query_reply("qry:restart").code);
}

SettingsTexts valid_texts()
{
    // These texts encode as port 8109, limit -1, visible, device upload 1.5, device download 0,
    // server upload 10, server download 0.0 and ping 5.
    return {"8109", "-1", "1.5", "0", "10", "0.0", "5", true};
}

TEST(CheckSettings, AcceptsTheRelaysRangesAndRefusesTheRest)
{
    auto ok = check_settings(valid_texts());
    ASSERT_TRUE(ok.settings) << ok.problem;
    EXPECT_EQ(ok.settings->port, 8109);
    EXPECT_EQ(ok.settings->device_limit, -1);
    EXPECT_DOUBLE_EQ(ok.settings->device_upload, 1.5);
    EXPECT_DOUBLE_EQ(ok.settings->server_upload, 10);
    EXPECT_TRUE(ok.settings->devices_visible);

    auto edges = valid_texts();
    // Surrounding blanks and a plus sign are accepted at the top port.
    edges.port = " +65535 ";
    edges.device_limit = "";  // empty counts as 0
    edges.ping_interval = "86400";
    // 1000000 is accepted here, while 1e7 below is refused.
    edges.device_download = "1000000";
    auto accepted = check_settings(edges);
    ASSERT_TRUE(accepted.settings) << accepted.problem;
    EXPECT_EQ(accepted.settings->port, 65535);
    EXPECT_EQ(accepted.settings->device_limit, 0);

    // Each case changes one field through a member pointer, so every refusal comes from that field
    // alone, and each refusal must give a reason.
    const std::pair<std::string SettingsTexts::*, const char*> refused[] = {
        {&SettingsTexts::port, "0"},          {&SettingsTexts::port, "65536"},
        {&SettingsTexts::port, "81o9"},       {&SettingsTexts::port, ""},
        {&SettingsTexts::device_limit, "-2"}, {&SettingsTexts::device_limit, "99999999999"},
        {&SettingsTexts::ping_interval, "0"}, {&SettingsTexts::ping_interval, "86401"},
        {&SettingsTexts::device_upload, "-0.1"}, {&SettingsTexts::device_upload, "1,5"},
        {&SettingsTexts::device_download, "nan"}, {&SettingsTexts::server_upload, "inf"},
        {&SettingsTexts::server_download, "1e7"},
    };
    for (const auto& [field, text] : refused) {
        auto texts = valid_texts();
        texts.*field = text;
        const auto checked = check_settings(texts);
        EXPECT_FALSE(checked.settings) << text;
        EXPECT_FALSE(checked.problem.empty()) << text;
    }
}

TEST(SetcfgMessage, EightValuesEachFollowedByABlank)
{
    auto s = check_settings(valid_texts()).settings.value();
    // Eight values, each followed by a blank: integers as they are, the flag as 1 or 0, decimals
    // with six places.
    EXPECT_EQ(protocol::encode_settings_request(s), "qry:setcfg 8109 -1 1 1.500000 0.000000 5 10.000000 0.000000 ");
}

TEST(SetcfgMessage, DecimalPointOnAGermanDesktop)
{
    test::german_numbers german;
    if (!german.active())
        GTEST_SKIP() << "no German locale and localedef could not build one";
    // Proves the German locale is in effect: printf writes a decimal comma.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << "the locale is not in effect";

    auto s = check_settings(valid_texts()).settings.value();
    // The message, limit_text, format_rate and status parsing all keep the decimal point despite
    // the locale.
    EXPECT_EQ(protocol::encode_settings_request(s), "qry:setcfg 8109 -1 1 1.500000 0.000000 5 10.000000 0.000000 ");
    EXPECT_EQ(limit_text(1.5), "1.5");
    EXPECT_EQ(format_rate(2048), "2.0KB/s");
    StatusTracker t;
    t.on_status_reply("qry:status 0 1 0 0 1 2 8109 -1 0 2.5 0.0 5 0.0 0.0", 1000);
    EXPECT_EQ(t.status().settings.device_upload, 2.5);
}

}  // namespace
}  // namespace tunvex::servicemanager
