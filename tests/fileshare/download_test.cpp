// GET, HEAD and OPTIONS, the method rule and the error page.
#include "share_fixture.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>

namespace tunvex::fileshare::test {
namespace {

class Download : public ShareTest {};

TEST_F(Download, ServesFilesWholeAndByRange)
{
    write_file(root_ / "a.txt", "0123456789");
    struct Case {
        const char* range;
        int status;
        std::string body;
        std::string content_range;
    };
    const Case cases[] = {
        {"", 200, "0123456789", ""},
        {"bytes=2-4", 206, "234", "bytes 2-4/10"},
        {"bytes=7-", 206, "789", "bytes 7-9/10"},
        {"bytes=-3", 206, "789", "bytes 7-9/10"},
        {"bytes=5-100", 206, "56789", "bytes 5-9/10"},
        {"bytes=0-1,4-5", 200, "0123456789", ""},  // several ranges: the whole file
        {"bytes=10-", 416, "", "bytes */10"},
        {"bytes=-0", 416, "", "bytes */10"},
        {"lines=1-2", 200, "0123456789", ""},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> h;
        if (*c.range)
            h["Range"] = c.range;
        const auto r = request(port_, "GET", "/a.txt", h);
        EXPECT_EQ(r.result_int(), c.status) << c.range;
        // Bodies are compared only for successful statuses. Content-Range is checked every time,
        // and an empty expectation means the header is absent.
        if (c.status < 400) {
            EXPECT_EQ(r.body(), c.body) << c.range;
        }
        EXPECT_EQ(r["Content-Range"], c.content_range) << c.range;
    }
    // A plain GET also names its type by extension, advertises byte ranges and carries a
    // modification date.
    const auto r = request(port_, "GET", "/a.txt");
    EXPECT_EQ(r["Content-Type"], "text/plain");
    EXPECT_EQ(r["Accept-Ranges"], "bytes");
    EXPECT_FALSE(r["Last-Modified"].empty());
}

TEST_F(Download, HeadSendsTheLengthWithoutTheBody)
{
    write_file(root_ / "b.bin", std::string(1000, 'x'));
    // Two requests on one connection: a body after HEAD would garble the second.
    const auto r = send_raw(port_,
                            "HEAD /b.bin HTTP/1.1\r\nHost: x\r\n\r\n"
                            "GET /b.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=0-2\r\nConnection: close\r\n\r\n",
                            true);
    // This is the HEAD response: 200 with the full length 1000, where the ranged GET would have
    // given 206 and 3.
    EXPECT_EQ(r.result_int(), 200);
    EXPECT_EQ(r["Content-Length"], "1000");
}

TEST_F(Download, KeptAliveConnectionServesRequestsInTurn)
{
    write_file(root_ / "c.txt", "cc");
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket s(io);
    s.connect({boost::asio::ip::address_v4::loopback(), port_});
    boost::beast::flat_buffer buffer;
    // A MKCOL body is read and dropped, so the GET behind it is understood.
    const std::string raw = "MKCOL /d HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
                            "GET /c.txt HTTP/1.1\r\nHost: x\r\n\r\n";
    boost::asio::write(s, boost::asio::buffer(raw));
    Response first, second;
    // Both reads share one buffer; bytes past the first response stay in it for the second read.
    http::read(s, buffer, first);
    http::read(s, buffer, second);
    EXPECT_EQ(first.result_int(), 201);
    EXPECT_EQ(second.result_int(), 200);
    EXPECT_EQ(second.body(), "cc");
}

TEST_F(Download, RootAndFolders)
{
    // With no index.html in the root, GET / still answers 200, but with an XML body naming
    // ObjectNotFound.
    auto r = request(port_, "GET", "/");
    EXPECT_EQ(r.result_int(), 200);
    EXPECT_EQ(r["Content-Type"], "text/xml; charset=UTF-8");
    EXPECT_NE(r.body().find("<s:exception>ObjectNotFound</s:exception>"), std::string::npos);

    std::filesystem::create_directory(root_ / "site");
    write_file(root_ / "site" / "index.html", "<p>hi</p>");
    // A folder target ending in a slash serves that folder's index.html as text/html.
    r = request(port_, "GET", "/site/");
    EXPECT_EQ(r.result_int(), 200);
    EXPECT_EQ(r.body(), "<p>hi</p>");
    EXPECT_EQ(r["Content-Type"], "text/html");

    write_file(root_ / "index.html", "root page");
    EXPECT_EQ(request(port_, "GET", "/").body(), "root page");
}

TEST_F(Download, MethodRuleAndErrorPage)
{
    struct Case {
        const char* method;
        const char* target;
        int status;
    };
    // Methods outside the supported set get 400, whatever the target. Supported methods on a
    // missing or unsuitable target get 404. A target with two '?', a bad percent escape or an
    // encoded NUL gets 400.
    const Case cases[] = {
        {"POST", "/", 400},     {"TRACE", "/", 400}, {"CONNECT", "/", 400}, {"BREW", "/", 400},
        {"PATCH", "/x", 404},   {"GET", "/missing", 404}, {"PUT", "/", 404},  {"DELETE", "/", 404},
        {"MKCOL", "/", 404},    {"MOVE", "/", 404},  {"PROPPATCH", "/", 404}, {"OPTIONS", "*", 404},
        {"GET", "/a?b?c", 400}, {"GET", "/%zz", 400}, {"GET", "/a%00b", 400},
    };
    for (const auto& c : cases) {
        const auto r = request(port_, c.method, c.target);
        EXPECT_EQ(r.result_int(), c.status) << c.method << " " << c.target;
        // Every error status uses the same page, with the number in red; for example, 404 yields
        // "<p>Error Status: <span style='color:red;'>404</span></p>".
        EXPECT_EQ(r.body(), "<p>Error Status: <span style='color:red;'>" + std::to_string(c.status) + "</span></p>")
            << c.method << " " << c.target;
        EXPECT_EQ(r["Content-Type"], "text/html");
    }
}

// Clients that probe with OPTIONS decide from DAV and Allow whether to go on.
TEST_F(Download, OptionsAnnouncesClassTwo)
{
    // The Origin comes back in Access-Control-Allow-Origin. Allow must name the WebDAV methods but
    // not POST, while the CORS method list holds only the four read-side methods.
    const auto r = request(port_, "OPTIONS", "/", {{"Origin", "http://example.test"}});
    EXPECT_EQ(r.result_int(), 200);
    EXPECT_EQ(r["DAV"], "1, 2");
    const std::string allow(r["Allow"]);
    for (const char* m : {"GET", "PROPFIND", "PUT", "DELETE", "MKCOL", "MOVE", "COPY", "LOCK", "UNLOCK"})
        EXPECT_NE(allow.find(m), std::string::npos) << m;
    EXPECT_EQ(allow.find("POST"), std::string::npos);
    EXPECT_EQ(r["Access-Control-Allow-Origin"], "http://example.test");
    EXPECT_EQ(r["Access-Control-Allow-Methods"], "OPTIONS, GET, PROPFIND, HEAD");
}

}  // namespace
}  // namespace tunvex::fileshare::test
