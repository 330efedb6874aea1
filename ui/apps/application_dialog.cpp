/*
 * A modal dialog that adds a program to a service type's list or edits one in place, writing
 * straight into the shared ClientData when OK is pressed. The constructor checks both indices
 * once: valid ones select edit mode and preload every field, anything else selects add mode with
 * no service chosen. Widgets are placed by name into the layout text. confirm appends to the
 * chosen service or overwrites the existing entry, then clears the default flag of the service's
 * other programs when this one is default; Cancel leaves the data untouched.
 */
#include "ui/apps/application_dialog.hpp"

#include "ui/frame/message_boxes.hpp"
#include "ui/frame/qt_text.hpp"

#include <QFileDialog>
#include <QLabel>

namespace tunvex {
namespace {

// Layout text for blueform: each name such as aline1 or dline2 matches a widget added under that
// name in the constructor, with weight 25 rows separated by weight 15 spacers.
constexpr std::string_view content =
    "<vertical margin=[15,15,0,15]\n\t\t\t\t<weight=25\n\t\t\t\t\t<weight=60 margin=[3] aline1><aline2>\n\t\t\t\t\t>\n"
    "\t\t\t\t<weight=15>\n\t\t\t\t<weight=25\n\t\t\t\t\t<weight=60 margin=[3] sline1><weight=120 sline2>\n\t\t\t\t\t>\n"
    "\t\t\t\t<weight=15>\n\t\t\t\t<weight=25\n\t\t\t\t\t<weight=60 margin=[3] bline1><bline2><bline3 weight=25>\n"
    "\t\t\t\t\t>\n\t\t\t\t<weight=15>\n\t\t\t\t<weight=25\n\t\t\t\t\t<weight=60 margin=[3] cline1><cline2>\n\t\t\t\t\t>\n"
    "\t\t\t\t<weight=15>\n\t\t\t\t<weight=25\n\t\t\t\t\t<margin=[0,0,0,5] eline1><margin=[0,0,0,5] eline2>\n\t\t\t\t\t>\n"
    "\t\t\t\t<weight=15>\n\t\t\t\t<weight=25\n\t\t\t\t\t<><weight=60 dline1><weight=5><weight=60 dline2>\n\t\t\t\t\t>\n"
    "\t\t\t><weight=15>";

// Edit mode needs both indices in range; service 2 when only two service types exist fails, and
// the dialog opens in add mode.
bool valid(const Tunvex::ClientData& data, int service, int application)
{
    return service >= 0 && static_cast<std::size_t>(service) < data.servicetypelist.size() && application >= 0
        && static_cast<std::size_t>(application) < data.servicetypelist[service].execinfo.size();
}

// At most one default program per service.
void keep_single_default(Tunvex::ServiceType& type, std::size_t keep)
{
    for (std::size_t i = 0; i < type.execinfo.size(); ++i)
        if (i != keep)
            type.execinfo[i].def = false;
}

}  // namespace

application_dialog::application_dialog(QWidget* owner, Tunvex::ClientData& data, int service, int application)
    : blueform(owner, size, valid(data, service, application) ? "编辑应用" : "添加应用"),
      data_(data),
      service_(valid(data, service, application) ? service : -1),
      application_(valid(data, service, application) ? application : -1),
      name_(new QLineEdit(this)),
      service_box_(new QComboBox(this)),
      path_(new QLineEdit(this)),
      browse_(new QPushButton("...", this)),
      para_(new QLineEdit(this)),
      default_(new QCheckBox("缺省关联应用", this)),
      login_(new QCheckBox("保存用户名密码", this)),
      ok_(new QPushButton("确定", this)),
      cancel_(new QPushButton("取消", this))
{
    // Items follow servicetypelist order, so a combo index is the service index that confirm uses.
    for (const auto& type : data.servicetypelist)
        service_box_->addItem(to_qstring(type.name));
    // Add mode starts with no service selected, so the user must pick one; confirm refuses index
    // -1.
    service_box_->setCurrentIndex(-1);
    if (service_ >= 0) {
        // service_ is non-negative only when valid passed, so both indices are in range here.
        const auto& app = data.servicetypelist[service_].execinfo[application_];
        service_box_->setCurrentIndex(service_);
        name_->setText(to_qstring(app.name));
        path_->setText(to_qstring(app.execpath));
        para_->setText(to_qstring(app.para));
        default_->setChecked(app.def);
        login_->setChecked(app.savepswd);
    }

    auto& p = layout_object();
    p.add("aline1", new QLabel("应用名", this));
    p.add("aline2", name_);
    p.add("sline1", new QLabel("关联服务", this));
    p.add("sline2", service_box_);
    p.add("bline1", new QLabel("文件路径", this));
    p.add("bline2", path_);
    p.add("bline3", browse_);
    p.add("cline1", new QLabel("参数", this));
    p.add("cline2", para_);
    p.add("eline1", default_);
    p.add("eline2", login_);
    p.add("dline1", ok_);
    p.add("dline2", cancel_);
    layout(content);

    connect(browse_, &QPushButton::clicked, this, [this] { browse(); });
    connect(ok_, &QPushButton::clicked, this, [this] { confirm(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

// Programs here rarely have an extension, so "All Files" matches every name.
void application_dialog::browse()
{
    const QString file = QFileDialog::getOpenFileName(this, QString(), QString(), "All Files (*)");
    if (!file.isEmpty())
        path_->setText(file);
}

void application_dialog::confirm()
{
    Tunvex::ServiceExec app;
    app.name = to_utf8(name_->text());
    app.execpath = to_utf8(path_->text());
    app.para = to_utf8(para_->text());
    app.def = default_->isChecked();
    app.savepswd = login_->isChecked();

    auto& types = data_.servicetypelist;
    // In add mode the service comes from the combo box; the index is checked against the list in
    // case it changed since the dialog opened.
    if (service_ < 0) {
        const int chosen = service_box_->currentIndex();
        if (chosen < 0 || static_cast<std::size_t>(chosen) >= types.size()) {
            show_message(this, "请选择关联的服务！！！");
            return;
        }
        // The new program is the last entry, so its index is size minus one when the other
        // defaults are cleared.
        types[chosen].execinfo.push_back(app);
        if (app.def)
            keep_single_default(types[chosen], types[chosen].execinfo.size() - 1);
    } else {
        // An existing program stays with its service, whatever the box shows.
        auto& existing = types[service_].execinfo[application_];
        // The dialog does not show the image, so it is carried over from the old entry instead of
        // being reset.
        app.image = existing.image;
        existing = app;
        if (app.def)
            keep_single_default(types[service_], static_cast<std::size_t>(application_));
    }
    // Reached only after the data changed; the missing-service message returns earlier and leaves
    // the dialog open.
    accept();
}

void edit_application(QWidget* owner, Tunvex::ClientData& data, int service, int application)
{
    application_dialog dialog(owner, data, service, application);
    dialog.exec();
}

}  // namespace tunvex
