// Checks of what the user typed before it goes into an organization command.
// The record text has no quoting: an empty word or one with a blank, ',',
// '&', a line break or a control character would shift the fields after it.
#pragma once

#include "model/records.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tunvex {

// Why the organization cannot be sent ("gpc:"), or nullopt when it can.
// The join password counts only when usepswd is set.
std::optional<std::string> group_input_problem(const Tunvex::GroupInfo& group);

// Why the text is no organization ID ("gps:", "gpm:"), or nullopt.
std::optional<std::string> group_id_problem(std::string_view id);

// Why the text cannot be an admin password ("gpm:"), or nullopt.
std::optional<std::string> admin_password_problem(std::string_view password);

}  // namespace tunvex
