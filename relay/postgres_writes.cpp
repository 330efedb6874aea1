/*
 * Carries out each StoreWrites operation as one or more SQL statements on this object's own
 * connection. batch opens a transaction, lets the caller's StoreWrite call these methods on it,
 * and commits, so no statement of the batch is committed unless all of them return. Upserts with
 * ON CONFLICT make repeated or concurrent saves from several nodes settle on one row instead of
 * failing. Saving a device rewrites its share rows, and map_index gives each share the index of
 * its (device, port, host) services row, inserting that row when it is missing.
 */
#include "relay/postgres_writes.hpp"

#include <algorithm>

namespace tunvex::relay {

PostgresWrites::PostgresWrites(const std::string& uri) : db_(uri) {}

void PostgresWrites::batch(const StoreWrite& writes)
{
    // Commit is reached only when `writes` returns; an exception from any statement or from the
    // caller's code skips it.
    PostgresTransaction tx(db_);
    writes(*this);
    tx.commit();
}

void PostgresWrites::save_settings(const RelaySettings& s)
{
    // Settings live in the single row with id 1: the first save inserts it and later saves
    // overwrite every column but the id. devices_visible is stored as 1 or 0.
    db_.exec("INSERT INTO settings VALUES (1, $1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT (id) DO UPDATE SET "
             "port = excluded.port, device_limit = excluded.device_limit, devices_visible = excluded.devices_visible, "
             "device_upload = excluded.device_upload, device_download = excluded.device_download, "
             "ping_interval = excluded.ping_interval, server_upload = excluded.server_upload, "
             "server_download = excluded.server_download",
             s.port, s.device_limit, s.devices_visible ? 1 : 0, s.device_upload, s.device_download, s.ping_interval,
             s.server_upload, s.server_download);
}

// The first lookup costs no write when the triple already has an index. The INSERT leaves
// map_index out, so the column's default fills it, and RETURNING hands it back.
int PostgresWrites::map_index(const std::string& device_id, int port, const std::string& host)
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
    // The insert returned no row because the triple existed by then, so the row committed
    // meanwhile is read here.
    if (auto q = db_.exec(find, device_id, port, host); q.rows() == 1)
        return static_cast<int>(q.int64(0, 0));
    // Reached only when neither lookup nor insert yields a row for the triple.
    throw StoreError("service row missing after insert");
}

// The result follows the order of `shares`. This method never deletes services rows, so an index
// stays with its triple across saves. For example, announcing A (port 80) then B (port 22) stores
// them at positions 0 and 1; a later save announcing only B stores it at position 0 with its
// earlier index.
std::vector<StoredShare> PostgresWrites::save_device(const StoredDevice& d,
                                                     const std::vector<protocol::ShareAnnouncement>& shares)
{
    std::vector<StoredShare> out;
    // The device row is locked first, so two nodes saving one device queue here.
    db_.exec("INSERT INTO devices VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (id) DO UPDATE SET "
             "name = excluded.name, group_id = excluded.group_id, access_mode = excluded.access_mode, "
             "ping_interval = excluded.ping_interval, last_seen = excluded.last_seen",
             d.id, d.name, d.group_id, d.access_mode, d.ping_interval, d.last_seen);
    // Dropping the old share rows first removes shares no longer announced and lets positions
    // restart at 0.
    db_.exec("DELETE FROM shares WHERE device_id = $1", d.id);
    int position = 0;
    for (const auto& share : shares) {
        const int index = map_index(d.id, share.port, share.hostip);
        db_.exec("INSERT INTO shares VALUES ($1, $2, $3, $4, $5, $6, $7)", d.id, position++, index, share.access_type,
                 share.nettype, share.servicetype, share.hostname);
        out.push_back({share, index});
    }
    return out;
}

void PostgresWrites::save_last_seen(const LastSeenBatch& times)
{
    // One statement per batch: a login storm must not cost a round trip per
    // device. Sorted, so that nodes writing overlapping batches lock rows in
    // one order.
    std::vector<std::pair<std::string, std::int64_t>> sorted(times.begin(), times.end());
    // Pairs sort by ID first, then by time.
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> ids;
    std::vector<std::int64_t> whens;
    // The two arrays are filled in step, so unnest pairs each ID with its own time by position.
    for (auto& [id, when] : sorted) {
        ids.push_back(id);
        whens.push_back(when);
    }
    // GREATEST keeps last_seen from moving back when an older batch commits after a newer one: a
    // stored 100 with a batch value of 90 stays 100. IDs with no devices row match nothing and are
    // skipped without error.
    db_.exec("UPDATE devices d SET last_seen = GREATEST(d.last_seen, v.t) "
             "FROM unnest($1::text[], $2::bigint[]) AS v(id, t) WHERE d.id = v.id",
             text_array(ids), number_array(whens));
}

void PostgresWrites::add_device_link(const std::string& device_id, const std::string& added_id)
{
    // Adding a link that already exists changes nothing and does not fail.
    db_.exec("INSERT INTO device_links VALUES ($1, $2) ON CONFLICT DO NOTHING", device_id, added_id);
}

void PostgresWrites::save_organization(const StoredOrganization& o)
{
    // join_password is stored as 1 or 0, like devices_visible in settings.
    db_.exec("INSERT INTO organizations VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (id) DO UPDATE SET "
             "name = excluded.name, description = excluded.description, join_password = excluded.join_password, "
             "member_limit = excluded.member_limit, admin_hash = excluded.admin_hash",
             o.id, o.name, o.description, o.join_password ? 1 : 0, o.member_limit, o.admin_hash);
}

void PostgresWrites::join(const std::string& org_id, const std::string& device_id, int status)
{
    // Before the upsert, the device's rows in every other organization are deleted, except rows
    // whose status is 2 or 3.
    db_.exec("DELETE FROM members WHERE device_id = $1 AND org_id <> $2 AND status NOT IN (2, 3)", device_id, org_id);
    db_.exec("INSERT INTO members (org_id, device_id, status) VALUES ($1, $2, $3) "
             "ON CONFLICT (org_id, device_id) DO UPDATE SET status = excluded.status",
             org_id, device_id, status);
}

void PostgresWrites::set_member_status(const std::string& org_id, const std::string& device_id, int status)
{
    // When no such member row exists, nothing changes and no error is raised.
    db_.exec("UPDATE members SET status = $3 WHERE org_id = $1 AND device_id = $2", org_id, device_id, status);
}

void PostgresWrites::remove_member(const std::string& org_id, const std::string& device_id)
{
    db_.exec("DELETE FROM members WHERE org_id = $1 AND device_id = $2", org_id, device_id);
}

void PostgresWrites::add_manager(const std::string& org_id, const std::string& device_id)
{
    // Adding an existing manager does not fail; it draws a new seq from the membership_order
    // sequence instead.
    db_.exec("INSERT INTO managers (org_id, device_id) VALUES ($1, $2) "
             "ON CONFLICT (org_id, device_id) DO UPDATE SET seq = nextval('membership_order')",
             org_id, device_id);
}

void PostgresWrites::bind_device_key(const std::string& device_id, const std::string& public_key)
{
    // A second binding of one ID fails, as two nodes racing to bind it must.
    db_.exec("INSERT INTO device_keys VALUES ($1, $2)", device_id, public_key);
}

bool PostgresWrites::forget_device_key(const std::string& device_id)
{
    // RETURNING lets rows() show whether a key was bound: false when the ID had none.
    return db_.exec("DELETE FROM device_keys WHERE device_id = $1 RETURNING device_id", device_id).rows() > 0;
}

}  // namespace tunvex::relay
