/*
 * Builds four tab buttons, fastens the server page and the organization page into the layout, and
 * shows one of the two through choose_tab. "确定" runs the page's checks and applies its settings
 * before accepting. "关闭" refuses to close while fwdata.groupid differs from joingroup.id.
 * open_settings runs the dialog modally.
 */
#include "ui/forwarding/settings_dialog.hpp"

#include "ui/frame/message_boxes.hpp"

namespace tunvex {
namespace {

constexpr std::string_view content =
    "<vertical \n\t\t\t\t\t\t\t<weight=30 tab>\n\t\t\t\t\t\t\t<tab_frame>\n\t\t\t\t\t\t\t<grouptab>\n"
    "\t\t\t\t\t\t\t<weight=16>\n\t\t\t\t\t\t\t<weight=20 <> <weight=60 btns1><weight=10><weight=60 btns2>"
    "<weight=15> >\n\t\t\t\t\t\t\t<weight=16>\n\t\t\t\t\t\t\t>  ";

// The order gives the tab index: 0..2 are the sections of tab_page_server_option and 3 is the
// organization page.
constexpr const char* tab_captions[] = {"连接设置", "端口设置", "本地设置", "组织设置"};

}  // namespace

settings_dialog::settings_dialog(QWidget* owner, client_context& context, const settings_hooks& hooks)
    : blueform(owner, size, "设置"),
      context_(context),
      hooks_(hooks),
      page_(new tab_page_server_option(context, hooks.run_join_dialog, this)),
      group_page_(hooks.make_group_page ? hooks.make_group_page(this) : new QWidget(this)),
      ok_(new QPushButton("确定", this)),
      close_(new QPushButton("关闭", this))
{
    auto& p = layout_object();
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
        tabs_[i] = new tab_button(this);
        tabs_[i]->set_caption(tab_captions[i]);
        tabs_[i]->font_size = 12;
        // i is captured by value, so each button selects its own index.
        tabs_[i]->on_click = [this, i] { choose_tab(static_cast<int>(i)); };
        p.add("tab", tabs_[i]);
    }
    p.fasten("tab_frame", page_);
    p.fasten("grouptab", group_page_);
    p.add("btns1", ok_);
    p.add("btns2", close_);
    layout(content);
    // Called after layout, so the first section is showing when the dialog opens.
    choose_tab(0);

    connect(ok_, &QPushButton::clicked, this, [this] { confirm(); });
    connect(close_, &QPushButton::clicked, this, [this] { close_unsaved(); });
}

// Only index 3 swaps to the organization page; 0..2 go straight to show_section. The refresh hook
// runs each time that tab is chosen, when it is set.
void settings_dialog::choose_tab(int i)
{
    for (std::size_t t = 0; t < tabs_.size(); ++t) {
        tabs_[t]->selected = static_cast<int>(t) == i;
        tabs_[t]->update();
    }
    auto& p = layout_object();
    const bool group = i == 3;
    p.field_display("tab_frame", !group);
    p.field_display("grouptab", group);
    p.collocate();
    if (group) {
        if (hooks_.refresh_group_page)
            hooks_.refresh_group_page(group_page_);
    } else {
        page_->show_section(i);
    }
}

void settings_dialog::confirm()
{
    // Every typed value is checked before anything is stored; the map range
    // keeps its own message.
    if (const auto problem = page_->input_problem()) {
        show_message(this, *problem);
        return;
    }
    page_->apply_settings();
    accept();
}

// For example, with groupid "g1" and joingroup.id "g2" the message shows and the dialog stays
// open; only "确定" can close it then.
void settings_dialog::close_unsaved()
{
    const auto& data = context_.data;
    if (data.fwdata.groupid != data.joingroup.id) {
        show_message(this, "请点击确定保存设置！！！");
        return;
    }
    reject();
}

void open_settings(QWidget* owner, client_context& context, const settings_hooks& hooks)
{
    settings_dialog dialog(owner, context, hooks);
    dialog.exec();
}

}  // namespace tunvex
