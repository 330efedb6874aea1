// A RelayStore that times every write of the store it wraps, for the
// metrics. Reads pass straight through: only writes sit on the relay's
// answer path (each is committed before the relay answers).
#pragma once

#include "relay/relay_store.hpp"
#include "relay/store_latency.hpp"

namespace tunvex::relay {

class TimedStore final : public RelayStore {
public:
    TimedStore(RelayStore& inner, StoreLatency& latency) : inner_(inner), latency_(latency) {}

    RelaySettings settings() override { return inner_.settings(); }
    void save_settings(const RelaySettings& settings) override;

    std::vector<StoredDevice> devices() override { return inner_.devices(); }
    std::vector<StoredShare> save_device(const StoredDevice& device,
                                         const std::vector<protocol::ShareAnnouncement>& shares) override;
    // Timed from the call until the write has committed.
    void save_device_later(StoredDevice device, std::vector<protocol::ShareAnnouncement> shares,
                           SavedShares done) override;
    void set_last_seen(const std::string& device_id, std::int64_t when) override;

    std::vector<std::pair<std::string, std::string>> device_links() override { return inner_.device_links(); }
    void add_device_link(const std::string& device_id, const std::string& added_id) override;

    std::vector<StoredOrganization> organizations() override { return inner_.organizations(); }
    void save_organization(const StoredOrganization& organization) override;
    std::vector<StoredMember> members() override { return inner_.members(); }
    std::vector<StoredManager> managers() override { return inner_.managers(); }
    void join(const std::string& org_id, const std::string& device_id, int status) override;
    void set_member_status(const std::string& org_id, const std::string& device_id, int status) override;
    void remove_member(const std::string& org_id, const std::string& device_id) override;
    void add_manager(const std::string& org_id, const std::string& device_id) override;

    GuardLimits guard_limits() override { return inner_.guard_limits(); }
    CapacityLimits capacity_limits() override { return inner_.capacity_limits(); }

    std::optional<std::string> device_key(const std::string& device_id) override { return inner_.device_key(device_id); }
    void bind_device_key(const std::string& device_id, const std::string& public_key) override;
    bool forget_device_key(const std::string& device_id) override;

    void checkpoint() override { inner_.checkpoint(); }

    std::vector<StoredDevice> devices_by_id(const std::vector<std::string>& ids) override
    {
        return inner_.devices_by_id(ids);
    }
    std::vector<std::pair<std::string, std::string>> device_links_of(const std::vector<std::string>& ids) override
    {
        return inner_.device_links_of(ids);
    }

private:
    // Runs one write and records how long it took, also when it throws.
    template <class F>
    decltype(auto) timed(F&& write);

    RelayStore& inner_;
    StoreLatency& latency_;
};

}  // namespace tunvex::relay
