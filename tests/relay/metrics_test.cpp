// The relay's metrics: what is counted, the Prometheus text (checked by
// promtool where it is installed) and the HTTP endpoint of the real server
// scraped while data flows.
#include "child_process.hpp"
#include "relay_fixture.hpp"

#include "protocol/group_record.hpp"
#include "relay/metrics_server.hpp"
#include "relay/relay_metrics.hpp"

#include <boost/asio/connect.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <regex>

namespace tunvex::relay::test {
namespace {

namespace http = boost::beast::http;

// Status, Content-Type and body of one HTTP response; a default-built answer has status 0, so the
// value_or(HttpAnswer{}) fallbacks below turn a failed request into a status that matches no real
// code.
struct HttpAnswer {
    int status = 0;
    std::string content_type;
    std::string body;
};

std::optional<HttpAnswer> http_get(unsigned short port, const std::string& target, http::verb verb = http::verb::get)
{
    boost::asio::io_context io;
    boost::beast::tcp_stream stream(io);
    stream.expires_after(10s);
    boost::system::error_code ec;
    stream.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec)
        return std::nullopt;
    // Version 11 is HTTP/1.1, which is why a Host header is set before writing.
    http::request<http::empty_body> request(verb, target, 11);
    request.set(http::field::host, "127.0.0.1");
    http::write(stream, request, ec);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // A HEAD response has no body whatever its Content-Length says, so the parser is told to skip
    // it instead of waiting for bytes that never arrive.
    parser.skip(verb == http::verb::head);
    http::read(stream, buffer, parser, ec);
    if (ec)
        return std::nullopt;
    const auto& response = parser.get();
    // content_type comes out empty when the response has no such header.
    return HttpAnswer{static_cast<int>(response.result_int()), std::string(response[http::field::content_type]), response.body()};
}

// The value of one sample line ("name{labels} value"), if present.
std::optional<double> sample(const std::string& text, const std::string& series)
{
    // The leading newline ties the match to the start of a line and the trailing space to the end
    // of the name, so "x_total" does not match "x_total_extra"; a series on the text's very first
    // line is not found.
    const auto at = text.find("\n" + series + " ");
    if (at == std::string::npos)
        return std::nullopt;
    // The offset skips the newline, the name and the space: for "\nfoo 3\n" and "foo", at is 0 and
    // the number starts at 0 + 3 + 2 = 5; stod stops at the newline.
    return std::stod(text.substr(at + series.size() + 2));
}

// promtool's verdict on an exposition; nullopt when promtool is not installed.
std::optional<std::string> promtool_problems(const std::string& text, const std::filesystem::path& dir)
{
    // command -v exits non-zero when promtool is not on the PATH.
    if (std::system("command -v promtool >/dev/null 2>&1") != 0)
        return std::nullopt;
    const auto file = dir / "metrics.txt";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // promtool reads it.
    std::ofstream(file, std::ios::binary) << text;
    // Echoing $? after promtool's own output puts the verdict and the exit status in one string;
    // the path is single-quoted so spaces in it survive the shell.
    const std::string command = "promtool check metrics < '" + file.string() + "' 2>&1; echo \"exit $?\"";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[512];
        while (std::size_t n = fread(chunk, 1, sizeof chunk, pipe))
            out.append(chunk, n);
        pclose(pipe);
    }
    // Only silence followed by exit 0 counts as no problems; anything else is returned whole, exit
    // line included, so a failing test shows it.
    return out == "exit 0\n" ? std::string() : out;
}

