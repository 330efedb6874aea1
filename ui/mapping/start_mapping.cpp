/*
 * Carries out a start in order: check the connection, get the access password (saved or asked),
 * read the row's shown local port, pick the program, then either open or update the mapping and
 * launch directly, or run the login dialog whose login step does the same with typed credentials.
 * Each start copies its row and choices into a start_plan, so a list rebuild while a dialog is
 * open leaves it intact. Ports come from choose_local_port, which records hand-outs in the page's
 * mapping_book, and the client data's login records keep last ports and passwords.
 */
#include "ui/mapping/start_mapping.hpp"

#include "model/service_lookup.hpp"
#include "ui/apps/decimal_text.hpp"
#include "ui/frame/message_boxes.hpp"
#include "ui/frame/qt_text.hpp"
#include "ui/mapping/access_password_dialog.hpp"
#include "ui/mapping/add_device_dialog.hpp"
#include "ui/mapping/login_dialog.hpp"
#include "ui/mapping/mapping_config_dialog.hpp"

#include <QPointer>

#include <algorithm>
#include <ostream>
#include <unordered_set>

namespace tunvex {
namespace {

std::optional<std::size_t> login_position(const std::vector<Tunvex::ServiceLoginInfo>& logins, const ServiceRow& row)
{
    const auto* login = find_login_info(logins, row.device_id, row.port, row.hostip);
    if (!login)
        return std::nullopt;
    // The position comes from pointer arithmetic, so find_login_info must return a pointer into
    // logins itself.
    return static_cast<std::size_t>(login - logins.data());
}

constexpr std::string_view invalid_fixed_port_text = "映射端口无效，请在映射配置中设为1到65535之间的端口！！！";

Tunvex::ServiceLoginInfo new_login(const ServiceRow& row)
{
    Tunvex::ServiceLoginInfo login;
    login.deviceid = row.device_id;
    login.port = row.port;
    login.hostip = row.hostip;
    return login;
}

}  // namespace

// Everything one start decided before it opens anything.
struct mapping_starter::start_plan {
    ServiceRow row;
    std::string access_password;
    int shown_port = 0;  // O: the local port the row already shows
    int preferred = 0;   // S: the last port, when inside the mapping range
    int fixed = 0;       // F: the fixed local port
    bool network_access = false;
    std::optional<Tunvex::ServiceExec> program;  // a copy, like the row
    bool asks_password = false;  // the program's parameters take the password
};

mapping_starter::mapping_starter(client_context& context, tab_page_service& page, application_launcher& launcher,
                                 std::ostream& diagnostics)
    : QObject(&page), context_(context), page_(page), launcher_(launcher), diagnostics_(diagnostics)
{
}

service_page_hooks mapping_starter::page_hooks()
{
    service_page_hooks hooks;
    hooks.start_mapping = [this](start_mode mode, int map_index, std::optional<chosen_program> chosen) {
        start_mapping(mode, map_index, chosen);
    };
    hooks.configure_mapping = [this] {
        const ServiceRow* row = page_.row_of(page_.first_selected_item());
        return row && configure_mapping(page_.window(), context_.data, ServiceRow(*row));
    };
    hooks.add_device = [this] { return add_device(page_.window(), context_); };
    return hooks;
}

void mapping_starter::attach_to_engine()
{
    // The forgetter posts a queued call to the starter's thread; the QPointer makes that call do
    // nothing if the starter was deleted before it runs.
    QPointer<mapping_starter> self(this);
    context_.engine.set_access_password_forgetter([self](int map_index) {
        QMetaObject::invokeMethod(
            self.data(), [self, map_index] {
                if (self)
                    self->forget_access_password(map_index);
            },
            Qt::QueuedConnection);
    });
}

void mapping_starter::start_mapping(start_mode mode, int map_index, std::optional<chosen_program> chosen)
{
    if (!page_.connected()) {
        show_message(page_.window(), "已与服务器断开！！！");
        return;
    }
    const ServiceRow* listed = page_.row_by_map_index(map_index);
    if (!listed)
        return;
    start_plan plan;
    plan.row = *listed;  // a copy: the list may be rebuilt while a dialog is open

    auto& data = context_.data;
    // Only access-password services need this: a saved non-empty password is reused without
    // asking, otherwise the box asks, and an empty result stops the start.
    if (plan.row.access_type == tunvexservice::access_password) {
        const auto login_at = login_position(data.servicelogininfolist, plan.row);
        const auto* login = login_at ? &data.servicelogininfolist[*login_at] : nullptr;
        if (login && login->saveaccesspswd && !login->accesspswd.empty())
            plan.access_password = login->accesspswd;
        else
            plan.access_password = ask_access_password(page_.window(), data.servicelogininfolist, login_at);
        if (plan.access_password.empty())
            return;
    }

    // Read after the box: the service may have left the list meanwhile.
    QTreeWidgetItem* item = page_.current_item(plan.row);
    if (!item)
        return;
    plan.shown_port = decimal_or_zero(to_utf8(item->text(2)));
    // A non-zero shown port that the engine reports free for this map index is not bound, so the
    // start stops with a message.
    if (plan.shown_port != 0 && context_.engine.is_port_free(plan.shown_port, plan.row.map_index)) {
        show_message(page_.window(), "端口未绑定！！！");
        return;
    }

    // The program: the chosen one, else program 0 of the type of the port.
    const Tunvex::ServiceType* type = nullptr;
    const auto& types = data.servicetypelist;
    if (chosen) {
        // Indexes from the menu are range-checked against the current type list; any bad index
        // leaves type null, so no program is launched.
        if (chosen->type_index >= 0 && static_cast<std::size_t>(chosen->type_index) < types.size()) {
            type = &types[chosen->type_index];
            if (chosen->program_index >= 0 && static_cast<std::size_t>(chosen->program_index) < type->execinfo.size())
                plan.program = type->execinfo[chosen->program_index];
            else
                type = nullptr;  // the list changed since the menu was built
        }
    } else {
        type = find_type_by_port(types, plan.row.port);
        if (type && !type->execinfo.empty())
            plan.program = type->execinfo.front();
    }
    if (mode == start_mode::map_only || !type)
        plan.program.reset();
    // asks_password decides whether the login dialog takes a password and whether a stored one is
    // offered to it.
    plan.asks_password = plan.program && uses_password(plan.program->para);

    login_choices stored;
    const auto* login = find_login_info(data.servicelogininfolist, plan.row.device_id, plan.row.port, plan.row.hostip);
    if (login) {
        // The last port is preferred only inside the mapping range, both ends included: with range
        // 20000 to 20100, lastmapport 20100 is kept and 19999 is dropped.
        const auto [first, end] = context_.engine.mapping_range();
        stored = {login->user, plan.asks_password ? login->pswd : std::string(), login->savepswd, login->autologin};
        if (login->lastmapport >= first && login->lastmapport <= end)
            plan.preferred = login->lastmapport;
        plan.fixed = login->enablemapport ? login->destmapport : 0;
        plan.network_access = login->enablenetaccess;
    }

    // The login dialog is used only for a program with savepswd set; otherwise the mapping opens
    // and any program launches without credentials.
    if (!plan.program || !plan.program->savepswd) {
        // Direct path.
        int local_port = plan.fixed;
        // An already mapped row is updated in place with the access password and network access,
        // keeping its port; nothing new is recorded.
        if (plan.shown_port != 0) {
            context_.engine.update_mapping(plan.shown_port, plan.access_password, plan.network_access);
            local_port = plan.shown_port;
        } else {
            // A fixed port outside 1 to 65535 stops with a message; without a fixed port
            // choose_local_port picks one, and its 0 means no free port and ends the start
            // silently.
            if (local_port != 0 && !is_port_number(local_port)) {
                show_message(page_.window(), invalid_fixed_port_text);
                return;
            }
            if (local_port == 0)
                local_port = choose_local_port(plan.row.map_index, plan.preferred);
            if (local_port == 0)
                return;
            // Open in the engine, record in the book, show in the row's cell, then keep as
            // lastmapport unless the service has a fixed port.
            context_.engine.open_mapping(local_port, plan.row.map_index, plan.access_password, plan.network_access);
            record_active_mapping(plan.row.map_index, local_port);
            show_local_port(plan.row, local_port);
            remember_last_port(plan.row, local_port);
        }
        if (plan.program)
            launcher_.launch_application(plan.program->execpath,
                                         expand_parameters(plan.program->para, std::nullopt, local_port), std::nullopt);
        return;
    }

    // Login path.
    login_dialog dialog(page_.window(), stored, plan.asks_password);
    // The handler captures plan and dialog from this frame by reference, so it is only valid while
    // this call runs.
    dialog.on_login = [this, &plan, &dialog] { return login_step(plan, dialog); };
    // With a record set to auto-login and saved password, login_step runs once on the unshown
    // dialog and its result ends the start.
    if (login && stored.autologin && stored.savepswd) {
        login_step(plan, dialog);
        return;
    }
    open_login_ = &dialog;
    dialog.exec();
    open_login_ = nullptr;
}

bool mapping_starter::login_step(const start_plan& plan, login_dialog& dialog)
{
    // A shown port is updated rather than reopened. A new port prefers the fixed port over the
    // last one, and here the fixed port goes through choose_local_port, so a busy fixed port gives
    // way to a free port of the range.
    int local_port = plan.shown_port;
    if (local_port != 0) {
        context_.engine.update_mapping(local_port, plan.access_password, plan.network_access);
    } else {
        local_port = choose_local_port(plan.row.map_index, plan.fixed != 0 ? plan.fixed : plan.preferred);
        if (local_port == 0)
            return false;
        context_.engine.open_mapping(local_port, plan.row.map_index, plan.access_password, plan.network_access);
        record_active_mapping(plan.row.map_index, local_port);
        show_local_port(plan.row, local_port);
    }

    // Without "%pswd" the dialog gives no password: none is passed on or kept.
    const login_choices typed = dialog.choices();
    auto& logins = context_.data.servicelogininfolist;
    auto* login = find_login_info(logins, plan.row.device_id, plan.row.port, plan.row.hostip);
    // A missing record is created for the row; plan.fixed is only non-zero when a record existed
    // when the start began.
    if (!login && plan.fixed == 0) {
        logins.push_back(new_login(plan.row));
        login = &logins.back();
        login->lastmapport = local_port;
    }
    if (login) {
        // User and password are stored only with savepswd ticked, else cleared; the typed ones are
        // still used for this launch.
        login->user = typed.savepswd ? typed.user : std::string();
        login->pswd = typed.savepswd ? typed.pswd : std::string();
        login->savepswd = typed.savepswd;
        login->autologin = typed.autologin;
        if (plan.fixed == 0)
            login->lastmapport = local_port;
    }

    const launch_credentials credentials{typed.user, typed.pswd};
    launcher_.launch_application(plan.program->execpath, expand_parameters(plan.program->para, credentials, local_port),
                                 credentials);
    return true;
}

int mapping_starter::choose_local_port(int map_index, int preferred)
{
    // The hand-outs live in the page's book, so they persist across starts until end_mapping
    // releases the port.
    auto& handed_out = page_.mappings().handed_out_ports;
    const auto is_handed_out = [&](int port) {
        return std::find(handed_out.begin(), handed_out.end(), port) != handed_out.end();
    };
    // The preferred port wins only if this process has not handed it out and the engine reports it
    // free for this map index.
    if (preferred != 0 && !is_handed_out(preferred) && context_.engine.is_port_free(preferred, map_index)) {
        handed_out.push_back(preferred);
        return preferred;
    }

    // The cheap tests first: only a port no one has claimed is probed.
    std::unordered_set<int> claimed(handed_out.begin(), handed_out.end());
    for (const auto& login : context_.data.servicelogininfolist)
        claimed.insert(login.lastmapport);
    const auto [first, end] = context_.engine.mapping_range();
    for (int port = first; port < end; ++port) {
        if (!claimed.contains(port) && context_.engine.is_port_free(port, map_index)) {
            handed_out.push_back(port);
            return port;
        }
    }
    return 0;
}

void mapping_starter::record_active_mapping(int map_index, int local_port)
{
    const auto& rows = page_.rows();
    // The row is found by map index in the current list; a service no longer listed is not
    // recorded.
    auto row = std::find_if(rows.begin(), rows.end(), [&](const ServiceRow& r) { return r.map_index == map_index; });
    if (row != rows.end())
        page_.mappings().active.push_back({row->device_id, row->port, local_port, row->hostip});
}

void mapping_starter::remember_last_port(const ServiceRow& row, int local_port)
{
    auto& logins = context_.data.servicelogininfolist;
    auto* login = find_login_info(logins, row.device_id, row.port, row.hostip);
    if (login && login->enablemapport && login->destmapport != 0)
        return;  // the service has a fixed port
    if (login) {
        login->lastmapport = local_port;
        return;
    }
    // With no record, a new one is added with savepswd set and this port as lastmapport, so the
    // next start prefers it.
    Tunvex::ServiceLoginInfo fresh = new_login(row);
    fresh.savepswd = true;
    fresh.lastmapport = local_port;
    logins.push_back(fresh);
}

void mapping_starter::forget_access_password(int map_index)
{
    const auto& rows = page_.rows();
    auto row = std::find_if(rows.begin(), rows.end(), [&](const ServiceRow& r) { return r.map_index == map_index; });
    // Rows are read when the queued call runs; a map index no longer listed, or a service without
    // a record, changes nothing.
    if (row == rows.end())
        return;
    auto& logins = context_.data.servicelogininfolist;
    // Two hosts shared on the same port are two services: the host counts.
    auto* login = find_login_info(logins, row->device_id, row->port, row->hostip);
    if (!login)
        return;
    diagnostics_ << "clear hz" << std::endl;
    // Clearing saveaccesspswd too makes the next start ask for the access password instead of
    // reusing it.
    login->saveaccesspswd = false;
    login->accesspswd.clear();
}

// The cell of the row as the list shows it now, which may be a rebuilt list.
void mapping_starter::show_local_port(const ServiceRow& row, int local_port)
{
    // A row no longer listed, or whose map index now names another service, leaves every cell
    // unchanged.
    if (QTreeWidgetItem* item = page_.current_item(row))
        item->setText(2, QString::number(local_port));
}

}  // namespace tunvex
