// The client's main window: the main-style skin, a strip of two tabs
// ("服务", "应用") above their pages, the program menu, and the exit handler
// (confirmation, window position stored, archive saved, logout). It also
// keeps the archived list of devices that accessed this device.
#pragma once

#include "ui/frame/client_context.hpp"
#include "ui/frame/form_skin.hpp"
#include "ui/frame/place.hpp"
#include "ui/frame/tab_button.hpp"

#include <QSize>
#include <QWidget>

#include <functional>

namespace tunvex {

class tab_page_service;

// The dialogs behind the program menu; an item whose hook is not set is
// shown disabled. Each is given the menu button as owner.
struct main_menu_hooks {
    std::function<void(QWidget* owner)> check_update;  // "检查更新"
    std::function<void(QWidget* owner)> settings;      // "系统设置"
    std::function<void(QWidget* owner)> about;         // "关于我们"
};

class MainWnd : public QWidget {
public:
    static constexpr const char* skin_title = "Tunvex映射";
    static constexpr const char* caption = "Tunvex端口映射";

    // screen: the primary screen's size, which places the window.
    MainWnd(client_context& context, QSize screen);
    ~MainWnd() override;

    tab_page_service& services_page() { return *services_page_; }
    QWidget& applications_page() { return *applications_page_; }
    tab_button& services_tab() { return services_tab_; }
    tab_button& applications_tab() { return applications_tab_; }
    form_skin& skin() { return skin_; }
    place& layout() { return layout_; }

    void set_menu_hooks(main_menu_hooks hooks) { menu_hooks_ = std::move(hooks); }
    // Fills the skin's menu and pops it up below the menu button.
    void show_program_menu();
    // Runs just before logout when the user confirmed the exit.
    std::function<void()> before_exit;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void switch_tab(tab_button& tab);

    client_context& context_;
    place layout_;
    tab_button services_tab_;
    tab_button applications_tab_;
    tab_page_service* services_page_;
    form_skin skin_;
    QWidget* applications_page_;
    main_menu_hooks menu_hooks_;
};

}  // namespace tunvex
