// A login that changes what is stored: the relay answers only once the store
// committed it, and serves every other device while the write is under way.
#include "relay_fixture.hpp"

#include "relay/sqlite_database.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace tunvex::relay::test {
namespace {

// Passes everything to the store it wraps, but holds registrations' writes
// while the latch is closed (or refuses them), as a slow disk would.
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
            inner_.save_device_later(std::move(h.device), std::move(h.shares), std::move(h.done));
        held_.clear();
    }
    std::size_t held() const
    {
        std::lock_guard lock(mutex_);
        return held_.size() + waiting_;
    }

    void save_device_later(StoredDevice device, std::vector<protocol::ShareAnnouncement> shares,
                           SavedShares done) override
    {
        if (refusing_) {
            done(std::nullopt);
            return;
        }
        std::lock_guard lock(mutex_);
        if (closed_)
            held_.push_back({std::move(device), std::move(shares), std::move(done)});
        else
            inner_.save_device_later(std::move(device), std::move(shares), std::move(done));
    }
    // A write on the caller's thread waits for the latch there (bounded, so
    // that a relay that writes this way fails the test instead of hanging it).
    std::vector<StoredShare> save_device(const StoredDevice& device,
                                         const std::vector<protocol::ShareAnnouncement>& shares) override
    {
        ++waiting_;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (closed_ && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        --waiting_;
        return inner_.save_device(device, shares);
    }

    RelaySettings settings() override { return inner_.settings(); }
    void save_settings(const RelaySettings& s) override { inner_.save_settings(s); }
    std::vector<StoredDevice> devices() override { return inner_.devices(); }
    void set_last_seen(const std::string& id, std::int64_t when) override { inner_.set_last_seen(id, when); }
    std::vector<std::pair<std::string, std::string>> device_links() override { return inner_.device_links(); }
    void add_device_link(const std::string& id, const std::string& added) override { inner_.add_device_link(id, added); }
    std::vector<StoredOrganization> organizations() override { return inner_.organizations(); }
    void save_organization(const StoredOrganization& o) override { inner_.save_organization(o); }
    std::vector<StoredMember> members() override { return inner_.members(); }
    std::vector<StoredManager> managers() override { return inner_.managers(); }
    void join(const std::string& org, const std::string& id, int status) override { inner_.join(org, id, status); }
    void set_member_status(const std::string& org, const std::string& id, int status) override
    {
        inner_.set_member_status(org, id, status);
    }
    void remove_member(const std::string& org, const std::string& id) override { inner_.remove_member(org, id); }
    void add_manager(const std::string& org, const std::string& id) override { inner_.add_manager(org, id); }
    GuardLimits guard_limits() override { return inner_.guard_limits(); }
    CapacityLimits capacity_limits() override { return inner_.capacity_limits(); }
    std::optional<std::string> device_key(const std::string& id) override { return inner_.device_key(id); }
    void bind_device_key(const std::string& id, const std::string& key) override { inner_.bind_device_key(id, key); }
    bool forget_device_key(const std::string& id) override { return inner_.forget_device_key(id); }
    void checkpoint() override { inner_.checkpoint(); }

private:
    struct Held {
        StoredDevice device;
        std::vector<protocol::ShareAnnouncement> shares;
        SavedShares done;
    };
    RelayStore& inner_;
    mutable std::mutex mutex_;
    std::vector<Held> held_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> refusing_{false};
    std::atomic<int> waiting_{0};
};

class LoginWrite : public ::testing::Test {
protected:
    TempDir dir;
    const std::string db = (dir.path() / "relay.db").string();
    LatchedStore* store = nullptr;
    std::unique_ptr<TestRelay> relay = std::make_unique<TestRelay>(db, fast_options(), [this](RelayStore& inner) {
        auto latched = std::make_unique<LatchedStore>(inner);
        store = latched.get();
        return latched;
    });
    TestNet net;

    // The device's row as another connection to the database sees it.
    std::optional<std::string> stored_name(const std::string& id)
    {
        SqliteDatabase other(db);
        SqliteStatement q(other.handle(), "SELECT name FROM devices WHERE id = ?1");
        q.bind(1, id);
        return q.step() ? std::optional(q.text(0)) : std::nullopt;
    }
    // Polled: the devices' loop would otherwise sleep until its deadline,
    // since nothing arrives for them meanwhile.
    bool wait_held(std::size_t n)
    {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (store->held() < n && std::chrono::steady_clock::now() < deadline)
            net.run_for(5ms);
        return store->held() >= n;
    }
};

