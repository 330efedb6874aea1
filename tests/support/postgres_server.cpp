/*
 * Runs a throwaway PostgreSQL cluster for tests. find_programs picks initdb and postgres from
 * TUNVEX_POSTGRES_BIN or from the newest version under /usr/lib/postgresql. The constructor makes
 * a short /tmp folder and runs initdb in it, and start launches a server that is reachable only
 * through a Unix socket in that folder. Under root, both programs run as the postgres user.
 * create_database hands out numbered databases over libpq, and shared_postgres_server builds one
 * server per executable on first use.
 */
#include "postgres_server.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tunvex::test {

namespace {

using namespace std::chrono_literals;

struct ServerUser {
    bool switch_user = false;  // running as root: drop to the postgres user
    uid_t uid = 0;
    gid_t gid = 0;
};

// Without root the server runs as the current user. As root, PostgreSQL will not run, so the
// postgres account's ids are used instead, or nullopt is returned with the reason when that
// account does not exist.
std::optional<ServerUser> server_user(std::string& why_not)
{
    ServerUser user;
    if (::geteuid() != 0)
        return user;
    const passwd* pw = ::getpwnam("postgres");
    if (!pw) {
        why_not = "running as root and there is no \"postgres\" user to run PostgreSQL as";
        return std::nullopt;
    }
    user.switch_user = true;
    user.uid = pw->pw_uid;
    user.gid = pw->pw_gid;
    return user;
}

// Waits for the child up to `timeout`; its wait status, or nullopt if it still runs.
std::optional<int> wait_for(int pid, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const int r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return status;
        // An error other than EINTR, such as a child that was already reaped, counts as ended with
        // status 0.
        if (r < 0 && errno != EINTR)
            return 0;  // not ours any more
        if (std::chrono::steady_clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

// Sends signo and waits up to a minute. If the process is still there, it forces SIGKILL and reaps
// for up to ten seconds more.
void end_process(int pid, int signo)
{
    ::kill(pid, signo);
    if (!wait_for(pid, 60s)) {
        ::kill(pid, SIGKILL);
        wait_for(pid, 10s);
    }
}

// Returns the whole file as bytes, or an empty string when the file cannot be opened.
std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// A set TUNVEX_POSTGRES_BIN wins, with no fallback if it is unusable. Otherwise directory names
// are read as numbers, so 16 beats 14. The error_code turns a missing /usr/lib/postgresql into an
// empty loop rather than an exception.
std::optional<std::filesystem::path> PostgresServer::find_programs(std::string& why_not)
{
    auto usable = [](const std::filesystem::path& dir) {
        return ::access((dir / "initdb").c_str(), X_OK) == 0 && ::access((dir / "postgres").c_str(), X_OK) == 0;
    };
    if (const char* given = std::getenv("TUNVEX_POSTGRES_BIN"); given && *given) {
        // Usable programs still need a user to run them as.
        if (usable(given))
            return server_user(why_not) ? std::optional(std::filesystem::path(given)) : std::nullopt;
        why_not = std::string("TUNVEX_POSTGRES_BIN=") + given + " holds no initdb and postgres";
        return std::nullopt;
    }
    std::optional<std::filesystem::path> best;
    int best_version = -1;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
        const int version = std::atoi(entry.path().filename().c_str());
        if (version > best_version && usable(entry.path() / "bin")) {
            best = entry.path() / "bin";
            best_version = version;
        }
    }
    if (!best) {
        why_not = "PostgreSQL is not installed here (no /usr/lib/postgresql/*/bin/initdb; "
                  "scripts/install-deps.sh installs it)";
        return std::nullopt;
    }
    if (!server_user(why_not))
        return std::nullopt;
    return best;
}

// Creates and initialises the data folder, then starts the server. On any failure it ends a
// started server, removes the folder and rethrows, so nothing outlives a failed construction.
PostgresServer::PostgresServer(const std::filesystem::path& programs) : programs_(programs)
{
    std::string why;
    const auto user = server_user(why);
    if (!user)
        throw std::runtime_error(why);
    // Short: the socket's path must fit in sockaddr_un.
    std::string pattern = "/tmp/tunvex-pg-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a folder for PostgreSQL");
    folder_ = pattern;
    // As root, the folder must belong to the postgres user, who writes the data, the logs and the
    // socket there.
    if (user->switch_user && ::chown(folder_.c_str(), user->uid, user->gid) != 0)
        throw std::runtime_error("cannot hand " + folder_.string() + " to the postgres user");
    try {
        // Trust authentication and the C locale keep the cluster independent of the host's
        // accounts and locale. --no-sync skips flushing it to disk.
        run_as_server_user({(programs_ / "initdb").string(), "-D", (folder_ / "data").string(), "-A", "trust", "-U",
                            "postgres", "-E", "UTF8", "--locale=C", "--no-sync", "--no-instructions"},
                           true);
        start();
    } catch (...) {
        std::error_code ec;
        if (pid_ > 0)
            end_process(pid_, SIGQUIT);
        std::filesystem::remove_all(folder_, ec);
        throw;
    }
}

PostgresServer::~PostgresServer()
{
    if (pid_ > 0)
        end_process(pid_, SIGQUIT);  // immediate: nothing here needs to reach the disk
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

// Starts args as the server user, with output appended to a log in the folder. With wait, it runs
// the program to completion and throws with the log on failure; without it, the pid is kept in
// pid_.
void PostgresServer::run_as_server_user(const std::vector<std::string>& args, bool wait)
{
    std::string why;
    const auto user = server_user(why);
    if (!user)
        throw std::runtime_error(why);
    // argv and every value the child needs are prepared before fork. The strings are copied so
    // that data() yields writable char pointers for execv.
    std::vector<std::string> owned = args;
    std::vector<char*> argv;
    for (auto& a : owned)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log = (folder_ / (wait ? "initdb.log" : "server.log")).string();
    const std::string dir = folder_.string();
    const pid_t parent = ::getpid();
    const int max_fd = static_cast<int>(::sysconf(_SC_OPEN_MAX));

    const int pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0 || ::chdir(dir.c_str()) != 0)
            _exit(127);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        // Nothing else of the test goes along: a server holding a copy of a
        // test's listening socket would keep its port taken after the test
        // closed it.
        if (::close_range(3, ~0U, 0) != 0)
            for (int other = 3; other < max_fd; ++other)
                ::close(other);
        // Supplementary groups and the group are set before setuid, which removes the right to
        // change them.
        if (user->switch_user &&
            (::setgroups(1, &user->gid) != 0 || ::setgid(user->gid) != 0 || ::setuid(user->uid) != 0))
            _exit(126);
        // The server goes when the test executable goes, however it ends
        // (set after setuid, which clears it).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before the death signal was set, the signal would never arrive, so
        // the child ends itself.
        if (::getppid() != parent)
            _exit(125);
        ::execv(argv[0], argv.data());
        // Reached only if execv failed.
        _exit(127);
    }
    if (!wait) {
        pid_ = pid;
        return;
    }
    // initdb gets five minutes. An unfinished run is killed before the error carrying its log is
    // thrown.
    const auto status = wait_for(pid, 300s);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        if (!status)
            end_process(pid, SIGKILL);
        throw std::runtime_error(args[0] + " failed:\n" + read_file(log));
    }
}

