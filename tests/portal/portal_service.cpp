/*
 * Runs a real tunvex_portal as a child process for tests. The constructor writes the given data to
 * portal.json in the folder, starts the binary on port 0 with that file, and waits for the port it
 * reports. settings() aims a client at that port, data() rereads the file as the service last
 * wrote it, and stop() releases the process. closed_port and sample_portal_data give tests a port
 * with no listener and a sample data set.
 */
#include "portal_service.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tunvex::test {
namespace json = boost::json;

portal_service::portal_service(const std::filesystem::path& folder, const json::object& data)
    : file_(folder / "portal.json")
{
    // The file must exist before the start, since the service gets its path on the command line.
    std::ofstream(file_) << json::serialize(data);
    process_ = std::make_unique<ChildProcess>(std::filesystem::path(TUNVEX_BIN_DIR) / "tunvex_portal",
                                              std::vector<std::string>{"--port", "0", "--data", file_.string()},
                                              folder, folder / "portal.out");
    // relay_port waits up to 60 s for the port; on failure the test is marked failed with the
    // service's output and port 0 is kept.
    const auto port = relay_port(*process_, std::chrono::seconds(60));
    if (!port)
        ADD_FAILURE() << "tunvex_portal did not start: " << process_->output();
    port_ = port.value_or(0);
}

portal::PortalSettings portal_service::settings() const
{
    portal::PortalSettings settings;
    settings.endpoint.port = port_;
    // A generous timeout so that slow machines do not turn into test failures.
    settings.endpoint.timeout = std::chrono::seconds(30);
    return settings;
}

json::object portal_service::data() const
{
    std::ifstream in(file_);
    std::stringstream text;
    text << in.rdbuf();
    // The file is reread on each call, so it reflects saves made by the service since the start.
    return json::parse(text.str()).as_object();
}

void portal_service::stop()
{
    // Releasing the ChildProcess is what ends the service.
    process_.reset();
}

unsigned short closed_port()
{
    boost::asio::io_context io;
    // The acceptor binds port 0 and is closed when the function returns, so the port was free but
    // nothing listens on it.
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

json::object sample_portal_data(const std::filesystem::path& folder)
{
    // A small PNG for the icon path (the service reads it from its folder).
    std::filesystem::copy_file(std::filesystem::path(TUNVEX_BIN_DIR) / "images" / "logo.png", folder / "site.png",
                               std::filesystem::copy_options::overwrite_existing);
    return json::object{
        {"users", json::array{json::object{{"username", "admin"}, {"password", "kqzt5836"}}}},
        // Order: a grandchild, its parent, the top-level folder, then a link at the top.
        {"menu",
         json::array{
             json::object{{"id", 3}, {"parid", 2}, {"name", "邮件"}, {"link", "http://mail.example/"}, {"iconpath", "/ico/mail.png"}},
             json::object{{"id", 2}, {"parid", 1}, {"name", "办公"}, {"link", ""}, {"iconpath", ""}},
             json::object{{"id", 1}, {"parid", 0}, {"name", "应用"}, {"link", ""}, {"iconpath", ""}},
             json::object{{"id", 4}, {"parid", 0}, {"name", "wiki"}, {"link", "http://wiki.example/"}, {"iconpath", ""}},
         }},
        {"logins", json::array{json::object{{"id", 1}, {"menuid", 3}, {"user", "lin"}, {"pswd", "p\"w\\1"}}}},
        {"icons", json::object{{"/ico/mail.png", "site.png"}}},
    };
}

}  // namespace tunvex::test
