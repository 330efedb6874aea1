// Numbers written with a decimal point whatever the process's locale: printf
// takes its separator from LC_NUMERIC, which Qt sets from the desktop's
// locale, and a German desktop would write "1,500000".
#pragma once

#include <charconv>
#include <string>

namespace tunvex::protocol {

// value with this many decimals ("%.Nf" in the C locale).
inline std::string decimal_text(double value, int decimals)
{
    char text[400];  // DBL_MAX in fixed notation with some decimals
    auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return ec == std::errc{} ? std::string(text, end) : std::string("0");
}

}  // namespace tunvex::protocol
