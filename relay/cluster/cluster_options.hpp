// How a relay takes part in a cluster: its node id and the PostgreSQL
// database that holds who is online where. Without options the relay runs
// alone, as it always did.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tunvex::relay::cluster {

struct ClusterOptions {
    std::string node_id;
    // A libpq connection string or postgresql:// URI; never logged (it may hold a password).
    std::string database;
    // A node whose lease ran out is taken for dead: its devices are dropped
    // from the presence table and may log in elsewhere. It renews every third of it.
    std::chrono::seconds lease{15};
    // HOST:PORT where the other nodes reach this one's node links (it
    // listens on PORT); empty: no links, sessions stay within each node.
    std::string node_address{};
    // What the links authenticate with; never logged, never sent.
    std::string secret{};
    // The shared store's URI (--store), whose changes by other nodes this
    // node follows; empty when each node has a store of its own.
    std::string store;
};

// Smallest lease the command line accepts: renewals every lease / 3 must
// survive a loaded machine.
inline constexpr std::chrono::seconds min_lease{3};

}  // namespace tunvex::relay::cluster
