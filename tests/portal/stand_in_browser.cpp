// A browser for the tests that speaks the portal's hand-off protocol: started
// with a launch number, it fetches that launch's text over the socket named
// by TUNVEX_PORTAL_SOCKET and writes it to STAND_IN_OUT_DIR/launch-N.txt;
// with STAND_IN_REPORT_FILE set it then reports that file's text as a login.
#include "ui/portal/handoff_protocol.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Sends request on a new connection and returns everything the portal answers.
std::string exchange(const char* socket_path, const std::string& request)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path, sizeof address.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        std::exit(3);
    for (std::size_t done = 0; done < request.size();) {
        const auto n = ::write(fd, request.data() + done, request.size() - done);
        if (n <= 0)
            std::exit(4);
        done += static_cast<std::size_t>(n);
    }
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return answer;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* socket_path = std::getenv("TUNVEX_PORTAL_SOCKET");
    const char* out_dir = std::getenv("STAND_IN_OUT_DIR");
    if (argc != 2 || !socket_path || !out_dir)
        return 2;
    const std::string number = argv[1];
    const auto answer = exchange(socket_path, tunvex::portal::launch_request(std::stoi(number)));
    const auto line_end = answer.find('\n');
    if (line_end == std::string::npos)
        return 5;
    const std::filesystem::path out = std::filesystem::path(out_dir) / ("launch-" + number + ".txt");
    std::ofstream(out.string() + ".tmp", std::ios::binary) << answer.substr(line_end + 1);
    std::filesystem::rename(out.string() + ".tmp", out);

    if (const char* report_file = std::getenv("STAND_IN_REPORT_FILE")) {
        std::ifstream in(report_file, std::ios::binary);
        std::stringstream report;
        report << in.rdbuf();
        if (exchange(socket_path, tunvex::portal::report_request(report.str())) != "ok\n")
            return 6;
    }
    return 0;
}
