# file share dialogs and the client's folder share
list(APPEND TUNVEX_UI_SOURCES
  fileshare/client_file_share.cpp
  fileshare/file_share_dialog.cpp
  fileshare/folder_text.cpp
  fileshare/share_advanced_dialog.cpp
  fileshare/share_switch.cpp
  fileshare/typed_number.cpp
)