TEST_F(LoginWrite, TheAnswerWaitsForTheCommitWhileOthersAreServed)
{
    TestDevice known(net, relay->port());
    known.login("known", share(22));
    store->close();

    TestDevice fresh(net, relay->port());
    ASSERT_TRUE(fresh.send("log:fresh " + share(22) + " _ first 5 0"));
    ASSERT_TRUE(wait_held(1));
    // The relay thread is not waiting for the disk: another device is answered.
    ASSERT_TRUE(known.send("requiremap"));
    EXPECT_FALSE(known.expect("map:").empty());
    EXPECT_TRUE(fresh.quiet("")) << "answered before the write committed";
    EXPECT_EQ(stored_name("fresh"), std::nullopt);

    // A changed re-announce of a device already online waits the same way;
    // meanwhile it keeps its old services.
    ASSERT_TRUE(known.send("log:known " + share(23) + " _ renamed 5 0"));
    ASSERT_TRUE(wait_held(2));
    ASSERT_TRUE(known.send("requiremap"));
    EXPECT_EQ(index_of(known.expect("map:"), "known", 23), 0);

    store->open();
    EXPECT_EQ(fresh.expect("cfg:"), "cfg:0 0 5");
    // Committed before the answer: the row is there once the answer is.
    EXPECT_EQ(stored_name("fresh"), "first");
    EXPECT_NE(index_of(fresh.expect("map:"), "fresh", 22), 0);
    EXPECT_NE(index_of(known.current_map(), "known", 23), 0);
    EXPECT_EQ(stored_name("known"), "renamed");
}

// Writes of one device complete in the order they came: the later
// registration is what the relay and the database hold, also when it
// repeats what was stored before the first write.
TEST_F(LoginWrite, RegistrationsOfOneDeviceApplyInOrder)
{
    TestDevice first(net, relay->port());
    first.login("dev1", share(22), "_", 0, "before");
    first.close();
    ASSERT_TRUE(relay->wait_log("logout dev1"));
    store->close();

    TestDevice changed(net, relay->port());
    ASSERT_TRUE(changed.send("log:dev1 " + share(22) + " _ after 5 0"));
    ASSERT_TRUE(wait_held(1));
    TestDevice repeated(net, relay->port());
    ASSERT_TRUE(repeated.send("log:dev1 " + share(22) + " _ before 5 0"));
    ASSERT_TRUE(wait_held(2)) << "a repeat behind a pending write must wait for it";
    store->open();

    EXPECT_EQ(changed.expect("cfg:"), "cfg:0 0 5") << relay->log();
    EXPECT_EQ(repeated.expect("cfg:"), "cfg:0 0 5");
    EXPECT_TRUE(changed.wait_closed().has_value()) << "the later login replaces the earlier";
    EXPECT_FALSE(repeated.closed());
    EXPECT_EQ(map_lines(repeated.current_map()).at(0).at(4), "before");
    EXPECT_EQ(stored_name("dev1"), "before");
}

// A connection that leaves while its write is under way never comes online.
TEST_F(LoginWrite, ADeviceGoneBeforeTheCommitStaysOffline)
{
    TestDevice watcher(net, relay->port());
    ASSERT_TRUE(watcher.send("qry:setcfg " + std::to_string(relay->port()) + " -1 1 0 0 5 0 0 "));
    ASSERT_EQ(watcher.expect("qry:"), "qry:setcfg");
    watcher.login("watcher");
    store->close();
    {
        TestDevice gone(net, relay->port());
        ASSERT_TRUE(gone.send("log:gone " + share(22) + " _ _ 5 0"));
        ASSERT_TRUE(wait_held(1));
        EXPECT_TRUE(gone.close_handshake());
    }
    store->open();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!stored_name("gone") && std::chrono::steady_clock::now() < deadline)
        net.run_for(5ms);
    ASSERT_TRUE(stored_name("gone").has_value());
    const auto lines = map_lines(watcher.current_map());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0][1], "gone");
    EXPECT_EQ(lines[0][5], "0") << "shown as offline";
    EXPECT_EQ(relay->log().find("login gone"), std::string::npos) << relay->log();
}

// A write the store refuses drops the login, as any failed write drops its
// message; the relay goes on.
TEST_F(LoginWrite, ARefusedWriteIsLoggedAndNotAnswered)
{
    store->refuse();
    TestDevice d(net, relay->port());
    ASSERT_TRUE(d.send("log:dev1 " + share(22) + " _ _ 5 0"));
    EXPECT_TRUE(relay->wait_log("the store refused the registration of dev1")) << relay->log();
    EXPECT_TRUE(d.quiet("cfg:"));
    EXPECT_EQ(relay->log().find("login dev1"), std::string::npos);
}

}  // namespace
}  // namespace tunvex::relay::test
