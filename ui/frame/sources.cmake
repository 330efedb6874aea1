list(APPEND TUNVEX_UI_SOURCES frame/ui_placeholder.cpp)
