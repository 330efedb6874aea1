# window hosts for programs started under the window manager
list(APPEND TUNVEX_UI_SOURCES
  embedding/embedded_windows.cpp
  embedding/window_host.cpp
)
