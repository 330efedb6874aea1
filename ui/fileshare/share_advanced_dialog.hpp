// "共享高级设置": the share's port, upload limit, write and delete switches,
// start at program start, and the WebDAV port among the shared ports. Writes
// into the client record on "确定" only, after checking the two numbers.
#pragma once

#include "model/records.hpp"
#include "ui/frame/blueform.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace tunvex {

class share_advanced_dialog : public blueform {
public:
    static constexpr QSize size{380, 290};
    static constexpr const char* port_hint_text = "（TCP监听端口，缺省8600）";
    static constexpr const char* limit_hint_text = "MB(最大文件上传长度限制)";
    static constexpr const char* bad_port_text = "端口须为1到65535";
    static constexpr const char* bad_limit_text = "须为1到2147483647的整数";

    share_advanced_dialog(QWidget* owner, tunvexservice::ForwardInfo& record);
    ~share_advanced_dialog() override;

    QCheckBox& start_at_launch_box() { return *start_at_launch_; }
    QCheckBox& announce_port_box() { return *announce_port_; }
    QCheckBox& write_box() { return *write_; }
    QCheckBox& delete_box() { return *delete_; }
    QLineEdit& port_box() { return *port_; }
    QLineEdit& limit_box() { return *limit_; }
    QLabel& port_hint() { return *port_hint_; }
    QLabel& limit_hint() { return *limit_hint_; }
    QPushButton& ok_button() { return *ok_; }
    QPushButton& cancel_button() { return *cancel_; }

private:
    void store();

    tunvexservice::ForwardInfo& record_;
    QCheckBox* start_at_launch_;
    QCheckBox* announce_port_;
    QCheckBox* write_;
    QCheckBox* delete_;
    QLineEdit* port_;
    QLineEdit* limit_;
    QLabel* port_hint_;
    QLabel* limit_hint_;
    QPushButton* ok_;
    QPushButton* cancel_;
};

}  // namespace tunvex
