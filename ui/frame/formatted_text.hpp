// Converts the program's formatted label texts ("<color=0xFFFFFF size=14>…</>",
// "<image=\"…\" size=(24,24)>", "top", "center", "bottom") to Qt rich text.
#pragma once

#include <string>
#include <string_view>

namespace tunvex {

// UTF-8 in, UTF-8 HTML out. Blanks and line ends are kept as they are written;
// a tag that cannot be read is shown as plain text.
std::string formatted_to_rich_text(std::string_view text);

}  // namespace tunvex
