/*
 * Runs the locator's thread. It connects, makes sure the presence tables and the address column
 * exist, and listens for presence notifications. It then loops: once a second it publishes this
 * node's address again and rereads the live peers, and between refreshes it waits up to 200 ms at
 * a time for notifications. Results are posted to the relay's executor and skipped once the
 * locator is destroyed. Any PresenceError drops the connection, waits about a second and starts
 * over with a full read of the device table.
 */
#include "relay/cluster/device_locator.hpp"

#include "relay/cluster/pg_connect.hpp"
#include "relay/cluster/presence_db.hpp"

#include <boost/asio/post.hpp>

#include <libpq-fe.h>
#include <poll.h>

#include <array>
#include <chrono>
#include <stdexcept>

namespace tunvex::relay::cluster {

namespace {

using namespace std::chrono_literals;
constexpr auto refresh_interval = 1s;
// How long a wait for notifications lasts before the thread looks whether it should stop.
constexpr int wait_ms = 200;

// Runs one statement, with parameters if any are given, and throws PresenceError unless it
// succeeded; a null result from libpq counts as a fatal error. Parameters go as text, pointing
// into the caller's strings for the length of the call.
Result exec(PGconn* conn, const char* sql, const std::vector<std::string>& params = {})
{
    std::vector<const char*> values;
    for (const auto& p : params)
        values.push_back(p.c_str());
    Result r(params.empty() ? PQexec(conn, sql)
                            : PQexecParams(conn, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                                           nullptr, 0));
    const auto status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw PresenceError("cluster database: " + trimmed(PQerrorMessage(conn)));
    return r;
}

Connection connect(const std::string& conninfo)
{
    Connection conn = connect_cluster_database(conninfo);
    // The address column is the links' own; under the presence worker's
    // lock, as nodes starting together must not race on the schema.
    exec(conn.get(), "BEGIN;"
                     "SELECT pg_advisory_xact_lock(7271022001);"
                     "CREATE TABLE IF NOT EXISTS cluster_nodes ("
                     "  node_id text PRIMARY KEY, lease_until timestamptz NOT NULL);"
                     "CREATE TABLE IF NOT EXISTS cluster_devices ("
                     "  device_id text PRIMARY KEY, node_id text NOT NULL, since timestamptz NOT NULL DEFAULT now());"
                     "ALTER TABLE cluster_nodes ADD COLUMN IF NOT EXISTS address text;"
                     "COMMIT;");
    // Listening first: a log-in between the two is in the table or in the news.
    exec(conn.get(), "LISTEN tunvex_presence");
    return conn;
}

}  // namespace

DeviceLocator::DeviceLocator(boost::asio::io_context::executor_type executor, std::string database,
                             std::string node_id, std::string address, RelayLog& log, Callbacks callbacks)
    : executor_(executor),
      database_(std::move(database)),
      node_id_(std::move(node_id)),
      address_(std::move(address)),
      log_(log),
      callbacks_(std::move(callbacks)),
      thread_([this] { run(); })
{
}

DeviceLocator::~DeviceLocator() { stop(); }

void DeviceLocator::stop()
{
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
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
    std::string last_problem;
    // Each pass of this loop is one connection. It ends only when stop() sets stopping_, which is
    // checked at least every 200 ms.
    while (!stopping_) {
        try {
            Connection conn = connect(database_);
            {
                auto r = exec(conn.get(), "SELECT device_id, node_id FROM cluster_devices");
                std::vector<std::pair<std::string, std::string>> all;
                all.reserve(PQntuples(r.get()));
                for (int i = 0; i < PQntuples(r.get()); ++i)
                    all.emplace_back(PQgetvalue(r.get(), i, 0), PQgetvalue(r.get(), i, 1));
                // The full table is sent with whole=true, so the relay replaces its mirror. Since
                // LISTEN already ran in connect(), log-ins committed during this read still reach
                // the loop below as news.
                post([this, all = std::move(all)]() mutable { callbacks_.holders(std::move(all), true); });
            }
            // Cleared once connected, so the same error after a later loss is logged again.
            last_problem.clear();
            auto next_refresh = std::chrono::steady_clock::now();
            while (!stopping_) {
                // next_refresh starts at now, so the first pass refreshes at once; after that,
                // each refresh comes one second after the previous one finished.
                if (std::chrono::steady_clock::now() >= next_refresh) {
                    // Only changes an existing row; if cluster_nodes has no row for this node,
                    // nothing is written.
                    exec(conn.get(), "UPDATE cluster_nodes SET address = $2 WHERE node_id = $1", {node_id_, address_});
                    // Returns only nodes with an unexpired lease and a published address, leaves
                    // out this node, and sorts by node id.
                    auto r = exec(conn.get(),
                                  "SELECT node_id, address FROM cluster_nodes WHERE lease_until >= now() "
                                  "AND node_id <> $1 AND address IS NOT NULL ORDER BY node_id",
                                  {node_id_});
                    std::vector<NodeAddress> nodes;
                    for (int i = 0; i < PQntuples(r.get()); ++i)
                        nodes.push_back({PQgetvalue(r.get(), i, 0), PQgetvalue(r.get(), i, 1)});
                    post([this, nodes = std::move(nodes)]() mutable { callbacks_.nodes(std::move(nodes)); });
                    next_refresh = std::chrono::steady_clock::now() + refresh_interval;
                }
                pollfd wait{PQsocket(conn.get()), POLLIN, 0};
                // A failed poll skips this round. A timeout falls through, and PQconsumeInput then
                // finds nothing new.
                if (::poll(&wait, 1, wait_ms) < 0)
                    continue;
                // A false return means the connection is broken; the throw sends the thread down
                // the reconnect path.
                if (!PQconsumeInput(conn.get()))
                    throw PresenceError("cluster database: " + trimmed(PQerrorMessage(conn.get())));
                std::vector<std::pair<std::string, std::string>> news;
                while (PGnotify* n = PQnotifies(conn.get())) {
                    const std::string payload = n->extra ? n->extra : "";
                    PQfreemem(n);
                    // Log-ins only: a holder that left is found out when its session is refused.
                    if (auto e = parse_presence_event(payload); e && e->kind == PresenceEvent::Kind::claimed)
                        news.emplace_back(std::move(e->device_id), std::move(e->node_id));
                }
                if (!news.empty())
                    post([this, news = std::move(news)]() mutable { callbacks_.holders(std::move(news), false); });
            }
        } catch (const PresenceError& e) {
            // The same message is logged only once until a connection succeeds again.
            if (e.what() != last_problem)
                log_.line(std::string("cluster links: ") + e.what() + "; trying again");
            last_problem = e.what();
            // Sleeps five steps of 200 ms, about a second, and checks stopping_ between steps so
            // that stop() is not held up.
            for (int i = 0; i < 5 && !stopping_; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
        }
    }
}

}  // namespace tunvex::relay::cluster
