/*
 * Runs a throwaway PostgreSQL for tests. The constructor makes the folder, gives it to the
 * postgres user when running as root, runs initdb and then start. Every program goes through run,
 * which under root prefixes runuser so PostgreSQL runs as postgres, and writes its output to
 * "<program>.out" in the folder. start and stop set running_, which the destructor checks so it
 * stops only a started server.
 */
#include "postgres_server.hpp"

#include "child_process.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <vector>

namespace tunvex::cluster::test {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* socket_port = "5432";  // names the socket file only: no TCP

}  // namespace

std::optional<fs::path> PostgresServer::find_bin_dir()
{
    std::vector<fs::path> found;
    std::error_code ec;
    // A missing /usr/lib/postgresql only sets ec, so the loop yields nothing and the result is
    // nullopt.
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec))
        if (fs::exists(entry.path() / "bin" / "initdb"))
            found.push_back(entry.path() / "bin");
    if (found.empty())
        return std::nullopt;
    // With version folders "14" and "15", sorting puts "15" last, so its bin folder is returned.
    std::sort(found.begin(), found.end());
    return found.back();
}

PostgresServer::PostgresServer(const fs::path& bin_dir, const fs::path& folder) : bin_dir_(bin_dir), folder_(folder)
{
    fs::create_directories(folder_);
    // Under root initdb runs as postgres, which must be able to write the folder.
    if (geteuid() == 0) {
        const passwd* pg = getpwnam("postgres");
        if (!pg || chown(folder_.c_str(), pg->pw_uid, pg->pw_gid) != 0)
            throw std::runtime_error("running as root and there is no postgres user to run PostgreSQL as");
    }
    // Trust authentication lets conninfo connect as postgres with no password.
    if (!run("initdb", {"-D", (folder_ / "data").string(), "-A", "trust", "-U", "postgres", "--no-sync"}))
        throw std::runtime_error("initdb failed; see " + (folder_ / "initdb.out").string());
    start();
}

PostgresServer::~PostgresServer()
{
    if (running_)
        stop();
}

std::string PostgresServer::conninfo() const
{
    return "host=" + folder_.string() + " port=" + socket_port + " user=postgres dbname=postgres";
}

bool PostgresServer::run(const std::string& program, const std::vector<std::string>& args) const
{
    std::vector<std::string> argv;
    fs::path exe = bin_dir_ / program;
    if (geteuid() == 0) {
        argv = {"-u", "postgres", "--", exe.string()};
        exe = "/usr/sbin/runuser";
    }
    argv.insert(argv.end(), args.begin(), args.end());
    tunvex::test::ChildProcess child(exe, argv, folder_, folder_ / (program + ".out"));
    return child.wait(120s) == 0;
}

void PostgresServer::start()
{
    // An empty listen_addresses turns TCP off, so the server is reached only through the socket
    // that -k puts in the folder.
    const std::string options = "-p " + std::string(socket_port) + " -k " + folder_.string() +
                                " -c listen_addresses='' -c fsync=off";
    if (!run("pg_ctl", {"-D", (folder_ / "data").string(), "-o", options, "-l", (folder_ / "server.log").string(),
                        "-t", "120", "-w", "start"}))
        throw std::runtime_error("pg_ctl start failed; see " + (folder_ / "server.log").string());
    running_ = true;
}

void PostgresServer::stop()
{
    // A failed stop is ignored, and running_ is cleared anyway.
    run("pg_ctl", {"-D", (folder_ / "data").string(), "-m", "fast", "-t", "120", "-w", "stop"});
    running_ = false;
}

}  // namespace tunvex::cluster::test
