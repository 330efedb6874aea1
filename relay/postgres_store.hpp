// RelayStore on a PostgreSQL database, for several relay nodes sharing one
// state. The schema is created on first use and carries its version in the
// schema_version table; map indexes come from one sequence, so nodes
// saving at once never hand out the same index.
#pragma once

#include "relay/last_seen_writer.hpp"
#include "relay/postgres_connection.hpp"
#include "relay/relay_store.hpp"

#include <chrono>
#include <memory>

namespace tunvex::relay {

class PostgresStore final : public RelayStore {
public:
    static constexpr int schema_version = 1;

    // Connects to the database at `uri` (postgresql://... or postgres://...)
    // and creates the schema when it is missing; throws StoreError when it
    // cannot. Last-seen times are written on their own thread and
    // connection, at most `last_seen_delay` after they were set.
    explicit PostgresStore(const std::string& uri,
                           std::chrono::milliseconds last_seen_delay = std::chrono::milliseconds(1000));
    ~PostgresStore() override;

    RelaySettings settings() override;
    void save_settings(const RelaySettings& settings) override;
    std::vector<StoredDevice> devices() override;
    std::vector<StoredShare> save_device(const StoredDevice& device,
                                         const std::vector<protocol::ShareAnnouncement>& shares) override;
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
    std::vector<StoredDevice> devices_by_id(const std::vector<std::string>& ids) override;
    std::vector<std::pair<std::string, std::string>> device_links_of(const std::vector<std::string>& ids) override;

private:
    void create_schema();
    int map_index(const std::string& device_id, int port, const std::string& host);
    // Runs one statement in a transaction of its own.
    template <class... Args>
    void write(const char* sql, const Args&... args);

    PostgresConnection db_;
    std::unique_ptr<LastSeenWriter> last_seen_;
};

}  // namespace tunvex::relay
