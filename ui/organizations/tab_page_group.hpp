// The organization page ("组织设置" tab of the settings dialog): shows the
// owned organization with "管理组织" and "退出组织", or, when this device
// owns none, "创建新组织" and "管理已有组织".
#pragma once

#include "ui/frame/client_context.hpp"
#include "ui/frame/place.hpp"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

namespace tunvex {

class tab_page_group : public QWidget {
public:
    tab_page_group(client_context& context, QWidget* parent);

    // Shows the owned organization, or the "not owned" view when its ID is empty.
    void refresh_group_page();

    bool owns_group() const { return layout_.field_display("joined"); }
    QLineEdit& id_box() { return *id_; }
    QLineEdit& name_box() { return *name_; }
    QPlainTextEdit& description_box() { return *desc_; }
    QPushButton& manage_button() { return *manage_; }
    QPushButton& leave_button() { return *leave_; }
    QPushButton& create_button() { return *create_; }
    QPushButton& manage_existing_button() { return *existing_; }

private:
    void leave_management();

    client_context& context_;
    place layout_;
    QLineEdit* id_;
    QLineEdit* name_;
    QPlainTextEdit* desc_;
    QPushButton* manage_;
    QPushButton* leave_;
    QPushButton* create_;
    QPushButton* existing_;
};

}  // namespace tunvex
