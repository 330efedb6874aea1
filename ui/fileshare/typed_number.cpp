/*
 * Reads the leading integer of typed text. Values are capped near 2^40, so no digit run can
 * overflow int64.
 */
#include "ui/fileshare/typed_number.hpp"

namespace tunvex {

namespace {
constexpr std::int64_t saturated = std::int64_t{1} << 40;
}

std::optional<std::int64_t> leading_integer(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    const std::size_t digits_start = i;
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value >= saturated ? saturated : value * 10 + (text[i] - '0');
    // A lone sign or blank text gives none; -0 gives 0.
    if (i == digits_start)
        return std::nullopt;
    return negative ? -value : value;
}

}  // namespace tunvex
