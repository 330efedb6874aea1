// Reading the update service's reply: what counts as up to date, as a newer
// version with a link, and what is never shown or opened; and the service's
// command line, which refuses what no client could read.
#include "protocol/update_reply.hpp"
#include "relay/relay_options.hpp"
#include "relay/update_responder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tunvex {
namespace {

using protocol::read_update_reply;
using protocol::update_verdict;

// One reply and what read_update_reply must make of it against our own version "1.0.0". Version
// and link stay empty unless the reply is readable.
struct reply_case {
    std::string reply;
    update_verdict verdict;
    std::string version;
    std::string link;
};

TEST(UpdateReply, VerdictVersionAndLink)
{
    const std::string long_link = "https://d.example/" + std::string(protocol::max_update_link - 18, 'a');
    // This is exactly max_update_version characters long; one more "9" in a case below makes the
    // reply unreadable.
    const std::string long_version(protocol::max_update_version, '9');
    // A version that differs from "1.0.0" only in how it is written, such as "1.0.00", still
    // counts as newer. Only the first comma splits the reply, so "a?b=c,d" stays whole in the
    // link. An uppercase scheme is accepted, and the prefix "xyz:" still reads.
    const std::vector<reply_case> cases{
        {"shv:1.0.0,http://d.example/", update_verdict::current, "1.0.0", ""},
        // Our own version is current whatever follows; nothing is opened then.
        {"shv:1.0.0,ftp://d.example/", update_verdict::current, "1.0.0", ""},
        {"shv:1.0.1,https://d.example/tunvex-1.0.1.deb", update_verdict::newer, "1.0.1",
         "https://d.example/tunvex-1.0.1.deb"},
        {"shv:1.0.1,HTTP://D.EXAMPLE/a?b=c,d", update_verdict::newer, "1.0.1", "HTTP://D.EXAMPLE/a?b=c,d"},
        {"xyz:2.0,http://d.example/", update_verdict::newer, "2.0", "http://d.example/"},
        {"shv:1.0.00,http://d.example/", update_verdict::newer, "1.0.00", "http://d.example/"},
        {"shv:" + long_version + ",http://d.example/", update_verdict::newer, long_version, "http://d.example/"},
        {"shv:1.0.1," + long_link, update_verdict::newer, "1.0.1", long_link},
        // No comma: not even our own version counts.
        {"shv:1.0.0", update_verdict::unreadable, "", ""},
        {"shv:1.0.1", update_verdict::unreadable, "", ""},
        {"shv:", update_verdict::unreadable, "", ""},
        {"sh", update_verdict::unreadable, "", ""},
        {"", update_verdict::unreadable, "", ""},
        {"shv:,http://d.example/", update_verdict::unreadable, "", ""},
        {"shv:" + long_version + "9,http://d.example/", update_verdict::unreadable, "", ""},
        {"shv:1.0\n1,http://d.example/", update_verdict::unreadable, "", ""},
        // Links the desktop's opener must never get.
        {"shv:1.0.1,file:///etc/passwd", update_verdict::unreadable, "", ""},
        {"shv:1.0.1,javascript:alert(1)", update_verdict::unreadable, "", ""},
        {"shv:1.0.1,/usr/bin/xterm", update_verdict::unreadable, "", ""},
        {"shv:1.0.1,--help", update_verdict::unreadable, "", ""},
        {"shv:1.0.1,", update_verdict::unreadable, "", ""},
        {"shv:1.0.1,http://", update_verdict::unreadable, "", ""},
        {"shv:1.0.1,http:///etc/passwd", update_verdict::unreadable, "", ""},
        {"shv:1.0.1,https://d.example/a b", update_verdict::unreadable, "", ""},
        {"shv:1.0.1,https://d.example/\x7f", update_verdict::unreadable, "", ""},
        {"shv:1.0.1,https://d.example/\xe4\xb8\xad", update_verdict::unreadable, "", ""},
        {"shv:1.0.1,httpx://d.example/", update_verdict::unreadable, "", ""},
        {"shv:1.0.1," + long_link + "a", update_verdict::unreadable, "", ""},
    };
    for (const auto& c : cases) {
        // Every case is read against our own version "1.0.0", and each field is checked separately
        // with the reply shown on failure.
        const auto answer = read_update_reply(c.reply, "1.0.0");
        EXPECT_EQ(answer.verdict, c.verdict) << c.reply;
        EXPECT_EQ(answer.version, c.version) << c.reply;
        EXPECT_EQ(answer.link, c.link) << c.reply;
    }
}

TEST(UpdateReply, TheServiceWritesWhatClientsRead)
{
    // encode_update_reply puts the shv: prefix before VERSION,URL. The result reads back with its
    // link, and read against its own version it counts as current.
    const std::string reply = protocol::encode_update_reply("1.0.2,https://d.example/x");
    EXPECT_EQ(reply, "shv:1.0.2,https://d.example/x");
    EXPECT_EQ(read_update_reply(reply, "1.0.0").link, "https://d.example/x");
    EXPECT_EQ(read_update_reply(reply, "1.0.2").verdict, update_verdict::current);
}

TEST(UpdateResponderOptions, TheTwoOptionsGoTogetherAndTakeOnlyReadableText)
{
    using relay::parse_command_line;
    // Port 0 for the relay is accepted alongside an update port, and --latest is kept exactly as
    // written.
    const auto good = parse_command_line({"--port", "0", "--update-port", "8124", "--latest", "1.0.2,https://d.example/"});
    EXPECT_EQ(good.error, "");
    EXPECT_EQ(good.update_port, 8124);
    EXPECT_EQ(good.latest, "1.0.2,https://d.example/");
    // Without the two options, update_port stays empty or zero.
    EXPECT_FALSE(parse_command_line({}).update_port);

    // Sized so that update_reply_prefix plus the value is exactly max_update_reply bytes; longest
    // + "a" in the refused list is one over.
    const std::string longest(protocol::max_update_reply - protocol::update_reply_prefix.size(), 'a');
    EXPECT_EQ(parse_command_line({"--update-port", "0", "--latest", longest}).error, "");

    // Each entry must be refused: either option alone, a port beyond 65535 or one that is not a
    // number, --latest missing or empty, a value containing CR LF, and a value one byte too long.
    const std::vector<std::vector<std::string>> refused{
        {"--update-port", "8124"},
        {"--latest", "1.0.2,https://d.example/"},
        {"--update-port", "70000", "--latest", "1.0.2,https://d.example/"},
        {"--update-port", "x", "--latest", "1.0.2,https://d.example/"},
        {"--update-port", "8124", "--latest"},
        {"--update-port", "8124", "--latest", ""},
        {"--update-port", "8124", "--latest", "1.0.2,https://d.example/\r\nshv:9"},
        {"--update-port", "8124", "--latest", longest + "a"},
    };
    for (const auto& args : refused) {
        const auto parsed = parse_command_line(args);
        EXPECT_NE(parsed.error, "") << args.back();
    }
}

TEST(UpdateResponderOptions, WhatClientsWouldNotOfferIsNamed)
{
    // update_latest_problem returns an empty string for a value clients would offer, and otherwise
    // a sentence saying why not. The exact wording is checked only for the missing comma.
    EXPECT_EQ(relay::update_latest_problem("1.0.2,https://d.example/"), "");
    EXPECT_EQ(relay::update_latest_problem("1.0.2"), "it has no comma between the version and the link");
    EXPECT_NE(relay::update_latest_problem("1.0.2,file:///x").find("not an http or https address"), std::string::npos);
    EXPECT_NE(relay::update_latest_problem(",https://d.example/").find("version"), std::string::npos);
}

}  // namespace
}  // namespace tunvex
