/*
 * Builds the services page context menu and its program submenu from function objects: set_actions
 * clears and refills the main menu, re-adding the same submenu object each time, and set_submenu
 * refills only the submenu.
 */
#include "ui/mapping/service_menu.hpp"

#include "ui/frame/images.hpp"
#include "ui/frame/qt_text.hpp"

namespace tunvex {

namespace {

void add_item(QMenu& menu, const char* caption, const std::function<void()>& action, const char* picture = nullptr)
{
    QAction* a = menu.addAction(QString::fromUtf8(caption));
    if (picture)
        a->setIcon(QIcon(to_qstring(image_path(picture))));
    // An empty function leaves the item disabled and unconnected; clear deletes the actions, which
    // also drops their connections.
    a->setEnabled(static_cast<bool>(action));
    if (action)
        QObject::connect(a, &QAction::triggered, &menu, action);
}

}  // namespace

service_menu::service_menu(QWidget* parent) : menu_(new QMenu(parent)), submenu_(new QMenu(parent))
{
    submenu_->setTitle(QString::fromUtf8("选择打开应用"));
    // Built once with empty actions, so every item shows disabled until set_actions is called with
    // real ones.
    set_actions({});
}

void service_menu::set_actions(const service_menu_actions& actions)
{
    menu_->clear();
    add_item(*menu_, "映射并打开应用", actions.map_and_open);
    menu_->addMenu(submenu_);
    add_item(*menu_, "仅开启映射", actions.map_only, "start.png");
    menu_->addSeparator();
    add_item(*menu_, "结束映射", actions.end_mapping, "stop.png");
    menu_->addSeparator();
    add_item(*menu_, "映射配置...", actions.configure);
    menu_->addSeparator();
    add_item(*menu_, "添加设备", actions.add_device);
    menu_->addSeparator();
    add_item(*menu_, "文件共享设置...", actions.file_share_settings);
    menu_->addSeparator();
    add_item(*menu_, "刷新列表", actions.refresh);
}

void service_menu::set_submenu(const std::vector<submenu_entry>& entries)
{
    submenu_->clear();
    for (const auto& e : entries)
        add_item(*submenu_, e.caption.c_str(), e.action);
}

}  // namespace tunvex
