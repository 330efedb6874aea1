/*
 * Shows the services as a tree with one top-level header per device and one child per service,
 * rebuilt completely from the engine's map list text whenever a map list notification arrives.
 * Items are tied to ServiceRow records by position: a child's category is its header's index plus
 * one and its item is its index under the header, so each rebuild invalidates items and row
 * pointers, and code that waits on a dialog keeps map indexes or row copies instead. Menu actions
 * and double clicks go through the hooks given to set_hooks; relay notifications arrive as custom
 * events.
 */
#include "ui/mapping/tab_page_service.hpp"

#include "ui/apps/decimal_text.hpp"
#include "ui/frame/images.hpp"
#include "ui/frame/message_boxes.hpp"
#include "protocol/text_message.hpp"
#include "ui/frame/notification_event.hpp"
#include "ui/frame/qt_text.hpp"
#include "ui/mapping/disconnected_banner.hpp"

#include <QHeaderView>

namespace tunvex {

namespace {

constexpr std::string_view page_division = "<vertical <weight=25 lab> <list>  >";

void set_category_picture(QTreeWidgetItem* category, bool expanded)
{
    category->setIcon(0, QIcon(to_qstring(image_path(expanded ? "caret-down.png" : "caret-right.png"))));
}

}  // namespace

tab_page_service::tab_page_service(client_context& context, QWidget* parent)
    : QWidget(parent),
      context_(context),
      layout_(*this),
      banner_(new QLabel(disconnected_banner_text(ConnectionProblem::none), this)),
      list_(new QTreeWidget(this)),
      menu_(this)
{
    setObjectName("tab_page_service");
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    layout_.div(page_division);
    layout_.add("list", list_);
    layout_.add("lab", banner_);
    banner_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    banner_->setAutoFillBackground(true);
    QPalette amber = banner_->palette();
    amber.setColor(QPalette::Window, QColor(245, 177, 0));
    banner_->setPalette(amber);
    // The disconnected banner starts hidden; set_connected shows it only while the relay is lost.
    layout_.field_display("lab", false);

    list_->setColumnCount(3);
    list_->setHeaderLabels({QString::fromUtf8("服务类型"), QString::fromUtf8("服务端口"), QString::fromUtf8("本地端口")});
    list_->header()->setStretchLastSection(false);
    list_->setColumnWidth(0, type_column_width);
    list_->setColumnWidth(1, port_column_width);
    list_->setColumnWidth(2, local_column_width);
    list_->setRootIsDecorated(false);
    list_->setIndentation(0);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setFrameShape(QFrame::NoFrame);
    // Category labels end in blanks; clip them rather than show "...".
    list_->setTextElideMode(Qt::ElideNone);
    refresh_service_list();

    // A double click on a category header only toggles it (the view does
    // that itself); on a service it starts a mapping.
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) { on_double_click(item); });
    connect(list_, &QTreeWidget::itemExpanded, this, [](QTreeWidgetItem* item) { set_category_picture(item, true); });
    connect(list_, &QTreeWidget::itemCollapsed, this, [](QTreeWidgetItem* item) { set_category_picture(item, false); });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { show_context_menu(at); });

    // Built here with no hooks, so the start, configure and add device items show disabled until
    // set_hooks supplies them.
    build_menu();
}

tab_page_service::~tab_page_service() = default;

void tab_page_service::set_hooks(service_page_hooks hooks)
{
    hooks_ = std::move(hooks);
    // build_menu gives an item an action only when its hook is set, so new hooks need a rebuild.
    build_menu();
}

void tab_page_service::build_menu()
{
    service_menu_actions actions;
    if (hooks_.start_mapping) {
        actions.map_and_open = [this] { start_on_single(start_mode::open_application); };
        actions.map_only = [this] { start_on_single(start_mode::map_only); };
    }
    // End mapping and refresh need no hook; file share settings is passed through, so it stays
    // disabled while that hook is empty.
    actions.end_mapping = [this] { end_mapping(); };
    if (hooks_.configure_mapping) {
        actions.configure = [this] {
            // Configuration needs exactly one service selected; the list is rebuilt only when the
            // hook returns true.
            if (single_selected_service() && hooks_.configure_mapping())
                refresh_service_list();
        };
    }
    if (hooks_.add_device) {
        actions.add_device = [this] {
            if (hooks_.add_device())
                refresh_service_list();
        };
    }
    actions.file_share_settings = hooks_.file_share_settings;
    actions.refresh = [this] { request_map_list(); };
    menu_.set_actions(actions);
}

void tab_page_service::refresh_service_list()
{
    list_data_ = build_service_list(context_.engine.map_list_text(), context_.data, mappings_.active,
                                    context_.engine.device_id());
    // clear deletes every item, so any QTreeWidgetItem pointer held from before is dangling
    // afterwards.
    list_->clear();
    for (const auto& category : list_data_.categories) {
        auto* header = new QTreeWidgetItem(list_);
        header->setText(0, to_qstring(category.label));
        header->setFirstColumnSpanned(true);
        set_category_picture(header, false);
        for (const auto& item : category.items) {
            auto* row = new QTreeWidgetItem(header);
            for (int c = 0; c < 3; ++c)
                row->setText(c, to_qstring(item.columns[c]));
        }
    }
    list_->collapseAll();
}

