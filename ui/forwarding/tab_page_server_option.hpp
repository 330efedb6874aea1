// "转发设置": the first three tabs of the settings dialog (connection, shared
// ports, local settings). The widgets load from the settings record when the
// page is built and go back into it on apply_settings(), which tells the
// engine as much as the change needs: a restart, a new share table, or
// nothing. The port list is edited on the record itself.
#pragma once

#include "ui/frame/client_context.hpp"
#include "ui/frame/place.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace tunvex {

class tab_page_server_option : public QWidget {
public:
    // What the engine must learn of the widgets' state.
    enum change_level { unchanged = 0, local_only = 1, shares = 3, restart = 2 };

    // run_join: the organization join dialog, given this page as owner; it
    // leaves the joined organization in the client data's joingroup.
    tab_page_server_option(client_context& context, std::function<void(QWidget* owner)> run_join, QWidget* parent);
    ~tab_page_server_option() override;

    void show_section(int section);
    int pending_change_level() const;
    // Why the typed values cannot be stored, as the message to show.
    std::optional<std::string> input_problem() const;
    // Writes the widgets back and informs the engine; returns the level.
    int apply_settings();
    void refill_port_list();

    QLineEdit& server_address_box() { return *server_address_; }
    QLineEdit& server_port_box() { return *server_port_; }
    QLineEdit& device_id_box() { return *device_id_; }
    QLineEdit& device_name_box() { return *device_name_; }
    QLineEdit& group_box() { return *group_; }
    QLineEdit& ping_box() { return *ping_; }
    QCheckBox& forward_box() { return *forward_; }
    QTreeWidget& port_list() { return *ports_; }
    QLineEdit& map_start_box() { return *map_start_; }
    QLineEdit& map_end_box() { return *map_end_; }
    QComboBox& access_mode_box() { return *access_mode_; }
    QLineEdit& upload_box() { return *upload_; }
    QLineEdit& download_box() { return *download_; }
    QCheckBox& window_manager_box() { return *window_manager_; }
    QPushButton& generate_button() { return *generate_; }
    QPushButton& join_button() { return *join_; }
    QPushButton& exit_button() { return *exit_; }
    QPushButton& add_port_button() { return *add_port_; }
    QPushButton& remove_port_button() { return *remove_port_; }
    place& layout_object() { return layout_; }
    bool port_list_changed() const { return ports_changed_; }

protected:
    void customEvent(QEvent* event) override;

private:
    void load();
    bool access_mode_changed() const;
    void show_group();
    void add_port();
    void edit_port();
    void remove_port();
    void join();
    void leave();

    client_context& context_;
    std::function<void(QWidget* owner)> run_join_;
    place layout_;
    bool ports_changed_ = false;
    bool exit_pending_ = false;  // "gpx:" sent, group_left not yet here
    int section_ = 0;
    QTimer reply_timer_;

    QLineEdit* server_address_;
    QLineEdit* server_port_;
    QLineEdit* device_id_;
    QLineEdit* device_name_;
    QLineEdit* group_;
    QLineEdit* ping_;
    QCheckBox* forward_;
    QTreeWidget* ports_;
    QLineEdit* map_start_;
    QLineEdit* map_end_;
    QComboBox* access_mode_;
    QLineEdit* upload_;
    QLineEdit* download_;
    QCheckBox* window_manager_;
    QPushButton* generate_;
    QPushButton* join_;
    QPushButton* exit_;
    QPushButton* add_port_;
    QPushButton* remove_port_;
};

}  // namespace tunvex
