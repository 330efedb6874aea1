// A number typed into a settings box: leading blanks and a sign allowed,
// then decimal digits; reading stops at the first other character. Huge
// values saturate, so range checks stay simple.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tunvex {

// None when the text does not begin with a number.
std::optional<std::int64_t> leading_integer(std::string_view text);

}  // namespace tunvex
