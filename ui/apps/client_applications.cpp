/*
 * Builds the applications subsystem in member order and connects it: install requests from the
 * launcher go to the installer dialog, windows it finds go to the embedding hosts, and the
 * services page's actions go to the mapping starter, which is attached to the engine last.
 */
#include "ui/apps/client_applications.hpp"

#include "ui/apps/install_dialog.hpp"
#include "ui/apps/tab_page_application.hpp"
#include "ui/frame/main_wnd.hpp"
#include "ui/mapping/start_mapping.hpp"
#include "ui/mapping/tab_page_service.hpp"

namespace tunvex {

client_applications::client_applications(client_context& context, MainWnd& window, std::ostream& diagnostics)
    : launcher_(platform_, context.data, diagnostics),
      hosts_(platform_.foreign_windows()),
      starter_(new mapping_starter(context, window.services_page(), launcher_, diagnostics)),
      page_(attach_application_page(window.applications_page(), context.data, platform_, launcher_))
{
    launcher_.set_install_hook([this](const std::string& name) { install_application(platform_, name); });
    launcher_.set_window_hook([this](NativeWindow program) { hosts_.host_embedded_window(program); });
    window.services_page().set_hooks(starter_->page_hooks());
    starter_->attach_to_engine();
}

}  // namespace tunvex
