#include "relay/cluster/pg_connect.hpp"

#include <array>

namespace tunvex::relay::cluster {

std::string trimmed(const char* message)
{
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

Connection connect_cluster_database(const std::string& conninfo)
{
    // The connection string is expanded first; the later keywords add what
    // it does not say.
    const std::array<const char*, 7> keys{"dbname", "connect_timeout", "application_name", "keepalives_idle",
                                          "keepalives_interval", "keepalives_count", nullptr};
    const std::array<const char*, 7> values{conninfo.c_str(), "5", "tunvexserver", "5", "2", "3", nullptr};
    Connection conn(PQconnectdbParams(keys.data(), values.data(), 1));
    if (!conn || PQstatus(conn.get()) != CONNECTION_OK)
        throw PresenceError("cannot connect to the cluster database: " +
                            trimmed(conn ? PQerrorMessage(conn.get()) : "out of memory"));
    // The server's notices ("relation already exists, skipping") are no news for the relay's log.
    PQsetNoticeProcessor(conn.get(), [](void*, const char*) {}, nullptr);
    return conn;
}

Result exec_sql(PGconn* conn, const char* sql)
{
    Result r(PQexec(conn, sql));
    const auto status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw PresenceError("cluster database: " + trimmed(PQerrorMessage(conn)));
    return r;
}

}  // namespace tunvex::relay::cluster
