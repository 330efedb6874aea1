// The services page: the devices of the relay's map list with their services
// (type, remote port, local port), a context menu to start, end and configure
// mappings, and a banner while the relay connection is down. It is the
// engine's fixed notification target in the client.
#pragma once

#include "ui/frame/client_context.hpp"
#include "ui/frame/place.hpp"
#include "ui/mapping/program_choice.hpp"
#include "ui/mapping/service_list.hpp"
#include "ui/mapping/service_menu.hpp"

#include <QLabel>
#include <QTreeWidget>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace tunvex {

enum class start_mode { open_application, map_only, chosen_application };

// Operations whose dialogs live elsewhere; a hook that is not set leaves its
// menu item disabled.
struct service_page_hooks {
    // Starts a mapping of the service listed under this map index.
    std::function<void(start_mode mode, int map_index, std::optional<chosen_program> program)> start_mapping;
    // The mapping configuration of the first selected service; true when its
    // service type changed.
    std::function<bool()> configure_mapping;
    // The add device dialog; true when a device was added.
    std::function<bool()> add_device;
    std::function<void()> file_share_settings;
};

class tab_page_service : public QWidget {
public:
    static constexpr int type_column_width = 95;
    static constexpr int port_column_width = 62;
    static constexpr int local_column_width = 53;

    tab_page_service(client_context& context, QWidget* parent);
    ~tab_page_service() override;

    void set_hooks(service_page_hooks hooks);

    // Rebuilds devices, rows and the list from the engine's last map list.
    void refresh_service_list();
    // "结束映射" on the selected service.
    void end_mapping();
    // "刷新列表": asks the relay for a fresh map list.
    void request_map_list();

    bool connected() const { return connected_; }
    const std::vector<std::string>& devices() const { return list_data_.devices; }
    const std::vector<ServiceRow>& rows() const { return list_data_.rows; }
    mapping_book& mappings() { return mappings_; }
    QTreeWidget& list() { return *list_; }
    QLabel& banner() { return *banner_; }
    service_menu& context_menu() { return menu_; }
    place& layout() { return layout_; }

    // The row of a service item, or nullptr (categories have none).
    const ServiceRow* row_of(const QTreeWidgetItem* item) const;
    // The row listed under this map index, or nullptr.
    const ServiceRow* row_by_map_index(int map_index) const;
    // The item that lists row's service now: the list may have been rebuilt
    // since row was read (while a dialog was open), so it is found again by
    // map index and checked to be the same service; nullptr when it is gone.
    QTreeWidgetItem* current_item(const ServiceRow& row) const;
    QTreeWidgetItem* first_selected_item() const;
    // The one selected service item, or nullptr when none or several are selected.
    QTreeWidgetItem* single_selected_service() const;

    // Fills "选择打开应用" for the current selection (done on every menu popup).
    void rebuild_submenu();

protected:
    void customEvent(QEvent* event) override;

private:
    void build_menu();
    void show_context_menu(const QPoint& at);
    void on_double_click(QTreeWidgetItem* item);
    void start_on_single(start_mode mode);
    void set_connected(bool on);

    client_context& context_;
    place layout_;
    QLabel* banner_;
    QTreeWidget* list_;
    service_menu menu_;
    service_page_hooks hooks_;
    service_list list_data_;
    mapping_book mappings_;
    bool connected_ = false;
};

}  // namespace tunvex
