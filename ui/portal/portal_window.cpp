/*
 * Runs the portal window: a frameless tree of links built first from the menu cached in pm.xml,
 * then from the service's answer once sign-in succeeds. Sign-in and icon downloads run on detached
 * workers, and their results come back through the mailbox. Double-clicking a node launches its
 * links once per matching saved login. Logins the browser reports come back through the hand-off
 * and are offered for saving. On close, the position and the current menu are written to pm.xml.
 */
#include "ui/portal/portal_window.hpp"

#include "ui/frame/dialog_placement.hpp"
#include "ui/frame/images.hpp"
#include "ui/frame/qt_text.hpp"
#include "ui/portal/launch_text.hpp"
#include "ui/portal/pm_archive.hpp"
#include "ui/portal/portal_geometry.hpp"
#include "ui/portal/save_login_dialog.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QIcon>
#include <QProcess>

#include <map>
#include <thread>

namespace tunvex::portal {
namespace {

constexpr std::string_view content = "<vertical margin=[0,0,0,0]\n\t\t\t\t<treebox_> \t\t\t\n\t\t\t\t>";
// Links this long or longer are not opened.
constexpr std::size_t max_link = 1000;
// Under this role each tree item stores its node's index into tree_data_.nodes and items_.
constexpr int node_role = Qt::UserRole;

QIcon picture(std::string_view file)
{
    return QIcon(to_qstring(image_path(file)));
}

// The view draws an expanded item's icon in its "on" state.
QIcon folder_icon()
{
    QIcon icon;
    icon.addFile(to_qstring(image_path("folder.png")), {}, QIcon::Normal, QIcon::Off);
    icon.addFile(to_qstring(image_path("folderopen.png")), {}, QIcon::Normal, QIcon::On);
    return icon;
}

bool web_address(const std::string& link)
{
    return link.starts_with("http://") || link.starts_with("https://");
}

}  // namespace

// client_ is built from settings_ and icons_ from folder_; this works only because the header
// declares those members earlier.
portal_window::portal_window(PortalSettings settings, PmUI::PmData pm, std::filesystem::path folder, QSize screen)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      settings_(std::move(settings)),
      pm_(std::move(pm)),
      folder_(std::move(folder)),
      client_(settings_),
      icons_(folder_ / "images" / "siteico"),
      layout_(*this),
      tree_(new QTreeWidget(this)),
      skin_(*this, form_skin::style::main, "TV"),
      handoff_(new browser_handoff(this)),
      mailbox_(ui_mailbox::create(*this))
{
    const auto r = portal_window_rect(screen.width(), screen.height(), pm_.windowinfo.mainwindow);
    setGeometry(r.x, r.y, r.width, r.height);
    setWindowTitle("Tunvex Login");
    setWindowIcon(picture("logo.png"));

    tree_->setHeaderHidden(true);
    tree_->setIconSize(QSize(16, 16));
    tree_->setIndentation(24);
    tree_->setStyleSheet("QTreeView::item { height: 24px; }");
    QFont face = tree_->font();
    face.setPointSize(14);
    face.setWeight(QFont::Normal);
    tree_->setFont(face);

    layout_.add("treebox_", tree_);
    skin_.apply_layout(layout_, content);
    skin_.menu_button().hide();
    layout_.collocate();

    if (!pm_.logininfo.menu.empty())
        build_tree(pm_.logininfo.menu);

    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { open_links(item); });
    handoff_->on_report = [this](const std::string& report) { offer_login(report); };
}

portal_window::~portal_window()
{
    // Closing first drops sign-in or icon results still in flight, so they never touch a destroyed
    // window.
    mailbox_->close();
}

void portal_window::start_sign_in()
{
    // The worker holds its own copy of the client; only the posted lambda, which runs on the GUI
    // thread, uses window.
    std::thread([client = client_, mailbox = mailbox_, window = this] {
        auto answer = client.sign_in();
        // The mailbox runs this only while the window exists, on its thread.
        mailbox->post([window, answer = std::move(answer)] { window->on_signed_in(answer); });
    }).detach();
}

void portal_window::on_signed_in(const std::optional<SignInAnswer>& answer)
{
    ++sign_in_answers_;
    if (!answer || answer->error_code != 0)
        return;  // no message; the cached tree stays
    token_ = answer->result.token;
    logins_ = answer->result.logins;
    // If the menu text is unchanged, the existing tree and its icons stay as they are.
    if (answer->result.menu != pm_.logininfo.menu)
        build_tree(answer->result.menu);
}

