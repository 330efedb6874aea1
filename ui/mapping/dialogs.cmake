# mapping start and its dialogs, mapping configuration, add device
list(APPEND TUNVEX_UI_SOURCES
  mapping/access_password_dialog.cpp
  mapping/add_device_dialog.cpp
  mapping/login_dialog.cpp
  mapping/mapping_config_dialog.cpp
  mapping/start_mapping.cpp
)
