// The command line of tunvexserver.
#pragma once

#include "relay/cluster/cluster_options.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tunvex::relay {

struct CommandLine {
    std::string db_path = "relay.db";
    // A postgresql:// URI: the relay keeps its state there instead of db_path.
    std::string store_uri;
    bool db_given = false;
    std::optional<int> port;
    // PEM files: with both, the relay speaks TLS (wss).
    std::string tls_cert;
    std::string tls_key;
    // With TLS: TLS on this port only, the main port stays plain for older devices.
    std::optional<int> tls_port;
    // Set: remove this device ID's key binding and exit.
    std::optional<std::string> forget_key;
    // Prometheus metrics over HTTP on this port (off without it), on 127.0.0.1
    // unless an address is given.
    std::optional<int> metrics_port;
    std::string metrics_address = "127.0.0.1";
    // The update service beside the relay: both or neither.
    std::optional<int> update_port;
    std::string latest;  // "VERSION,URL"
    // --node-id, --cluster-db (default: --store) and --cluster-lease.
    std::optional<cluster::ClusterOptions> cluster;
    bool help = false;
    std::string error;  // set when the arguments cannot be used
};

CommandLine parse_command_line(const std::vector<std::string>& args);
std::string usage_text();

}  // namespace tunvex::relay
