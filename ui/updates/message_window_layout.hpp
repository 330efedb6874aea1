// The layout of the small one-message windows (update check, installer):
// the message centred in aline2, a button in bline2.
#pragma once

namespace tunvex {

inline constexpr const char* message_window_layout =
    "<vertical margin=[15,15,15,15]\n\t\t\t<>\n\t\t\t<weight=25\n\t\t\t\t<aline2>\n\t\t\t\t>\n\t\t\t<>\n"
    "\t\t\t<weight=8>\n\t\t\t<weight=25\n\t\t\t<><weight=60 bline1><weight=5><weight=60 bline2>\n\t\t\t>\n\t\t\t>";

}  // namespace tunvex
