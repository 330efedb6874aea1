/*
 * Keeps the relay's data in PostgreSQL. The constructor creates or checks the schema under an
 * advisory lock, seeds the single settings row and then starts a StoreWriter that handles
 * write_later and last-seen updates. Reads run on the main connection as queries, which are resent
 * once after a connection lost while idle. Devices are put together in read_devices by merging two
 * result sets ordered the same way. write_batch goes through a second object built from the same
 * URI on first use, and devices() and checkpoint() flush the writer first.
 */
#include "relay/postgres_store.hpp"

#include "relay/stored_limits.hpp"

#include <optional>

namespace tunvex::relay {

namespace {

// Every node runs this at start-up; the advisory lock lets the first one
// create the schema while the others wait and then find it.
const char* const schema_lock_sql = "SELECT pg_advisory_xact_lock(7464291870)";

// settings and limits hold at most one row each (id = 1); only limits gets its row here. members
// and managers both take seq from membership_order, so ordering by seq keeps join and appointment
// order, and both tables draw from one series of numbers.
const char* const schema_sql = R"sql(
CREATE TABLE settings (
  id integer PRIMARY KEY CHECK (id = 1),
  port integer NOT NULL, device_limit integer NOT NULL, devices_visible integer NOT NULL,
  device_upload double precision NOT NULL, device_download double precision NOT NULL,
  ping_interval integer NOT NULL,
  server_upload double precision NOT NULL, server_download double precision NOT NULL);
CREATE TABLE devices (
  id text PRIMARY KEY, name text NOT NULL, group_id text NOT NULL, access_mode integer NOT NULL,
  ping_interval integer NOT NULL, last_seen bigint NOT NULL);
CREATE TABLE services (
  map_index integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  device_id text NOT NULL, port integer NOT NULL, host text NOT NULL,
  UNIQUE (device_id, port, host));
CREATE TABLE shares (
  device_id text NOT NULL, position integer NOT NULL, map_index integer NOT NULL REFERENCES services,
  access_type integer NOT NULL, nettype integer NOT NULL, servicetype integer NOT NULL, hostname text NOT NULL,
  PRIMARY KEY (device_id, position));
CREATE TABLE device_links (
  device_id text NOT NULL, added_id text NOT NULL, PRIMARY KEY (device_id, added_id));
CREATE TABLE organizations (
  id text PRIMARY KEY, name text NOT NULL, description text NOT NULL, join_password integer NOT NULL,
  member_limit integer NOT NULL, admin_hash text NOT NULL);
CREATE SEQUENCE membership_order;
CREATE TABLE members (
  org_id text NOT NULL, device_id text NOT NULL, status integer NOT NULL,
  seq bigint NOT NULL DEFAULT nextval('membership_order'), PRIMARY KEY (org_id, device_id));
CREATE TABLE managers (
  org_id text NOT NULL, device_id text NOT NULL,
  seq bigint NOT NULL DEFAULT nextval('membership_order'), PRIMARY KEY (org_id, device_id));
CREATE TABLE device_keys (device_id text PRIMARY KEY, public_key text NOT NULL);
CREATE TABLE limits (
  id integer PRIMARY KEY CHECK (id = 1),
  password_attempts integer NOT NULL, attempt_window_seconds integer NOT NULL,
  connections_per_second double precision NOT NULL, connection_burst integer NOT NULL,
  sessions_per_device integer NOT NULL, map_retention_days integer NOT NULL);
INSERT INTO limits VALUES (1, 5, 60, 20.0, 100, 65536, 30);
)sql";

// Devices and their shares from two queries, both ordered by device ID in
// byte order, with the same parameters.
template <class... Args>
std::vector<StoredDevice> read_devices(PostgresConnection& db, const char* devices_sql, const char* shares_sql,
                                       const Args&... args)
{
    std::vector<StoredDevice> out;
    auto q = db.query(devices_sql, args...);
    for (int r = 0; r < q.rows(); ++r)
        out.push_back({q.text(r, 0), q.text(r, 1), q.text(r, 2), static_cast<int>(q.int64(r, 3)),
                       static_cast<int>(q.int64(r, 4)), q.int64(r, 5), {}});

    auto s = db.query(shares_sql, args...);
    // A merge: at only moves forward, which works because both queries order by device ID in the
    // same byte order. With devices a and c and shares for a, b and c, the share for b moves at
    // onto c, fails to match and is skipped, and c then matches.
    std::size_t at = 0;
    for (int r = 0; r < s.rows(); ++r) {
        const std::string owner = s.text(r, 0);
        while (at < out.size() && out[at].id < owner)
            ++at;
        // A share whose device was not read (missing, or outside the ids asked for) is dropped.
        if (at == out.size() || out[at].id != owner)
            continue;
        StoredShare share;
        share.map_index = static_cast<int>(s.int64(r, 1));
        share.share.port = static_cast<int>(s.int64(r, 2));
        share.share.access_type = static_cast<int>(s.int64(r, 3));
        share.share.nettype = static_cast<int>(s.int64(r, 4));
        share.share.servicetype = static_cast<int>(s.int64(r, 5));
        share.share.hostname = s.text(r, 6);
        share.share.hostip = s.text(r, 7);
        out[at].shares.push_back(std::move(share));
    }
    return out;
}

}  // namespace

