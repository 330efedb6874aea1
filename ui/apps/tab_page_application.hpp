// The applications page: every program associated with a service type, with
// its icon, and a menu to add, edit, locate, start and delete programs and to
// edit the service types.
#pragma once

#include "model/client_data.hpp"
#include "platform/platform.hpp"
#include "ui/apps/application_launcher.hpp"
#include "ui/frame/place.hpp"

#include <QMenu>
#include <QTreeWidget>
#include <QWidget>

#include <string>
#include <vector>

namespace tunvex {

class tab_page_application : public QWidget {
public:
    // The menu's items by index, the separator counting as 5.
    enum menu_item { add_service = 0, add_application, edit_app, open_path, start_app, delete_app = 6 };

    tab_page_application(Tunvex::ClientData& data, Platform& platform, application_launcher& launcher,
                         QWidget* parent);

    void refill_application_list();
    // Runs a menu item on the current selection.
    void run_menu_item(int index);

    QTreeWidget& list() { return *list_; }
    QMenu& menu() { return *menu_; }

    struct row_entry {
        std::string execpath;
        int service = 0;
        int application = 0;
    };
    const std::vector<row_entry>& row_map() const { return rows_; }

    // The icon file of an application name.
    static std::string icon_path(const std::string& name);

private:
    const row_entry* single_selected_row() const;
    void start_application(const row_entry& row);
    void delete_application(const row_entry& row);

    Tunvex::ClientData& data_;
    Platform& platform_;
    application_launcher& launcher_;
    place layout_;
    QTreeWidget* list_;
    QMenu* menu_;
    std::vector<row_entry> rows_;
};

// Creates the page inside the main window's applications page frame.
tab_page_application* attach_application_page(QWidget& frame, Tunvex::ClientData& data, Platform& platform,
                                              application_launcher& launcher);

}  // namespace tunvex