// 100 us and 250 us fall at or under 0.00025 s, 3 ms under 0.005 s and 2 s above 1 s, giving 2, 2,
// 3, 3, 4; the sum is 0.0001 + 0.00025 + 0.003 + 2 = 2.00335.
TEST(MetricsText, HistogramIsCumulativeAndEverySeriesIsExposed)
{
    StoreLatency latency;
    for (auto took : {100us, 250us, 3000us, 2000000us})
        latency.record(took);
    // Two malformed messages plus one malformed-login refusal give the 3 expected for the
    // malformed total.
    MetricsSnapshot s;
    s.devices_online = 3;
    s.logins.logins = 7;
    s.logins.refused(LoginRefusal::device_key);
    s.logins.refused(LoginRefusal::malformed);
    s.traffic.bytes_received = 1ull << 40;  // totals beyond 32 bits stay exact
    s.traffic.malformed_messages = 2;
    s.store_writes = latency.read();
    const std::string text = metrics_text(s);

    const std::string h = "tunvex_relay_store_write_duration_seconds";
    const std::pair<std::string, double> expected[] = {
        {h + "_bucket{le=\"0.000250\"}", 2},  // le is inclusive
        {h + "_bucket{le=\"0.001000\"}", 2},
        {h + "_bucket{le=\"0.005000\"}", 3},
        {h + "_bucket{le=\"1.000000\"}", 3},
        {h + "_bucket{le=\"+Inf\"}", 4},
        {h + "_count", 4},
        {h + "_sum", 2.00335},
        {"tunvex_relay_devices_online", 3},
        {"tunvex_relay_logins_total", 7},
        {"tunvex_relay_login_refusals_total{reason=\"device_key\"}", 1},
        {"tunvex_relay_login_refusals_total{reason=\"device_limit\"}", 0},
        {"tunvex_relay_received_bytes_total", 1099511627776.0},
        // Unparsable registrations are malformed messages too.
        {"tunvex_relay_malformed_messages_total", 3},
    };
    // sample returns nullopt for a missing series, which never equals a value, so an absent line
    // fails here too.
    for (const auto& [series, value] : expected)
        EXPECT_EQ(sample(text, series), value) << series << "\n" << text;

    TempDir dir;
    if (const auto problems = promtool_problems(text, dir.path())) {
        EXPECT_EQ(*problems, "") << text;
    }
}

// What one device's actions do to the counters, read on the relay's thread.
class RelayMetrics : public RelayTest {
protected:
    // Each call takes a fresh snapshot, so a before/after pair isolates the counters touched by
    // the steps between them.
    MetricsSnapshot now() { return relay->call([](RelayServer& r) { return r.metrics(); }); }
    // Refusal counts are stored in an array indexed by the LoginRefusal value.
    std::uint64_t refusals(LoginRefusal reason) { return now().logins.refusals[static_cast<std::size_t>(reason)]; }
};

TEST_F(RelayMetrics, DevicesSessionsFramesAndOrganizationsAreCounted)
{
    TestDevice sharer(net, relay->port());
    TestDevice mapper(net, relay->port());
    const int index = index_of(sharer.login("sharer", share(22), "_", 0), "sharer", 22);
    mapper.login("mapper");
    ASSERT_TRUE(mapper.send("dvs:sharer"));
    mapper.expect("ope:96014");
    auto s = now();
    EXPECT_EQ(s.devices_online, 2u);
    EXPECT_EQ(s.connections, 2u);
    EXPECT_EQ(s.logins.logins, 2u);
    EXPECT_EQ(s.sessions_open, 0u);

    ASSERT_TRUE(mapper.send("prc:7 " + std::to_string(index) + ' '));
    // The sharer's copy of the session announcement carries its own session id after the four-byte
    // "prc:" prefix; its reply frame must use that id, not the mapper's 7.
    const auto sharer_session = std::stoull(sharer.expect("prc:").substr(4));
    const auto before = now().traffic;
    EXPECT_EQ(now().sessions_open, 1u);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(mapper.send_frame(2, 7, std::string(1000, 'm')));
    ASSERT_TRUE(sharer.send_frame(1, sharer_session, "back"));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(sharer.next_frame());
    ASSERT_TRUE(mapper.next_frame());
    const auto after = now().traffic;
    EXPECT_EQ(after.frames_received - before.frames_received, 6u);
    EXPECT_EQ(after.frames_sent - before.frames_sent, 6u);
    // Each frame is counted with 9 bytes of framing: five 1000-byte frames count 1009 each and the
    // 4-byte "back" counts 13; six frames in each direction are five from the mapper plus one
    // back.
    EXPECT_EQ(after.bytes_received - before.bytes_received, 5 * 1009u + 13u);
    EXPECT_EQ(after.bytes_sent - before.bytes_sent, 5 * 1009u + 13u);

    Tunvex::GroupInfo g{"org1", "Team", "", false, "joinsecret", 3, "adminsecret"};
    ASSERT_TRUE(mapper.send(protocol::encode_group_record("gpc:", g)));
    EXPECT_EQ(mapper.expect("ope:9600", 10s), "ope:96001");
    EXPECT_EQ(now().organizations, 1u);

    sharer.close();
    // Closing the sharer ends the session, which the mapper sees as a close for its session 7.
    ASSERT_TRUE(mapper.expect("close:", 5s).starts_with("close:7"));
    s = now();
    EXPECT_EQ(s.devices_online, 1u);
    EXPECT_EQ(s.sessions_open, 0u);
}

