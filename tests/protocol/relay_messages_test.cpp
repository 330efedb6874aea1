// The relay protocol's text messages: each encoder gives today's exact bytes,
// what goes out classifies as its kind and parses back the same, and
// malformed payloads are no message.
#include "protocol/group_commands.hpp"
#include "protocol/management_messages.hpp"
#include "protocol/relay_notices.hpp"
#include "protocol/session_messages.hpp"
#include "protocol/text_message.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tunvex::protocol {
namespace {

// The payload of `text` when it classifies as `kind`; fails the test otherwise.
std::string_view payload_of(std::string_view text, MessageKind kind)
{
    // classify splits the text into a kind, chosen by its prefix, and the payload after it.
    const TextMessage m = classify(text);
    // A wrong kind still returns the payload, so the parse-back check runs too and both failures
    // are reported.
    EXPECT_EQ(m.kind, kind) << text;
    return m.payload;
}

// One encoder case: the text it made, its exact expected bytes, the kind it must classify as, and
// a check that its payload parses back equal.
struct RoundTrip {
    std::string text;      // what the encoder gave
    std::string expected;  // today's wire bytes
    MessageKind kind;
    // The checks capture the test's values by reference, which is sound because those values
    // outlive the loop that calls them.
    std::function<bool(std::string_view)> parses_back;  // payload -> equal to the encoded value
};

TEST(RelayMessages, EveryMessageRoundTripsWithItsWireBytes)
{
    // An empty password still leaves the trailing blank, giving "prc:5 3 ".
    const AccessRequest request{1700000000123ull, 7, "pw"};
    const AccessRequest no_password{5, 3, ""};
    // The largest uint64 and the largest int32 prove that neither numeric field is narrowed on the
    // way out or back.
    const RoutedAccessRequest routed{18446744073709551615ull, 2147483647, "abc9", "pw"};
    const RoutedAccessRequest routed_open{5, 3, "abc9", ""};
    // code_of maps wrong_password to 96000, the number seen in "err:42 96000".
    const SessionError error{42, code_of(Notification::wrong_password)};
    // This operation has no device and no session, so it encodes as the bare code "ope:96001".
    const Operation plain{Notification::group_saved, std::nullopt, 0, std::nullopt};
    const Operation report{Notification::access_by_hand, "dev1", 12, std::nullopt};
    const Operation dropped{Notification::session_dropped, std::nullopt, 0, 99};
    const RelayLimits limits{15, 0, 30};
    const MemberAction action{member_action::ban, {"x1", "y1"}};
    // The setcfg request prints its floats with six decimals, while the status reply below prints
    // one; each parser must accept the format its encoder writes.
    const ServerSettings settings{9000, -1, true, 1.5, 0, 5, 10, 0};
    const ServerStatus status{false, 3, 100, 200, 1700000000, 1700000100, {8109, 100, true, 1.5, 0.5, 5, 10, 0}};

    // Notices are a number, a comma and then the text. "ok, done" parses back whole, so only the
    // first comma separates. Ban encodes as 2, and each id is followed by a blank.
    const RoundTrip cases[] = {
        {encode_access_request(request), "prc:1700000000123 7 pw", MessageKind::access_request,
         [&](auto p) { return parse_access_request(p) == request; }},
        {encode_access_request(no_password), "prc:5 3 ", MessageKind::access_request,
         [&](auto p) { return parse_access_request(p) == no_password; }},
        {encode_routed_access_request(routed), "prc:18446744073709551615 2147483647 abc9 pw",
         MessageKind::access_request, [&](auto p) { return parse_routed_access_request(p) == routed; }},
        {encode_routed_access_request(routed_open), "prc:5 3 abc9 ", MessageKind::access_request,
         [&](auto p) { return parse_routed_access_request(p) == routed_open; }},
        {encode_service_close(77), "sclose:77", MessageKind::service_close,
         [](auto p) { return parse_session_id(p) == 77u; }},
        {encode_session_close(78), "close:78", MessageKind::session_close,
         [](auto p) { return parse_session_id(p) == 78u; }},
        {encode_session_error(error), "err:42 96000", MessageKind::session_error,
         [&](auto p) { return parse_session_error(p) == error; }},
        {encode_operation(Notification::group_saved), "ope:96001", MessageKind::operation,
         [&](auto p) { return parse_operation(p) == plain; }},
        {encode_access_report(Notification::access_by_hand, "dev1", 12), "ope:96019 dev1 12", MessageKind::operation,
         [&](auto p) { return parse_operation(p) == report; }},
        {encode_session_dropped(99), "ope:96022 99", MessageKind::operation,
         [&](auto p) { return parse_operation(p) == dropped; }},
        {encode_limits(limits), "cfg:15 0 30", MessageKind::limits,
         [&](auto p) { return parse_limits(p, {}) == limits; }},
        {encode_notice(NoticeKind::error, "设备ID无效"), "toe:0,设备ID无效", MessageKind::error_notice,
         [](auto p) { return parse_notice(p) == std::string_view("设备ID无效"); }},
        {encode_notice(NoticeKind::success, "ok, done"), "suc:0,ok, done", MessageKind::success_notice,
         [](auto p) { return parse_notice(p) == std::string_view("ok, done"); }},
        {encode_add_device("abc123"), "dvs:abc123", MessageKind::add_device,
         [](auto p) { return parse_add_device(p) == std::string_view("abc123"); }},
        {group_manage_open("org1"), "gpn:org1", MessageKind::group_manage_open,
         [](auto p) { return parse_group_id(p) == std::string_view("org1"); }},
        {group_manage_end("org1"), "gpe:org1", MessageKind::group_manage_end,
         [](auto p) { return parse_group_id(p) == std::string_view("org1"); }},
        {group_search("org2"), "gps:org2", MessageKind::group_search,
         [](auto p) { return parse_group_id(p) == std::string_view("org2"); }},
        {group_join("org3"), "gpa:org3", MessageKind::group_join,
         [](auto p) { return parse_group_id(p) == std::string_view("org3"); }},
        {group_leave("org4"), "gpx:org4", MessageKind::group_leave,
         [](auto p) { return parse_group_id(p) == std::string_view("org4"); }},
        {group_claim("org5", "secret"), "gpm:org5 secret", MessageKind::group_claim,
         [](auto p) { return parse_group_claim(p) == GroupClaim{"org5", "secret"}; }},
        {group_member_action(member_action::ban, {"x1", "y1"}), "gpt:2 x1 y1 ", MessageKind::group_action,
         [&](auto p) { return parse_group_member_action(p) == action; }},
        {group_members_request(), "gpb:0", MessageKind::group_members, [](auto p) { return p == "0"; }},
        {group_fetch_request(), "gpf:", MessageKind::group_fetch, [](auto p) { return p.empty(); }},
        {encode_settings_request(settings), "qry:setcfg 9000 -1 1 1.500000 0.000000 5 10.000000 0.000000 ",
         MessageKind::query,
         [&](auto p) {
             // parse_query splits the leading word from the remaining values, and only the values
             // go to parse_settings_request.
             const Query q = parse_query(p);
             return q.word == QueryWord::setcfg && parse_settings_request(q.values) == settings;
         }},
        {encode_status_reply(status), "qry:status 0 3 100 200 1700000000 1700000100 8109 100 1 1.5 0.5 5 10.0 0.0",
         MessageKind::query,
         [&](auto p) {
             const Query q = parse_query(p);
             // The empty previous status means that every compared field must come from the text
             // itself.
             return q.word == QueryWord::status && parse_status_reply(q.values, {}) == status;
         }},
    };
    // Each case checks both the exact wire bytes and the round trip.
    for (const RoundTrip& c : cases) {
        EXPECT_EQ(c.text, c.expected);
        EXPECT_TRUE(c.parses_back(payload_of(c.text, c.kind))) << c.text;
    }
}

TEST(RelayMessages, QueryWordsAndRestartOnlyWhenExact)
{
    const std::pair<QueryWord, const char*> answers[] = {{QueryWord::status, "qry:status"},
                                                         {QueryWord::setcfg, "qry:setcfg"},
                                                         {QueryWord::exit, "qry:exit"},
                                                         {QueryWord::stop, "qry:stop"},
                                                         {QueryWord::restart, "qry:restart"}};
    for (const auto& [word, text] : answers) {
        EXPECT_EQ(encode_query(word), text);
        EXPECT_EQ(parse_query(payload_of(text, MessageKind::query)).word, word) << text;
    }
    // Restart must be the whole payload with no blank on either side. Status is still found after
    // two leading blanks, but not with letters appended.
    EXPECT_EQ(parse_query("restart ").word, QueryWord::other);
    EXPECT_EQ(parse_query(" restart").word, QueryWord::other);
    EXPECT_EQ(parse_query("  status").word, QueryWord::status);
    EXPECT_EQ(parse_query("statusx").word, QueryWord::other);
    EXPECT_EQ(parse_query("").word, QueryWord::other);
}

TEST(RelayMessages, ClassifiesByPrefixAndWholeWords)
{
    // Prefixes are case-sensitive and match from the start, and "cfg:" with an empty payload still
    // classifies. "test" and "ping" accept any continuation, while requiremap and logout must be
    // the whole text.
    const std::pair<const char*, MessageKind> cases[] = {
        {"map:\r\n1,a,22,0,_", MessageKind::map_list},
        {"cfg:", MessageKind::limits},
        {"crd:1 2 3", MessageKind::credit},
        {"flo:1 2 3 4", MessageKind::flow_start},
        {"gpc:x", MessageKind::group_create},
        {"log:abc _ _ _ 5 0", MessageKind::registration},
        {"key:ab cd", MessageKind::key_proof},
        {"cap:flow 1 2", MessageKind::capability},
        {"testing", MessageKind::test},  // any text after "test" counts
        {"pingpong", MessageKind::ping},
        {"requiremap", MessageKind::require_map},
        {"requiremap ", MessageKind::unknown},  // whole words only
        {"logout", MessageKind::logout},
        {"logout2", MessageKind::unknown},
        {"gpz:x", MessageKind::unknown},
        {"", MessageKind::unknown},
        {"PRC:1 2", MessageKind::unknown},
        {"xclose:5", MessageKind::unknown},
    };
    for (const auto& [text, kind] : cases)
        EXPECT_EQ(classify(text).kind, kind) << text;
    // The payload after "sclose:" is "5", so the text is not taken as close with an "s" in front.
    EXPECT_EQ(classify("sclose:5").payload, "5");
    EXPECT_TRUE(is_group_command(MessageKind::group_leave));
    EXPECT_FALSE(is_group_command(MessageKind::operation));
}

TEST(RelayMessages, MalformedPayloadsAreNoMessage)
{
    // These cases refuse missing fields and non-numbers, and "99999999999999999999" exceeds the
    // uint64 maximum, so an overflowing id is refused.
    for (const char* p : {"", "x 7 pw", "1", "1 x pw"})
        EXPECT_FALSE(parse_access_request(p)) << p;
    for (const char* p : {"", "1 7", "1 x abc pw", "x 7 abc"})
        EXPECT_FALSE(parse_routed_access_request(p)) << p;
    for (const char* p : {"", "x", "99999999999999999999"})
        EXPECT_FALSE(parse_session_id(p)) << p;
    for (const char* p : {"", "5", "5 x", "x 96000"})
        EXPECT_FALSE(parse_session_error(p)) << p;
    for (const char* p : {"", "x", "abc 96001"})
        EXPECT_FALSE(parse_operation(p)) << p;
    // Ban is code 2, while codes 4 and -1 are refused.
    for (const char* p : {"", "x", "4 a", "-1 a"})
        EXPECT_FALSE(parse_group_member_action(p)) << p;
    for (const char* p : {"", "org"})
        EXPECT_FALSE(parse_group_claim(p)) << p;
    // A device id that is empty, contains a blank or a comma, or is in upper case is refused.
    for (const char* p : {"", "ab c", "ABC", "a,b"})
        EXPECT_FALSE(parse_add_device(p)) << p;
    // Seven fields, a flag of 2, "x" and "inf" are all refused, so the float fields must be finite
    // numbers.
    for (const char* p : {"", "9000 -1 1 1.5 0 5 10", "9000 -1 2 1.5 0 5 10 0", "9000 -1 1 x 0 5 10 0",
                          "9000 -1 1 inf 0 5 10 0", "x -1 1 1.5 0 5 10 0"})
        EXPECT_FALSE(parse_settings_request(p)) << p;
    // A notice without a comma has no text part.
    EXPECT_FALSE(parse_notice("no comma here"));
}

TEST(RelayMessages, PartialValuesKeepThePreviousOnes)
{
    const RelayLimits before{1, 2, 3};
    // Fields are overwritten in order until the first missing or bad one. "10 x 30" keeps 2 and 3
    // even though 30 is readable.
    EXPECT_EQ(parse_limits("10 20", before), (RelayLimits{10, 20, 3}));
    EXPECT_EQ(parse_limits("10 x 30", before), (RelayLimits{10, 2, 3}));
    EXPECT_EQ(parse_limits("", before), before);

    ServerStatus previous;
    previous.online = 9;
    previous.settings.port = 1234;
    // 1 sets stopped and 4 sets online. Reading stops at x, so bytes_received keeps its previous 0
    // and the port stays 1234.
    const ServerStatus read = parse_status_reply("1 4 x 7", previous);
    EXPECT_TRUE(read.stopped);
    EXPECT_EQ(read.online, 4u);
    EXPECT_EQ(read.bytes_received, 0u);
    EXPECT_EQ(read.settings.port, 1234);

    // Access reports and dropped sessions without their fields still carry the code.
    const auto bare = parse_operation("96018");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->code, Notification::access_open);
    EXPECT_FALSE(bare->device);
    // A non-number session still gives an operation, just without a session.
    EXPECT_FALSE(parse_operation("96022 x")->session);
    // An unlisted code like 96999 is still accepted, and notification_of decides what it maps to.
    EXPECT_EQ(parse_operation("96999 whatever")->code, notification_of(96999));
}

TEST(Notifications, RoutingAndKeys)
{
    // The five listed notifications report true from is_fixed_target, and the three shown here
    // have keys 111, 121 and 126.
    EXPECT_EQ(notification_key(Notification::map_list), 111);
    EXPECT_EQ(notification_key(Notification::relay_connected), 121);
    EXPECT_EQ(notification_key(Notification::window_search_done), 126);
    for (const Notification n : {Notification::map_list, Notification::relay_connected, Notification::relay_lost,
                                 Notification::server_status, Notification::window_search_done})
        EXPECT_TRUE(is_fixed_target(n)) << code_of(n);
    for (const Notification n : {Notification::wrong_password, Notification::group_left,
                                 Notification::server_settings_saved, Notification::server_stopped,
                                 Notification::access_open})
        EXPECT_FALSE(is_fixed_target(n)) << code_of(n);
}

}  // namespace
}  // namespace tunvex::protocol
