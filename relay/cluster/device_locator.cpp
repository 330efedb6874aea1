#include "relay/cluster/device_locator.hpp"

#include <boost/asio/post.hpp>

#include <libpq-fe.h>

#include <array>
#include <chrono>

namespace tunvex::relay::cluster {

namespace {

using namespace std::chrono_literals;
constexpr auto refresh_interval = 1s;

struct ConnFree {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultFree {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Conn = std::unique_ptr<PGconn, ConnFree>;
using Result = std::unique_ptr<PGresult, ResultFree>;

class QueryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

Result exec(PGconn* conn, const char* sql, const std::vector<std::string>& params)
{
    std::vector<const char*> values;
    for (const auto& p : params)
        values.push_back(p.c_str());
    Result r(PQexecParams(conn, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
    const auto status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw QueryError(PQerrorMessage(conn));
    return r;
}

Conn connect(const std::string& conninfo)
{
    const std::array<const char*, 4> keys{"dbname", "connect_timeout", "application_name", nullptr};
    const std::array<const char*, 4> values{conninfo.c_str(), "5", "tunvexserver-links", nullptr};
    Conn conn(PQconnectdbParams(keys.data(), values.data(), 1));
    if (!conn || PQstatus(conn.get()) != CONNECTION_OK)
        throw QueryError(conn ? PQerrorMessage(conn.get()) : "out of memory");
    PQsetNoticeProcessor(conn.get(), [](void*, const char*) {}, nullptr);
    // The address column is the links' own; under the presence worker's
    // lock, as nodes starting together must not race on the schema.
    Result r(PQexec(conn.get(), "BEGIN;"
                                "SELECT pg_advisory_xact_lock(7271022001);"
                                "CREATE TABLE IF NOT EXISTS cluster_nodes ("
                                "  node_id text PRIMARY KEY, lease_until timestamptz NOT NULL);"
                                "ALTER TABLE cluster_nodes ADD COLUMN IF NOT EXISTS address text;"
                                "COMMIT;"));
    if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK)
        throw QueryError(PQerrorMessage(conn.get()));
    return conn;
}

}  // namespace

DeviceLocator::DeviceLocator(boost::asio::io_context::executor_type executor, std::string database,
                             std::string node_id, std::string address, RelayLog& log,
                             std::function<void(std::vector<NodeAddress>)> nodes)
    : executor_(executor),
      database_(std::move(database)),
      node_id_(std::move(node_id)),
      address_(std::move(address)),
      log_(log),
      nodes_(std::move(nodes)),
      thread_([this] { run(); })
{
}

DeviceLocator::~DeviceLocator() { stop(); }

void DeviceLocator::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

void DeviceLocator::locate(const std::string& device_id, Found found)
{
    {
        std::lock_guard lock(mutex_);
        lookups_.push_back({device_id, std::move(found)});
    }
    wake_.notify_one();
}

void DeviceLocator::post(std::function<void()> work)
{
    boost::asio::post(executor_, [alive = std::weak_ptr(alive_), work = std::move(work)] {
        if (!alive.expired())
            work();
    });
}

void DeviceLocator::run()
{
    Conn conn;
    std::string last_problem;
    auto next_refresh = std::chrono::steady_clock::now();
    for (;;) {
        std::deque<Lookup> lookups;
        {
            std::unique_lock lock(mutex_);
            wake_.wait_until(lock, next_refresh, [this] { return stopping_ || !lookups_.empty(); });
            if (stopping_)
                return;
            lookups.swap(lookups_);
        }
        try {
            if (!conn)
                conn = connect(database_);
            for (auto& lookup : lookups) {
                auto r = exec(conn.get(),
                              "SELECT d.node_id FROM cluster_devices d JOIN cluster_nodes n ON n.node_id = d.node_id "
                              "WHERE d.device_id = $1 AND n.lease_until >= now()",
                              {lookup.device_id});
                std::string node = PQntuples(r.get()) > 0 ? PQgetvalue(r.get(), 0, 0) : "";
                post([found = std::move(lookup.found), node = std::move(node)] { found(node); });
            }
            lookups.clear();
            if (std::chrono::steady_clock::now() >= next_refresh) {
                exec(conn.get(), "UPDATE cluster_nodes SET address = $2 WHERE node_id = $1", {node_id_, address_});
                auto r = exec(conn.get(),
                              "SELECT node_id, address FROM cluster_nodes WHERE lease_until >= now() "
                              "AND node_id <> $1 AND address IS NOT NULL ORDER BY node_id",
                              {node_id_});
                std::vector<NodeAddress> nodes;
                for (int i = 0; i < PQntuples(r.get()); ++i)
                    nodes.push_back({PQgetvalue(r.get(), i, 0), PQgetvalue(r.get(), i, 1)});
                post([this, nodes = std::move(nodes)]() mutable { nodes_(std::move(nodes)); });
                next_refresh = std::chrono::steady_clock::now() + refresh_interval;
            }
            last_problem.clear();
        } catch (const QueryError& e) {
            std::string problem = e.what();
            while (!problem.empty() && (problem.back() == '\n' || problem.back() == ' '))
                problem.pop_back();
            if (problem != last_problem)
                log_.line("cluster links: database: " + problem + "; trying again");
            last_problem = problem;
            conn.reset();
            // Sessions asked for meanwhile are not kept waiting: their sharer is taken as nowhere.
            for (auto& lookup : lookups)
                post([found = std::move(lookup.found)] { found(""); });
            next_refresh = std::chrono::steady_clock::now() + refresh_interval;
        }
    }
}

}  // namespace tunvex::relay::cluster
