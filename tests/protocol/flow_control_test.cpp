// The flow-control messages: what goes out parses back the same, and
// anything out of range or malformed is no message at all.
#include "protocol/flow_control.hpp"

#include <gtest/gtest.h>

namespace tunvex::protocol {
namespace {

TEST(FlowControlMessages, RoundTrips)
{
    // The refused cases below pin this pair's range: a first value of 65535 or 67108865 fails, and
    // so does a second value of 1023 or 65537.
    const FlowCapability capability{262144, 65536};
    EXPECT_EQ(encode_capability(capability), "cap:flow 262144 65536");
    EXPECT_EQ(parse_capability(encode_capability(capability).substr(4)), capability);

    // The second start carries a 13-digit value and 0 in its third field, and it must still come
    // back equal.
    for (const FlowStart start : {FlowStart{1, 500, 131072, 65536}, FlowStart{2, 1700000000123ull, 0, 1024}}) {
        const std::string text = encode_flow_start(start);
        ASSERT_TRUE(text.starts_with("flo:"));
        EXPECT_EQ(parse_flow_start(text.substr(4)), start) << text;
    }
    // 18446744073709551615 is the largest 64-bit unsigned value, so the credit's second field must
    // survive the full uint64 range without wrapping.
    const Credit credit{2, 18446744073709551615ull, 65536};
    EXPECT_EQ(encode_credit(credit), "crd:2 18446744073709551615 65536");
    EXPECT_EQ(parse_credit(encode_credit(credit).substr(4)), credit);
}

TEST(FlowControlMessages, OutOfRangeOrMalformedIsRefused)
{
    const char* capabilities[] = {"", "flow", "flow 262144", "window 262144 65536", "flow 65535 65536",
                                  "flow 67108865 65536", "flow 262144 1023", "flow 262144 65537", "flow x 65536"};
    for (const char* payload : capabilities)
        EXPECT_FALSE(parse_capability(payload)) << payload;
    // A first field of 0 or 3 is refused, while 1 and 2 round-trip above. A third field of 1000
    // and a fourth of 512 or 70000 fall out of range.
    const char* starts[] = {"", "1 5", "3 5 131072 65536", "0 5 131072 65536", "1 5 1000 65536",
                            "1 5 131072 512", "1 5 131072 70000"};
    for (const char* payload : starts)
        EXPECT_FALSE(parse_flow_start(payload)) << payload;
    // A third field of 0, -1 or 67108865 is refused, as is a first field outside 1 and 2.
    const char* credits[] = {"", "1 5", "0 5 100", "3 5 100", "1 5 0", "1 5 -1", "1 5 67108865", "1 x 100"};
    for (const char* payload : credits)
        EXPECT_FALSE(parse_credit(payload)) << payload;
}

}  // namespace
}  // namespace tunvex::protocol
