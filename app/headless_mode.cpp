#include "app/run_modes.hpp"

#include "engine/engine.hpp"
#include "engine/headless_mappings.hpp"
#include "engine/engine_config.hpp"
#include "engine/headless_sink.hpp"
#include "fileshare/file_share.hpp"
#include "model/service_lookup.hpp"

#include <chrono>
#include <iostream>

namespace tunvex::app {

namespace {

std::int32_t now_seconds()
{
    using namespace std::chrono;
    return static_cast<std::int32_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

// Starts the folder share when config.ini switches it on. Read once: the
// share's settings take effect at the next start of the engine.
void start_file_share(fileshare::FileShare& share)
{
    tunvexservice::ForwardInfo fields;
    try {
        fields = read_config_ini("./config.ini").file_share;
    } catch (const std::exception&) {
        return;  // the engine reports the file itself
    }
    if (!fields.enablewebdav)
        return;
    const auto settings = fileshare::share_settings_from(fields);
    const auto why = share.start_file_share(settings);
    if (why.empty())
        std::cout << "file share: " << settings.folder.string() << " on 127.0.0.1:" << share.port() << std::endl;
    else
        std::cerr << "file share not started: " << why << std::endl;
}

}  // namespace

// The engine alone, on this thread, with its settings and mappings from
// ./config.ini, read again before every connection attempt, and the folder
// share when config.ini switches it on. SIGINT and SIGTERM log out and end
// it with exit code 0.
int run_headless()
{
    fileshare::FileShare file_share;  // outlives the engine, which asks whether it runs
    start_file_share(file_share);

    HeadlessSink sink;
    Engine engine(sink);
    engine.set_exit_on_signals(true);
    engine.set_file_share_status([&file_share] { return file_share.file_share_running(); });

    // Both handlers run on the engine thread.
    HeadlessMappings mappings;
    std::vector<std::string> reported;  // problems already shown
    engine.set_ini_mappings_handler([&](IniMappings ini) {
        if (ini.problems != reported) {
            for (const auto& problem : ini.problems)
                std::cerr << problem << std::endl;
            reported = std::move(ini.problems);
        }
        for (int port : mappings.reconfigure(std::move(ini.mappings)))
            engine.close_mapping(port);
    });

    // Open what the new map list lists. A mapping asked for before opens
    // only if it is not listening yet; the engine reports a busy port each time.
    sink.set_map_list_handler([&] {
        std::vector<std::string> missing;
        for (const auto& step : mappings.on_map_list(engine.map_entries(), missing)) {
            const auto& m = *step.mapping;
            switch (step.kind) {
            case HeadlessMappings::Step::Kind::close:
                engine.close_mapping(m.local_port);
                break;
            case HeadlessMappings::Step::Kind::open:
                std::cerr << "mapping [" << m.section << "]: local port " << m.local_port << " -> map index "
                          << step.map_index << std::endl;
                [[fallthrough]];
            case HeadlessMappings::Step::Kind::keep_open:
                engine.open_mapping(m.local_port, step.map_index, m.password, m.network_access);
                break;
            }
        }
        for (const auto& line : missing)
            std::cerr << line << std::endl;
    });

    std::vector<Tunvex::AllowAccess> accessed;  // devices that used this device's services
    engine.set_access_recorder([&](const std::string& device_id, int access_type) {
        update_allow_access(accessed, device_id, access_type, now_seconds());
    });

    engine.run_engine(nullptr);
    return 0;
}

}  // namespace tunvex::app
