/*
 * Keeps this node's presence in the cluster database: a lease row per node and a row per device
 * naming the node that holds it, with changes announced on the tunvex_presence channel. The
 * constructor takes a per-node advisory lock, creates the tables and starts listening, so it must
 * succeed before any other call. Claims send "device node" and releases "- device node"; lease
 * expiry, reclaim and leave send "* node". take_events drains those notices through
 * parse_presence_event.
 */
#include "relay/cluster/presence_db.hpp"

#include "relay/postgres_connection.hpp"

#include <algorithm>

namespace tunvex::relay::cluster {

namespace {

constexpr const char* channel_listen = "LISTEN tunvex_presence";

// Nodes starting together must not race to create the same tables.
constexpr const char* schema =
    "BEGIN;"
    "SELECT pg_advisory_xact_lock(7271022001);"
    "CREATE TABLE IF NOT EXISTS cluster_nodes ("
    "  node_id text PRIMARY KEY,"
    "  lease_until timestamptz NOT NULL);"
    "CREATE TABLE IF NOT EXISTS cluster_devices ("
    "  device_id text PRIMARY KEY,"
    "  node_id text NOT NULL,"
    "  since timestamptz NOT NULL DEFAULT now());"
    "CREATE INDEX IF NOT EXISTS cluster_devices_node ON cluster_devices (node_id);"
    "COMMIT;";

}  // namespace

PresenceDb::PresenceDb(const std::string& conninfo, std::string node_id)
    : conn_(connect_cluster_database(conninfo)), node_id_(std::move(node_id))
{
    // Session-wide: the server lets it go when this connection ends, also
    // when the process was killed, so a restarted node takes it at once.
    auto locked = exec("SELECT pg_try_advisory_lock(7271022, hashtext($1))", {node_id_});
    // libpq gives the boolean as text "t" or "f"; "f" means another live session holds the lock
    // for this id's hash.
    if (std::string(PQgetvalue(locked.get(), 0, 0)) != "t")
        throw NodeIdTaken("node id " + node_id_ + " is in use by another running node");
    // The tables are created before LISTEN, and notices reach this connection only from LISTEN on.
    for (const char* sql : {schema, channel_listen})
        exec_sql(conn_.get(), sql);
}

Result PresenceDb::exec(const char* sql, const std::vector<std::string>& params)
{
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params)
        values.push_back(p.c_str());
    // Parameters go as text with their types left to the server, and results come back as text;
    // values borrows pointers from params, which outlive the call.
    Result r(PQexecParams(conn_.get(), sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr,
                          0));
    const auto status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw PresenceError("cluster database: " + trimmed(PQerrorMessage(conn_.get())));
    return r;
}

void PresenceDb::renew_lease(std::chrono::seconds lease)
{
    // One transaction, so now() is the same instant in every statement: the lease just written
    // (now() plus a positive lease) is never seen as expired by the deletes that follow.
    exec("BEGIN", {});
    try {
        exec("INSERT INTO cluster_nodes (node_id, lease_until) VALUES ($1, now() + make_interval(secs => $2::int)) "
             "ON CONFLICT (node_id) DO UPDATE SET lease_until = EXCLUDED.lease_until",
             {node_id_, std::to_string(lease.count())});
        // Devices of expired nodes go first, since this subquery finds them through the node rows
        // deleted next.
        exec("DELETE FROM cluster_devices WHERE node_id IN "
             "(SELECT node_id FROM cluster_nodes WHERE lease_until < now())",
             {});
        // Each expired node yields one "* node" notice, sent when the transaction commits.
        exec("WITH gone AS (DELETE FROM cluster_nodes WHERE lease_until < now() RETURNING node_id) "
             "SELECT pg_notify('tunvex_presence', '* ' || node_id) FROM gone",
             {});
        exec("COMMIT", {});
    } catch (const PresenceError&) {
        // The rollback's result is discarded, so the original error is what propagates.
        PQclear(PQexec(conn_.get(), "ROLLBACK"));
        throw;
    }
}

// RETURNING 1 yields one row whether the upsert inserted or updated, so each claim sends exactly
// one notice, such as "d1 n2".
void PresenceDb::claim(const std::string& device_id)
{
    // The notification goes out with the change, when it commits.
    exec("WITH up AS (INSERT INTO cluster_devices (device_id, node_id) VALUES ($1, $2) "
         "ON CONFLICT (device_id) DO UPDATE SET node_id = EXCLUDED.node_id, since = now() RETURNING 1) "
         "SELECT pg_notify('tunvex_presence', $1 || ' ' || $2) FROM up",
         {device_id, node_id_});
}

void PresenceDb::release(const std::string& device_id)
{
    // Deletes only a row this node holds: if another node has since claimed the device, nothing is
    // deleted and no notice is sent.
    exec("WITH gone AS (DELETE FROM cluster_devices WHERE device_id = $1 AND node_id = $2 RETURNING 1) "
         "SELECT pg_notify('tunvex_presence', '- ' || $1 || ' ' || $2) FROM gone",
         {device_id, node_id_});
}

void PresenceDb::apply(const std::map<std::string, bool>& changes)
{
    if (changes.empty())
        return;
    exec("BEGIN", {});
    try {
        // true claims and false releases; the map gives each device one change, in key order, and
        // all notices go out together at commit.
        for (const auto& [id, held] : changes)
            held ? claim(id) : release(id);
        exec("COMMIT", {});
    } catch (const PresenceError&) {
        PQclear(PQexec(conn_.get(), "ROLLBACK"));
        throw;
    }
}

