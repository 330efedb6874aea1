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

void PresenceWorker::wait_first_try() { first_try_.get_future().get(); }

void PresenceWorker::first_try_done(std::exception_ptr problem)
{
    if (first_try_reported_)
        return;
    first_try_reported_ = true;
    problem ? first_try_.set_exception(problem) : first_try_.set_value();
}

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
            // Whatever was announced while away is in here.
            PresenceUpdate everyone;
            everyone.whole = true;
            everyone.holders = db.holders();
            callbacks_.presence(std::move(everyone));
            first_try_done(nullptr);
            log_.line("cluster: node " + options_.node_id + " connected to the cluster database (" +
                      std::to_string(held_.size()) + " device(s) held)");
            last_problem.clear();
            serve_connected(db);
            return;
        } catch (const PresenceError& e) {
            // Another process being this node: at start the relay refuses
            // to run; later (its connection was lost meanwhile) it waits
            // for the lock like for the database.
            const bool id_taken = dynamic_cast<const NodeIdTaken*>(&e) != nullptr;
            if (id_taken && !first_try_reported_) {
                first_try_done(std::current_exception());
                return;
            }
            first_try_done(nullptr);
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
        follow_others(db);
        if (std::chrono::steady_clock::now() >= next_renew) {
            db.renew_lease(options_.lease);
            publish(true, db.counts());
            next_renew = std::chrono::steady_clock::now() + renew_every;
        }
        pause(poll_interval);
    }
}

void PresenceWorker::follow_others(PresenceDb& db)
{
    std::vector<DeviceClaim> taken;
    PresenceUpdate update;
    for (auto& e : db.take_events()) {
        using Kind = PresenceEvent::Kind;
        if (e.kind == Kind::released) {
            update.released.push_back({std::move(e.device_id), std::move(e.node_id)});
            continue;
        }
        if (e.kind == Kind::node_changed) {
            for (auto& claim : db.holders(e.node_id))
                update.holders.push_back(std::move(claim));
            update.nodes_reread.push_back(std::move(e.node_id));
            continue;
        }
        update.holders.push_back({e.device_id, e.node_id});
        if (!held_.count(e.device_id))
            continue;
        // A notification may be older than this node's own claim of the
        // device (both logged in at once): the table has the last word.
        std::string holder = db.holder(e.device_id);
        if (holder == options_.node_id) {
            update.holders.pop_back();
            continue;
        }
        if (holder.empty()) {
            update.holders.pop_back();
            db.claim(e.device_id);  // the other node has let it go again; it is still here
            continue;
        }
        held_.erase(e.device_id);
        update.holders.back().node_id = holder;
        taken.push_back({e.device_id, std::move(holder)});
    }
    if (!taken.empty())
        callbacks_.taken(std::move(taken));
    if (!update.holders.empty() || !update.released.empty() || !update.nodes_reread.empty())
        callbacks_.presence(std::move(update));
}

}  // namespace tunvex::relay::cluster
