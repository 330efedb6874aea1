// Starting a mapping from the services page: the access password, the
// choice of a local port, the mapping in the engine, what is remembered about
// it, and the program that opens it (after "用户登录" when it needs a login).
#pragma once

#include "ui/apps/application_launcher.hpp"
#include "ui/frame/client_context.hpp"
#include "ui/mapping/tab_page_service.hpp"

#include <QObject>

#include <iosfwd>
#include <optional>
#include <string>

namespace tunvex {

class login_dialog;

class mapping_starter : public QObject {
public:
    // Diagnostic lines ("clear hz") go to diagnostics.
    mapping_starter(client_context& context, tab_page_service& page, application_launcher& launcher,
                    std::ostream& diagnostics);

    mapping_starter(const mapping_starter&) = delete;
    mapping_starter& operator=(const mapping_starter&) = delete;

    // The page's hooks for starting mappings, the mapping configuration and
    // adding devices (the file share settings are not this class's).
    service_page_hooks page_hooks();
    // Lets the engine reach forget_access_password; it is run on the UI
    // thread. Call before the engine thread starts.
    void attach_to_engine();

    // Maps the service listed under map_index (its "本地端口" cell tells
    // whether it is mapped already) and opens its program.
    void start_mapping(start_mode mode, int map_index, std::optional<chosen_program> chosen);

    // A free local port of the mapping range (preferred first), recorded as
    // handed out; 0 when there is none.
    int choose_local_port(int map_index, int preferred);
    void record_active_mapping(int map_index, int local_port);
    // Stores the port as the service's lastmapport unless it has a fixed port.
    void remember_last_port(const ServiceRow& row, int local_port);
    // The relay refused the access password: ask for it again next time.
    void forget_access_password(int map_index);

    // Set while "用户登录" is open (for tests and screenshots).
    login_dialog* open_login_dialog() const { return open_login_; }

private:
    struct start_plan;
    bool login_step(const start_plan& plan, login_dialog& dialog);
    int open_local_port(const start_plan& plan, int preferred);
    void show_local_port(const ServiceRow& row, int local_port);

    client_context& context_;
    tab_page_service& page_;
    application_launcher& launcher_;
    std::ostream& diagnostics_;
    login_dialog* open_login_ = nullptr;
};

}  // namespace tunvex
