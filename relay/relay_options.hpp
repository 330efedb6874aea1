// The command line of tunvexserver.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tunvex::relay {

struct CommandLine {
    std::string db_path = "relay.db";
    std::optional<int> port;
    bool help = false;
    std::string error;  // set when the arguments cannot be used
};

CommandLine parse_command_line(const std::vector<std::string>& args);
std::string usage_text();

}  // namespace tunvex::relay
