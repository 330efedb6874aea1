/*
 * Implements the relay's store on SQLite. The constructor switches the file to WAL, creates or
 * migrates the schema in one transaction, prepares every read statement once, starts the
 * StoreWriter and seeds default settings into an empty database. Each read steps its prepared
 * statement, copies the rows into plain structs and resets the statement for the next call. Writes
 * are handed to writer_, and write_batch runs them through a second connection, SqliteWrites,
 * opened on the same path. devices() and checkpoint() flush the writer before they touch the file.
 */
#include "relay/sqlite_store.hpp"

#include "relay/stored_limits.hpp"

#include <optional>

namespace tunvex::relay {

namespace {

// Version 1. settings, like limits later, can hold only one row because of CHECK (id = 1). A
// service's map_index is what shares join on, and UNIQUE (device_id, port, host) keeps one row per
// service. seq gives members and managers the order they are loaded in.
const char* const schema_sql = R"sql(
CREATE TABLE settings (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  port INTEGER NOT NULL, device_limit INTEGER NOT NULL, devices_visible INTEGER NOT NULL,
  device_upload REAL NOT NULL, device_download REAL NOT NULL, ping_interval INTEGER NOT NULL,
  server_upload REAL NOT NULL, server_download REAL NOT NULL);
CREATE TABLE devices (
  id TEXT PRIMARY KEY, name TEXT NOT NULL, group_id TEXT NOT NULL, access_mode INTEGER NOT NULL,
  ping_interval INTEGER NOT NULL, last_seen INTEGER NOT NULL);
CREATE TABLE services (
  map_index INTEGER PRIMARY KEY AUTOINCREMENT, device_id TEXT NOT NULL, port INTEGER NOT NULL, host TEXT NOT NULL,
  UNIQUE (device_id, port, host));
CREATE TABLE shares (
  device_id TEXT NOT NULL, position INTEGER NOT NULL, map_index INTEGER NOT NULL, access_type INTEGER NOT NULL,
  nettype INTEGER NOT NULL, servicetype INTEGER NOT NULL, hostname TEXT NOT NULL,
  PRIMARY KEY (device_id, position));
CREATE TABLE device_links (
  device_id TEXT NOT NULL, added_id TEXT NOT NULL, PRIMARY KEY (device_id, added_id));
CREATE TABLE organizations (
  id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT NOT NULL, join_password INTEGER NOT NULL,
  member_limit INTEGER NOT NULL, admin_hash TEXT NOT NULL);
CREATE TABLE members (
  org_id TEXT NOT NULL, device_id TEXT NOT NULL, status INTEGER NOT NULL, seq INTEGER NOT NULL,
  PRIMARY KEY (org_id, device_id));
CREATE TABLE managers (
  org_id TEXT NOT NULL, device_id TEXT NOT NULL, seq INTEGER NOT NULL, PRIMARY KEY (org_id, device_id));
)sql";

// Version 2: device keys bound on first use, and the guard limits.
const char* const schema_v2_sql = R"sql(
CREATE TABLE device_keys (device_id TEXT PRIMARY KEY, public_key TEXT NOT NULL);
CREATE TABLE limits (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  password_attempts INTEGER NOT NULL, attempt_window_seconds INTEGER NOT NULL,
  connections_per_second REAL NOT NULL, connection_burst INTEGER NOT NULL);
INSERT INTO limits VALUES (1, 5, 60, 20.0, 100);
)sql";

// Version 3: what the relay holds for its devices.
const char* const schema_v3_sql = R"sql(
ALTER TABLE limits ADD COLUMN sessions_per_device INTEGER NOT NULL DEFAULT 65536;
ALTER TABLE limits ADD COLUMN map_retention_days INTEGER NOT NULL DEFAULT 30;
)sql";

}  // namespace

