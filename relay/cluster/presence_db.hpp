// The cluster's presence tables in PostgreSQL, over one libpq connection:
// the nodes with their leases and the devices each node holds. Every call
// blocks on the database, so only the presence worker's thread makes them.
// A lost connection shows as PresenceError; the caller reconnects.
//
// Notifications on "tunvex_presence": "DEVICE NODE" (NODE holds DEVICE
// now), "- DEVICE NODE" (NODE let DEVICE go) and "* NODE" (NODE's devices
// changed wholesale: it connected again, left, or its lease ran out).
#pragma once

#include "relay/cluster/cluster_view.hpp"
#include "relay/cluster/pg_connect.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

namespace tunvex::relay::cluster {

// Another running process is this node: it holds the node's lock.
class NodeIdTaken : public PresenceError {
public:
    using PresenceError::PresenceError;
};

struct PresenceEvent {
    enum class Kind { claimed, released, node_changed };
    Kind kind = Kind::claimed;
    std::string device_id;  // empty for node_changed
    std::string node_id;
};

// One notification of the presence channel: "DEVICE NODE" (a log-in),
// "- DEVICE NODE" (a log-out) or "* NODE" (a node's rows changed); anything
// else is none of ours.
std::optional<PresenceEvent> parse_presence_event(const std::string& payload);

class PresenceDb {
public:
    // Connects (bounded by a connect timeout), takes the node's lock (held
    // while this connection lives; NodeIdTaken when another process holds
    // it), creates the tables when missing and listens. Throws PresenceError.
    PresenceDb(const std::string& conninfo, std::string node_id);

    // Renews this node's lease and drops the devices of nodes whose lease
    // ran out, in one transaction.
    void renew_lease(std::chrono::seconds lease);
    // Records that this node holds the device and tells the other nodes.
    void claim(const std::string& device_id);
    // Forgets the device where this node still holds it (another node may have claimed it since).
    void release(const std::string& device_id);
    // Claims (true) and releases (false) in one transaction: a log-in storm
    // costs the database one commit per batch, not one per device.
    void apply(const std::map<std::string, bool>& changes);
    // After a reconnect: claims again the devices nobody else took meanwhile
    // and returns those another node now holds.
    std::vector<std::string> reclaim(const std::vector<std::string>& device_ids);
    // Devices per live node, ordered by node id.
    std::vector<NodeCount> counts();
    // What other nodes announced since the last call.
    std::vector<PresenceEvent> take_events();
    // The devices other nodes hold (node_id empty), or those `node_id` holds.
    std::vector<DeviceClaim> holders(const std::string& node_id = {});
    // The node the table names for the device now; empty when none.
    std::string holder(const std::string& device_id);
    // Removes this node and its devices (a clean stop).
    void leave();

private:
    Result exec(const char* sql, const std::vector<std::string>& params);

    Connection conn_;
    const std::string node_id_;
};

}  // namespace tunvex::relay::cluster