// Does nothing while a server runs. listen_addresses is empty, so the server listens only on the
// socket in the folder, whose name carries port 5432. fsync and the other settings trade
// durability for speed.
void PostgresServer::start()
{
    if (pid_ > 0)
        return;
    run_as_server_user({(programs_ / "postgres").string(), "-D", (folder_ / "data").string(), "-k", folder_.string(),
                        "-c", "listen_addresses=", "-c", "port=5432", "-c", "fsync=off", "-c", "full_page_writes=off",
                        "-c", "synchronous_commit=off", "-c", "shared_buffers=16MB", "-c", "max_connections=100"},
                       false);
    wait_until_ready();
}

// Pings every 50 ms for up to two minutes. A server that exits meanwhile, or never answers, ends
// the wait with an exception carrying its log.
void PostgresServer::wait_until_ready()
{
    const std::string conninfo = "host=" + folder_.string() + " port=5432 user=postgres dbname=postgres";
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (PQping(conninfo.c_str()) != PQPING_OK) {
        // A zero wait only reaps a server that has already ended.
        if (wait_for(pid_, 0ms)) {
            pid_ = -1;
            throw std::runtime_error("PostgreSQL ended while starting:\n" + log());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            end_process(pid_, SIGQUIT);
            pid_ = -1;
            throw std::runtime_error("PostgreSQL did not start within two minutes:\n" + log());
        }
        std::this_thread::sleep_for(50ms);
    }
}

