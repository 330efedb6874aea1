# The service manager of `tunvex runsv`: its window and settings dialog, the
# relay's status and settings texts, server.xml and the systemd registration.
list(APPEND TUNVEX_UI_SOURCES
  servicemanager/server_archive.cpp
  servicemanager/server_monitor.cpp
  servicemanager/server_settings_dialog.cpp
  servicemanager/server_settings_input.cpp
  servicemanager/server_status.cpp
  servicemanager/service_control_window.cpp
  servicemanager/service_installer.cpp
  servicemanager/service_manager.cpp
  servicemanager/status_text.cpp
  servicemanager/systemd_unit.cpp
)
