# services page and mapping dialogs
list(APPEND TUNVEX_UI_SOURCES
  mapping/disconnected_banner.cpp
  mapping/program_choice.cpp
  mapping/service_list.cpp
  mapping/service_menu.cpp
  mapping/service_records.cpp
  mapping/tab_page_service.cpp
)