// Prepared once, after the schema exists, and reused by every read. find_key takes its device id
// as ?1.
struct SqliteStore::Statements {
    explicit Statements(sqlite3* db)
        : load_settings(db, "SELECT port, device_limit, devices_visible, device_upload, device_download, "
                            "ping_interval, server_upload, server_download FROM settings WHERE id = 1"),
          load_devices(db, "SELECT id, name, group_id, access_mode, ping_interval, last_seen FROM devices ORDER BY id"),
          load_shares(db, "SELECT s.device_id, s.map_index, v.port, s.access_type, s.nettype, s.servicetype, "
                          "s.hostname, v.host FROM shares s JOIN services v ON v.map_index = s.map_index "
                          "ORDER BY s.device_id, s.position"),
          load_links(db, "SELECT device_id, added_id FROM device_links ORDER BY device_id, added_id"),
          load_orgs(db, "SELECT id, name, description, join_password, member_limit, admin_hash FROM organizations"),
          load_members(db, "SELECT org_id, device_id, status FROM members ORDER BY seq"),
          load_managers(db, "SELECT org_id, device_id FROM managers ORDER BY seq"),
          load_limits(db, "SELECT password_attempts, attempt_window_seconds, connections_per_second, "
                          "connection_burst FROM limits WHERE id = 1"),
          load_capacity(db, "SELECT sessions_per_device, map_retention_days FROM limits WHERE id = 1"),
          find_key(db, "SELECT public_key FROM device_keys WHERE device_id = ?1")
    {
    }

    SqliteStatement load_settings, load_devices, load_shares, load_links, load_orgs, load_members, load_managers,
        load_limits, load_capacity, find_key;
};

SqliteStore::SqliteStore(const std::string& path, std::chrono::milliseconds last_seen_delay) : path_(path), db_(path)
{
    // WAL lets the reads here run while the writer's connection writes.
    db_.exec("PRAGMA journal_mode = WAL");
    // The schema must exist before Statements is built, because preparing against a missing table
    // fails.
    create_schema();
    st_ = std::make_unique<Statements>(db_.handle());
    writer_ = std::make_unique<StoreWriter>(*this, last_seen_delay);
    // No settings row means a new database, which is given default settings once.
    const bool fresh = !st_->load_settings.step();
    st_->load_settings.reset();
    if (fresh)
        save_settings(RelaySettings{});
}

// Stops the writer before the rest of the store is torn down.
SqliteStore::~SqliteStore() { writer_.reset(); }

void SqliteStore::create_schema()
{
    // The migration runs in one transaction: if a step throws, the transaction rolls back, so the
    // file never holds half a version.
    SqliteTransaction tx(db_);
    SqliteStatement version(db_.handle(), "PRAGMA user_version");
    version.step();
    const auto found = version.int64(0);
    version.reset();
    if (found > schema_version)
        throw StoreError("the database was written by a newer relay (schema " + std::to_string(found) + ")");
    // Trace: found 0 runs v1, v2 and v3 and then sets 3. found 2 runs only v3. found 3 changes
    // nothing. A higher number has already thrown above.
    if (found == 0)
        db_.exec(schema_sql);
    // Later versions migrate here, one step per version.
    if (found < 2)
        db_.exec(schema_v2_sql);
    if (found < 3)
        db_.exec(schema_v3_sql);
    if (found < schema_version)
        db_.exec(("PRAGMA user_version = " + std::to_string(schema_version)).c_str());
    tx.commit();
}

RelaySettings SqliteStore::settings()
{
    auto& q = st_->load_settings;
    RelaySettings s;
    if (q.step()) {
        s.port = static_cast<int>(q.int64(0));
        s.device_limit = static_cast<int>(q.int64(1));
        // Any nonzero value reads as true. With no row, RelaySettings' defaults are returned.
        s.devices_visible = q.int64(2) != 0;
        s.device_upload = q.real(3);
        s.device_download = q.real(4);
        s.ping_interval = static_cast<int>(q.int64(5));
        s.server_upload = q.real(6);
        s.server_download = q.real(7);
    }
    q.reset();
    return s;
}

