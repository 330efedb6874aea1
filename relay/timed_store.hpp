// A RelayStore that times every write of the store it wraps, for the
// metrics: from the moment the relay queues it until it has committed (each
// is committed before the relay answers). Reads pass straight through.
#pragma once

#include "relay/relay_store.hpp"
#include "relay/store_latency.hpp"

namespace tunvex::relay {

class TimedStore final : public RelayStore {
public:
    TimedStore(RelayStore& inner, StoreLatency& latency) : inner_(inner), latency_(latency) {}

    RelaySettings settings() override { return inner_.settings(); }
    std::vector<StoredDevice> devices() override { return inner_.devices(); }
    std::vector<std::pair<std::string, std::string>> device_links() override { return inner_.device_links(); }
    std::vector<StoredOrganization> organizations() override { return inner_.organizations(); }
    std::vector<StoredMember> members() override { return inner_.members(); }
    std::vector<StoredManager> managers() override { return inner_.managers(); }

    void write_later(StoreWrite write, WriteDone done) override;
    void write_batch(const StoreWrite& writes) override { inner_.write_batch(writes); }
    void set_last_seen(const std::string& device_id, std::int64_t when) override
    {
        inner_.set_last_seen(device_id, when);
    }

    GuardLimits guard_limits() override { return inner_.guard_limits(); }
    CapacityLimits capacity_limits() override { return inner_.capacity_limits(); }
    std::optional<std::string> device_key(const std::string& device_id) override { return inner_.device_key(device_id); }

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
    RelayStore& inner_;
    StoreLatency& latency_;
};

}  // namespace tunvex::relay
