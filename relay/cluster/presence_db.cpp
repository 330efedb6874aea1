#include "relay/cluster/presence_db.hpp"

#include <array>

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

std::string trimmed(const char* message)
{
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Device ids are [a-z0-9], so the array literal needs no quoting.
std::string text_array(const std::vector<std::string>& ids)
{
    std::string out = "{";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i)
            out += ',';
        out += ids[i];
    }
    out += '}';
    return out;
}

}  // namespace

PresenceDb::PresenceDb(const std::string& conninfo, std::string node_id) : node_id_(std::move(node_id))
{
    // The connection string is expanded first; the later keywords add what
    // it does not say: a bounded connect and keep-alives that notice a
    // database host that went away.
    const std::array<const char*, 7> keys{"dbname", "connect_timeout", "application_name", "keepalives_idle",
                                          "keepalives_interval", "keepalives_count", nullptr};
    const std::array<const char*, 7> values{conninfo.c_str(), "5", "tunvexserver", "5", "2", "3", nullptr};
    conn_.reset(PQconnectdbParams(keys.data(), values.data(), 1));
    if (!conn_ || PQstatus(conn_.get()) != CONNECTION_OK)
        throw PresenceError("cannot connect to the cluster database: " +
                            trimmed(conn_ ? PQerrorMessage(conn_.get()) : "out of memory"));
    // The server's notices ("relation already exists, skipping") are no news for the relay's log.
    PQsetNoticeProcessor(conn_.get(), [](void*, const char*) {}, nullptr);
    for (const char* sql : {schema, channel_listen}) {
        Result r(PQexec(conn_.get(), sql));
        const auto status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            throw PresenceError("cluster database: " + trimmed(PQerrorMessage(conn_.get())));
    }
}

PresenceDb::Result PresenceDb::exec(const char* sql, const std::vector<std::string>& params)
{
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params)
        values.push_back(p.c_str());
    Result r(PQexecParams(conn_.get(), sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr,
                          0));
    const auto status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw PresenceError("cluster database: " + trimmed(PQerrorMessage(conn_.get())));
    return r;
}

void PresenceDb::renew_lease(std::chrono::seconds lease)
{
    exec("BEGIN", {});
    try {
        exec("INSERT INTO cluster_nodes (node_id, lease_until) VALUES ($1, now() + make_interval(secs => $2::int)) "
             "ON CONFLICT (node_id) DO UPDATE SET lease_until = EXCLUDED.lease_until",
             {node_id_, std::to_string(lease.count())});
        exec("DELETE FROM cluster_devices WHERE node_id IN "
             "(SELECT node_id FROM cluster_nodes WHERE lease_until < now())",
             {});
        exec("DELETE FROM cluster_nodes WHERE lease_until < now()", {});
        exec("COMMIT", {});
    } catch (const PresenceError&) {
        PQclear(PQexec(conn_.get(), "ROLLBACK"));
        throw;
    }
}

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
    exec("DELETE FROM cluster_devices WHERE device_id = $1 AND node_id = $2", {device_id, node_id_});
}

void PresenceDb::apply(const std::map<std::string, bool>& changes)
{
    if (changes.empty())
        return;
    exec("BEGIN", {});
    try {
        for (const auto& [id, held] : changes)
            held ? claim(id) : release(id);
        exec("COMMIT", {});
    } catch (const PresenceError&) {
        PQclear(PQexec(conn_.get(), "ROLLBACK"));
        throw;
    }
}

std::vector<std::string> PresenceDb::reclaim(const std::vector<std::string>& device_ids)
{
    const std::string ids = text_array(device_ids);
    exec("DELETE FROM cluster_devices WHERE node_id = $1 AND NOT (device_id = ANY ($2::text[]))", {node_id_, ids});
    exec("INSERT INTO cluster_devices (device_id, node_id) SELECT unnest($2::text[]), $1 ON CONFLICT DO NOTHING",
         {node_id_, ids});
    auto r = exec("SELECT device_id FROM cluster_devices WHERE device_id = ANY ($2::text[]) AND node_id <> $1",
                  {node_id_, ids});
    std::vector<std::string> taken;
    for (int i = 0; i < PQntuples(r.get()); ++i)
        taken.emplace_back(PQgetvalue(r.get(), i, 0));
    return taken;
}

std::vector<NodeCount> PresenceDb::counts()
{
    auto r = exec("SELECT n.node_id, count(d.device_id) FROM cluster_nodes n "
                  "LEFT JOIN cluster_devices d ON d.node_id = n.node_id "
                  "WHERE n.lease_until >= now() GROUP BY n.node_id ORDER BY n.node_id",
                  {});
    std::vector<NodeCount> out;
    for (int i = 0; i < PQntuples(r.get()); ++i)
        out.push_back({PQgetvalue(r.get(), i, 0), std::stoull(PQgetvalue(r.get(), i, 1))});
    return out;
}

std::vector<DeviceClaim> PresenceDb::take_claims()
{
    if (!PQconsumeInput(conn_.get()))
        throw PresenceError("cluster database: " + trimmed(PQerrorMessage(conn_.get())));
    std::vector<DeviceClaim> claims;
    while (PGnotify* n = PQnotifies(conn_.get())) {
        const std::string payload = n->extra ? n->extra : "";
        PQfreemem(n);
        const auto blank = payload.find(' ');
        if (blank == std::string::npos)
            continue;
        DeviceClaim claim{payload.substr(0, blank), payload.substr(blank + 1)};
        if (claim.node_id != node_id_)
            claims.push_back(std::move(claim));
    }
    return claims;
}

std::string PresenceDb::holder(const std::string& device_id)
{
    auto r = exec("SELECT node_id FROM cluster_devices WHERE device_id = $1", {device_id});
    return PQntuples(r.get()) > 0 ? PQgetvalue(r.get(), 0, 0) : std::string();
}

void PresenceDb::leave()
{
    exec("BEGIN", {});
    exec("DELETE FROM cluster_devices WHERE node_id = $1", {node_id_});
    exec("DELETE FROM cluster_nodes WHERE node_id = $1", {node_id_});
    exec("COMMIT", {});
}

}  // namespace tunvex::relay::cluster
