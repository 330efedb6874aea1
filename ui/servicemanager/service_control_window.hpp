// The service control window of `tunvex runsv`: whether the local relay runs,
// its devices online, traffic rates and running time from its status replies,
// and the buttons that start it, stop it and change its settings. Closing it
// writes server.xml.
#pragma once

#include "ui/frame/blueform.hpp"
#include "ui/servicemanager/service_manager_context.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <optional>

namespace tunvex::servicemanager {

class service_control_window : public blueform {
public:
    static constexpr QSize size{560, 300};

    explicit service_control_window(service_manager_context& context);
    ~service_control_window() override;

    // 0: nothing shown yet (or the connection is lost), 1: running, 2: stopped.
    int display_state() const { return display_state_; }
    service_manager_context& context() { return context_; }

    // A service registration the settings dialog started; its outcome
    // arrives later: the record follows it, a failure is shown.
    void registration_started(bool wanted) { registration_pending_ = wanted; }
    void registration_done(bool wanted, const ServiceResult& result);
    // What the registration is or is about to be.
    bool registration_target() const { return registration_pending_.value_or(context_.record.installservice); }

    QLabel& status_label() { return *status_; }
    QLabel& online_label() { return *online_; }
    QLabel& flow_label() { return *flow_; }
    QLabel& runtime_label() { return *runtime_; }
    QPushButton& settings_button() { return *settings_; }
    QPushButton& stop_button() { return *stop_; }
    QPushButton& start_button() { return *start_; }
    QPushButton& close_button() { return *close_; }

protected:
    void customEvent(QEvent* event) override;
    void done(int result) override;

private:
    void show_state(int state);
    void refresh_display();
    void start_pressed();
    void stop_pressed();

    service_manager_context& context_;
    QLabel* status_;
    QLabel* online_;
    QLabel* flow_;
    QLabel* runtime_;
    QCheckBox* save_password_;
    QPushButton* settings_;
    QPushButton* stop_;
    QPushButton* start_;
    QPushButton* close_;
    int display_state_ = 0;
    bool saved_ = false;
    std::optional<bool> registration_pending_;
};

}  // namespace tunvex::servicemanager