const ServiceRow* tab_page_service::row_of(const QTreeWidgetItem* item) const
{
    if (!item || !item->parent())
        return nullptr;
    // Only children map to rows; a header has no parent and gives nullptr. The second child of the
    // first header is category 1, item 1.
    const int category = list_->indexOfTopLevelItem(item->parent()) + 1;
    return find_row(list_data_.rows, category, item->parent()->indexOfChild(const_cast<QTreeWidgetItem*>(item)));
}

const ServiceRow* tab_page_service::row_by_map_index(int map_index) const
{
    return find_row_by_map_index(list_data_.rows, map_index);
}

QTreeWidgetItem* tab_page_service::current_item(const ServiceRow& row) const
{
    const ServiceRow* now = row_by_map_index(row.map_index);
    // The row found by map index must still be the same device, port and host; after a renumbering
    // where that index names another service this gives nullptr.
    if (!now || !now->same_service(row.device_id, row.port, row.hostip))
        return nullptr;
    QTreeWidgetItem* category = list_->topLevelItem(now->category - 1);
    return category ? category->child(now->item) : nullptr;
}

QTreeWidgetItem* tab_page_service::first_selected_item() const
{
    // In list order, as the selection is read elsewhere.
    for (QTreeWidgetItemIterator it(list_, QTreeWidgetItemIterator::Selected); *it; ++it)
        return *it;
    return nullptr;
}

QTreeWidgetItem* tab_page_service::single_selected_service() const
{
    const auto selected = list_->selectedItems();
    // Exactly one item selected, and it must be a service, not a header.
    if (selected.size() != 1 || !row_of(selected.front()))
        return nullptr;
    return selected.front();
}

void tab_page_service::start_on_single(start_mode mode)
{
    QTreeWidgetItem* item = single_selected_service();
    if (item && hooks_.start_mapping)
        hooks_.start_mapping(mode, row_of(item)->map_index, std::nullopt);
}

// Only the clicked service, and only when it is the one selected: a double
// click among several selected services is not meant for all of them.
void tab_page_service::on_double_click(QTreeWidgetItem* item)
{
    if (item && item == single_selected_service())
        start_on_single(start_mode::open_application);
}

void tab_page_service::rebuild_submenu()
{
    std::vector<service_menu::submenu_entry> entries;
    // The submenu follows the first selected item: nothing selected gives an empty submenu, and a
    // selected header gives a null row, so every type's programs are offered, all disabled.
    QTreeWidgetItem* item = first_selected_item();
    if (item) {
        const ServiceRow* row = row_of(item);
        for (const auto& offered : offered_programs(context_.data.servicetypelist, row)) {
            std::function<void()> action;
            // The service is kept by its map index: the list may be rebuilt
            // before an entry is chosen.
            if (hooks_.start_mapping && row) {
                action = [this, map_index = row->map_index, choice = offered.choice] {
                    hooks_.start_mapping(start_mode::chosen_application, map_index, choice);
                };
            }
            entries.push_back({offered.name, std::move(action)});
        }
    }
    menu_.set_submenu(entries);
}

void tab_page_service::show_context_menu(const QPoint& at)
{
    // Rebuilt on each opening so the submenu matches the selection at that moment.
    rebuild_submenu();
    menu_.menu().popup(list_->viewport()->mapToGlobal(at));
}

void tab_page_service::end_mapping()
{
    QTreeWidgetItem* selected = single_selected_service();
    if (!selected)
        return;
    // The local port is read from the third cell; "0" means not mapped and nothing happens.
    const ServiceRow row = *row_of(selected);
    const std::string local_port = to_utf8(selected->text(2));
    if (local_port == "0")
        return;
    // A new map list may rebuild the list while the box is open, which frees
    // the selected item: only the copies above are used after it.
    if (!ask_yes_no(window(), confirm_title, "确认要结束映射吗？"))
        return;
    const int port = decimal_or_zero(local_port);
    // After the confirmation the book forgets the port, the cell goes back to "0" if the service
    // is still listed, and the engine closes the port.
    mappings_.release(port);
    if (QTreeWidgetItem* item = current_item(row))
        item->setText(2, "0");
    context_.engine.close_mapping(port);
}

void tab_page_service::request_map_list()
{
    context_.sink.set_reply_receiver(this);
    context_.sink.set_last_code(0);
    context_.engine.post_command(std::string(protocol::require_map_message));
}

void tab_page_service::set_connected(bool on)
{
    connected_ = on;
    // collocate lays the page out again after the banner field is shown or hidden.
    layout_.field_display("lab", !on);
    layout_.collocate();
}

void tab_page_service::customEvent(QEvent* event)
{
    if (event->type() != notification_event::event_type())
        return QWidget::customEvent(event);
    switch (static_cast<notification_event*>(event)->code()) {
    case protocol::Notification::map_list:
        refresh_service_list();
        break;
    case protocol::Notification::relay_connected:
        set_connected(true);
        break;
    case protocol::Notification::relay_lost:
        // The banner text comes from the engine's current connection problem, and its trimmed text
        // becomes the tooltip before the banner is shown.
        banner_->setText(disconnected_banner_text(context_.engine.connection_problem()));
        banner_->setToolTip(banner_->text().trimmed());
        set_connected(false);
        break;
    default:
        break;
    }
}

}  // namespace tunvex
