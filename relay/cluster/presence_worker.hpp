// Keeps the cluster's presence tables in step with the devices this node
// holds, on a thread of its own: the relay's thread only hands over "online"
// and "offline" and never waits on PostgreSQL. Renews the node's lease,
// listens for devices that logged in on other nodes, and after a lost
// database connection reconnects and claims its devices again.
#pragma once

#include "relay/cluster/cluster_options.hpp"
#include "relay/cluster/cluster_view.hpp"
#include "relay/relay_log.hpp"

#include <condition_variable>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tunvex::relay::cluster {

class PresenceDb;

class PresenceWorker {
public:
    struct Callbacks {
        // Devices this node held that another node holds now (called on the worker's thread).
        std::function<void(std::vector<DeviceClaim>)> taken;
        // A fresh view after each renewal or a lost connection (worker's thread).
        std::function<void(ClusterView)> view;
        // Devices other nodes took or let go (worker's thread).
        std::function<void(PresenceUpdate)> presence;
    };

    PresenceWorker(ClusterOptions options, RelayLog& log, Callbacks callbacks);
    // Waits for the first try to reach the database. Throws NodeIdTaken
    // when another running process is this node (the worker has ended
    // then); an unreachable database is no error: the worker tries again.
    void wait_first_try();
    // Stops like stop().
    ~PresenceWorker();
    PresenceWorker(const PresenceWorker&) = delete;
    PresenceWorker& operator=(const PresenceWorker&) = delete;

    // From any thread. Changes to one device fold into its latest state, so
    // what waits for the database is bounded by the devices held.
    void set_held(const std::string& device_id, bool held);
    // Writes what is pending, removes the node from the tables (when the
    // database answers) and joins the thread.
    void stop();

private:
    void run();
    void serve_connected(PresenceDb& db);
    // What other nodes announced: devices they took from this one go to
    // `taken`, the rest to `presence`.
    void follow_others(PresenceDb& db);
    void first_try_done(std::exception_ptr problem);
    void publish(bool up, std::vector<NodeCount> nodes);
    // Waits until woken or `timeout`; false once stopping.
    bool pause(std::chrono::milliseconds timeout);

    const ClusterOptions options_;
    RelayLog& log_;
    const Callbacks callbacks_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::string, bool> pending_;  // device → held
    bool stopping_ = false;

    // The worker thread's own: the devices this node holds as the tables should show them.
    std::set<std::string> held_;
    std::promise<void> first_try_;
    bool first_try_reported_ = false;
    std::thread thread_;
};

}  // namespace tunvex::relay::cluster
