// Opens the store the relay runs on: the embedded SQLite file, or a shared
// PostgreSQL database when the relay is one node of several.
#pragma once

#include "relay/relay_store.hpp"

#include <memory>
#include <string>

namespace tunvex::relay {

// `store_uri` empty: the SQLite file at `db_path`. Otherwise a
// postgresql:// or postgres:// URI. Throws StoreError (saying why, never
// the password) when the URI is not one of these or the database cannot
// be opened.
std::unique_ptr<RelayStore> open_store(const std::string& store_uri, const std::string& db_path);

}  // namespace tunvex::relay