TEST_F(RelayMetrics, RefusalsAreCountedByReasonAndOversizedMessagesAsMalformed)
{
    // The current settings are kept except for the bound port and a device limit of 1, so with
    // "first" online the "second" login in the cases below is refused for the limit.
    relay->call([](RelayServer& r) {
        RelaySettings limited = r.status().settings;
        limited.port = r.port();
        limited.device_limit = 1;
        r.change_settings(limited);
        return 0;
    });
    TestDevice first(net, relay->port());
    first.login("first");
    struct Case {
        std::vector<std::string> messages;
        LoginRefusal reason;
    };
    const Case cases[] = {
        {{"log:"}, LoginRefusal::malformed},
        {{"log:BAD _ _ _ 5 0"}, LoginRefusal::invalid_id},
        {{"log:named _ _ a,b 5 0"}, LoginRefusal::over_limits},
        {{"key:00 00", "log:keyed _ _ _ 5 0"}, LoginRefusal::device_key},
        {{"log:second _ _ _ 5 0"}, LoginRefusal::device_limit},
    };
    // Every case uses a new connection and each reason appears once, so each reason's count must
    // be exactly 1 after its case.
    for (const auto& c : cases) {
        TestDevice device(net, relay->port());
        for (const auto& m : c.messages)
            ASSERT_TRUE(device.send(m));
        EXPECT_FALSE(device.expect("toe:").empty()) << label_of(c.reason);
        EXPECT_EQ(refusals(c.reason), 1u) << label_of(c.reason);
    }
    // Only "first" logged in; none of the refused attempts counts as a login.
    EXPECT_EQ(now().logins.logins, 1u);

    EXPECT_EQ(now().traffic.malformed_messages, 0u);
    // The relay may close while the message is still being written.
    first.send_binary(std::string(OutputLimits{}.max_message + 1, 'x'));
    EXPECT_TRUE(first.wait_closed());
    // Waiting until no connection is left means the relay has finished with "first" before the
    // malformed counter is read.
    ASSERT_TRUE(net.run_until([&] { return now().connections == 0; }));
    EXPECT_EQ(now().traffic.malformed_messages, 1u);
}

// tunvexserver itself: off by default, then scraped while a session carries data.
class MetricsEndpoint : public ::testing::Test {
protected:
    // Each start writes its output to a new file (out1, out2, ...), and port is 0 when the relay
    // never announced one within 10 s.
    std::unique_ptr<tunvex::test::ChildProcess> start(std::vector<std::string> args)
    {
        auto p = std::make_unique<tunvex::test::ChildProcess>(
            std::filesystem::path(TUNVEX_BIN_DIR) / "tunvexserver", args, dir.path(),
            dir.path() / ("out" + std::to_string(++runs)));
        port = tunvex::test::relay_port(*p, 10s).value_or(0);
        EXPECT_NE(port, 0) << p->output();
        return p;
    }
    // Waits for the line announcing the endpoint, then takes the port from it; 0 when it does not
    // appear within 10 s or does not match.
    static unsigned short metrics_port(const tunvex::test::ChildProcess& p)
    {
        if (!p.wait_for_output("/metrics\n", 10s))
            return 0;
        std::smatch m;
        const std::string out = p.output();
        return std::regex_search(out, m, std::regex("metrics on http://127\\.0\\.0\\.1:([0-9]+)/metrics"))
                   ? static_cast<unsigned short>(std::stoi(m[1]))
                   : 0;
    }

    TempDir dir;
    TestNet net;
    unsigned short port = 0;
    int runs = 0;
};

TEST_F(MetricsEndpoint, OffUnlessAskedFor)
{
    auto relay = start({"--port", "0"});
    TestDevice device(net, port);
    device.login("alone");
    EXPECT_EQ(relay->output().find("metrics"), std::string::npos) << relay->output();
}

