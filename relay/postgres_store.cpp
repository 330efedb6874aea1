#include "relay/postgres_store.hpp"

#include "relay/stored_limits.hpp"

#include <algorithm>
#include <optional>

namespace tunvex::relay {

namespace {

// Every node runs this at start-up; the advisory lock lets the first one
// create the schema while the others wait and then find it.
const char* const schema_lock_sql = "SELECT pg_advisory_xact_lock(7464291870)";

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

// An array literal for a text[] parameter: every element quoted, so any
// text stays one element.
std::string text_array(const std::vector<std::string>& items)
{
    std::string out = "{";
    for (const auto& item : items) {
        if (out.size() > 1)
            out += ',';
        out += '"';
        for (char c : item) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + '}';
}

std::string number_array(const std::vector<std::int64_t>& items)
{
    std::string out = "{";
    for (auto n : items) {
        if (out.size() > 1)
            out += ',';
        out += std::to_string(n);
    }
    return out + '}';
}

// The last-seen writer's own connection, opened at its first batch. One
// statement per batch: a login storm must not cost a round trip per device.
LastSeenWriter::WriteBatch last_seen_batches(const std::string& uri)
{
    auto db = std::make_shared<std::optional<PostgresConnection>>();
    return [uri, db](const LastSeenBatch& batch) {
        // Sorted, so that nodes writing overlapping batches lock rows in one order.
        std::vector<std::pair<std::string, std::int64_t>> sorted(batch.begin(), batch.end());
        std::sort(sorted.begin(), sorted.end());
        std::vector<std::string> ids;
        std::vector<std::int64_t> times;
        for (auto& [id, when] : sorted) {
            ids.push_back(id);
            times.push_back(when);
        }
        try {
            if (!*db)
                db->emplace(uri);
            (*db)->exec("UPDATE devices d SET last_seen = GREATEST(d.last_seen, v.t) "
                        "FROM unnest($1::text[], $2::bigint[]) AS v(id, t) WHERE d.id = v.id",
                        text_array(ids), number_array(times));
            return true;
        } catch (const StoreError&) {
            return false;
        }
    };
}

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
    std::size_t at = 0;
    for (int r = 0; r < s.rows(); ++r) {
        const std::string owner = s.text(r, 0);
        while (at < out.size() && out[at].id < owner)
            ++at;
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

PostgresStore::PostgresStore(const std::string& uri, std::chrono::milliseconds last_seen_delay) : db_(uri)
{
    create_schema();
    const RelaySettings s;
    db_.exec("INSERT INTO settings VALUES (1, $1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT (id) DO NOTHING", s.port,
             s.device_limit, s.devices_visible ? 1 : 0, s.device_upload, s.device_download, s.ping_interval,
             s.server_upload, s.server_download);
    last_seen_ = std::make_unique<LastSeenWriter>(last_seen_batches(uri), last_seen_delay);
}

PostgresStore::~PostgresStore() = default;

void PostgresStore::create_schema()
{
    PostgresTransaction tx(db_);
    db_.exec(schema_lock_sql);
    db_.exec("CREATE TABLE IF NOT EXISTS schema_version (version integer NOT NULL)");
    auto found = db_.exec("SELECT max(version) FROM schema_version");
    const std::int64_t version = found.rows() == 0 ? 0 : found.int64(0, 0);
    if (version > schema_version)
        throw StoreError("the database was written by a newer relay (schema " + std::to_string(version) + ")");
    if (version == 0) {
        db_.exec_script(schema_sql);
        db_.exec("INSERT INTO schema_version VALUES ($1)", schema_version);
    }
    // Later versions migrate here, one step per version.
    tx.commit();
}

template <class... Args>
void PostgresStore::write(const char* sql, const Args&... args)
{
    db_.exec(sql, args...);
}

RelaySettings PostgresStore::settings()
{
    auto q = db_.query("SELECT port, device_limit, devices_visible, device_upload, device_download, ping_interval, "
                       "server_upload, server_download FROM settings WHERE id = 1");
    RelaySettings s;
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

void PostgresStore::save_settings(const RelaySettings& s)
{
    write("INSERT INTO settings VALUES (1, $1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT (id) DO UPDATE SET "
          "port = excluded.port, device_limit = excluded.device_limit, devices_visible = excluded.devices_visible, "
          "device_upload = excluded.device_upload, device_download = excluded.device_download, "
          "ping_interval = excluded.ping_interval, server_upload = excluded.server_upload, "
          "server_download = excluded.server_download",
          s.port, s.device_limit, s.devices_visible ? 1 : 0, s.device_upload, s.device_download, s.ping_interval,
          s.server_upload, s.server_download);
}

std::vector<StoredDevice> PostgresStore::devices()
{
    last_seen_->flush();
    // Byte order, as read_devices' merge compares with std::string's operator<.
    return read_devices(db_,
                        "SELECT id, name, group_id, access_mode, ping_interval, last_seen FROM devices "
                        "ORDER BY id COLLATE \"C\"",
                        "SELECT s.device_id, s.map_index, v.port, s.access_type, s.nettype, s.servicetype, s.hostname, "
                        "v.host FROM shares s JOIN services v ON v.map_index = s.map_index "
                        "ORDER BY s.device_id COLLATE \"C\", s.position");
}

int PostgresStore::map_index(const std::string& device_id, int port, const std::string& host)
{
    const char* const find = "SELECT map_index FROM services WHERE device_id = $1 AND port = $2 AND host = $3";
    if (auto q = db_.exec(find, device_id, port, host); q.rows() == 1)
        return static_cast<int>(q.int64(0, 0));
    // Another node adding the same triple at once makes this insert wait for
    // it and then do nothing; the row it committed is found next.
    if (auto q = db_.exec("INSERT INTO services (device_id, port, host) VALUES ($1, $2, $3) "
                          "ON CONFLICT DO NOTHING RETURNING map_index",
                          device_id, port, host);
        q.rows() == 1)
        return static_cast<int>(q.int64(0, 0));
    if (auto q = db_.exec(find, device_id, port, host); q.rows() == 1)
        return static_cast<int>(q.int64(0, 0));
    throw StoreError("service row missing after insert");
}

std::vector<StoredShare> PostgresStore::save_device(const StoredDevice& d,
                                                    const std::vector<protocol::ShareAnnouncement>& shares)
{
    std::vector<StoredShare> out;
    PostgresTransaction tx(db_);
    // The device row is locked first, so two nodes saving one device queue here.
    db_.exec("INSERT INTO devices VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (id) DO UPDATE SET "
             "name = excluded.name, group_id = excluded.group_id, access_mode = excluded.access_mode, "
             "ping_interval = excluded.ping_interval, last_seen = excluded.last_seen",
             d.id, d.name, d.group_id, d.access_mode, d.ping_interval, d.last_seen);
    db_.exec("DELETE FROM shares WHERE device_id = $1", d.id);
    int position = 0;
    for (const auto& share : shares) {
        const int index = map_index(d.id, share.port, share.hostip);
        db_.exec("INSERT INTO shares VALUES ($1, $2, $3, $4, $5, $6, $7)", d.id, position++, index, share.access_type,
                 share.nettype, share.servicetype, share.hostname);
        out.push_back({share, index});
    }
    tx.commit();
    return out;
}

void PostgresStore::set_last_seen(const std::string& device_id, std::int64_t when) { last_seen_->set(device_id, when); }

std::vector<std::pair<std::string, std::string>> PostgresStore::device_links()
{
    std::vector<std::pair<std::string, std::string>> out;
    auto q = db_.query("SELECT device_id, added_id FROM device_links ORDER BY device_id COLLATE \"C\", added_id COLLATE \"C\"");
    for (int r = 0; r < q.rows(); ++r)
        out.emplace_back(q.text(r, 0), q.text(r, 1));
    return out;
}

void PostgresStore::add_device_link(const std::string& device_id, const std::string& added_id)
{
    write("INSERT INTO device_links VALUES ($1, $2) ON CONFLICT DO NOTHING", device_id, added_id);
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

void PostgresStore::save_organization(const StoredOrganization& o)
{
    write("INSERT INTO organizations VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (id) DO UPDATE SET "
          "name = excluded.name, description = excluded.description, join_password = excluded.join_password, "
          "member_limit = excluded.member_limit, admin_hash = excluded.admin_hash",
          o.id, o.name, o.description, o.join_password ? 1 : 0, o.member_limit, o.admin_hash);
}

std::vector<StoredMember> PostgresStore::members()
{
    std::vector<StoredMember> out;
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

void PostgresStore::join(const std::string& org_id, const std::string& device_id, int status)
{
    PostgresTransaction tx(db_);
    db_.exec("DELETE FROM members WHERE device_id = $1 AND org_id <> $2 AND status NOT IN (2, 3)", device_id, org_id);
    db_.exec("INSERT INTO members (org_id, device_id, status) VALUES ($1, $2, $3) "
             "ON CONFLICT (org_id, device_id) DO UPDATE SET status = excluded.status",
             org_id, device_id, status);
    tx.commit();
}

void PostgresStore::set_member_status(const std::string& org_id, const std::string& device_id, int status)
{
    write("UPDATE members SET status = $3 WHERE org_id = $1 AND device_id = $2", org_id, device_id, status);
}

void PostgresStore::remove_member(const std::string& org_id, const std::string& device_id)
{
    write("DELETE FROM members WHERE org_id = $1 AND device_id = $2", org_id, device_id);
}

void PostgresStore::add_manager(const std::string& org_id, const std::string& device_id)
{
    write("INSERT INTO managers (org_id, device_id) VALUES ($1, $2) "
          "ON CONFLICT (org_id, device_id) DO UPDATE SET seq = nextval('membership_order')",
          org_id, device_id);
}

GuardLimits PostgresStore::guard_limits()
{
    auto q = db_.query("SELECT password_attempts, attempt_window_seconds, connections_per_second, connection_burst "
                       "FROM limits WHERE id = 1");
    return q.rows() == 1 ? guard_limits_from(q.int64(0, 0), q.int64(0, 1), q.real(0, 2), q.int64(0, 3)) : GuardLimits{};
}

CapacityLimits PostgresStore::capacity_limits()
{
    auto q = db_.query("SELECT sessions_per_device, map_retention_days FROM limits WHERE id = 1");
    return q.rows() == 1 ? capacity_limits_from(q.int64(0, 0), q.int64(0, 1)) : CapacityLimits{};
}

std::optional<std::string> PostgresStore::device_key(const std::string& device_id)
{
    auto q = db_.query("SELECT public_key FROM device_keys WHERE device_id = $1", device_id);
    if (q.rows() == 0)
        return std::nullopt;
    return q.text(0, 0);
}

void PostgresStore::bind_device_key(const std::string& device_id, const std::string& public_key)
{
    // A second binding of one ID fails, as two nodes racing to bind it must.
    write("INSERT INTO device_keys VALUES ($1, $2)", device_id, public_key);
}

bool PostgresStore::forget_device_key(const std::string& device_id)
{
    return db_.exec("DELETE FROM device_keys WHERE device_id = $1 RETURNING device_id", device_id).rows() > 0;
}

void PostgresStore::checkpoint()
{
    // Committed rows are the server's to keep; only the pending times are ours.
    last_seen_->flush();
}

std::vector<StoredDevice> PostgresStore::devices_by_id(const std::vector<std::string>& ids)
{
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