void portal_window::build_tree(const std::string& menu)
{
    // A menu that does not parse leaves the tree and the cached text as they were.
    auto items = parse_menu(menu);
    if (!items)
        return;
    pm_.logininfo.menu = menu;
    // The generation is bumped before clearing so that icon results posted for the previous tree
    // fail their check; their node indices would point into the new items_.
    ++tree_generation_;
    tree_->clear();
    items_.clear();
    tree_data_ = build_link_tree(*items);
    for (std::size_t i = 0; i < tree_data_.nodes.size(); ++i) {
        const auto& node = tree_data_.nodes[i];
        // Indexing items_ by parent requires every parent to come before its children in nodes; a
        // node without a parent goes at the top level.
        auto* item = node.parent ? new QTreeWidgetItem(items_[*node.parent]) : new QTreeWidgetItem(tree_);
        item->setText(0, to_qstring(node.name));
        item->setData(0, node_role, static_cast<qulonglong>(i));
        items_.push_back(item);
    }
    set_icons();
}

void portal_window::set_icons()
{
    // Built-in icons at once; fetched ones from one worker for the whole
    // tree, each path once, so that a large menu cannot start a thread per node.
    std::map<std::string, std::vector<std::size_t>> fetched;
    for (const auto& link : tree_data_.links) {
        if (!link.iconpath.empty())
            fetched[link.iconpath].push_back(link.node);
        else
            items_[link.node]->setIcon(0, link.link.empty() ? folder_icon() : picture("link.png"));
    }
    if (fetched.empty())
        return;
    std::thread([client = client_, icons = icons_, fetched = std::move(fetched), mailbox = mailbox_, window = this,
                 generation = tree_generation_] {
        for (const auto& [path, nodes] : fetched) {
            std::optional<std::filesystem::path> file;
            if (const auto bytes = client.fetch_icon(path))
                file = icons.store(path, *bytes);
            if (!file)
                continue;  // those nodes show no icon
            // The mailbox runs this only while the window exists, on its thread.
            mailbox->post([window, generation, nodes, file = *file] {
                if (generation != window->tree_generation_)
                    return;  // the tree was rebuilt meanwhile
                QIcon icon(QString::fromStdString(file.string()));
                // A file that does not load as an image leaves those nodes without an icon.
                if (icon.pixmap(16, 16).isNull())
                    return;
                for (const auto node : nodes)
                    window->items_.at(node)->setIcon(0, icon);
            });
        }
    }).detach();
}

void portal_window::open_links(QTreeWidgetItem* item)
{
    if (!item)
        return;
    const auto node = item->data(0, node_role).toULongLong();
    for (const auto& link : tree_data_.links) {
        // Links that are empty or max_link characters or longer are skipped. Every other link
        // opens once per saved login whose menuid matches its id, so a link with no saved login
        // opens nothing and a link with two opens twice.
        if (link.node != node || link.link.empty() || link.link.size() >= max_link)
            continue;
        for (const auto& login : logins_)
            if (login.menuid == link.id)
                launch(link, login);
    }
}

void portal_window::launch(const PortalLink& link, const PortalLogin& login)
{
    const auto text = launch_text(link.id, login.user, login.pswd, link.link);
    if (!text)
        return;  // too long for a browser to take
    // The launch is registered with the hand-off before a browser is chosen, so it gets a number
    // even when xdg-open is used.
    const auto number = handoff_->add_launch(*text);
    if (settings_.browser.empty()) {
        // The desktop's browser knows nothing of saved logins: it gets the address alone.
        if (web_address(link.link))
            QProcess::startDetached("xdg-open", {to_qstring(link.link)});
        return;
    }
    QProcess browser;
    browser.setProgram(to_qstring(settings_.browser));
    // The browser gets the launch number as its only argument and finds the hand-off socket
    // through the environment; its output is discarded.
    browser.setArguments({QString::number(number)});
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(browser_handoff::socket_variable, handoff_->socket_path());
    browser.setProcessEnvironment(environment);
    browser.setStandardOutputFile(QProcess::nullDevice());
    browser.startDetached();
}

void portal_window::offer_login(const std::string& report)
{
    const auto login = parse_login_report(report);
    if (!login)
        return;
    // Only an exact match on menuid, user and password suppresses the offer; a changed password is
    // still offered.
    for (const auto& saved : logins_)
        if (saved.menuid == login->menuid && saved.user == login->user && saved.pswd == login->pswd)
            return;
    save_login_dialog dialog(this, client_, token_, login->menuid, login->user, login->pswd);
    if (run_dialog)
        return run_dialog(dialog);
    // The report comes while the browser has the focus: bring the offer to the front.
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    dialog.exec();
}

void portal_window::closeEvent(QCloseEvent* event)
{
    // The save's result is not checked; a failed write goes unnoticed.
    pm_.windowinfo.mainwindow.xpos = x();
    pm_.windowinfo.mainwindow.ypos = y();
    save_pm_archive(pm_, folder_);
    QWidget::closeEvent(event);
}

int run_portal_window()
{
    // QApplication keeps references to argc and argv, so they must live as long as app does.
    int argc = 1;
    char name[] = "tunvex";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    portal_window window(load_portal_settings(), load_pm_archive(), ".", primary_screen_size());
    window.show();
    window.start_sign_in();
    app.exec();
    // The exit code of app.exec() is not passed on.
    return 0;
}

}  // namespace tunvex::portal
