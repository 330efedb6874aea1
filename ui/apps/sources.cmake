# applications page, launcher and installer
list(APPEND TUNVEX_UI_SOURCES
  apps/application_dialog.cpp
  apps/application_launcher.cpp
  apps/client_applications.cpp
  apps/desktop_platform.cpp
  apps/icon_png.cpp
  apps/install_dialog.cpp
  apps/launch_arguments.cpp
  apps/rdp_file.cpp
  apps/service_types.cpp
  apps/service_types_dialog.cpp
  apps/tab_page_application.cpp
)

