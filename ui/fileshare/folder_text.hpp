// The shared folder as the client record keeps it and as the folder box
// shows it. The record holds '/' separators and a final '/', whatever was
// typed; the box shows the system's own separators.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace tunvex {

// Typed or picked text to the record's form: every '\' becomes '/', and a
// '/' is appended unless the text is empty or already ends in one.
std::string stored_folder_text(std::string_view typed);

// The record's folder as the folder box shows it.
QString shown_folder_text(std::string_view stored);

}  // namespace tunvex
