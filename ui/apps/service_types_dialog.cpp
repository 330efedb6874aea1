/*
 * Edits the service type list of the client data in place from a modal dialog. The tree shows one
 * row per type in list order, clicking a row copies its name and port into the two boxes, and the
 * add and delete buttons change the list and then rebuild the tree. Because refill rebuilds every
 * row from the vector, a row's index equals its type's index, which remove depends on.
 */
#include "ui/apps/service_types_dialog.hpp"

#include "ui/apps/service_types.hpp"
#include "ui/frame/message_boxes.hpp"
#include "ui/apps/decimal_text.hpp"
#include "ui/frame/qt_text.hpp"

#include <QHeaderView>
#include <QLabel>


namespace tunvex {
namespace {

// Layout description read by layout(); the names in it, such as aline1 and list, must match the
// names the widgets are added under below.
constexpr std::string_view content =
    " <vertical margin=[0,10,10,10]\n\t\t\t\t<weight=15>\n\t\t\t\t<weight=25\n\t\t\t\t\t<weight=60 margin=[3] aline1>"
    "<aline2><weight=15><weight=60 margin=[3] bline1><bline2> \n\t\t\t\t\t> \n\t\t\t\t<weight=15>\n\t\t\t\t<list> \n"
    "\t\t\t\t<weight=15>\n\t\t\t\t<weight=25\n\t\t\t\t\t<><weight=60 dline1 ><weight=8><weight=60 dline2><weight=8>"
    "<weight=60 dline3>>\n\t\t\t\t<weight=15> \t\t\t\t\t\n\t\t\t> ";

}  // namespace

service_types_dialog::service_types_dialog(QWidget* owner, Tunvex::ClientData& data)
    : blueform(owner, size, "编辑服务"),
      data_(data),
      name_(new QLineEdit(this)),
      port_(new QLineEdit(this)),
      list_(new QTreeWidget(this)),
      add_(new QPushButton("添加", this)),
      delete_(new QPushButton("删除", this)),
      close_(new QPushButton("关闭", this))
{
    // Column 0 holds the name and column 1 the default port; fixed widths without a stretched last
    // section keep both columns at their size.
    list_->setColumnCount(2);
    list_->setHeaderLabels({"服务名", "端口号"});
    list_->header()->setStretchLastSection(false);
    list_->setColumnWidth(0, 260);
    list_->setColumnWidth(1, 120);
    list_->setRootIsDecorated(false);
    refill();

    auto& p = layout_object();
    p.add("aline1", new QLabel("服务名称:", this));
    p.add("aline2", name_);
    p.add("bline1", new QLabel("服务端口:", this));
    p.add("bline2", port_);
    p.add("list", list_);
    p.add("dline1", add_);
    p.add("dline2", delete_);
    p.add("dline3", close_);
    layout(content);

    // Only a single selected row fills the boxes; the boxes are not tied to that row, so editing
    // them changes nothing until Add makes a new type from them.
    connect(list_, &QTreeWidget::itemClicked, this, [this] {
        const auto selected = list_->selectedItems();
        if (selected.size() != 1)
            return;
        name_->setText(selected.front()->text(0));
        port_->setText(selected.front()->text(1));
    });
    connect(add_, &QPushButton::clicked, this, [this] { add(); });
    connect(delete_, &QPushButton::clicked, this, [this] { remove(); });
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
}

void service_types_dialog::refill()
{
    // Clearing and rebuilding keeps the tree in step with the vector after every change; each item
    // is owned by the tree it is created in.
    list_->clear();
    for (const auto& type : data_.servicetypelist)
        new QTreeWidgetItem(list_, {to_qstring(type.name), QString::number(type.defport)});
}

void service_types_dialog::add()
{
    Tunvex::ServiceType type;
    // The port text goes through decimal_or_zero into the default port, and the new type takes the
    // lowest custom number no type uses yet.
    type.defport = decimal_or_zero(to_utf8(port_->text()));
    type.name = to_utf8(name_->text());
    type.customservice = next_custom_service(data_.servicetypelist);
    data_.servicetypelist.push_back(type);
    refill();
}

void service_types_dialog::remove()
{
    const auto selected = list_->selectedItems();
    if (selected.size() != 1)
        return;
    const int index = list_->indexOfTopLevelItem(selected.front());
    auto& types = data_.servicetypelist;
    // The index is checked against the vector as well as the tree before it is used.
    if (index < 0 || static_cast<std::size_t>(index) >= types.size())
        return;
    // A type that still has programs is kept and the user told so; only types without programs are
    // erased.
    if (!types[index].execinfo.empty()) {
        show_message(this, "关联应用非空，删除失败！！！");
        return;
    }
    // Erasing moves every later type one position down; refill rebuilds the rows to match.
    types.erase(types.begin() + index);
    refill();
}

void edit_service_types(QWidget* owner, Tunvex::ClientData& data)
{
    service_types_dialog dialog(owner, data);
    dialog.exec();
}

}  // namespace tunvex
