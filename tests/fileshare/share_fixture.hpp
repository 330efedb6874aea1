// A running share on a fresh temporary folder (port 0), and a plain HTTP
// client that sends exact request bytes and reads one response.
#pragma once

#include "fileshare/file_share.hpp"

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <chrono>
#include <map>
#include <vector>
#include <string>

namespace tunvex::fileshare::test {

namespace http = boost::beast::http;
using Response = http::response<http::string_body>;

// A fresh folder under the system's temp folder, removed at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& p, const std::string& content);
std::string read_file(const std::filesystem::path& p);

// Sends raw request bytes on a new connection and reads one response (an
// empty-bodied one for HEAD when head is set).
Response send_raw(std::uint16_t port, const std::string& raw, bool head = false);
// Builds and sends one request.
Response request(std::uint16_t port, const std::string& method, const std::string& target,
                 const std::map<std::string, std::string>& headers = {}, const std::string& body = {});

// Runs a program from an argument vector (no shell), feeding it `input`,
// and waits for it (killed after `limit`). Output holds stdout and stderr.
struct ProgramResult {
    int exit_code = -1;  // -1: killed or did not start
    std::string output;
};
ProgramResult run_program(const std::vector<std::string>& argv, const std::string& input = {},
                          std::chrono::seconds limit = std::chrono::seconds(180));

class ShareTest : public ::testing::Test {
protected:
    // share/ is served; outside/ sits beside it for traversal checks.
    void SetUp() override;
    void TearDown() override;
    void restart(ShareSettings settings);

    TempFolder temp_;
    std::filesystem::path root_;
    std::filesystem::path outside_;
    FileShare share_;
    std::uint16_t port_ = 0;
};

}  // namespace tunvex::fileshare::test
