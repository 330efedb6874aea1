// RelayStore on a PostgreSQL database, for several relay nodes sharing one
// state. The schema is created on first use and carries its version in the
// schema_version table; map indexes come from one sequence, so nodes
// saving at once never hand out the same index.
#pragma once

#include "relay/postgres_connection.hpp"
#include "relay/postgres_writes.hpp"
#include "relay/relay_store.hpp"
#include "relay/store_writer.hpp"

#include <chrono>
#include <memory>
#include <optional>

namespace tunvex::relay {

class PostgresStore final : public RelayStore {
public:
    static constexpr int schema_version = 1;

    // Connects to the database at `uri` (postgresql://... or postgres://...)
    // and creates the schema when it is missing; throws StoreError when it
    // cannot. Writes go through the store's writer, on its own thread and
    // connection; last-seen times at most `last_seen_delay` after they were set.
    explicit PostgresStore(const std::string& uri,
                           std::chrono::milliseconds last_seen_delay = std::chrono::milliseconds(1000));
    ~PostgresStore() override;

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
    std::vector<StoredDevice> devices_by_id(const std::vector<std::string>& ids) override;
    std::vector<std::pair<std::string, std::string>> device_links_of(const std::vector<std::string>& ids) override;

private:
    void create_schema();

    const std::string uri_;
    PostgresConnection db_;  // reads, on the relay's thread
    std::optional<PostgresWrites> writes_;  // the writer thread's connection, opened at its first batch
    // Declared last: its thread ends first, while what it writes with still exists.
    std::unique_ptr<StoreWriter> writer_;
};

}  // namespace tunvex::relay
