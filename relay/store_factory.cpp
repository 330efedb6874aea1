/*
 * Chooses the store from store_uri: an empty URI opens the SQLite file at db_path, any other value
 * goes to PostgresStore.
 */
#include "relay/store_factory.hpp"

#include "relay/postgres_store.hpp"
#include "relay/sqlite_store.hpp"

namespace tunvex::relay {

std::unique_ptr<RelayStore> open_store(const std::string& store_uri, const std::string& db_path)
{
    if (store_uri.empty())
        return std::make_unique<SqliteStore>(db_path);
    return std::make_unique<PostgresStore>(store_uri);
}

}  // namespace tunvex::relay
