// RelayStore on an SQLite file in WAL mode. The schema is created on first
// open and carries its version in PRAGMA user_version. Reads run on the
// caller's connection; every write on the StoreWriter's thread and its own
// connection.
#pragma once

#include "relay/relay_store.hpp"
#include "relay/sqlite_database.hpp"
#include "relay/sqlite_writes.hpp"
#include "relay/store_writer.hpp"

#include <chrono>
#include <memory>
#include <optional>

namespace tunvex::relay {

class SqliteStore final : public RelayStore {
public:
    static constexpr int schema_version = 3;

    // Opens or creates the database; throws StoreError when it cannot.
    // Last-seen times are written at most `last_seen_delay` after they were set.
    explicit SqliteStore(const std::string& path,
                         std::chrono::milliseconds last_seen_delay = std::chrono::milliseconds(1000));
    ~SqliteStore() override;

    RelaySettings settings() override;
    std::vector<StoredDevice> devices() override;
    std::vector<std::pair<std::string, std::string>> device_links() override;
    std::vector<StoredOrganization> organizations() override;
    std::vector<StoredMember> members() override;
    std::vector<StoredManager> managers() override;
    void write_later(StoreWrite write, WriteDone done) override;
    void write_batch(const StoreWrite& writes) override;
    void set_last_seen(const std::string& device_id, std::int64_t when) override;
    GuardLimits guard_limits() override;
    CapacityLimits capacity_limits() override;
    std::optional<std::string> device_key(const std::string& device_id) override;
    void checkpoint() override;

private:
    void create_schema();

    const std::string path_;
    SqliteDatabase db_;  // reads, on the relay's thread
    struct Statements;
    std::unique_ptr<Statements> st_;
    std::optional<SqliteWrites> writes_;  // the writer thread's connection, opened at its first batch
    // Declared last: its thread ends first, while what it writes with still exists.
    std::unique_ptr<StoreWriter> writer_;
};

}  // namespace tunvex::relay