std::vector<StoredDevice> SqliteStore::devices()
{
    // Last-seen times reach the file only through writer_ (see set_last_seen), so it is flushed
    // before they are read.
    writer_->flush();
    std::vector<StoredDevice> out;
    auto& q = st_->load_devices;
    while (q.step())
        out.push_back({q.text(0), q.text(1), q.text(2), static_cast<int>(q.int64(3)), static_cast<int>(q.int64(4)),
                       q.int64(5), {}});
    q.reset();

    // Both queries are ordered by device id, so shares are merged in one pass.
    auto& s = st_->load_shares;
    std::size_t at = 0;
    while (s.step()) {
        const std::string owner = s.text(0);
        // Devices are ordered by id and shares by device id then position, so `at` only moves
        // forward. Example: devices [a, c] and shares for a, b, c. a matches at 0. b moves at to 1
        // and is skipped because c is not b. c matches at 1. Shares are joined to services, so a
        // share whose map_index has no service row never appears.
        while (at < out.size() && out[at].id < owner)
            ++at;
        if (at == out.size() || out[at].id != owner)
            continue;
        StoredShare share;
        share.map_index = static_cast<int>(s.int64(1));
        share.share.port = static_cast<int>(s.int64(2));
        share.share.access_type = static_cast<int>(s.int64(3));
        share.share.nettype = static_cast<int>(s.int64(4));
        share.share.servicetype = static_cast<int>(s.int64(5));
        share.share.hostname = s.text(6);
        // The host comes from the joined services row.
        share.share.hostip = s.text(7);
        out[at].shares.push_back(std::move(share));
    }
    s.reset();
    return out;
}

void SqliteStore::write_later(StoreWrite write, WriteDone done) { writer_->write(std::move(write), std::move(done)); }

void SqliteStore::write_batch(const StoreWrite& writes)
{
    // Opens the second connection on path_ at the first batch, on whichever thread calls this.
    if (!writes_)
        writes_.emplace(path_);
    writes_->batch(writes);
}

void SqliteStore::set_last_seen(const std::string& device_id, std::int64_t when) { writer_->set_last_seen(device_id, when); }

std::vector<std::pair<std::string, std::string>> SqliteStore::device_links()
{
    std::vector<std::pair<std::string, std::string>> out;
    auto& q = st_->load_links;
    while (q.step())
        out.emplace_back(q.text(0), q.text(1));
    q.reset();
    return out;
}

std::vector<StoredOrganization> SqliteStore::organizations()
{
    std::vector<StoredOrganization> out;
    auto& q = st_->load_orgs;
    while (q.step())
        out.push_back({q.text(0), q.text(1), q.text(2), q.int64(3) != 0, static_cast<int>(q.int64(4)), q.text(5)});
    q.reset();
    return out;
}

std::vector<StoredMember> SqliteStore::members()
{
    std::vector<StoredMember> out;
    auto& q = st_->load_members;
    while (q.step())
        out.push_back({q.text(0), q.text(1), static_cast<int>(q.int64(2))});
    q.reset();
    return out;
}

std::vector<StoredManager> SqliteStore::managers()
{
    std::vector<StoredManager> out;
    auto& q = st_->load_managers;
    while (q.step())
        out.push_back({q.text(0), q.text(1)});
    q.reset();
    return out;
}

void SqliteStore::checkpoint()
{
    writer_->flush();
    // TRUNCATE copies the WAL into the database and empties the -wal file, after pending writes
    // have been flushed.
    db_.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

CapacityLimits SqliteStore::capacity_limits()
{
    auto& q = st_->load_capacity;
    CapacityLimits limits;
    // With no limits row, CapacityLimits' defaults stand; otherwise the raw columns go through
    // capacity_limits_from.
    if (q.step())
        limits = capacity_limits_from(q.int64(0), q.int64(1));
    q.reset();
    return limits;
}

GuardLimits SqliteStore::guard_limits()
{
    auto& q = st_->load_limits;
    GuardLimits limits;
    if (q.step())
        limits = guard_limits_from(q.int64(0), q.int64(1), q.real(2), q.int64(3));
    q.reset();
    return limits;
}

std::optional<std::string> SqliteStore::device_key(const std::string& device_id)
{
    auto& q = st_->find_key;
    // The binding is cleared again by reset(), so each lookup binds its own id.
    q.bind(1, device_id);
    std::optional<std::string> key;
    // std::nullopt means no key is stored for this device.
    if (q.step())
        key = q.text(0);
    q.reset();
    return key;
}

}  // namespace tunvex::relay
