/*
 * Carries out each store write on one SQLite connection through prepared statements built once in
 * the constructor and reused by every call. batch opens a transaction, hands this object to the
 * callback, and commits only after the callback returns; inside it the callback calls the save,
 * member and key methods. The statements are shared by all calls and hold no lock of their own, so
 * each is bound, run and reset before its next use. save_device is the one write that reads back:
 * it returns each announced share with the service index the services table holds for it.
 */
#include "relay/sqlite_writes.hpp"

namespace tunvex::relay {

// One prepared statement per write, compiled against the connection once; the positional
// parameters in each SQL text fix the bind order the methods below follow.
struct SqliteWrites::Statements {
    explicit Statements(sqlite3* db)
        : save_settings(db, "INSERT OR REPLACE INTO settings VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"),
          save_device(db, "INSERT OR REPLACE INTO devices VALUES (?1, ?2, ?3, ?4, ?5, ?6)"),
          clear_shares(db, "DELETE FROM shares WHERE device_id = ?1"),
          add_service(db, "INSERT OR IGNORE INTO services (device_id, port, host) VALUES (?1, ?2, ?3)"),
          find_service(db, "SELECT map_index FROM services WHERE device_id = ?1 AND port = ?2 AND host = ?3"),
          add_share(db, "INSERT INTO shares VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"),
          last_seen(db, "UPDATE devices SET last_seen = MAX(last_seen, ?2) WHERE id = ?1"),
          add_link(db, "INSERT OR IGNORE INTO device_links VALUES (?1, ?2)"),
          save_org(db, "INSERT OR REPLACE INTO organizations VALUES (?1, ?2, ?3, ?4, ?5, ?6)"),
          leave_others(db, "DELETE FROM members WHERE device_id = ?1 AND org_id <> ?2 AND status NOT IN (2, 3)"),
          upsert_member(db, "INSERT INTO members VALUES (?1, ?2, ?3, (SELECT COALESCE(MAX(seq), 0) + 1 FROM members)) "
                            "ON CONFLICT (org_id, device_id) DO UPDATE SET status = excluded.status"),
          set_status(db, "UPDATE members SET status = ?3 WHERE org_id = ?1 AND device_id = ?2"),
          remove_member(db, "DELETE FROM members WHERE org_id = ?1 AND device_id = ?2"),
          add_manager(db, "INSERT INTO managers VALUES (?1, ?2, (SELECT COALESCE(MAX(seq), 0) + 1 FROM managers)) "
                          "ON CONFLICT (org_id, device_id) DO UPDATE SET seq = excluded.seq"),
          bind_key(db, "INSERT INTO device_keys VALUES (?1, ?2)"),
          forget_key(db, "DELETE FROM device_keys WHERE device_id = ?1 RETURNING device_id")
    {
    }

