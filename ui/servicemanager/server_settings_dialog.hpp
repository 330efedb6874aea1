// "系统设置" of the service control window: the local relay's settings, sent
// with "qry:setcfg" while it runs, and whether it is registered as a service
// that starts with the system. Typed values outside the relay's ranges are
// refused with a message before anything is sent or registered.
#pragma once

#include "ui/frame/blueform.hpp"
#include "ui/servicemanager/service_control_window.hpp"

#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace tunvex::servicemanager {

class server_settings_dialog : public blueform {
public:
    static constexpr QSize size{460, 420};

    explicit server_settings_dialog(service_control_window& owner);
    ~server_settings_dialog() override;

    bool waiting() const { return !ok_->isEnabled(); }

    QCheckBox& register_box() { return *register_; }
    QLineEdit& port_box() { return *port_; }
    QLineEdit& device_limit_box() { return *device_limit_; }
    QLineEdit& upload_box() { return *upload_; }
    QLineEdit& download_box() { return *download_; }
    QLineEdit& server_upload_box() { return *server_upload_; }
    QLineEdit& server_download_box() { return *server_download_; }
    QCheckBox& visible_box() { return *visible_; }
    QLineEdit& ping_box() { return *ping_; }
    QPushButton& ok_button() { return *ok_; }
    QPushButton& close_button() { return *close_; }

protected:
    void customEvent(QEvent* event) override;

private:
    void ok_pressed();
    void change_registration();

    service_control_window& owner_;
    service_manager_context& context_;
    QPointer<QWidget> previous_receiver_;
    QCheckBox* register_;
    QLineEdit* port_;
    QLineEdit* device_limit_;
    QLineEdit* upload_;
    QLineEdit* download_;
    QLineEdit* server_upload_;
    QLineEdit* server_download_;
    QCheckBox* visible_;
    QLineEdit* ping_;
    QPushButton* ok_;
    QPushButton* close_;
};

// Shows the dialog modally over the window; returns when it closes.
void open_server_settings(service_control_window& owner);

inline constexpr std::string_view not_connected_text = "未连接到服务器，服务器配置未修改成功.";

}  // namespace tunvex::servicemanager
