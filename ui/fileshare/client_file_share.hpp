// The folder share of the client window: the share and its switch, the
// engine told whether it runs, the start at program start when the record
// asks for it, and the services page's "文件共享设置..." action. Create it
// before the engine thread starts and let it outlive that thread: the engine
// asks it whether the share runs.
#pragma once

#include "fileshare/file_share.hpp"
#include "platform/platform.hpp"
#include "ui/fileshare/share_switch.hpp"
#include "ui/frame/client_context.hpp"

#include <functional>
#include <iosfwd>

namespace tunvex {

class client_file_share {
public:
    // Failed starts are also written to diagnostics (at program start the
    // user has no dialog open to read them).
    client_file_share(client_context& context, Platform& platform, std::ostream& diagnostics);
    ~client_file_share();

    client_file_share(const client_file_share&) = delete;
    client_file_share& operator=(const client_file_share&) = delete;

    // Opens the file share dialog with owner as its owner.
    std::function<void()> settings_action(QWidget* owner);

    share_switch& switcher() { return switch_; }
    fileshare::FileShare& share() { return share_; }

private:
    client_context& context_;
    Platform& platform_;
    fileshare::FileShare share_;
    share_switch switch_;
};

}  // namespace tunvex
