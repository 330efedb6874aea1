// The context menu of the services page, built in one place. Each item runs
// its action; an item whose action is not set (its dialog is not part of the
// program yet) is shown disabled.
#pragma once

#include <QMenu>

#include <functional>
#include <string>
#include <vector>

namespace tunvex {

struct service_menu_actions {
    std::function<void()> map_and_open;         // "映射并打开应用"
    std::function<void()> map_only;             // "仅开启映射"
    std::function<void()> end_mapping;          // "结束映射"
    std::function<void()> configure;            // "映射配置..."
    std::function<void()> add_device;           // "添加设备"
    std::function<void()> file_share_settings;  // "文件共享设置..."
    std::function<void()> refresh;              // "刷新列表"
};

class service_menu {
public:
    struct submenu_entry {
        std::string caption;
        std::function<void()> action;  // empty: shown disabled
    };

    explicit service_menu(QWidget* parent);

    // Rebuilds every item from the actions.
    void set_actions(const service_menu_actions& actions);
    // Replaces the items of "选择打开应用".
    void set_submenu(const std::vector<submenu_entry>& entries);

    QMenu& menu() { return *menu_; }
    QMenu& submenu() { return *submenu_; }

private:
    QMenu* menu_;
    QMenu* submenu_;
};

}  // namespace tunvex
