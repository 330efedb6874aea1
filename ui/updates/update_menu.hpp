// The program menu's "检查更新" and "关于我们".
#pragma once

#include "platform/platform.hpp"
#include "ui/frame/main_wnd.hpp"
#include "ui/updates/update_query.hpp"

#include <functional>
#include <iosfwd>

namespace tunvex {

// `server` is asked at each check: the relay's address may have changed.
void add_update_menu_hooks(main_menu_hooks& hooks, Platform& platform, std::function<UpdateServer()> server,
                           std::ostream& diagnostics, update_timings timings = {});

}  // namespace tunvex
