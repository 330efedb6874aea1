// A PostgreSQL server of a test's own: a new cluster (initdb) in a
// temporary folder, reachable only through a Unix socket there, so tests
// running in parallel never meet. Started without durability (fsync off)
// because nothing it holds outlives the test executable. Running as root,
// as CI does, the server runs as the unprivileged "postgres" user. The
// server ends with the thread that started it, however the test ends, so
// start and restart it from the test's main thread; it takes none of the
// test's file descriptors along.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tunvex::test {

struct TestDatabase {
    std::string name;
    std::string uri;  // postgresql://postgres@/NAME?host=SOCKET_FOLDER
};

class PostgresServer {
public:
    // The folder with initdb and postgres (the newest of
    // /usr/lib/postgresql/*/bin, or $TUNVEX_POSTGRES_BIN); nullopt with the
    // reason in `why_not` when PostgreSQL is not installed here (or, running
    // as root, there is no "postgres" user to run it as).
    static std::optional<std::filesystem::path> find_programs(std::string& why_not);

    // Creates and starts the cluster; throws std::runtime_error with the
    // server's log when it cannot.
    explicit PostgresServer(const std::filesystem::path& programs);
    // Stops the server at once and removes its folder.
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // A new empty database of its own.
    TestDatabase create_database();
    // The URI of a database on this server (it need not exist).
    std::string uri(const std::string& database) const;

    // Stops the server (fast shutdown: every session is cut) and starts it
    // again on the same socket with the same data; for lost-connection tests.
    void stop();
    void start();
    bool running() const { return pid_ > 0; }
    // Ends every session connected to `database`, as a cut network would.
    void drop_connections(const std::string& database);

    const std::filesystem::path& folder() const { return folder_; }
    std::string log() const;

private:
    void run_as_server_user(const std::vector<std::string>& argv, bool wait);
    void wait_until_ready();

    std::filesystem::path programs_;
    std::filesystem::path folder_;
    int pid_ = -1;  // the postmaster, while running
    std::mutex mutex_;
    int databases_ = 0;
};

// The one server of this test executable, started at the first call and
// stopped when the executable ends. nullptr, with the reason in `why_not`,
// when PostgreSQL is not installed.
PostgresServer* shared_postgres_server(std::string& why_not);

}  // namespace tunvex::test
