#include "relay/store_writer.hpp"

#include "relay/sqlite_database.hpp"

namespace tunvex::relay {

struct StoreWriter::Connection {
    explicit Connection(const std::string& path)
        : db(path),
          save_device(db.handle(), "INSERT OR REPLACE INTO devices VALUES (?1, ?2, ?3, ?4, ?5, ?6)"),
          clear_shares(db.handle(), "DELETE FROM shares WHERE device_id = ?1"),
          add_service(db.handle(), "INSERT OR IGNORE INTO services (device_id, port, host) VALUES (?1, ?2, ?3)"),
          find_service(db.handle(), "SELECT map_index FROM services WHERE device_id = ?1 AND port = ?2 AND host = ?3"),
          add_share(db.handle(), "INSERT INTO shares VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"),
          last_seen(db.handle(), "UPDATE devices SET last_seen = MAX(last_seen, ?2) WHERE id = ?1")
    {
        // A registration's commit reaches the disk before the relay answers.
        db.exec("PRAGMA synchronous = FULL");
    }

    std::vector<StoredShare> write(const StoredDevice& d, const std::vector<protocol::ShareAnnouncement>& shares)
    {
        std::vector<StoredShare> out;
        save_device.bind(1, d.id)
            .bind(2, d.name)
            .bind(3, d.group_id)
            .bind(4, std::int64_t{d.access_mode})
            .bind(5, std::int64_t{d.ping_interval})
            .bind(6, d.last_seen)
            .run();
        clear_shares.bind(1, d.id).run();
        std::int64_t position = 0;
        for (const auto& share : shares) {
            add_service.bind(1, d.id).bind(2, std::int64_t{share.port}).bind(3, share.hostip).run();
            find_service.bind(1, d.id).bind(2, std::int64_t{share.port}).bind(3, share.hostip);
            if (!find_service.step()) {
                find_service.reset();
                throw StoreError("service row missing after insert");
            }
            const int index = static_cast<int>(find_service.int64(0));
            find_service.reset();
            add_share.bind(1, d.id)
                .bind(2, position++)
                .bind(3, std::int64_t{index})
                .bind(4, std::int64_t{share.access_type})
                .bind(5, std::int64_t{share.nettype})
                .bind(6, std::int64_t{share.servicetype})
                .bind(7, share.hostname)
                .run();
            out.push_back({share, index});
        }
        return out;
    }

    SqliteDatabase db;
    SqliteStatement save_device, clear_shares, add_service, find_service, add_share, last_seen;
};

StoreWriter::StoreWriter(std::string path, std::chrono::milliseconds last_seen_interval)
    : path_(std::move(path)), interval_(last_seen_interval), thread_([this] { run(); })
{
}

StoreWriter::~StoreWriter()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void StoreWriter::save_device(StoredDevice device, std::vector<protocol::ShareAnnouncement> shares,
                              RelayStore::SavedShares done)
{
    {
        std::lock_guard lock(mutex_);
        registrations_.push_back({std::move(device), std::move(shares), std::move(done)});
    }
    wake_.notify_all();
}

void StoreWriter::set_last_seen(const std::string& device_id, std::int64_t when)
{
    std::lock_guard lock(mutex_);
    auto [it, added] = times_.try_emplace(device_id, when);
    if (!added && it->second < when)
        it->second = when;
}

void StoreWriter::flush()
{
    std::unique_lock lock(mutex_);
    const auto ticket = ++requested_;
    wake_.notify_all();
    written_.wait(lock, [&] { return completed_ >= ticket || stopping_; });
}

std::uint64_t StoreWriter::commits() const
{
    std::lock_guard lock(mutex_);
    return commits_;
}

void StoreWriter::keep(Times& times)
{
    // Newer times set meanwhile win.
    for (auto& [id, when] : times) {
        auto [it, added] = times_.try_emplace(id, when);
        if (!added && it->second < when)
            it->second = when;
    }
}

std::optional<std::vector<std::vector<StoredShare>>> StoreWriter::write(std::optional<Connection>& db,
                                                                        const std::vector<Registration>& registrations,
                                                                        const Times& times)
{
    try {
        if (!db)
            db.emplace(path_);
        std::vector<std::vector<StoredShare>> shares;
        shares.reserve(registrations.size());
        SqliteTransaction tx(db->db);
        for (const auto& r : registrations)
            shares.push_back(db->write(r.device, r.shares));
        // After the registrations: a time set since then is never older.
        for (const auto& [id, when] : times)
            db->last_seen.bind(1, id).bind(2, when).run();
        tx.commit();
        return shares;
    } catch (const StoreError&) {
        return std::nullopt;
    }
}

void StoreWriter::run()
{
    std::optional<Connection> db;  // this thread's own connection, opened at the first write
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait_for(lock, interval_,
                       [&] { return stopping_ || requested_ > completed_ || !registrations_.empty(); });
        const auto serving = requested_;
        const bool last = stopping_;
        auto registrations = std::move(registrations_);
        registrations_.clear();
        auto times = std::move(times_);
        times_.clear();
        if (!registrations.empty() || !times.empty()) {
            lock.unlock();
            auto written = write(db, registrations, times);
            // Answered outside the lock: an answer may queue the next registration.
            for (std::size_t i = 0; i < registrations.size(); ++i)
                registrations[i].done(written ? std::optional(std::move((*written)[i])) : std::nullopt);
            lock.lock();
            if (written)
                ++commits_;
            else
                keep(times);
        }
        // A refused write still answers flush(): the times stay pending.
        completed_ = serving;
        written_.notify_all();
        if (last)
            return;
    }
}

}  // namespace tunvex::relay
