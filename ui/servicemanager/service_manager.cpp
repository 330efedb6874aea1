/*
 * Entry of `tunvex runsv`: builds the Qt application, loads server.xml, ties engine, monitor,
 * platform and installer together in one context and shows the window modally. The engine runs on
 * its own thread for as long as the window is open; closing the window stops the engine and joins
 * its thread before the locals it references are destroyed.
 */
#include "ui/servicemanager/service_manager.hpp"

#include "ui/apps/desktop_platform.hpp"
#include "ui/servicemanager/server_archive.hpp"
#include "ui/servicemanager/service_control_window.hpp"

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace tunvex::servicemanager {

namespace {

// Milliseconds of the steady clock, the time source the monitor is given.
std::int64_t steady_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The folder of the running executable from /proc/self/exe; if that link cannot be read, the
// current folder.
std::filesystem::path executable_folder()
{
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path(ec) : path.parent_path();
}

}  // namespace

std::function<void(const std::string&)> query_handler(Engine& engine, ServerMonitor& monitor)
{
    // The engine and monitor are held by reference, so both must outlive the engine's use of this
    // handler, as they do in run_service_manager_window.
    return [&engine, &monitor](const std::string& message) {
        const QueryOutcome outcome = monitor.on_query_reply(message);
        if (outcome.new_relay_port)
            engine.set_pending_relay_port(*outcome.new_relay_port);
        if (outcome.code)
            engine.notify_ui(*outcome.code);
    };
}

int run_service_manager_window()
{
    // Qt would end the process without a display; say why instead.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
        std::cerr << "tunvex runsv: no display (DISPLAY is not set)" << std::endl;
        return 0;
    }
    // Qt requires argc and argv to stay valid for the application's whole life; they are locals of
    // the same scope.
    int argc = 1;
    char name[] = "tunvex";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);

    tunvexservice::ForwardInfo record = load_server_archive(".");
    Engine::prepare_record(record);
    // The engine's first run reads its own copy; the window owns record.
    tunvexservice::ForwardInfo engine_record = record;

    qt_notification_sink sink(std::cout);
    EngineTimings timings;
    // A one-second run timer, the pace of the status requests.
    timings.run_timer_period = std::chrono::seconds(1);
    Engine engine(sink, timings);
    ServerMonitor monitor(record.hostport, steady_ms);
    DesktopPlatform platform;
    ServiceInstaller installer(platform, default_service_places(executable_folder()));
    service_manager_context context{record, engine, sink, monitor, installer};

    engine.set_status_polling(true);
    engine.set_query_handler(query_handler(engine, monitor));

    service_control_window window(context);
    // The window is built before the engine thread starts, so the window exists before the engine
    // runs.
    std::thread engine_thread([&engine, &engine_record] { engine.run_engine(&engine_record); });
    window.exec();
    // stop comes before join, because join waits for run_engine to return.
    engine.stop();
    engine_thread.join();
    return 0;
}

}  // namespace tunvex::servicemanager
