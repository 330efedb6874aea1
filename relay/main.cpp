// tunvexserver: the Tunvex relay server.
#include "relay/metrics_server.hpp"
#include "relay/relay_options.hpp"
#include "relay/relay_server.hpp"
#include "relay/store_factory.hpp"
#include "relay/timed_store.hpp"
#include "relay/update_responder.hpp"
#include "net/tls_context.hpp"

#include <boost/asio/signal_set.hpp>

#include <iostream>
#include <optional>

int main(int argc, char** argv)
{
    using namespace tunvex::relay;
    // argv[0] is the program name and is skipped.
    const CommandLine args = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    if (args.help) {
        std::cout << usage_text();
        return 0;
    }
    if (!args.error.empty()) {
        // Exit codes: 0 after help, 2 for bad arguments, 1 for an exception.
        std::cerr << "tunvexserver: " << args.error << "\n\n" << usage_text();
        return 2;
    }
    try {
        // Concurrency hint 1: all handlers run on the one thread that calls io.run() below.
        boost::asio::io_context io(1);
        RelayLog log(std::cerr);
        const auto backing = open_store(args.store_uri, args.db_path);
        // Forgetting a key works on the backing store alone and returns before any server state is
        // built.
        if (args.forget_key) {
            const bool had = backing->forget_device_key(*args.forget_key);
            std::cout << (had ? "removed the key of " : "no key was bound to ") << *args.forget_key << '\n';
            return 0;
        }
        StoreLatency store_latency;
        // The relay gets the wrapper, not the backing store; store_latency goes both to it and to
        // the metrics snapshot.
        TimedStore store(*backing, store_latency);
        RelayOptions options;
        options.port = args.port;
        options.tls_port = args.tls_port;
        options.cluster = args.cluster;
        // TLS is set up only when a certificate path was given.
        if (!args.tls_cert.empty())
            options.tls = tunvex::make_server_tls(args.tls_cert, args.tls_key);
        RelayServer relay(io, store, log, options);
        std::optional<UpdateResponder> updates;
        if (args.update_port) {
            // A problem with the latest value is only a warning; the responder still starts with
            // that value.
            if (const std::string problem = update_latest_problem(args.latest); !problem.empty())
                std::cerr << "tunvexserver: warning: clients will not offer --latest \"" << args.latest << "\": " << problem
                          << '\n';
            updates.emplace(io, log, args.latest);
        }

        // SIGINT or SIGTERM asks the relay to shut down; the process ends once the relay reports
        // that it stopped.
        boost::asio::signal_set signals(io, SIGINT, SIGTERM);
        signals.async_wait([&](const boost::system::error_code& ec, int) {
            if (!ec)
                relay.shutdown();
        });
        // A connection stuck inside the WebSocket layer must not keep the
        // process alive once everything has been closed and flushed.
        relay.set_on_stopped([&] {
            // Cancelling the signal wait and stopping the update responder ends their pending work
            // before io.stop().
            signals.cancel();
            if (updates)
                updates->stop();
            io.stop();
        });
        relay.start();
        std::optional<MetricsServer> metrics;
        if (args.metrics_port) {
            const auto address = boost::asio::ip::make_address(args.metrics_address);
            metrics.emplace(address, static_cast<unsigned short>(*args.metrics_port), [&]() -> std::optional<std::string> {
                // Each scrape takes a snapshot with a two-second limit and passes nullopt when
                // none came back.
                auto snapshot = take_snapshot(relay, io, store_latency, std::chrono::seconds(2));
                return snapshot ? std::optional(metrics_text(*snapshot)) : std::nullopt;
            });
            // IPv6 literals get brackets so the logged URL is valid, e.g. ::1 becomes [::1].
            const auto where = address.is_v6() ? "[" + args.metrics_address + "]" : args.metrics_address;
            log.line("metrics on http://" + where + ":" + std::to_string(metrics->port()) + "/metrics");
        }
        if (updates)
            updates->start(*args.update_port);
        // Returns after io.stop() in the stopped callback.
        io.run();
        return 0;
    } catch (const std::exception& e) {
        // Any exception thrown during setup or the run ends the process here.
        std::cerr << "tunvexserver: " << e.what() << '\n';
        return 1;
    }
}
