#include "relay/relay_options.hpp"

#include <charconv>

namespace tunvex::relay {

CommandLine parse_command_line(const std::vector<std::string>& args)
{
    CommandLine out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            out.help = true;
        } else if (arg == "--db" || arg == "--port") {
            if (i + 1 == args.size()) {
                out.error = arg + " needs a value";
                return out;
            }
            const std::string& value = args[++i];
            if (arg == "--db") {
                if (value.empty()) {
                    out.error = "--db needs a file name";
                    return out;
                }
                out.db_path = value;
                continue;
            }
            int port = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (ec != std::errc{} || end != value.data() + value.size() || port < 0 || port > 65535) {
                out.error = "--port needs a number from 0 to 65535, not \"" + value + "\"";
                return out;
            }
            out.port = port;
        } else {
            out.error = "unknown argument \"" + arg + "\"";
            return out;
        }
    }
    return out;
}

std::string usage_text()
{
    return "Usage: tunvexserver [--db PATH] [--port N] [--help]\n"
           "\n"
           "The Tunvex relay server. Devices connect to it over WebSocket (ws://host:port/).\n"
           "\n"
           "  --db PATH   database file (default ./relay.db, created on first start)\n"
           "  --port N    listen on port N for this run instead of the stored port\n"
           "              (default 8109; 0 picks a free port)\n"
           "  --help      show this text\n"
           "\n"
           "Settings live in the database and are changed with \"qry:setcfg\" from a\n"
           "client on the same machine. Ctrl+C or SIGTERM stops the relay cleanly.\n";
}

}  // namespace tunvex::relay
