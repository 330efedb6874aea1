// The store's writes on a PostgreSQL connection of their own: the one the
// store's writer thread commits its batches on.
#pragma once

#include "relay/postgres_connection.hpp"
#include "relay/relay_store.hpp"

#include <string>

namespace tunvex::relay {

class PostgresWrites final : public StoreWrites {
public:
    // Connects at once; throws StoreError when it cannot.
    explicit PostgresWrites(const std::string& uri);

    // Runs `writes` in one transaction; throws StoreError, keeping nothing, when refused.
    void batch(const StoreWrite& writes);

    void save_settings(const RelaySettings& settings) override;
    std::vector<StoredShare> save_device(const StoredDevice& device,
                                         const std::vector<protocol::ShareAnnouncement>& shares) override;
    void save_last_seen(const LastSeenBatch& times) override;
    void add_device_link(const std::string& device_id, const std::string& added_id) override;
    void save_organization(const StoredOrganization& organization) override;
    void join(const std::string& org_id, const std::string& device_id, int status) override;
    void set_member_status(const std::string& org_id, const std::string& device_id, int status) override;
    void remove_member(const std::string& org_id, const std::string& device_id) override;
    void add_manager(const std::string& org_id, const std::string& device_id) override;
    void bind_device_key(const std::string& device_id, const std::string& public_key) override;
    bool forget_device_key(const std::string& device_id) override;

private:
    int map_index(const std::string& device_id, int port, const std::string& host);

    PostgresConnection db_;
};

}  // namespace tunvex::relay
