/*
 * Prints notices to standard output; of the notification codes, only map_list reaches the optional
 * handler.
 */
#include "engine/headless_sink.hpp"

#include <iostream>

namespace tunvex {

void HeadlessSink::notify(protocol::Notification code)
{
    if (code == protocol::Notification::map_list && on_map_list_)
        on_map_list_();
}

void HeadlessSink::show_notice(const std::string& text) { std::cout << text << std::endl; }

}  // namespace tunvex
