// "文件共享设置": whether the folder share runs, starting and stopping it, and
// the shared folder. Start and stop run off the UI thread (share_switch); the
// dialog shows the outcome when it is posted back, and says why a start
// failed.
#pragma once

#include "platform/platform.hpp"
#include "ui/fileshare/share_switch.hpp"
#include "ui/frame/blueform.hpp"
#include "ui/frame/client_context.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace tunvex {

class file_share_dialog : public blueform {
public:
    static constexpr QSize size{360, 270};
    static constexpr const char* running_text = "<color=green size=12>运行中</>";
    static constexpr const char* stopped_text = "<color=red size=12>未启动</>";

    file_share_dialog(QWidget* owner, client_context& context, share_switch& share, Platform& platform);
    ~file_share_dialog() override;

    QLabel& status_label() { return *status_; }
    QLineEdit& folder_box() { return *folder_; }
    QPushButton& start_button() { return *start_; }
    QPushButton& stop_button() { return *stop_; }
    QPushButton& browse_button() { return *browse_; }
    QPushButton& change_button() { return *change_; }
    QPushButton& advanced_button() { return *advanced_; }
    QPushButton& close_button() { return *close_; }

private:
    void start_share();
    void stop_share();
    void browse_folder();
    void change_folder();
    void open_advanced();
    void show_status();
    void on_switched(const QString& failure);
    // Running or on the way: folder and settings stay as they are.
    bool share_active() const;

    client_context& context_;
    share_switch& share_;
    Platform& platform_;
    QLabel* status_;
    QLineEdit* folder_;
    QPushButton* start_;
    QPushButton* stop_;
    QPushButton* browse_;
    QPushButton* change_;
    QPushButton* advanced_;
    QPushButton* close_;
};

// Runs the dialog modally; returns when it closes. The share keeps running.
void show_file_share_dialog(QWidget* owner, client_context& context, share_switch& share, Platform& platform);

}  // namespace tunvex
