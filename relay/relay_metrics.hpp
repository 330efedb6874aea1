// What the relay exposes to a metrics scraper: a snapshot taken on the
// relay's thread (so the data path keeps plain integers and no locks) and
// its Prometheus text form, produced on the metrics thread.
#pragma once

#include "relay/cluster/cluster_view.hpp"
#include "relay/connection_shared.hpp"
#include "relay/store_latency.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tunvex::relay {

// Why a log-in was refused; one label value each.
enum class LoginRefusal : std::uint8_t {
    malformed,      // the registration does not parse
    invalid_id,     // not 1-64 of [a-z0-9]
    over_limits,    // name, organization ID, ports or host fields too long or too many
    device_key,     // the ID is bound to another key, or the proof is broken
    device_limit,   // the relay's device limit is reached
    store,          // the store refused to write the registration or the device key
    count_
};

std::string_view label_of(LoginRefusal reason);

// Counted on the relay's thread by the registration handler.
struct LoginCounters {
    std::uint64_t logins = 0;
    std::array<std::uint64_t, static_cast<std::size_t>(LoginRefusal::count_)> refusals{};

    void refused(LoginRefusal reason) { ++refusals[static_cast<std::size_t>(reason)]; }
};

struct MetricsSnapshot {
    std::size_t devices_online = 0;
    std::size_t connections = 0;
    std::size_t sessions_open = 0;
    std::size_t organizations = 0;
    LoginCounters logins;
    RelayCounters traffic;
    StoreLatency::Reading store_writes;
    std::int64_t start_time = 0;  // seconds since 1970
    // On a cluster node: the cluster as of the last lease renewal.
    std::optional<cluster::ClusterView> cluster;
};

// Prometheus text exposition format (version 0.0.4).
std::string metrics_text(const MetricsSnapshot& snapshot);

}  // namespace tunvex::relay