TEST_F(MetricsEndpoint, ScrapedDuringATransfer)
{
    // Port 0 lets the server pick the metrics port, which metrics_port reads from its output.
    auto relay = start({"--port", "0", "--metrics-port", "0"});
    const unsigned short metrics = metrics_port(*relay);
    ASSERT_NE(metrics, 0) << relay->output();

    TestDevice sharer(net, port);
    TestDevice mapper(net, port);
    const int index = index_of(sharer.login("sharer", share(22), "_", 0), "sharer", 22);
    mapper.login("mapper");
    ASSERT_TRUE(mapper.send("dvs:sharer"));
    mapper.expect("ope:96014");
    ASSERT_TRUE(mapper.send("prc:1 " + std::to_string(index) + ' '));
    sharer.expect("prc:");

    // Scrapes run on another thread while this one moves 16 MiB through the session.
    std::atomic<bool> done{false};
    // The scraper keeps only answers with status 200 and stops once done is set or 2000 bodies are
    // held.
    auto scrapes = std::async(std::launch::async, [&] {
        std::vector<std::string> bodies;
        while (!done && bodies.size() < 2000) {
            if (auto answer = http_get(metrics, "/metrics"); answer && answer->status == 200)
                bodies.push_back(answer->body);
            std::this_thread::sleep_for(2ms);
        }
        return bodies;
    });
    const std::string chunk(64 * 1024, 'd');
    const std::size_t total = 256 * chunk.size();
    std::size_t sent = 0;
    std::size_t got = 0;
    // At most four 64 KiB chunks are in flight at once; the loop waits up to 10 s for a frame only
    // while data is outstanding, and gives up when that wait fails, which the check on got then
    // reports. 256 chunks make 16 MiB.
    for (int round = 0; got < total && round < 100000; ++round) {
        if (sent < total && sent - got < 4 * chunk.size() && mapper.send_frame(2, 1, chunk))
            sent += chunk.size();
        if (auto frame = sharer.next_frame(sent > got ? 10s : 0ms))
            got += frame->size() - 9;
        else if (sent > got)
            break;
    }
    // done is set even when the loop gave up, so the scraper thread finishes and get() returns.
    done = true;
    const auto bodies = scrapes.get();
    ASSERT_EQ(got, total);

    const auto last = http_get(metrics, "/metrics");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->status, 200);
    EXPECT_EQ(last->content_type, "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_EQ(sample(last->body, "tunvex_relay_devices_online"), 2);
    EXPECT_EQ(sample(last->body, "tunvex_relay_sessions_open"), 1);
    // At least, since login and lookup messages are counted as received bytes as well.
    EXPECT_GE(sample(last->body, "tunvex_relay_received_bytes_total").value_or(0), double(total));
    EXPECT_GE(sample(last->body, "tunvex_relay_sent_frames_total").value_or(0), 256.0);
    // Logins and "dvs:" were written to the database.
    EXPECT_GE(sample(last->body, "tunvex_relay_store_write_duration_seconds_count").value_or(0), 3.0);

    // Some scrape saw the transfer part-way, and totals never went down.
    ASSERT_GE(bodies.size(), 2u);
    bool part_way = false;
    double previous = 0;
    for (const auto& body : bodies) {
        // A body without the series reads as -1, which fails the non-decreasing check once an
        // earlier scrape saw a real total.
        const double bytes = sample(body, "tunvex_relay_received_bytes_total").value_or(-1);
        EXPECT_GE(bytes, previous);
        previous = bytes;
        // A scrape counts as part-way when it saw more than 1 MiB but less than the whole 16 MiB.
        part_way = part_way || (bytes > 1 << 20 && bytes < double(total));
    }
    EXPECT_TRUE(part_way) << bodies.size() << " scrapes";

    if (const auto problems = promtool_problems(last->body, dir.path()))
        EXPECT_EQ(*problems, "") << last->body;
    else
        std::cout << "promtool not installed: the text was not checked by it\n";

    EXPECT_EQ(http_get(metrics, "/").value_or(HttpAnswer{}).status, 404);
    EXPECT_EQ(http_get(metrics, "/metrics", http::verb::post).value_or(HttpAnswer{}).status, 405);
    const auto head = http_get(metrics, "/metrics", http::verb::head);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    // A HEAD answer has the status of GET but no body.
    EXPECT_EQ(head->body, "");
}

}  // namespace
}  // namespace tunvex::relay::test
