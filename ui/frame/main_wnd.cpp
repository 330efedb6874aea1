/*
 * Assembles the main window. The constructor places it from the saved position, applies the main
 * skin around a tab strip and a page area, and lays both out once. The two tab buttons share the
 * strip side by side, while both pages are fastened over the whole page area and only one is
 * visible at a time. The menu is rebuilt from the hooks each time it opens. closeEvent asks before
 * exiting, then saves the position and archive and stops the engine.
 */
#include "ui/frame/main_wnd.hpp"

#include "model/client_archive.hpp"
#include "ui/frame/access_recorder.hpp"
#include "ui/frame/images.hpp"
#include "ui/frame/main_window_geometry.hpp"
#include "ui/frame/message_boxes.hpp"
#include "ui/frame/qt_text.hpp"
#include "ui/mapping/tab_page_service.hpp"

#include <QCloseEvent>
#include <QIcon>

namespace tunvex {

namespace {

constexpr std::string_view content_division = " <weight=30 swtab >  <tab_frame>";

void add_menu_item(QMenu& menu, const char* caption, const std::function<void(QWidget*)>& hook, QWidget* owner)
{
    QAction* a = menu.addAction(QString::fromUtf8(caption));
    // An item without a hook is disabled and gets no connection.
    a->setEnabled(static_cast<bool>(hook));
    if (hook)
        QObject::connect(a, &QAction::triggered, owner, [hook, owner] { hook(owner); });
}

}  // namespace

MainWnd::MainWnd(client_context& context, QSize screen)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      context_(context),
      layout_(*this),
      services_tab_(this),
      applications_tab_(this),
      services_page_(new tab_page_service(context, this)),
      skin_(*this, form_skin::style::main, skin_title),
      applications_page_(new QWidget(this))
{
    new access_recorder(context, this);
    setGeometry(main_window_rect(screen, context.data.windowinfo.mainwindow));
    setWindowIcon(QIcon(to_qstring(image_path("logo.png"))));
    setWindowTitle(QString::fromUtf8(caption));

    // The content division names the fields swtab and tab_frame that are filled below.
    skin_.apply_layout(layout_, content_division);
    QObject::connect(&skin_.menu_button(), &QAbstractButton::clicked, this, [this] { show_program_menu(); });

    applications_page_->setObjectName("tab_page_application");
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    services_tab_.set_caption("服务");
    applications_tab_.set_caption("应用");
    services_tab_.selected = true;
    applications_tab_.selected = false;

    services_tab_.on_click = [this] { switch_tab(services_tab_); };
    applications_tab_.on_click = [this] { switch_tab(applications_tab_); };

    layout_.add("swtab", &services_tab_);
    layout_.add("swtab", &applications_tab_);
    layout_.fasten("tab_frame", services_page_);
    layout_.fasten("tab_frame", applications_page_);
    applications_page_->hide();
    services_page_->show();
    // Places the widgets for the size set above; later resizes lay out again through the layout's
    // event filter.
    layout_.collocate();
}

MainWnd::~MainWnd() = default;

void MainWnd::switch_tab(tab_button& tab)
{
    // Any tab other than the services tab selects the applications page.
    const bool services = &tab == &services_tab_;
    services_tab_.selected = services;
    applications_tab_.selected = !services;
    services_tab_.update();
    applications_tab_.update();
    services_page_->setVisible(services);
    applications_page_->setVisible(!services);
}

void MainWnd::show_program_menu()
{
    QMenu& menu = skin_.menu();
    // The menu is cleared and refilled each time, so hooks set after construction take effect.
    menu.clear();
    QWidget* owner = &skin_.menu_button();
    add_menu_item(menu, "检查更新", menu_hooks_.check_update, owner);
    add_menu_item(menu, "系统设置", menu_hooks_.settings, owner);
    add_menu_item(menu, "关于我们", menu_hooks_.about, owner);
    menu.popup(owner->mapToGlobal(QPoint(0, 20)));
}

void MainWnd::closeEvent(QCloseEvent* event)
{
    if (!ask_yes_no(this, confirm_title, "确定要退出应用吗?")) {
        // Ignoring the event keeps the window open.
        event->ignore();
        return;
    }
    // The position is stored before saving so the archive holds it.
    context_.data.windowinfo.mainwindow.xpos = x();
    context_.data.windowinfo.mainwindow.ypos = y();
    SaveResult saved = save_client_archive(context_.data, context_.archive_folder);
    // Settings reach the disk only here: never drop them without asking.
    if (!saved.ok && !ask_yes_no(this, confirm_title, "保存设置失败：" + saved.message + "\n仍要退出吗?")) {
        event->ignore();
        return;
    }
    if (before_exit)
        before_exit();
    // Logout and the engine stop run last, after every prompt has passed.
    context_.engine.log_out_and_stop();
    event->accept();
}

}  // namespace tunvex
