// "设置": the settings dialog behind the menu item "系统设置". Four tabs: the
// three sections of the forwarding settings page and the organization page,
// which the caller supplies (it lives with the organization dialogs).
#pragma once

#include "ui/forwarding/tab_page_server_option.hpp"
#include "ui/frame/blueform.hpp"
#include "ui/frame/client_context.hpp"
#include "ui/frame/tab_button.hpp"

#include <QPushButton>

#include <array>
#include <functional>

namespace tunvex {

// The organization side of the dialog.
struct settings_hooks {
    // The page of the fourth tab, "组织设置", built on parent.
    std::function<QWidget*(QWidget* parent)> make_group_page;
    // Brings the organization page up to date when its tab is chosen.
    std::function<void(QWidget* page)> refresh_group_page;
    // The organization join dialog; leaves the joined organization in the
    // client data's joingroup, or leaves it unchanged.
    std::function<void(QWidget* owner)> run_join_dialog;
};

class settings_dialog : public blueform {
public:
    static constexpr QSize size{500, 320};

    settings_dialog(QWidget* owner, client_context& context, const settings_hooks& hooks);

    // Makes tab i (0..3) the shown one, as a click on it does.
    void choose_tab(int i);

    tab_page_server_option& page() { return *page_; }
    QWidget* group_page() { return group_page_; }
    tab_button& tab(int i) { return *tabs_.at(static_cast<std::size_t>(i)); }
    QPushButton& ok_button() { return *ok_; }
    QPushButton& close_button() { return *close_; }

private:
    void confirm();
    void close_unsaved();

    client_context& context_;
    settings_hooks hooks_;
    std::array<tab_button*, 4> tabs_;
    tab_page_server_option* page_;
    QWidget* group_page_;
    QPushButton* ok_;
    QPushButton* close_;
};

// Builds the dialog and runs it modally.
void open_settings(QWidget* owner, client_context& context, const settings_hooks& hooks);

}  // namespace tunvex
