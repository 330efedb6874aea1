/*
 * Turns tunvexserver's arguments into a CommandLine. parse_command_line walks the arguments in
 * order, and each option that takes a value consumes the next argument. Update and cluster options
 * are handled by helpers that return false when the value is unusable. Parsing stops at the first
 * problem and records it in out.error. After the loop, cluster database and store defaults are
 * filled in from store_uri, and the cross-option rules are checked, reporting only the first rule
 * broken. usage_text is the matching help text.
 */
#include "relay/relay_options.hpp"

#include "protocol/update_reply.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace tunvex::relay {

namespace {

// The whole string must be the number. "80x" fails because parsing stops before the end, "+80" and
// "" fail in from_chars, and "-1" or "70000" fail the range check. A port of 0 is accepted,
// meaning pick a free port.
std::optional<int> parse_port(const std::string& value)
{
    int port = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
    if (ec != std::errc{} || end != value.data() + value.size() || port < 0 || port > 65535)
        return std::nullopt;
    return port;
}

// --update-port N and --latest VERSION,URL; false (with out.error) when unusable.
bool parse_update_option(const std::string& arg, const std::string& value, CommandLine& out)
{
    // update_port is overwritten even on failure, leaving it empty together with the error.
    if (arg == "--update-port") {
        out.update_port = parse_port(value);
        if (!out.update_port)
            out.error = "--update-port needs a number from 0 to 65535, not \"" + value + "\"";
        return static_cast<bool>(out.update_port);
    }
    // Sent to clients as one text message, which must stay within what they read.
    const bool one_line = std::none_of(value.begin(), value.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
    // The client receives the prefix followed by this value, so the value may use only what is
    // left of max_update_reply after the prefix.
    if (value.empty() || !one_line || value.size() > protocol::max_update_reply - protocol::update_reply_prefix.size()) {
        out.error = "--latest needs VERSION,URL on one line, at most " +
                    std::to_string(protocol::max_update_reply - protocol::update_reply_prefix.size()) + " bytes";
        return false;
    }
    out.latest = value;
    return true;
}

// --node-id ID, --cluster-db CONNINFO, --cluster-lease SECONDS; false (with out.error) when unusable.
bool parse_cluster_option(const std::string& arg, const std::string& value, CommandLine& out)
{
    // The first cluster option creates the cluster settings. From then on this is a cluster node,
    // which the checks after the loop require to have a node ID and a database.
    auto& c = out.cluster ? *out.cluster : out.cluster.emplace();
    if (arg == "--node-id") {
        // The value is stored even when invalid, but the false return stops parsing and the error
        // is reported.
        const bool valid = !value.empty() && value.size() <= 64 &&
                           std::all_of(value.begin(), value.end(), [](char ch) {
                               return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
                           });
        if (!valid)
            out.error = "--node-id needs 1 to 64 lower-case letters or digits";
        c.node_id = value;
        return valid;
    }
    if (arg == "--node-address") {
        // Splitting at the last colon leaves a colon-containing host intact: "[::1]:9000" gives
        // port "9000". ":9000" fails because the host is empty, and "host:" fails because an empty
        // port does not parse.
        const auto colon = value.rfind(':');
        const bool valid = colon != std::string::npos && colon > 0 && parse_port(value.substr(colon + 1));
        if (!valid)
            out.error = "--node-address needs HOST:PORT (a port from 0 to 65535), not \"" + value + "\"";
        c.node_address = value;
        return valid;
    }
    if (arg == "--cluster-secret-file") {
        std::ifstream file(value);
        std::ostringstream text;
        text << file.rdbuf();
        std::string secret = text.str();
        // Trailing newlines and carriage returns are stripped before the length check. A file of
        // 16 secret bytes plus "\n" therefore counts as 16 and is accepted.
        while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r'))
            secret.pop_back();
        // Short secrets fall to guessing: the links' proofs can be tried offline.
        if (!file || secret.size() < 16 || secret.size() > 4096) {
            out.error = "--cluster-secret-file needs a readable file holding 16 to 4096 bytes of secret";
            return false;
        }
        c.secret = std::move(secret);
        return true;
    }
    // An empty connection string is refused. The value is still stored, but the false return stops
    // parsing.
    if (arg == "--cluster-db") {
        if (value.empty())
            out.error = "--cluster-db needs a PostgreSQL connection string";
        c.database = value;
        return !value.empty();
    }
    // Only five option names are routed here, and the other four returned above, so this is
    // --cluster-lease. It takes whole seconds from min_lease up to 3600, with the same
    // whole-string rule as ports.
    int seconds = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (ec != std::errc{} || end != value.data() + value.size() || seconds < cluster::min_lease.count() ||
        seconds > 3600) {
        out.error = "--cluster-lease needs seconds from " + std::to_string(cluster::min_lease.count()) + " to 3600";
        return false;
    }
    c.lease = std::chrono::seconds(seconds);
    return true;
}

}  // namespace

// Every branch that finds a problem returns at once, so out.error always describes the first bad
// argument. The defaults and cross-option checks run only when every argument parsed.
CommandLine parse_command_line(const std::vector<std::string>& args)
{
    CommandLine out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Only sets a flag. Parsing continues, so later bad arguments still produce an error.
        if (arg == "--help" || arg == "-h") {
            out.help = true;
        } else if (arg == "--update-port" || arg == "--latest") {
            if (i + 1 == args.size()) {
                out.error = arg + " needs a value";
                return out;
            }
            // ++i consumes the value, so the loop resumes at the argument after it.
            if (!parse_update_option(arg, args[++i], out))
                return out;
        } else if (arg == "--node-id" || arg == "--cluster-db" || arg == "--cluster-lease" || arg == "--node-address" ||
                   arg == "--cluster-secret-file") {
            if (i + 1 == args.size()) {
                out.error = arg + " needs a value";
                return out;
            }
            if (!parse_cluster_option(arg, args[++i], out))
                return out;
        } else if (arg == "--db" || arg == "--port" || arg == "--tls-cert" || arg == "--tls-key" ||
                   arg == "--tls-port" || arg == "--forget-key" || arg == "--metrics-port" ||
                   arg == "--metrics-address" || arg == "--store") {
            if (i + 1 == args.size()) {
                out.error = arg + " needs a value";
                return out;
            }
            const std::string& value = args[++i];
            // These four accept any non-empty string. The nested conditional picks which field to
            // assign, and forget_key is emplaced so that giving the option makes it present.
            if (arg == "--tls-cert" || arg == "--tls-key" || arg == "--forget-key" || arg == "--store") {
                if (value.empty()) {
                    out.error = arg + " needs a value";
                    return out;
                }
                (arg == "--tls-cert"   ? out.tls_cert
                 : arg == "--tls-key"  ? out.tls_key
                 : arg == "--store"    ? out.store_uri
                                       : out.forget_key.emplace()) = value;
                continue;
            }
            if (arg == "--metrics-port") {
                out.metrics_port = parse_port(value);
                if (!out.metrics_port) {
                    out.error = "--metrics-port needs a number from 0 to 65535, not \"" + value + "\"";
                    return out;
                }
                continue;
            }
            if (arg == "--metrics-address") {
                boost::system::error_code ec;
                // The error_code overload reports a bad literal instead of throwing. Only IPv4 or
                // IPv6 literals pass, so host names are refused.
                boost::asio::ip::make_address(value, ec);
                if (ec) {
                    out.error = "--metrics-address needs an IP address, not \"" + value + "\"";
                    return out;
                }
                out.metrics_address = value;
                continue;
            }
            if (arg == "--tls-port") {
                out.tls_port = parse_port(value);
                if (!out.tls_port) {
                    out.error = "--tls-port needs a number from 0 to 65535, not \"" + value + "\"";
                    return out;
                }
                continue;
            }
            if (arg == "--db") {
                if (value.empty()) {
                    out.error = "--db needs a file name";
                    return out;
                }
                out.db_path = value;
                // db_path already has a default, so this flag is what tells an explicit --db apart
                // when checking for a clash with --store.
                out.db_given = true;
                continue;
            }
            // Only --port is left at this point.
            out.port = parse_port(value);
            if (!out.port) {
                out.error = "--port needs a number from 0 to 65535, not \"" + value + "\"";
                return out;
            }
        } else {
            out.error = "unknown argument \"" + arg + "\"";
            return out;
        }
    }
    // A node keeps its presence records in the shared store unless told otherwise.
    if (out.cluster && out.cluster->database.empty())
        out.cluster->database = out.store_uri;
    if (out.cluster)
        out.cluster->store = out.store_uri;
    if (out.db_given && !out.store_uri.empty())
        out.error = "--db and --store exclude each other";
    else if (out.tls_cert.empty() != out.tls_key.empty())
        out.error = "--tls-cert and --tls-key go together";
    else if (out.tls_port && out.tls_cert.empty())
        out.error = "--tls-port needs --tls-cert and --tls-key";
    else if (out.metrics_address != "127.0.0.1" && !out.metrics_port)
        out.error = "--metrics-address needs --metrics-port";
    else if (out.update_port.has_value() != !out.latest.empty())
        out.error = "--update-port and --latest go together";
    else if (out.cluster && (out.cluster->node_id.empty() || out.cluster->database.empty()))
        out.error = "a cluster node needs --node-id, and --cluster-db or --store";
    else if (out.cluster && out.cluster->node_address.empty() != out.cluster->secret.empty())
        out.error = "--node-address and --cluster-secret-file go together";
    return out;
}

