# organization page and its dialogs
list(APPEND TUNVEX_UI_SOURCES
  organizations/group_dialog.cpp
  organizations/group_info_dialog.cpp
  organizations/group_input.cpp
  organizations/join_dialog.cpp
  organizations/manage_existing_dialog.cpp
  organizations/plain_dialog.cpp
  organizations/reply_wait.cpp
  organizations/tab_page_group.cpp
)
