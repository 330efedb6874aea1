/*
 * Shows every program of every service type as one row of a tree and runs the context menu's
 * actions on the selected row. refill_application_list walks the type list and records in rows_
 * each row's program path with its service and program indices, so row i of the tree and rows_[i]
 * describe the same program. Each action that changes the data ends by rebuilding the list,
 * because the stored indices go stale otherwise. Icons are kept as PNG files under appico/,
 * extracted from the program the first time one is missing.
 */
#include "ui/apps/tab_page_application.hpp"

#include "ui/apps/application_dialog.hpp"
#include "ui/apps/service_types_dialog.hpp"
#include "ui/frame/images.hpp"
#include "ui/frame/message_boxes.hpp"
#include "ui/frame/qt_text.hpp"

#include <QHeaderView>
#include <QVBoxLayout>

#include <filesystem>

namespace tunvex {

tab_page_application::tab_page_application(Tunvex::ClientData& data, Platform& platform,
                                           application_launcher& launcher, QWidget* parent)
    : QWidget(parent),
      data_(data),
      platform_(platform),
      launcher_(launcher),
      layout_(*this),
      list_(new QTreeWidget(this)),
      menu_(new QMenu(this))
{
    setObjectName("tab_page_application");
    list_->setColumnCount(2);
    list_->setHeaderLabels({"应用", "服务"});
    list_->header()->setStretchLastSection(false);
    list_->setColumnWidth(0, 150);
    list_->setColumnWidth(1, 140);
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    layout_.div("< <list>  >");
    layout_.add("list", list_);

    const char* captions[] = {"添加服务...", "添加应用...", "编辑应用...", "打开文件路径...", "启动应用..."};
    // The loop index doubles as the menu_item value: captions 0 to 4 are add_service through
    // start_app, and after the separator delete is passed as 6.
    for (int i = 0; i < 5; ++i)
        menu_->addAction(captions[i], this, [this, i] { run_menu_item(i); });
    menu_->addSeparator();
    menu_->addAction("删除应用", this, [this] { run_menu_item(delete_app); });
    // The click position arrives in viewport coordinates and is mapped to the screen so the menu
    // opens under the cursor.
    connect(list_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { menu_->popup(list_->viewport()->mapToGlobal(at)); });

    refill_application_list();
}

std::string tab_page_application::icon_path(const std::string& name)
{
    return image_path("appico/") + name + ".png";
}

void tab_page_application::refill_application_list()
{
    list_->clear();
    rows_.clear();
    const auto& types = data_.servicetypelist;
    for (std::size_t s = 0; s < types.size(); ++s) {
        for (std::size_t a = 0; a < types[s].execinfo.size(); ++a) {
            const auto& app = types[s].execinfo[a];
            std::string shown = app.name;
            // mstsc is never marked as not installed and its path is not checked; any other
            // program whose execpath does not exist gets the suffix.
            if (app.name != "mstsc" && !platform_.file_exists(app.execpath))
                shown += "<未安装>";
            // Pushed in the same order as the items, so rows_ and the tree's top-level items share
            // indices.
            rows_.push_back({app.execpath, static_cast<int>(s), static_cast<int>(a)});
            auto* item = new QTreeWidgetItem(list_, {to_qstring(shown), to_qstring(types[s].name)});

            const std::string icon = icon_path(app.name);
            // A missing icon is extracted once from the program; the folder is created first with
            // its error ignored, and if extraction fails too the null pixmap below leaves the row
            // without an icon.
            if (!platform_.file_exists(icon)) {
                std::error_code ec;
                std::filesystem::create_directories(std::filesystem::path(icon).parent_path(), ec);
                platform_.save_program_icon_png(app.execpath, icon);
            }
            QPixmap picture(to_qstring(icon));
            if (!picture.isNull())
                item->setIcon(0, QIcon(picture));
        }
    }
}

const tab_page_application::row_entry* tab_page_application::single_selected_row() const
{
    const auto selected = list_->selectedItems();
    if (selected.size() != 1)
        return nullptr;
    const int index = list_->indexOfTopLevelItem(selected.front());
    // Nothing is returned unless exactly one row is selected and its index exists in rows_.
    return index >= 0 && static_cast<std::size_t>(index) < rows_.size() ? &rows_[index] : nullptr;
}

void tab_page_application::run_menu_item(int index)
{
    // Adding a service or a program needs no selection, so these run before the selection check.
    if (index == add_service) {
        edit_service_types(window(), data_);
        // Deleting a type moves the types after it; the rows must follow.
        refill_application_list();
        return;
    }
    if (index == add_application) {
        // No row is involved here, so -1 is passed for both indices.
        edit_application(window(), data_, -1, -1);
        refill_application_list();
        return;
    }
    const row_entry* selected = single_selected_row();
    if (!selected)
        return;
    // The row is copied because refill_application_list clears rows_, which would leave the
    // selected pointer dangling after edit_app.
    const row_entry row = *selected;
    switch (index) {
    case edit_app:
        edit_application(window(), data_, row.service, row.application);
        refill_application_list();
        break;
    case open_path:
        platform_.reveal_file(row.execpath);
        break;
    case start_app:
        start_application(row);
        break;
    case delete_app:
        delete_application(row);
        break;
    default:
        break;
    }
}

void tab_page_application::start_application(const row_entry& row)
{
    // The path is checked again here, since the program may have gone after the list was filled.
    if (!platform_.file_exists(row.execpath)) {
        show_message(window(), "未检测到应用！！！");
        return;
    }
    // No mapping is involved, so the parameters stay empty.
    launcher_.launch_application(row.execpath, plain_arguments({}), std::nullopt);
}

void tab_page_application::delete_application(const row_entry& row)
{
    // Nothing changes unless the user confirms.
    if (!ask_yes_no(window(), confirm_title, "确认要删除应用吗？"))
        return;
    auto& types = data_.servicetypelist;
    // The stored indices are checked against the current data before erasing, so a stale row never
    // erases out of range.
    if (static_cast<std::size_t>(row.service) < types.size()) {
        auto& apps = types[row.service].execinfo;
        if (static_cast<std::size_t>(row.application) < apps.size())
            apps.erase(apps.begin() + row.application);
    }
    refill_application_list();
}

tab_page_application* attach_application_page(QWidget& frame, Tunvex::ClientData& data, Platform& platform,
                                              application_launcher& launcher)
{
    auto* page = new tab_page_application(data, platform, launcher, &frame);
    // A zero-margin box layout makes the page fill the whole frame.
    auto* fill = new QVBoxLayout(&frame);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(page);
    return page;
}

}  // namespace tunvex
