# settings dialog: forwarding settings page, port share and allowed devices
list(APPEND TUNVEX_UI_SOURCES
  forwarding/device_ids_dialog.cpp
  forwarding/group_exit.cpp
  forwarding/port_share_dialog.cpp
  forwarding/port_share_rules.cpp
  forwarding/settings_dialog.cpp
  forwarding/tab_page_server_option.cpp
  forwarding/typed_values.cpp
)
