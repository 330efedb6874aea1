/*
 * The check hook asks server() anew at each click; platform and diagnostics are captured by
 * reference and must outlive the hooks.
 */
#include "ui/updates/update_menu.hpp"

#include "ui/updates/about_window.hpp"
#include "ui/updates/update_window.hpp"

namespace tunvex {

void add_update_menu_hooks(main_menu_hooks& hooks, Platform& platform, std::function<UpdateServer()> server,
                           std::ostream& diagnostics, update_timings timings)
{
    hooks.check_update = [&platform, server = std::move(server), &diagnostics, timings](QWidget* owner) {
        check_for_update(owner, platform, server(), diagnostics, timings);
    };
    hooks.about = [&platform](QWidget* owner) { show_about(owner, platform); };
}

}  // namespace tunvex
