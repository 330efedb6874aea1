// RelayStore on an SQLite file in WAL mode. The schema is created on first
// open and carries its version in PRAGMA user_version. Registrations and
// last-seen times are written on the StoreWriter's thread; everything else on
// the caller's.
#pragma once

#include "relay/relay_store.hpp"
#include "relay/sqlite_database.hpp"
#include "relay/store_writer.hpp"

#include <chrono>
#include <memory>

namespace tunvex::relay {

class SqliteStore final : public RelayStore {
public:
    static constexpr int schema_version = 3;

    // Opens or creates the database; throws StoreError when it cannot.
    // Last-seen times are written on their own thread, at most
    // `last_seen_delay` after they were set.
    explicit SqliteStore(const std::string& path,
                         std::chrono::milliseconds last_seen_delay = std::chrono::milliseconds(1000));
    ~SqliteStore() override;

    RelaySettings settings() override;
    void save_settings(const RelaySettings& settings) override;
    std::vector<StoredDevice> devices() override;
    // Waits for the writer's thread to commit it.
    std::vector<StoredShare> save_device(const StoredDevice& device,
                                         const std::vector<protocol::ShareAnnouncement>& shares) override;
    void save_device_later(StoredDevice device, std::vector<protocol::ShareAnnouncement> shares,
                           SavedShares done) override;
    void set_last_seen(const std::string& device_id, std::int64_t when) override;
    std::vector<std::pair<std::string, std::string>> device_links() override;
    void add_device_link(const std::string& device_id, const std::string& added_id) override;
    std::vector<StoredOrganization> organizations() override;
    void save_organization(const StoredOrganization& organization) override;
    std::vector<StoredMember> members() override;
    std::vector<StoredManager> managers() override;
    void join(const std::string& org_id, const std::string& device_id, int status) override;
    void set_member_status(const std::string& org_id, const std::string& device_id, int status) override;
    void remove_member(const std::string& org_id, const std::string& device_id) override;
    void add_manager(const std::string& org_id, const std::string& device_id) override;
    GuardLimits guard_limits() override;
    CapacityLimits capacity_limits() override;
    std::optional<std::string> device_key(const std::string& device_id) override;
    void bind_device_key(const std::string& device_id, const std::string& public_key) override;
    bool forget_device_key(const std::string& device_id) override;
    void checkpoint() override;

private:
    void create_schema();
    void write_settings(const RelaySettings& settings);

    SqliteDatabase db_;
    struct Statements;
    std::unique_ptr<Statements> st_;
    std::unique_ptr<StoreWriter> writer_;
};

}  // namespace tunvex::relay