// Sets this node's rows to the list, with each statement committing on its own. Example: list {a,
// b}, table a→n3 and c→this node: c is deleted, b inserted, a kept by n3 through ON CONFLICT DO
// NOTHING, and {a} returned.
std::vector<std::string> PresenceDb::reclaim(const std::vector<std::string>& device_ids)
{
    const std::string ids = text_array(device_ids);
    exec("DELETE FROM cluster_devices WHERE node_id = $1 AND NOT (device_id = ANY ($2::text[]))", {node_id_, ids});
    exec("INSERT INTO cluster_devices (device_id, node_id) SELECT unnest($2::text[]), $1 ON CONFLICT DO NOTHING",
         {node_id_, ids});
    exec("SELECT pg_notify('tunvex_presence', '* ' || $1)", {node_id_});
    auto r = exec("SELECT device_id FROM cluster_devices WHERE device_id = ANY ($2::text[]) AND node_id <> $1",
                  {node_id_, ids});
    std::vector<std::string> taken;
    for (int i = 0; i < PQntuples(r.get()); ++i)
        taken.emplace_back(PQgetvalue(r.get(), i, 0));
    return taken;
}

std::vector<NodeCount> PresenceDb::counts()
{
    // Only nodes with a live lease; the LEFT JOIN gives a node holding no devices a count of 0,
    // since count skips nulls.
    auto r = exec("SELECT n.node_id, count(d.device_id) FROM cluster_nodes n "
                  "LEFT JOIN cluster_devices d ON d.node_id = n.node_id "
                  "WHERE n.lease_until >= now() GROUP BY n.node_id ORDER BY n.node_id",
                  {});
    std::vector<NodeCount> out;
    for (int i = 0; i < PQntuples(r.get()); ++i)
        out.push_back({PQgetvalue(r.get(), i, 0), std::stoull(PQgetvalue(r.get(), i, 1))});
    return out;
}

std::optional<PresenceEvent> parse_presence_event(const std::string& payload)
{
    std::vector<std::string> words;
    // Splits on single spaces, keeping empty words, and stops at four words, so longer payloads
    // fail the checks below. "* n2" is node_changed, "- d1 n2" released and "d1 n2" claimed; ""
    // and "d1 n2 " give nullopt.
    for (std::size_t at = 0; at <= payload.size() && words.size() < 4;) {
        const auto blank = std::min(payload.find(' ', at), payload.size());
        words.push_back(payload.substr(at, blank - at));
        at = blank + 1;
    }
    if (words.size() == 2 && words[0] == "*")
        return PresenceEvent{PresenceEvent::Kind::node_changed, {}, words[1]};
    if (words.size() == 3 && words[0] == "-")
        return PresenceEvent{PresenceEvent::Kind::released, words[1], words[2]};
    // Checked after the "*" case, so "* n2" is never taken as a claim of device "*".
    if (words.size() == 2)
        return PresenceEvent{PresenceEvent::Kind::claimed, words[0], words[1]};
    return std::nullopt;
}

std::vector<PresenceEvent> PresenceDb::take_events()
{
    // Reads what the socket has without blocking; failure means the connection is broken.
    if (!PQconsumeInput(conn_.get()))
        throw PresenceError("cluster database: " + trimmed(PQerrorMessage(conn_.get())));
    std::vector<PresenceEvent> events;
    while (PGnotify* n = PQnotifies(conn_.get())) {
        const std::string payload = n->extra ? n->extra : "";
        PQfreemem(n);
        auto e = parse_presence_event(payload);
        if (!e)
            continue;
        // Events naming this node are dropped, including this connection's own notices, which the
        // server delivers back to it.
        if (e->node_id != node_id_)
            events.push_back(std::move(*e));
    }
    return events;
}

std::vector<DeviceClaim> PresenceDb::holders(const std::string& node_id)
{
    // An empty node_id lists the devices of every other node; otherwise only that node's.
    auto r = node_id.empty() ? exec("SELECT device_id, node_id FROM cluster_devices WHERE node_id <> $1", {node_id_})
                             : exec("SELECT device_id, node_id FROM cluster_devices WHERE node_id = $1", {node_id});
    std::vector<DeviceClaim> out;
    for (int i = 0; i < PQntuples(r.get()); ++i)
        out.push_back({PQgetvalue(r.get(), i, 0), PQgetvalue(r.get(), i, 1)});
    return out;
}

std::string PresenceDb::holder(const std::string& device_id)
{
    auto r = exec("SELECT node_id FROM cluster_devices WHERE device_id = $1", {device_id});
    // An empty string when no node holds the device.
    return PQntuples(r.get()) > 0 ? PQgetvalue(r.get(), 0, 0) : std::string();
}

void PresenceDb::leave()
{
    // Removes this node's devices and lease and sends one "* node" notice at commit, so the others
    // drop them.
    exec("BEGIN", {});
    exec("DELETE FROM cluster_devices WHERE node_id = $1", {node_id_});
    exec("DELETE FROM cluster_nodes WHERE node_id = $1", {node_id_});
    exec("SELECT pg_notify('tunvex_presence', '* ' || $1)", {node_id_});
    exec("COMMIT", {});
}

}  // namespace tunvex::relay::cluster