PostgresStore::PostgresStore(const std::string& uri, std::chrono::milliseconds last_seen_delay)
    : uri_(uri), db_(uri)
{
    create_schema();
    const RelaySettings s;
    // Seeds defaults from RelaySettings only when no row exists, so restarts and other nodes keep
    // the stored values. devices_visible is stored as 1 or 0.
    db_.exec("INSERT INTO settings VALUES (1, $1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT (id) DO NOTHING", s.port,
             s.device_limit, s.devices_visible ? 1 : 0, s.device_upload, s.device_download, s.ping_interval,
             s.server_upload, s.server_download);
    // Created last, once the schema and settings row exist; it is given this store.
    writer_ = std::make_unique<StoreWriter>(*this, last_seen_delay);
}

// The writer refers back to this store, so it is destroyed first, while the connections and other
// members are still there.
PostgresStore::~PostgresStore() { writer_.reset(); }

void PostgresStore::create_schema()
{
    PostgresTransaction tx(db_);
    // A transaction-scoped lock: it is released at commit or rollback, so a second node waits here
    // until the first has created and committed the schema.
    db_.exec(schema_lock_sql);
    db_.exec("CREATE TABLE IF NOT EXISTS schema_version (version integer NOT NULL)");
    auto found = db_.exec("SELECT max(version) FROM schema_version");
    // max over an empty table still gives one row holding NULL, which int64 reads as 0, so a new
    // database is version 0.
    const std::int64_t version = found.rows() == 0 ? 0 : found.int64(0, 0);
    // A newer layout is refused rather than read as if it were the old one.
    if (version > schema_version)
        throw StoreError("the database was written by a newer relay (schema " + std::to_string(version) + ")");
    if (version == 0) {
        // Runs inside the transaction, so a failure part-way leaves no half-made schema and no
        // version row.
        db_.exec_script(schema_sql);
        db_.exec("INSERT INTO schema_version VALUES ($1)", schema_version);
    }
    // Later versions migrate here, one step per version.
    tx.commit();
}

RelaySettings PostgresStore::settings()
{
    auto q = db_.query("SELECT port, device_limit, devices_visible, device_upload, device_download, ping_interval, "
                       "server_upload, server_download FROM settings WHERE id = 1");
    RelaySettings s;
    // With no settings row the RelaySettings defaults are returned.
    if (q.rows() == 1) {
        s.port = static_cast<int>(q.int64(0, 0));
        s.device_limit = static_cast<int>(q.int64(0, 1));
        s.devices_visible = q.int64(0, 2) != 0;
        s.device_upload = q.real(0, 3);
        s.device_download = q.real(0, 4);
        s.ping_interval = static_cast<int>(q.int64(0, 5));
        s.server_upload = q.real(0, 6);
        s.server_download = q.real(0, 7);
    }
    return s;
}

std::vector<StoredDevice> PostgresStore::devices()
{
    // Flushed first, so the read includes what the writer was holding.
    writer_->flush();
    // Byte order, as read_devices' merge compares with std::string's operator<.
    return read_devices(db_,
                        "SELECT id, name, group_id, access_mode, ping_interval, last_seen FROM devices "
                        "ORDER BY id COLLATE \"C\"",
                        "SELECT s.device_id, s.map_index, v.port, s.access_type, s.nettype, s.servicetype, s.hostname, "
                        "v.host FROM shares s JOIN services v ON v.map_index = s.map_index "
                        "ORDER BY s.device_id COLLATE \"C\", s.position");
}

void PostgresStore::write_later(StoreWrite write, WriteDone done) { writer_->write(std::move(write), std::move(done)); }

void PostgresStore::write_batch(const StoreWrite& writes)
{
    // The second object is built only when a batch first arrives, from the same URI as db_.
    if (!writes_)
        writes_.emplace(uri_);
    writes_->batch(writes);
}

void PostgresStore::set_last_seen(const std::string& device_id, std::int64_t when) { writer_->set_last_seen(device_id, when); }

