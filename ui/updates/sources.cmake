# update check and About box
list(APPEND TUNVEX_UI_SOURCES
  updates/about_window.cpp
  updates/product_info.cpp
  updates/update_menu.cpp
  updates/update_query.cpp
  updates/update_window.cpp
)
set(TUNVEX_ABOUT_RIGHTS "2022 Tunvex" CACHE STRING "Rights notice of the About box")
set(TUNVEX_ABOUT_SITE "https://www.tunvex.example/" CACHE STRING "Web site the About box links to")
set(TUNVEX_ABOUT_GROUP "10000" CACHE STRING "Support chat group number of the About box")
set_source_files_properties(updates/product_info.cpp PROPERTIES
  COMPILE_DEFINITIONS "TUNVEX_ABOUT_RIGHTS=\"${TUNVEX_ABOUT_RIGHTS}\";TUNVEX_ABOUT_SITE=\"${TUNVEX_ABOUT_SITE}\";TUNVEX_ABOUT_GROUP=\"${TUNVEX_ABOUT_GROUP}\"")
