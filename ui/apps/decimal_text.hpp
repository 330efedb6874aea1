// Reading a port or number typed by the user: the leading decimal digits,
// 0 when the text does not start with a number.
#pragma once

#include <charconv>
#include <string_view>

namespace tunvex {

inline int decimal_or_zero(std::string_view text)
{
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() ? value : 0;
}

// A TCP port a listener can take.
inline bool is_port_number(int value)
{
    return value >= 1 && value <= 65535;
}

}  // namespace tunvex