std::vector<std::pair<std::string, std::string>> PostgresStore::device_links()
{
    std::vector<std::pair<std::string, std::string>> out;
    // Both columns in byte order, like the other reads.
    auto q = db_.query("SELECT device_id, added_id FROM device_links ORDER BY device_id COLLATE \"C\", added_id COLLATE \"C\"");
    for (int r = 0; r < q.rows(); ++r)
        out.emplace_back(q.text(r, 0), q.text(r, 1));
    return out;
}

std::vector<StoredOrganization> PostgresStore::organizations()
{
    std::vector<StoredOrganization> out;
    auto q = db_.query("SELECT id, name, description, join_password, member_limit, admin_hash FROM organizations "
                       "ORDER BY id COLLATE \"C\"");
    for (int r = 0; r < q.rows(); ++r)
        out.push_back({q.text(r, 0), q.text(r, 1), q.text(r, 2), q.int64(r, 3) != 0, static_cast<int>(q.int64(r, 4)),
                       q.text(r, 5)});
    return out;
}

std::vector<StoredMember> PostgresStore::members()
{
    std::vector<StoredMember> out;
    // seq comes from the shared sequence, so this is the order in which rows were first inserted.
    auto q = db_.query("SELECT org_id, device_id, status FROM members ORDER BY seq");
    for (int r = 0; r < q.rows(); ++r)
        out.push_back({q.text(r, 0), q.text(r, 1), static_cast<int>(q.int64(r, 2))});
    return out;
}

std::vector<StoredManager> PostgresStore::managers()
{
    std::vector<StoredManager> out;
    auto q = db_.query("SELECT org_id, device_id FROM managers ORDER BY seq");
    for (int r = 0; r < q.rows(); ++r)
        out.push_back({q.text(r, 0), q.text(r, 1)});
    return out;
}

GuardLimits PostgresStore::guard_limits()
{
    auto q = db_.query("SELECT password_attempts, attempt_window_seconds, connections_per_second, connection_burst "
                       "FROM limits WHERE id = 1");
    // A missing limits row gives the GuardLimits defaults; otherwise guard_limits_from turns the
    // stored values into limits.
    return q.rows() == 1 ? guard_limits_from(q.int64(0, 0), q.int64(0, 1), q.real(0, 2), q.int64(0, 3)) : GuardLimits{};
}

CapacityLimits PostgresStore::capacity_limits()
{
    auto q = db_.query("SELECT sessions_per_device, map_retention_days FROM limits WHERE id = 1");
    // Same rule: no row gives the CapacityLimits defaults.
    return q.rows() == 1 ? capacity_limits_from(q.int64(0, 0), q.int64(0, 1)) : CapacityLimits{};
}

std::optional<std::string> PostgresStore::device_key(const std::string& device_id)
{
    auto q = db_.query("SELECT public_key FROM device_keys WHERE device_id = $1", device_id);
    // A device with no stored key gives nullopt, not an empty key.
    if (q.rows() == 0)
        return std::nullopt;
    return q.text(0, 0);
}

void PostgresStore::checkpoint()
{
    // Committed rows are the server's to keep; only the pending writes are ours.
    writer_->flush();
}

std::vector<StoredDevice> PostgresStore::devices_by_id(const std::vector<std::string>& ids)
{
    // The ids travel as one text[] parameter, shared by both queries. IDs with no device row are
    // simply absent, and an empty list gives "{}" and no rows.
    return read_devices(db_,
                        "SELECT id, name, group_id, access_mode, ping_interval, last_seen FROM devices "
                        "WHERE id = ANY ($1::text[]) ORDER BY id COLLATE \"C\"",
                        "SELECT s.device_id, s.map_index, v.port, s.access_type, s.nettype, s.servicetype, s.hostname, "
                        "v.host FROM shares s JOIN services v ON v.map_index = s.map_index "
                        "WHERE s.device_id = ANY ($1::text[]) ORDER BY s.device_id COLLATE \"C\", s.position",
                        text_array(ids));
}

std::vector<std::pair<std::string, std::string>> PostgresStore::device_links_of(const std::vector<std::string>& ids)
{
    std::vector<std::pair<std::string, std::string>> out;
    auto q = db_.query("SELECT device_id, added_id FROM device_links WHERE device_id = ANY ($1::text[]) "
                       "ORDER BY device_id COLLATE \"C\", added_id COLLATE \"C\"",
                       text_array(ids));
    for (int r = 0; r < q.rows(); ++r)
        out.emplace_back(q.text(r, 0), q.text(r, 1));
    return out;
}

}  // namespace tunvex::relay