// Kept in step by hand with the options parse_command_line accepts.
std::string usage_text()
{
    return "Usage: tunvexserver [--db PATH | --store URI] [--port N] [--tls-cert FILE --tls-key FILE [--tls-port N]]\n"
           "                    [--metrics-port N [--metrics-address A]] [--update-port N --latest VERSION,URL]\n"
           "                    [--node-id ID --cluster-db CONNINFO [--cluster-lease S]\n"
           "                     [--node-address HOST:PORT --cluster-secret-file FILE]]\n"
           "                    [--forget-key ID] [--help]\n"
           "\n"
           "The Tunvex relay server. Devices connect to it over WebSocket (ws://host:port/),\n"
           "or over TLS (wss://host:port/) when it has a certificate.\n"
           "\n"
           "  --db PATH         database file (default ./relay.db, created on first start)\n"
           "  --store URI       keep the relay's state in PostgreSQL instead, for several relays\n"
           "                    sharing it: postgresql://[user[:password]@]host[:port]/database\n"
           "  --port N          listen on port N for this run instead of the stored port\n"
           "                    (default 8109; 0 picks a free port)\n"
           "  --tls-cert FILE   certificate chain (PEM); with --tls-key the port speaks TLS 1.2+\n"
           "  --tls-key FILE    its private key (PEM)\n"
           "  --tls-port N      TLS on port N instead, the main port stays plain for older devices\n"
           "  --metrics-port N  serve Prometheus metrics on http://127.0.0.1:N/metrics (0 picks a port)\n"
           "  --metrics-address A  listen for metrics on address A instead of 127.0.0.1\n"
           "  --update-port N   also answer clients' update checks on port N (clients ask\n"
           "                    port 8124 of their relay's host; 0 picks a free port)\n"
           "  --latest VERSION,URL  the latest version and where to download it, for example\n"
           "                    1.0.2,https://example.org/tunvex-1.0.2.deb\n"
           "  --node-id ID      run as node ID (1-64 of a-z, 0-9) of a relay cluster\n"
           "  --cluster-db CONNINFO  the cluster's PostgreSQL database (postgresql://... or\n"
           "                    key=value pairs), where the nodes record the devices they hold\n"
           "                    (default: the --store database)\n"
           "  --cluster-lease S a node silent for S seconds is taken for dead (default 15, min 3)\n"
           "  --node-address HOST:PORT  where the other nodes reach this one's node links (it\n"
           "                    listens on PORT, 0 picks a port): sessions between devices\n"
           "                    on different nodes\n"
           "  --cluster-secret-file FILE  the secret the node links authenticate with (same on\n"
           "                    every node, 16 bytes or more)\n"
           "  --forget-key ID   remove the device key bound to ID (a reinstalled device) and exit\n"
           "  --help            show this text\n"
           "\n"
           "Settings live in the database and are changed with \"qry:setcfg\" from a\n"
           "client on the same machine. Ctrl+C or SIGTERM stops the relay cleanly.\n";
}

}  // namespace tunvex::relay
