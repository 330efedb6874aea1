// What the settings dialogs accept from their text boxes, and the rules of
// one shared port, as tables of cases.
#include "ui/forwarding/port_share_rules.hpp"
#include "ui/forwarding/typed_values.hpp"

#include <gtest/gtest.h>

#include <locale>

namespace tunvex {
namespace {

// Blanks around the digits are accepted. Zero, values above 65535, signs, trailing letters, empty
// text and a digit string too long for any integer are all refused.
TEST(TypedValues, PortsRefuseWhatNoListenerTakes)
{
    const std::vector<std::pair<std::string, std::optional<int>>> cases = {
        {"1", 1},         {"65535", 65535}, {" 8109 ", 8109}, {"0", std::nullopt},   {"65536", std::nullopt},
        {"-1", std::nullopt}, {"80x", std::nullopt}, {"", std::nullopt}, {"99999999999999999999", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(port_number(text), expected) << '"' << text << '"';
}

// Rates are stored in tenths and the hundredths digit is dropped: "2.55" gives 25. Infinity, NaN,
// 1e300 and a decimal comma are refused. Rates are shown with one decimal except for zero, which
// is "0".
TEST(TypedValues, RatesAreTenthsRefusingNegativeAndNonFinite)
{
    const std::vector<std::pair<std::string, std::optional<int>>> cases = {
        {"0", 0},       {"1.5", 15},   {"2.55", 25},  {"4.1", 41},  {"0.3", 3},   {"100", 1000},
        {"-0.1", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt}, {"1e300", std::nullopt},
        {"1,5", std::nullopt},  {"", std::nullopt},    {"abc", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(rate_tenths(text), expected) << '"' << text << '"';
    EXPECT_EQ(rate_text(0), "0");
    EXPECT_EQ(rate_text(15), "1.5");
    EXPECT_EQ(rate_text(41), "4.1");
    EXPECT_EQ(rate_text(1000), "100.0");
}

// A program-wide locale with a decimal comma, as a German desktop has.
struct comma_point : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

TEST(TypedValues, NumbersIgnoreTheUsersLocale)
{
    // std::locale::global returns the previous locale, which is put back at the end; EXPECT
    // failures do not return early, so the restore is always reached.
    const std::locale before = std::locale::global(std::locale(std::locale::classic(), new comma_point));
    EXPECT_EQ(rate_text(15), "1.5");
    EXPECT_EQ(rate_tenths("1.5"), 15);
    EXPECT_EQ(rate_tenths("1,5"), std::nullopt);
    std::locale::global(before);
}

// A field text may not contain a blank, comma, & or control character, and it may be empty only
// when not required; Chinese characters and capitals are allowed. A device ID is 1 to 64 lowercase
// letters or digits.
TEST(TypedValues, FieldTextsAndDeviceIds)
{
    struct Case {
        std::string text;
        bool field_optional;  // is_field_text(text, false)
        bool field_required;  // is_field_text(text, true)
        bool device_id;
    };
    const std::vector<Case> cases = {
        {"", true, false, false},
        {"nas", true, true, true},
        {"设备一", true, true, false},
        {"my box", false, false, false},
        {"a,b", false, false, false},
        {"a&b", false, false, false},
        {"a\nb", false, false, false},
        {"a\tb", false, false, false},
        {std::string("a\x01" "b"), false, false, false},
        {"Upper1", true, true, false},
        {std::string(64, 'a'), true, true, true},
        {std::string(65, 'a'), true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE('"' + c.text + '"');
        EXPECT_EQ(is_field_text(c.text, false), c.field_optional);
        EXPECT_EQ(is_field_text(c.text, true), c.field_required);
        EXPECT_EQ(is_device_id(c.text), c.device_id);
    }
}

// Builds a public entry; nettype 0 with no IP stands for a local port in the cases below.
tunvexservice::PortShareInfo share(int port, int nettype = 0, std::string ip = {})
{
    tunvexservice::PortShareInfo s;
    s.port = port;
    s.access_type = tunvexservice::access_public;
    s.nettype = nettype;
    s.hostip = std::move(ip);
    return s;
}

// duplicate_of returns the index of the clashing entry. The host IP counts only for network
// entries, so a local entry with a leftover IP still clashes with local 80. The skip index leaves
// out the entry being edited.
TEST(PortShareRules, DuplicatesByPortAndEffectiveHost)
{
    auto local_with_leftover_ip = share(80);
    local_with_leftover_ip.hostip = "10.0.0.9";  // a local port's host IP is no host
    const std::vector<tunvexservice::PortShareInfo> list = {share(80), share(80, 1, "192.168.1.5"), share(22)};
    struct Case {
        const char* name;
        tunvexservice::PortShareInfo candidate;
        std::optional<std::size_t> skip;
        std::optional<std::size_t> duplicate;
    };
    const std::vector<Case> cases = {
        {"local 80 beside local 80", share(80), std::nullopt, 0},
        {"local 80 with a leftover IP", local_with_leftover_ip, std::nullopt, 0},
        {"network 80 to the same host", share(80, 1, "192.168.1.5"), std::nullopt, 1},
        {"network 80 to another host", share(80, 1, "192.168.1.6"), std::nullopt, std::nullopt},
        {"network 22 beside local 22", share(22, 1, "192.168.1.5"), std::nullopt, std::nullopt},
        {"editing entry 0 unchanged", share(80), 0, std::nullopt},
        {"editing entry 2 onto local 80", share(80), 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(duplicate_of(list, c.candidate, c.skip), c.duplicate);
    }
}

TEST(PortShareRules, EntriesTheEngineCannotServeAreRefused)
{
    // Starts from a valid public entry on 8080 and applies one change, so each case differs from
    // the accepted entry in a single field.
    auto with = [](auto change) {
        auto s = share(8080);
        change(s);
        return s;
    };
    using S = tunvexservice::PortShareInfo;
    struct Case {
        const char* name;
        S entry;
        bool refused;
    };
    // Network entries need a numeric IPv4 or IPv6 address. Access type 2 needs a non-empty
    // password without blanks, and access type 3 needs at least one ID, each of them valid.
    const std::vector<Case> cases = {
        {"public local port", share(8080), false},
        {"port 0", share(0), true},
        {"port 65536", share(65536), true},
        {"network port, numeric IP", share(80, 1, "192.168.1.5"), false},
        {"network port, IPv6", share(80, 1, "fe80::1"), false},
        {"network port, host name", share(80, 1, "printer.lan"), true},
        {"network port, no IP", share(80, 1, ""), true},
        {"host name with a comma", with([](S& s) { s.hostname = "a,b"; }), true},
        {"password, empty", with([](S& s) { s.access_type = 2; }), true},
        {"password, with a blank", with([](S& s) { s.access_type = 2; s.access_password = "a b"; }), true},
        {"password, set", with([](S& s) { s.access_type = 2; s.access_password = "pw"; }), false},
        {"device list, empty", with([](S& s) { s.access_type = 3; s.access_id = ",,"; }), true},
        {"device list, bad ID", with([](S& s) { s.access_type = 3; s.access_id = "abc,Bad"; }), true},
        {"device list, set", with([](S& s) { s.access_type = 3; s.access_id = "abc,def"; }), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(share_problem(c.entry).has_value(), c.refused) << c.name;
}

TEST(PortShareRules, IdListsSplitAndTrim)
{
    // Empty pieces between commas are dropped, so ",a,,b," gives two IDs.
    EXPECT_EQ(access_ids(",a,,b,"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(access_ids(""), std::vector<std::string>{});
    EXPECT_EQ(typed_device_ids("id1\r\nid2\r\nid3\r\n"), (std::vector<std::string>{"id1", "id2", "id3"}));
    // Lines are split on any line break and trimmed of surrounding whitespace, blank lines are
    // dropped, and inner blanks are kept, as in "x y".
    EXPECT_EQ(typed_device_ids("  \n\t x y \v\n\f"), (std::vector<std::string>{"x y"}));
    EXPECT_EQ(typed_device_ids(""), std::vector<std::string>{});
}

}  // namespace
}  // namespace tunvex
