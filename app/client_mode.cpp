// The client: archive loaded, main window built, services page registered as
// the engine's fixed notification target, folder share started when switched
// on, engine thread started, window shown, message loop. Any exception ends
// the process quietly with 0.
#include "app/run_modes.hpp"

#ifdef TUNVEX_WITH_UI

#include "engine/engine.hpp"
#include "model/client_archive.hpp"
#include "ui/apps/client_applications.hpp"
#include "ui/forwarding/settings_dialog.hpp"
#include "ui/fileshare/client_file_share.hpp"
#include "ui/frame/dialog_placement.hpp"
#include "ui/frame/main_wnd.hpp"
#include "ui/frame/qt_notification_sink.hpp"
#include "ui/mapping/start_mapping.hpp"
#include "ui/mapping/tab_page_service.hpp"
#include "ui/organizations/join_dialog.hpp"
#include "ui/organizations/tab_page_group.hpp"
#include "ui/updates/update_menu.hpp"
#include "ui/updates/update_window.hpp"

#include <QApplication>

#include <cstdlib>
#include <iostream>
#include <thread>

namespace tunvex::app {

namespace {

// Qt ends the process when it finds no display; say why and how to go on.
bool display_available()
{
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

// Ends the engine thread however the start-up leaves its scope.
// The settings dialog's fourth tab and its "加入" belong to the organization side.
settings_hooks organization_hooks(client_context& context)
{
    settings_hooks hooks;
    hooks.make_group_page = [&context](QWidget* parent) -> QWidget* { return new tab_page_group(context, parent); };
    hooks.refresh_group_page = [](QWidget* page) {
        if (auto* group_page = dynamic_cast<tab_page_group*>(page))
            group_page->refresh_group_page();
    };
    hooks.run_join_dialog = [&context](QWidget* owner) { run_join_dialog(owner, context); };
    return hooks;
}

class engine_thread {
public:
    engine_thread(Engine& engine, tunvexservice::ForwardInfo& record)
        : engine_(engine), thread_([&engine, &record] { engine.run_engine(&record); })
    {
    }
    ~engine_thread()
    {
        engine_.stop();
        thread_.join();
    }
    engine_thread(const engine_thread&) = delete;
    engine_thread& operator=(const engine_thread&) = delete;

private:
    Engine& engine_;
    std::thread thread_;
};

int run_window(int argc, char** argv)
{
    Tunvex::ClientData data;
    load_client_archive(data);

    QApplication application(argc, argv);
    qt_notification_sink sink(std::cout);
    Engine engine(sink);
    client_context context{data, engine, sink};
    MainWnd window(context, primary_screen_size());
    sink.set_fixed_target(&window.services_page());
    client_applications applications(context, window, std::cout);
    main_menu_hooks hooks;
    hooks.settings = [&context](QWidget* owner) { open_settings(owner, context, organization_hooks(context)); };
    add_update_menu_hooks(hooks, applications.platform(), [&data] { return update_server_of(data.fwdata); }, std::cout);
    window.set_menu_hooks(std::move(hooks));
    // Starts the share when the record says so; outlives the engine thread,
    // which asks it whether the share runs.
    client_file_share file_share(context, applications.platform(), std::cout);
    service_page_hooks page_hooks = applications.starter().page_hooks();
    page_hooks.file_share_settings = file_share.settings_action(&window.services_page());
    window.services_page().set_hooks(std::move(page_hooks));

    Engine::prepare_record(data.fwdata);
    engine_thread running(engine, data.fwdata);
    window.show();
    application.exec();
    return 0;
}

}  // namespace

int run_client(int argc, char** argv)
{
    if (!display_available()) {
        std::cerr << "tunvex: no display (DISPLAY is not set); \"tunvex runcmd\" runs the engine without a window"
                  << std::endl;
        return 0;
    }
    try {
        return run_window(argc, argv);
    } catch (...) {
        return 0;
    }
}

}  // namespace tunvex::app

#else

#include <iostream>

namespace tunvex::app {

int run_client(int, char**)
{
    std::cout << "tunvex: this build has no client window; \"tunvex runcmd\" runs the engine" << std::endl;
    return 0;
}

}  // namespace tunvex::app

#endif
