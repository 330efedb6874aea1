// The databases the store tests run on: one RelayStore implementation each,
// reopened as often as a test likes, plus the raw access a test needs to
// look under the store or to play an operator editing a table.
#pragma once

#include "relay_fixture.hpp"

#include "postgres_server.hpp"
#include "relay/postgres_store.hpp"
#include "relay/sqlite_database.hpp"
#include "relay/sqlite_store.hpp"

#include <libpq-fe.h>

namespace tunvex::relay::test {

class SqliteBackend {
public:
    static constexpr const char* name = "SQLite";

    // Empty: ready. Otherwise why the backend cannot run here.
    std::string prepare() { return {}; }
    std::unique_ptr<RelayStore> open(std::chrono::milliseconds last_seen_delay = 1s)
    {
        return std::make_unique<SqliteStore>(path(), last_seen_delay);
    }
    // Fixed SQL of the test, several statements at most.
    void exec(const std::string& sql)
    {
        SqliteDatabase db(path());
        db.exec(sql.c_str());
    }
    // The first column of the first row of `sql` with `param` as $1; -1 when no row.
    std::int64_t query_int(const std::string& sql, const std::optional<std::string>& param = {})
    {
        SqliteDatabase db(path());
        SqliteStatement q(db.handle(), sql);
        if (param)
            q.bind(1, *param);
        return q.step() ? q.int64(0) : -1;
    }
    void set_schema_version(int version) { exec("PRAGMA user_version = " + std::to_string(version)); }
    int schema_version() { return static_cast<int>(query_int("PRAGMA user_version")); }
    // Changes whenever the device's row is written again.
    std::int64_t device_row_version(const std::string& id) { return query_int("SELECT rowid FROM devices WHERE id = $1", id); }

private:
    std::string path() const { return (dir_.path() / "relay.db").string(); }
    TempDir dir_;
};

class PostgresBackend {
public:
    static constexpr const char* name = "PostgreSQL";

    std::string prepare()
    {
        std::string why_not;
        server_ = tunvex::test::shared_postgres_server(why_not);
        if (!server_)
            return why_not;
        database_ = server_->create_database();
        return {};
    }
    std::unique_ptr<RelayStore> open(std::chrono::milliseconds last_seen_delay = 1s)
    {
        return std::make_unique<PostgresStore>(database_.uri, last_seen_delay);
    }
    void exec(const std::string& sql) { run(sql, {}); }
    std::int64_t query_int(const std::string& sql, const std::optional<std::string>& param = {}) { return run(sql, param); }
    void set_schema_version(int version) { exec("UPDATE schema_version SET version = " + std::to_string(version)); }
    int schema_version() { return static_cast<int>(query_int("SELECT version FROM schema_version")); }
    // xmin: the transaction that wrote the row's current version.
    std::int64_t device_row_version(const std::string& id)
    {
        return query_int("SELECT xmin::text::bigint FROM devices WHERE id = $1", id);
    }

    tunvex::test::PostgresServer& server() { return *server_; }
    const tunvex::test::TestDatabase& database() const { return database_; }

private:
    std::int64_t run(const std::string& sql, const std::optional<std::string>& param)
    {
        PGconn* conn = PQconnectdb(database_.uri.c_str());
        std::int64_t out = -1;
        std::string error;
        if (PQstatus(conn) != CONNECTION_OK) {
            error = PQerrorMessage(conn);
        } else {
            const char* values[] = {param ? param->c_str() : nullptr};
            PGresult* r = param ? PQexecParams(conn, sql.c_str(), 1, nullptr, values, nullptr, nullptr, 0)
                                : PQexec(conn, sql.c_str());
            if (PQresultStatus(r) == PGRES_TUPLES_OK) {
                if (PQntuples(r) > 0)
                    out = std::stoll(PQgetvalue(r, 0, 0));
            } else if (PQresultStatus(r) != PGRES_COMMAND_OK) {
                error = PQresultErrorMessage(r);
            }
            PQclear(r);
        }
        PQfinish(conn);
        if (!error.empty())
            throw std::runtime_error(sql + ": " + error);
        return out;
    }

    tunvex::test::PostgresServer* server_ = nullptr;
    tunvex::test::TestDatabase database_;
};

}  // namespace tunvex::relay::test
