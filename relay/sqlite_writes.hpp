// The store's writes on an SQLite connection of their own: the one the
// store's writer thread commits its batches on.
#pragma once

#include "relay/relay_store.hpp"
#include "relay/sqlite_database.hpp"

#include <memory>
#include <string>

namespace tunvex::relay {

class SqliteWrites final : public StoreWrites {
public:
    // Opens `path`, whose schema exists.
    explicit SqliteWrites(const std::string& path);
    ~SqliteWrites();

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
    SqliteDatabase db_;
    struct Statements;
    std::unique_ptr<Statements> st_;
};

}  // namespace tunvex::relay