// pid_ is reset, so start can launch the server again on the kept data folder.
void PostgresServer::stop()
{
    if (pid_ <= 0)
        return;
    end_process(pid_, SIGINT);  // fast shutdown: sessions are ended, data is kept
    pid_ = -1;
}

std::string PostgresServer::uri(const std::string& database) const
{
    // libpq reads a host that is a path as the folder of the server's Unix socket.
    return "postgresql://postgres@/" + database + "?host=" + folder_.string();
}

namespace {

// Runs one statement, binding param as $1 unless param is empty. It throws with the statement and
// the server's error unless the statement succeeded or returned rows.
void run_on(const std::string& uri, const char* sql, const std::string& param)
{
    PGconn* conn = PQconnectdb(uri.c_str());
    std::string error;
    if (PQstatus(conn) != CONNECTION_OK) {
        error = PQerrorMessage(conn);
    } else {
        const char* values[] = {param.c_str()};
        PGresult* r = PQexecParams(conn, sql, param.empty() ? 0 : 1, nullptr, values, nullptr, nullptr, 0);
        if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK)
            error = PQresultErrorMessage(r);
        PQclear(r);
    }
    PQfinish(conn);
    if (!error.empty())
        throw std::runtime_error(std::string(sql) + ": " + error);
}

}  // namespace

// Names come from a counter under the lock, so concurrent tests get test1, test2 and so on, never
// the same name twice.
TestDatabase PostgresServer::create_database()
{
    std::string name;
    {
        std::lock_guard lock(mutex_);
        name = "test" + std::to_string(++databases_);
    }
    // The name is ours, never outside input; CREATE DATABASE takes no parameters.
    run_on(uri("postgres"), ("CREATE DATABASE " + name).c_str(), "");
    return {name, uri(name)};
}

// Ends every other session on that database, leaving this connection's own backend alone.
void PostgresServer::drop_connections(const std::string& database)
{
    run_on(uri("postgres"),
           "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = $1 AND pid <> pg_backend_pid()",
           database);
}

std::string PostgresServer::log() const { return read_file(folder_ / "server.log"); }

// Returns null with why_not set when the programs or a user to run them as are missing, so the
// caller can skip the test.
PostgresServer* shared_postgres_server(std::string& why_not)
{
    // One per executable: a new cluster costs seconds, a new database not.
    struct Shared {
        std::once_flag once;
        std::unique_ptr<PostgresServer> server;
        std::string why_not;
        std::string failure;
    };
    static Shared shared;
    std::call_once(shared.once, [] {
        const auto programs = PostgresServer::find_programs(shared.why_not);
        if (!programs)
            return;
        try {
            shared.server = std::make_unique<PostgresServer>(*programs);
        } catch (const std::exception& e) {
            shared.failure = e.what();
        }
    });
    // Installed but not starting is a failure, never a skip.
    if (!shared.failure.empty())
        throw std::runtime_error("cannot start PostgreSQL: " + shared.failure);
    why_not = shared.why_not;
    return shared.server.get();
}

}  // namespace tunvex::test
