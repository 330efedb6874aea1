# The portal window of `tunvex runpm`. Its HTTP, JSON, tree, icon, pm.xml and
# hand-off protocol parts have no Qt and form a library of their own.
add_library(tunvex_portal_core STATIC
  portal/handoff_protocol.cpp
  portal/http_call.cpp
  portal/icon_cache.cpp
  portal/launch_text.cpp
  portal/link_tree.cpp
  portal/pm_archive.cpp
  portal/portal_client.cpp
  portal/portal_geometry.cpp
  portal/portal_json.cpp
  portal/portal_settings.cpp
)
target_include_directories(tunvex_portal_core PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tunvex_portal_core PUBLIC tunvex_model tunvex_asio Boost::json PRIVATE tunvex_warnings)
set_target_properties(tunvex_portal_core PROPERTIES AUTOMOC OFF)

list(APPEND TUNVEX_UI_SOURCES
  portal/browser_handoff.cpp
  portal/portal_window.cpp
  portal/save_login_dialog.cpp
  portal/ui_mailbox.cpp
)
# The browser hand-off's Unix socket.
find_package(Qt6 REQUIRED COMPONENTS Network)
list(APPEND TUNVEX_UI_LIBS Qt6::Network)
