// The portal client's calls against a real tunvex_portal on loopback.
#include "portal_service.hpp"
#include "temp_folder.hpp"
#include "ui/portal/http_call.hpp"
#include "ui/portal/portal_client.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

namespace tunvex::portal {
namespace {
namespace json = boost::json;

// Signs in with the default user and checks the menu text, the saved login and the icon fetch
// against the sample data.
TEST(PortalClient, SignsInAndReceivesMenuLoginsAndIcons)
{
    test::temp_folder folder;
    test::portal_service service(folder.path(), test::sample_portal_data(folder.path()));
    const portal_client client(service.settings());
    // sign_in yields nothing when no usable answer comes; a refusal arrives as an answer with a
    // nonzero error_code.
    const auto answer = client.sign_in();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error_code, 0);
    EXPECT_FALSE(answer->result.token.empty());
    // The menu comes as a JSON text inside the answer and is parsed separately; its first item is
    // the grandchild, since the sample lists children before parents.
    const auto menu = parse_menu(answer->result.menu);
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->size(), 4u);
    EXPECT_EQ(menu->at(0).name, "邮件");
    ASSERT_EQ(answer->result.logins.size(), 1u);
    // Login 1 belongs to menu 3, with a password holding a quote and a backslash.
    EXPECT_EQ(answer->result.logins[0], (PortalLogin{1, 3, "lin", "p\"w\\1"}));

    const auto icon = client.fetch_icon("/ico/mail.png");
    ASSERT_TRUE(icon);
    EXPECT_EQ(*icon, test::read_bytes(folder / "site.png"));
    // An icon path the service does not know yields nothing.
    EXPECT_FALSE(client.fetch_icon("/ico/unknown.png"));
    EXPECT_FALSE(client.fetch_icon("/ico/a b\r\nX: y"));  // never sent as a request line
}

TEST(PortalClient, SavedLoginRoundTripsWithQuotesBackslashesAndUtf8)
{
    test::temp_folder folder;
    const std::string user = "王\"五\\";
    // The password is shaped like JSON that would add fields to the request body if it were not
    // escaped.
    const std::string pswd = "\\\"}, \"menuid\": 1, \"x\":\"";
    {
        test::portal_service service(folder.path(), test::sample_portal_data(folder.path()));
        const portal_client client(service.settings());
        const auto token = client.sign_in().value().result.token;
        ASSERT_TRUE(client.add_login(token, 4, user, pswd));
        client.add_login("not-a-token", 4, "x", "y");  // answered with an error code; saves nothing
        const auto logins = client.sign_in().value().result.logins;
        ASSERT_EQ(logins.size(), 2u);
        // The new login comes back second, with id 2 and user and password byte for byte.
        EXPECT_EQ(logins[1], (PortalLogin{2, 4, user, pswd}));
    }
    // Kept in the data file: a new service reads it back.
    const auto data = json::parse(test::read_bytes(folder / "portal.json")).as_object();
    EXPECT_EQ(data.at("logins").as_array().size(), 2u);
    EXPECT_EQ(data.at("logins").as_array()[1].at("user").as_string(), user);
    // The service leaves no temporary copy of its data file.
    EXPECT_FALSE(std::filesystem::exists(folder / "portal.json.tmp"));
}

// Three kinds of failure: nobody listening and a wrong HTTP status both give no answer, while a
// wrong password gives an answer with error_code 1.
TEST(PortalClient, NoAnswerWrongStatusAndRefusalAreTold)
{
    test::temp_folder folder;
    auto data = test::sample_portal_data(folder.path());
    {
        PortalSettings settings;
        // closed_port gives a port that was free a moment ago, so the connection is refused.
        settings.endpoint.port = test::closed_port();
        EXPECT_FALSE(portal_client(settings).sign_in());  // nobody listens
    }
    {
        test::portal_service service(folder.path(), data);
        auto settings = service.settings();
        settings.password = "wrong";
        const auto answer = portal_client(settings).sign_in();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->error_code, 1);
    }
    // login_status makes the service answer the sign-in with that status; a new service starts on
    // the changed data in the same folder.
    data["login_status"] = 500;
    test::portal_service failing(folder.path(), data);
    EXPECT_FALSE(portal_client(failing.settings()).sign_in());
}

TEST(PortalClient, MalformedMenuArrivesAsTextAndDoesNotParse)
{
    test::temp_folder folder;
    auto data = test::sample_portal_data(folder.path());
    // The menu is cut off mid-object, yet the sign-in still succeeds because the menu travels as
    // plain text.
    data["menu"] = "[{\"id\":1,\"parid\":0,\"name\":";
    test::portal_service service(folder.path(), data);
    const auto answer = portal_client(service.settings()).sign_in();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(parse_menu(answer->result.menu));
}

TEST(HttpCall, SilentServiceTimesOutAndHugeAnswerIsRefused)
{
    // A listener that accepts (in its backlog) but never answers.
    boost::asio::io_context io;
    // Port 0 lets the system choose; this acceptor never calls accept, so connections sit in its
    // backlog unanswered.
    boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    HttpEndpoint endpoint;
    endpoint.port = silent.local_endpoint().port();
    // With a 300 ms timeout the call must give up; the 20 s bound allows slow machines but fails a
    // call that waits without end.
    endpoint.timeout = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(http_call(endpoint, http_method::get, "/", {}, 100));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

    test::temp_folder folder;
    test::portal_service service(folder.path(), test::sample_portal_data(folder.path()));
    auto settings = service.settings();
    // The last argument is the largest answer accepted: the icon fits in 1 MiB but not in 10
    // bytes.
    EXPECT_TRUE(http_call(settings.endpoint, http_method::get, "/ico/mail.png", {}, 1 << 20));
    EXPECT_FALSE(http_call(settings.endpoint, http_method::get, "/ico/mail.png", {}, 10));
}

}  // namespace
}  // namespace tunvex::portal
