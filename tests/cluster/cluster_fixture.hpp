// Test support: relay nodes as real processes on one real PostgreSQL of the
// test's own, and their "qry:status" answers.
#pragma once

#include "child_process.hpp"
#include "postgres_server.hpp"  // tests/support
#include "relay_fixture.hpp"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tunvex::cluster::test {

using namespace std::chrono_literals;
using relay::test::TempDir;
using relay::test::TestDevice;
using relay::test::TestNet;
using tunvex::test::ChildProcess;

inline const std::filesystem::path server = std::filesystem::path(TUNVEX_BIN_DIR) / "tunvexserver";
inline constexpr const char* lease_seconds = "3";

// The cluster part of a "qry:status" answer.
struct ClusterStatus {
    int online = -1;  // this node's own count (the second of the fourteen values)
    std::string node;
    int nodes = -1;
    int devices = -1;
    bool database_up = false;
};

inline std::optional<ClusterStatus> parse_status(const std::string& reply)
{
    std::istringstream in(reply);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    // "qry:status" and fourteen values, then the node's four.
    if (words.size() != 19)
        return std::nullopt;
    return ClusterStatus{std::stoi(words[2]), words[15], std::stoi(words[16]), std::stoi(words[17]), words[18] == "1"};
}

// A libpq connection of the test's own, for writing the tables by hand.
class Sql {
public:
    explicit Sql(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {}
    ~Sql() { PQfinish(conn_); }
    Sql(const Sql&) = delete;
    Sql& operator=(const Sql&) = delete;
    // Runs statements that must succeed.
    void run(const std::string& sql)
    {
        PGresult* r = PQexec(conn_, sql.c_str());
        EXPECT_TRUE(r && (PQresultStatus(r) == PGRES_TUPLES_OK || PQresultStatus(r) == PGRES_COMMAND_OK))
            << PQerrorMessage(conn_);
        PQclear(r);
    }
    // The first column of the first row; empty when there is none or the
    // query fails (the tables may not be there yet).
    std::string value(const std::string& sql)
    {
        PGresult* r = PQexec(conn_, sql.c_str());
        std::string v;
        if (r && PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0)
            v = PQgetvalue(r, 0, 0);
        PQclear(r);
        return v;
    }

private:
    PGconn* conn_;
};

// A PostgreSQL server of the test's own with one database; skipped where
// PostgreSQL is not installed.
class WithPostgres : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why_not;
        const auto programs = tunvex::test::PostgresServer::find_programs(why_not);
        if (!programs)
            GTEST_SKIP() << why_not;
        postgres = std::make_unique<tunvex::test::PostgresServer>(*programs);
        const auto db = postgres->create_database();
        conninfo = db.uri;
        database = db.name;
    }

    TempDir dir;
    std::unique_ptr<tunvex::test::PostgresServer> postgres;
    std::string conninfo;
    std::string database;
};

class Cluster : public WithPostgres {
protected:

    struct Node {
        std::unique_ptr<ChildProcess> process;
        unsigned short port = 0;
    };

    // Each node on a relay.db of its own, or all on the shared store (which then holds the presence too).
    enum class Store { own_file, shared };

    Node start_node(const std::string& id, std::vector<std::string> more = {}, Store store = Store::own_file)
    {
        Node n;
        std::vector<std::string> args{"--port", "0", "--node-id", id, "--cluster-lease", lease_seconds};
        if (store == Store::shared) {
            args.insert(args.end(), {"--store", conninfo});
        } else {
            args.insert(args.end(), {"--db", (dir.path() / (id + ".db")).string(), "--cluster-db", conninfo});
        }
        args.insert(args.end(), more.begin(), more.end());
        n.process = std::make_unique<ChildProcess>(server, args, dir.path(),
                                                   dir.path() / (id + "-" + std::to_string(++runs) + ".log"));
        n.port = tunvex::test::relay_port(*n.process, 20s).value_or(0);
        EXPECT_NE(n.port, 0) << n.process->output();
        return n;
    }

    std::optional<ClusterStatus> status(const Node& node)
    {
        TestDevice admin(net, node.port);
        if (!admin.send("qry:status"))
            return std::nullopt;
        auto reply = admin.take("qry:status", 10s);
        return reply ? parse_status(*reply) : std::nullopt;
    }

    // Polls the node's status until `wanted` holds; generous for a loaded machine.
    bool wait_status(const Node& node, const std::function<bool(const ClusterStatus&)>& wanted,
                     std::chrono::seconds timeout = 30s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto s = status(node); s && wanted(*s))
                return true;
            net.run_for(200ms);
        }
        return false;
    }

    // The node's metrics page, fetched with curl; empty when it cannot be had.
    std::string scrape(const Node& node)
    {
        const std::string log = node.process->output();
        const std::string mark = "metrics on http://127.0.0.1:";
        const auto at = log.find(mark);
        if (at == std::string::npos)
            return {};
        const std::string port = log.substr(at + mark.size(), log.find('/', at + mark.size()) - at - mark.size());
        const auto out = dir.path() / ("scrape-" + std::to_string(++runs));
        ChildProcess curl("/usr/bin/curl", {"-sS", "--max-time", "20", "http://127.0.0.1:" + port + "/metrics"},
                          dir.path(), out);
        return curl.wait(30s) == 0 ? curl.output() : std::string();
    }

    static auto counts(int nodes, int devices)
    {
        return [=](const ClusterStatus& s) { return s.database_up && s.nodes == nodes && s.devices == devices; };
    }

    TestNet net;
    int runs = 0;
};
}  // namespace tunvex::cluster::test
