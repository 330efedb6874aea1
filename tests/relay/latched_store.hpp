// A store as slow or as failing as a test needs: it passes everything to the
// store it wraps, but holds queued writes while the latch is closed (as a
// disk that takes its time would) or refuses them.
#pragma once

#include "relay_fixture.hpp"

#include "relay/relay_store.hpp"
#include "relay/store_error.hpp"

#include <atomic>
#include <mutex>
#include <vector>

namespace tunvex::relay::test {

class LatchedStore final : public RelayStore {
public:
    explicit LatchedStore(RelayStore& inner) : inner_(inner) {}

    void close() { closed_ = true; }
    void refuse() { refusing_ = true; }
    // Hands the held writes to the store, in order.
    void open()
    {
        // Under the lock: a write that comes meanwhile queues behind them.
        std::lock_guard lock(mutex_);
        closed_ = false;
        for (auto& h : held_)
            inner_.write_later(std::move(h.write), std::move(h.done));
        held_.clear();
    }
    std::size_t held() const
    {
        std::lock_guard lock(mutex_);
        return held_.size();
    }

    void write_later(StoreWrite write, WriteDone done) override
    {
        if (refusing_) {
            done(std::make_exception_ptr(StoreError("disk I/O error")));
            return;
        }
        std::lock_guard lock(mutex_);
        if (closed_)
            held_.push_back({std::move(write), std::move(done)});
        else
            inner_.write_later(std::move(write), std::move(done));
    }
    void write_batch(const StoreWrite& writes) override { inner_.write_batch(writes); }
    void set_last_seen(const std::string& id, std::int64_t when) override { inner_.set_last_seen(id, when); }

    RelaySettings settings() override { return inner_.settings(); }
    std::vector<StoredDevice> devices() override { return inner_.devices(); }
    std::vector<std::pair<std::string, std::string>> device_links() override { return inner_.device_links(); }
    std::vector<StoredOrganization> organizations() override { return inner_.organizations(); }
    std::vector<StoredMember> members() override { return inner_.members(); }
    std::vector<StoredManager> managers() override { return inner_.managers(); }
    GuardLimits guard_limits() override { return inner_.guard_limits(); }
    CapacityLimits capacity_limits() override { return inner_.capacity_limits(); }
    std::optional<std::string> device_key(const std::string& id) override { return inner_.device_key(id); }
    void checkpoint() override { inner_.checkpoint(); }

private:
    struct Held {
        StoreWrite write;
        WriteDone done;
    };
    RelayStore& inner_;
    mutable std::mutex mutex_;
    std::vector<Held> held_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> refusing_{false};
};

// Polled: the devices' loop would otherwise sleep until its deadline, since
// nothing arrives for them meanwhile.
inline bool held_within(TestNet& net, const LatchedStore& store, std::size_t n)
{
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (store.held() < n && std::chrono::steady_clock::now() < deadline)
        net.run_for(5ms);
    return store.held() >= n;
}

// A relay on a database of its own, its store latched.
struct LatchedRelay {
    TempDir dir;
    const std::string db = (dir.path() / "relay.db").string();
    LatchedStore* store = nullptr;
    std::unique_ptr<TestRelay> relay = std::make_unique<TestRelay>(db, fast_options(), [this](RelayStore& inner) {
        auto latched = std::make_unique<LatchedStore>(inner);
        store = latched.get();
        return latched;
    });
};

}  // namespace tunvex::relay::test
