#include "relay/timed_store.hpp"

namespace tunvex::relay {

namespace {

class Stopwatch {
public:
    explicit Stopwatch(StoreLatency& latency) : latency_(latency) {}
    ~Stopwatch() { latency_.record(std::chrono::steady_clock::now() - start_); }

private:
    StoreLatency& latency_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

template <class F>
decltype(auto) TimedStore::timed(F&& write)
{
    Stopwatch watch(latency_);
    return write();
}

void TimedStore::save_settings(const RelaySettings& s)
{
    timed([&] { inner_.save_settings(s); });
}

std::vector<StoredShare> TimedStore::save_device(const StoredDevice& device,
                                                 const std::vector<protocol::ShareAnnouncement>& shares)
{
    return timed([&] { return inner_.save_device(device, shares); });
}

void TimedStore::save_device_later(StoredDevice device, std::vector<protocol::ShareAnnouncement> shares,
                                   SavedShares done)
{
    const auto start = std::chrono::steady_clock::now();
    inner_.save_device_later(std::move(device), std::move(shares),
                             [this, start, done = std::move(done)](std::optional<std::vector<StoredShare>> saved) {
                                 latency_.record(std::chrono::steady_clock::now() - start);
                                 done(std::move(saved));
                             });
}

void TimedStore::set_last_seen(const std::string& id, std::int64_t when)
{
    timed([&] { inner_.set_last_seen(id, when); });
}

void TimedStore::add_device_link(const std::string& id, const std::string& added)
{
    timed([&] { inner_.add_device_link(id, added); });
}

void TimedStore::save_organization(const StoredOrganization& o)
{
    timed([&] { inner_.save_organization(o); });
}

void TimedStore::join(const std::string& org, const std::string& id, int status)
{
    timed([&] { inner_.join(org, id, status); });
}

void TimedStore::set_member_status(const std::string& org, const std::string& id, int status)
{
    timed([&] { inner_.set_member_status(org, id, status); });
}

void TimedStore::remove_member(const std::string& org, const std::string& id)
{
    timed([&] { inner_.remove_member(org, id); });
}

void TimedStore::add_manager(const std::string& org, const std::string& id)
{
    timed([&] { inner_.add_manager(org, id); });
}

void TimedStore::bind_device_key(const std::string& id, const std::string& key)
{
    timed([&] { inner_.bind_device_key(id, key); });
}

bool TimedStore::forget_device_key(const std::string& id)
{
    return timed([&] { return inner_.forget_device_key(id); });
}

}  // namespace tunvex::relay
