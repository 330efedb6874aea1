// The node links' own messages: the session opening round trip with its
// bounds, and the challenge-response that only the secret's holders pass.
#include "relay/cluster/link_messages.hpp"

#include <gtest/gtest.h>

namespace tunvex::relay::cluster {
namespace {

TEST(LinkMessages, OpenRoundTripsAndBadFieldsAreRefused)
{
    const std::vector<LinkOpen> opens = {
        {7, 42, "mapper1", "sharer1", 0, protocol::FlowCapability{256 * 1024, 65536}, "pass word"},
        {1ull << 60, 1, "m", "s", 2, std::nullopt, ""},
    };
    for (const auto& open : opens) {
        const std::string text = encode_link_open(open);
        ASSERT_TRUE(text.starts_with(link_open_prefix));
        const auto back = parse_link_open(std::string_view(text).substr(link_open_prefix.size()));
        ASSERT_TRUE(back) << text;
        // The password is one word on the wire, as in a device's own "prc:".
        LinkOpen expected = open;
        expected.password = open.password.substr(0, open.password.find(' '));
        EXPECT_EQ(*back, expected) << text;
    }
    for (const char* bad : {"", "7 42 m s", "7 42 m s 3 0 0", "7 42 m s -1 0 0", "7 42 m s 0 1 1024",
                            "7 42 m s 0 262144 999999999", "x 42 m s 0 0 0"})
        EXPECT_FALSE(parse_link_open(bad)) << bad;
}

TEST(LinkMessages, OnlyTheSecretsHoldersProveIt)
{
    const std::string secret = "a cluster secret of some length";
    const std::string acceptor_nonce = new_nonce(), dialer_nonce = new_nonce();
    EXPECT_NE(acceptor_nonce, dialer_nonce);
    const auto proof = dialer_mac(secret, "n1", "n2", acceptor_nonce, dialer_nonce);
    EXPECT_TRUE(same_mac(proof, dialer_mac(secret, "n1", "n2", acceptor_nonce, dialer_nonce)));
    // Another secret, another challenge, another claimed node or the other role's proof: each fails.
    EXPECT_FALSE(same_mac(proof, dialer_mac(secret + "x", "n1", "n2", acceptor_nonce, dialer_nonce)));
    EXPECT_FALSE(same_mac(proof, dialer_mac(secret, "n1", "n2", new_nonce(), dialer_nonce)));
    EXPECT_FALSE(same_mac(proof, dialer_mac(secret, "n3", "n2", acceptor_nonce, dialer_nonce)));
    EXPECT_FALSE(same_mac(proof, acceptor_mac(secret, "n2", "n1", dialer_nonce, acceptor_nonce)));

    const auto auth = encode_auth("n1", dialer_nonce, proof);
    const auto parsed = parse_auth(std::string_view(auth).substr(5));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->node_id, "n1");
    EXPECT_EQ(parsed->nonce, dialer_nonce);
    EXPECT_EQ(parsed->mac, proof);
    for (const std::string& bad : {"n1 " + dialer_nonce, "N1 " + dialer_nonce + " " + proof,
                                  "n1 " + dialer_nonce.substr(1) + " " + proof, "n1 " + dialer_nonce + " " + proof + " x"})
        EXPECT_FALSE(parse_auth(bad)) << bad;
    EXPECT_TRUE(parse_hello("n2 " + acceptor_nonce));
    EXPECT_FALSE(parse_hello("n2"));
}

}  // namespace
}  // namespace tunvex::relay::cluster
