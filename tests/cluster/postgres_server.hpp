// A throwaway PostgreSQL server for the cluster tests: initdb into a
// temporary folder, listening on a Unix socket there only (no TCP port to
// collide with other tests). Under root it runs as the "postgres" user, since
// PostgreSQL refuses to run as root.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tunvex::cluster::test {

class PostgresServer {
public:
    // Where PostgreSQL's programs are, if it is installed.
    static std::optional<std::filesystem::path> find_bin_dir();

    // Creates and starts a server under `folder`; throws std::runtime_error when it cannot.
    PostgresServer(const std::filesystem::path& bin_dir, const std::filesystem::path& folder);
    ~PostgresServer();  // stops it

    // A libpq connection string for the server's default database.
    std::string conninfo() const;
    // Fast stop (connections are cut) and start again: the database "goes away".
    void stop();
    void start();

private:
    // Runs one of PostgreSQL's programs to its end; false on failure.
    bool run(const std::string& program, const std::vector<std::string>& args) const;

    std::filesystem::path bin_dir_;
    std::filesystem::path folder_;
    bool running_ = false;
};

}  // namespace tunvex::cluster::test
