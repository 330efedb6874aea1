/*
 * Turns a MetricsSnapshot into Prometheus text. The Exposition helper appends HELP/TYPE headers
 * and sample lines to one string, and metrics_text takes that string at the end. The output holds
 * plain gauges and counters, then a login-refusal family with one sample per reason, then a
 * cumulative histogram of store write times. Cluster gauges come last, and only when the snapshot
 * carries a cluster view. label_of gives the label value for each refusal reason.
 */
#include "relay/relay_metrics.hpp"

namespace tunvex::relay {

namespace {

// Appends to one growing string. A family's header must be written before that family's samples,
// and take moves the text out, so call it once, at the end.
class Exposition {
public:
    void family(std::string_view name, std::string_view type, std::string_view help)
    {
        out_ += "# HELP ";
        out_ += name;
        out_ += ' ';
        out_ += help;
        out_ += "\n# TYPE ";
        out_ += name;
        out_ += ' ';
        out_ += type;
        out_ += '\n';
    }
    // Labels arrive already formatted as name="value" pairs. Empty labels drop the braces, so
    // sample("x", {}, "3") gives "x 3".
    void sample(std::string_view name, std::string_view labels, std::string_view value)
    {
        out_ += name;
        if (!labels.empty()) {
            out_ += '{';
            out_ += labels;
            out_ += '}';
        }
        out_ += ' ';
        out_ += value;
        out_ += '\n';
    }
    void sample(std::string_view name, std::string_view labels, std::uint64_t value)
    {
        sample(name, labels, std::to_string(value));
    }
    // For a metric with a single unlabelled value: the header followed by one sample.
    void single(std::string_view name, std::string_view type, std::string_view help, std::uint64_t value)
    {
        family(name, type, help);
        sample(name, {}, value);
    }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// Microseconds as seconds with six decimals, independent of the locale.
std::string seconds_of_us(std::uint64_t us)
{
    // The remainder has at most six digits, so the zero padding never goes negative. For example,
    // 1500 us gives "1500", padded to "0.001500", and 2000000 us gives "2.000000".
    std::string fraction = std::to_string(us % 1000000);
    return std::to_string(us / 1000000) + "." + std::string(6 - fraction.size(), '0') + fraction;
}

// Reports database reachability as 1 or 0, then one labelled sample per node that has a live
// lease.
void cluster_metrics(Exposition& out, const cluster::ClusterView& c)
{
    out.single("tunvex_relay_cluster_database_up", "gauge",
               "1 while this node reaches the cluster's presence database, else 0.", c.database_up ? 1 : 0);
    out.single("tunvex_relay_cluster_nodes", "gauge", "Nodes of the cluster whose lease is alive.", c.nodes.size());
    out.single("tunvex_relay_cluster_devices", "gauge", "Devices logged in on any node of the cluster.", c.devices());
    out.family("tunvex_relay_cluster_node_devices", "gauge", "Devices logged in, by node.");
    // Node ids are [a-z0-9], so they need no escaping as label values.
    for (const auto& n : c.nodes)
        out.sample("tunvex_relay_cluster_node_devices", "node=\"" + n.node_id + "\"", n.devices);
}

}  // namespace

// count_ only marks the size of the enum and is not a reason. It falls through to "unknown", as
// does any value outside the listed cases.
std::string_view label_of(LoginRefusal reason)
{
    switch (reason) {
    case LoginRefusal::malformed: return "malformed";
    case LoginRefusal::invalid_id: return "invalid_id";
    case LoginRefusal::over_limits: return "over_limits";
    case LoginRefusal::device_key: return "device_key";
    case LoginRefusal::device_limit: return "device_limit";
    case LoginRefusal::store: return "store";
    case LoginRefusal::count_: break;
    }
    return "unknown";
}

std::string metrics_text(const MetricsSnapshot& s)
{
    Exposition out;
    out.single("tunvex_relay_devices_online", "gauge", "Devices logged in now.", s.devices_online);
    out.single("tunvex_relay_connections", "gauge", "WebSocket connections open now, logged in or not.",
               s.connections);
    out.single("tunvex_relay_sessions_open", "gauge", "Mapped sessions routed through the relay now.",
               s.sessions_open);
    out.single("tunvex_relay_organizations", "gauge", "Organizations stored.", s.organizations);
    out.single("tunvex_relay_logins_total", "counter", "Log-ins accepted (re-announcements not counted).",
               s.logins.logins);

    out.family("tunvex_relay_login_refusals_total", "counter", "Log-ins refused, by reason.");
    // The refusals array has count_ entries, so each index converts back to a reason. Every reason
    // gets a sample, even when its count is zero.
    for (std::size_t i = 0; i < s.logins.refusals.size(); ++i)
        out.sample("tunvex_relay_login_refusals_total",
                   "reason=\"" + std::string(label_of(static_cast<LoginRefusal>(i))) + "\"", s.logins.refusals[i]);

    const RelayCounters& t = s.traffic;
    out.single("tunvex_relay_received_bytes_total", "counter", "Message bytes read from devices.", t.bytes_received);
    out.single("tunvex_relay_sent_bytes_total", "counter", "Message bytes written to devices.", t.bytes_sent);
    out.single("tunvex_relay_received_frames_total", "counter", "WebSocket messages read from devices.",
               t.frames_received);
    out.single("tunvex_relay_sent_frames_total", "counter", "WebSocket messages written to devices.", t.frames_sent);
    out.single("tunvex_relay_senders_held_back_total", "counter",
               "Times a device's reads were paused because a receiver it feeds was backed up.", t.read_pauses);
    out.single("tunvex_relay_backpressure_disconnects_total", "counter",
               "Devices cut off for not taking their data (held back too long or backlog over the hard limit).",
               t.backpressure_disconnects);
    // Malformed log-ins are counted by the registration handler rather than in the traffic
    // counters, so both are added here. For example, 2 oversized messages plus 3 unparsable
    // registrations give 5.
    out.single("tunvex_relay_malformed_messages_total", "counter",
               "Messages refused as malformed (unparsable registrations, messages over the size limit).",
               t.malformed_messages + s.logins.refusals[static_cast<std::size_t>(LoginRefusal::malformed)]);

    const auto& w = s.store_writes;
    const char* const name = "tunvex_relay_store_write_duration_seconds";
    out.family(name, "histogram", "Time each database write took.");
    std::uint64_t cumulative = 0;
    // Prometheus buckets are cumulative, so each sample carries the running total of counts so
    // far. Any bucket index past bounds_us is labelled "+Inf". For example, counts {4,1,0,2} with
    // three bounds are written as 4, 5, 5 and 7, the last under le="+Inf".
    for (std::size_t i = 0; i < w.buckets.size(); ++i) {
        cumulative += w.buckets[i];
        const std::string le = i < StoreLatency::bounds_us.size() ? seconds_of_us(StoreLatency::bounds_us[i]) : "+Inf";
        out.sample(std::string(name) + "_bucket", "le=\"" + le + "\"", cumulative);
    }
    // The sum uses the same seconds-with-six-decimals form as the bucket bounds.
    out.sample(std::string(name) + "_sum", {}, seconds_of_us(w.sum_us));
    out.sample(std::string(name) + "_count", {}, w.count);

    out.single("tunvex_relay_start_time_seconds", "gauge", "When the relay started, in seconds since 1970.",
               static_cast<std::uint64_t>(s.start_time));
    // Present only on a cluster node.
    if (s.cluster)
        cluster_metrics(out, *s.cluster);
    return out.take();
}

}  // namespace tunvex::relay
