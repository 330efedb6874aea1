#include "relay/cluster/presence_worker.hpp"

#include "relay/cluster/presence_db.hpp"

#include <memory>

namespace tunvex::relay::cluster {

namespace {

using namespace std::chrono_literals;

// How often the worker looks for claims of other nodes and for changes of
// its own while nothing wakes it.
constexpr auto poll_interval = 100ms;
constexpr auto reconnect_interval = 1s;

}  // namespace

PresenceWorker::PresenceWorker(ClusterOptions options, RelayLog& log, Callbacks callbacks)
    : options_(std::move(options)), log_(log), callbacks_(std::move(callbacks)), thread_([this] { run(); })
{
}

PresenceWorker::~PresenceWorker() { stop(); }

void PresenceWorker::set_held(const std::string& device_id, bool held)
{
    {
        std::lock_guard lock(mutex_);
        pending_[device_id] = held;
    }
    wake_.notify_one();
}

void PresenceWorker::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

bool PresenceWorker::pause(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, timeout, [this] { return stopping_ || !pending_.empty(); });
    return !stopping_;
}

void PresenceWorker::publish(bool up, std::vector<NodeCount> nodes)
{
    callbacks_.view(ClusterView{options_.node_id, up, std::move(nodes)});
}

void PresenceWorker::run()
{
    std::string last_problem;
    for (;;) {
        try {
            PresenceDb db(options_.database, options_.node_id);
            db.renew_lease(options_.lease);
            {
                std::lock_guard lock(mutex_);
                for (const auto& [id, held] : pending_)
                    held ? void(held_.insert(id)) : void(held_.erase(id));
                pending_.clear();
            }
            // Rows of a previous run go; devices still held come back unless
            // another node took them while this one was away.
            std::vector<DeviceClaim> taken;
            for (auto& id : db.reclaim({held_.begin(), held_.end()})) {
                held_.erase(id);
                taken.push_back({std::move(id), "another node"});
            }
            if (!taken.empty())
                callbacks_.taken(std::move(taken));
            log_.line("cluster: node " + options_.node_id + " connected to the cluster database (" +
                      std::to_string(held_.size()) + " device(s) held)");
            last_problem.clear();
            serve_connected(db);
            return;
        } catch (const PresenceError& e) {
            if (e.what() != last_problem)
                log_.line(std::string("cluster: ") + e.what() + "; trying again");
            last_problem = e.what();
            publish(false, {});
            // A node that cannot reach the database keeps its devices; its
            // lease runs out and the others stop counting them.
            if (!pause(reconnect_interval))
                return;
        }
    }
}

void PresenceWorker::serve_connected(PresenceDb& db)
{
    const auto renew_every = std::chrono::duration_cast<std::chrono::milliseconds>(options_.lease) / 3;
    auto next_renew = std::chrono::steady_clock::now();
    for (;;) {
        std::map<std::string, bool> changes;
        bool stopping = false;
        {
            std::lock_guard lock(mutex_);
            changes.swap(pending_);
            stopping = stopping_;
        }
        // held_ first: should the database fail half way, the reconnect's
        // reclaim writes exactly this set.
        for (const auto& [id, held] : changes)
            held ? void(held_.insert(id)) : void(held_.erase(id));
        db.apply(changes);
        if (stopping) {
            db.leave();
            log_.line("cluster: node " + options_.node_id + " left the cluster");
            return;
        }
        // A notification may be older than this node's own claim of the
        // device (both logged in at once): the table has the last word.
        std::vector<DeviceClaim> taken;
        for (auto& claim : db.take_claims()) {
            if (!held_.count(claim.device_id))
                continue;
            std::string holder = db.holder(claim.device_id);
            if (holder == options_.node_id)
                continue;
            if (holder.empty()) {
                db.claim(claim.device_id);  // the other node has let it go again; it is still here
                continue;
            }
            held_.erase(claim.device_id);
            taken.push_back({claim.device_id, std::move(holder)});
        }
        if (!taken.empty())
            callbacks_.taken(std::move(taken));
        if (std::chrono::steady_clock::now() >= next_renew) {
            db.renew_lease(options_.lease);
            publish(true, db.counts());
            next_renew = std::chrono::steady_clock::now() + renew_every;
        }
        pause(poll_interval);
    }
}

}  // namespace tunvex::relay::cluster