    SqliteStatement save_settings, save_device, clear_shares, add_service, find_service, add_share, last_seen, add_link,
        save_org, leave_others, upsert_member, set_status, remove_member, add_manager, bind_key, forget_key;
};

SqliteWrites::SqliteWrites(const std::string& path) : db_(path)
{
    // A commit reaches the disk before the relay answers the device.
    db_.exec("PRAGMA synchronous = FULL");
    // st_ is declared after db_, so the statements are destroyed before the connection they were
    // prepared on.
    st_ = std::make_unique<Statements>(db_.handle());
}

SqliteWrites::~SqliteWrites() = default;

void SqliteWrites::batch(const StoreWrite& writes)
{
    // The commit below is reached only when the callback returns; a throw skips it.
    SqliteTransaction tx(db_);
    writes(*this);
    tx.commit();
}

void SqliteWrites::save_settings(const RelaySettings& s)
{
    st_->save_settings.bind(1, std::int64_t{s.port})
        .bind(2, std::int64_t{s.device_limit})
        .bind(3, std::int64_t{s.devices_visible ? 1 : 0})
        .bind(4, s.device_upload)
        .bind(5, s.device_download)
        .bind(6, std::int64_t{s.ping_interval})
        .bind(7, s.server_upload)
        .bind(8, s.server_download)
        .run();
}

std::vector<StoredShare> SqliteWrites::save_device(const StoredDevice& d,
                                                   const std::vector<protocol::ShareAnnouncement>& shares)
{
    std::vector<StoredShare> out;
    st_->save_device.bind(1, d.id)
        .bind(2, d.name)
        .bind(3, d.group_id)
        .bind(4, std::int64_t{d.access_mode})
        .bind(5, std::int64_t{d.ping_interval})
        .bind(6, d.last_seen)
        .run();
    // Shares are rewritten from scratch: the old rows go and the announced ones are inserted with
    // positions 0, 1, 2 in announcement order.
    st_->clear_shares.bind(1, d.id).run();
    std::int64_t position = 0;
    for (const auto& share : shares) {
        st_->add_service.bind(1, d.id).bind(2, std::int64_t{share.port}).bind(3, share.hostip).run();
        auto& find = st_->find_service;
        find.bind(1, d.id).bind(2, std::int64_t{share.port}).bind(3, share.hostip);
        // No row means the service could not be found even after the insert above.
        if (!find.step()) {
            // Reset before throwing so the statement can be bound again on the next call.
            find.reset();
            throw StoreError("service row missing after insert");
        }
        const int index = static_cast<int>(find.int64(0));
        find.reset();
        st_->add_share.bind(1, d.id)
            .bind(2, position++)
            .bind(3, std::int64_t{index})
            .bind(4, std::int64_t{share.access_type})
            .bind(5, std::int64_t{share.nettype})
            .bind(6, std::int64_t{share.servicetype})
            .bind(7, share.hostname)
            .run();
        // For example, a share on port 80 whose service row has map_index 7 comes back paired with
        // 7.
        out.push_back({share, index});
    }
    return out;
}

void SqliteWrites::save_last_seen(const LastSeenBatch& times)
{
    // MAX in the SQL keeps a stored time that is newer; an id with no device row updates nothing.
    for (const auto& [id, when] : times)
        st_->last_seen.bind(1, id).bind(2, when).run();
}

void SqliteWrites::add_device_link(const std::string& device_id, const std::string& added_id)
{
    st_->add_link.bind(1, device_id).bind(2, added_id).run();
}

void SqliteWrites::save_organization(const StoredOrganization& o)
{
    st_->save_org.bind(1, o.id)
        .bind(2, o.name)
        .bind(3, o.description)
        .bind(4, std::int64_t{o.join_password ? 1 : 0})
        .bind(5, std::int64_t{o.member_limit})
        .bind(6, o.admin_hash)
        .run();
}

void SqliteWrites::join(const std::string& org_id, const std::string& device_id, int status)
{
    st_->leave_others.bind(1, device_id).bind(2, org_id).run();
    st_->upsert_member.bind(1, org_id).bind(2, device_id).bind(3, std::int64_t{status}).run();
}

void SqliteWrites::set_member_status(const std::string& org_id, const std::string& device_id, int status)
{
    st_->set_status.bind(1, org_id).bind(2, device_id).bind(3, std::int64_t{status}).run();
}

void SqliteWrites::remove_member(const std::string& org_id, const std::string& device_id)
{
    st_->remove_member.bind(1, org_id).bind(2, device_id).run();
}

void SqliteWrites::add_manager(const std::string& org_id, const std::string& device_id)
{
    st_->add_manager.bind(1, org_id).bind(2, device_id).run();
}

void SqliteWrites::bind_device_key(const std::string& device_id, const std::string& public_key)
{
    st_->bind_key.bind(1, device_id).bind(2, public_key).run();
}

bool SqliteWrites::forget_device_key(const std::string& device_id)
{
    auto& q = st_->forget_key;
    q.bind(1, device_id);
    // The first step tells whether a row was returned; the loop drains any further rows and reset
    // readies the statement for reuse.
    const bool had = q.step();
    while (q.step()) {
    }
    q.reset();
    return had;
}

}  // namespace tunvex::relay
