// The cluster's presence tables in PostgreSQL, over one libpq connection:
// the nodes with their leases and the devices each node holds. Every call
// blocks on the database, so only the presence worker's thread makes them.
// A lost connection shows as PresenceError; the caller reconnects.
#pragma once

#include "relay/cluster/cluster_view.hpp"

#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tunvex::relay::cluster {

class PresenceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PresenceDb {
public:
    // Connects (bounded by a connect timeout), creates the tables when
    // missing and listens for claims. Throws PresenceError.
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
    // Claims by other nodes heard since the last call.
    std::vector<DeviceClaim> take_claims();
    // The node the table names for the device now; empty when none.
    std::string holder(const std::string& device_id);
    // Removes this node and its devices (a clean stop).
    void leave();

private:
    struct ResultFree {
        void operator()(PGresult* r) const { PQclear(r); }
    };
    using Result = std::unique_ptr<PGresult, ResultFree>;
    Result exec(const char* sql, const std::vector<std::string>& params);

    struct ConnFree {
        void operator()(PGconn* c) const { PQfinish(c); }
    };
    std::unique_ptr<PGconn, ConnFree> conn_;
    const std::string node_id_;
};

}  // namespace tunvex::relay::cluster
