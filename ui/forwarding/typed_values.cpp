/*
 * Parses and formats the values typed into the settings dialogs. A private trimmer strips spaces
 * and tabs, then std::from_chars must consume the whole remainder, so any stray character refuses
 * the text. The public checkers add ranges on top of whole_number and decimal_number, and
 * rate_text turns stored tenths back into text.
 */
#include "ui/forwarding/typed_values.hpp"

#include <boost/asio/ip/address.hpp>

#include <charconv>
#include <cmath>
#include <limits>

namespace tunvex {
namespace {

std::string_view trimmed(std::string_view text)
{
    // Only spaces and tabs count as blanks. An all-blank text becomes empty, which the parsers
    // refuse.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// from_chars of double is independent of the locale; "inf" and "nan" parse
// and are refused by the callers.
std::optional<double> decimal_number(std::string_view text)
{
    text = trimmed(text);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The empty test catches an all-blank text. For "12x", parsing stops at 'x', so end falls
    // short and the text is refused.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<long long> whole_number(std::string_view text)
{
    text = trimmed(text);
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

int number_or_zero(std::string_view text)
{
    const auto n = whole_number(text);
    // A value outside int counts as no number, so "99999999999" gives 0 rather than a wrapped
    // value.
    if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(*n);
}

std::optional<int> port_number(std::string_view text)
{
    const auto n = whole_number(text);
    if (!n || *n < 1 || *n > 65535)
        return std::nullopt;
    return static_cast<int>(*n);
}

std::optional<int> rate_tenths(std::string_view text)
{
    const auto mbps = decimal_number(text);
    if (!mbps || !std::isfinite(*mbps) || *mbps < 0)
        return std::nullopt;
    // Example: "1.55" gives 15.5 tenths, stored as 15 because the cast truncates toward zero.
    const double tenths = *mbps * 10;
    if (tenths > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(tenths);
}

double rate_tenths_or_zero(std::string_view text)
{
    const auto mbps = decimal_number(text);
    return mbps && std::isfinite(*mbps) ? *mbps * 10 : 0.0;
}

std::string rate_text(int tenths)
{
    char buffer[64];
    // Example: 15 tenths prints as "1.5", and 0 prints as "0.0", which is shortened below. If the
    // conversion fails, the text is empty.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, tenths / 10.0, std::chars_format::fixed, 1);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    return text == "0.0" ? "0" : text;
}

bool is_field_text(std::string_view text, bool required)
{
    if (text.empty())
        return !required;
    for (const unsigned char c : text)
        if (c <= 0x20 || c == 0x7f || c == ',' || c == '&')
            return false;
    return true;
}

bool is_device_id(std::string_view text)
{
    if (text.empty() || text.size() > 64)
        return false;
    // Only lowercase letters and digits pass, so "Ab1" is refused.
    for (const char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

bool is_numeric_ip(std::string_view text)
{
    boost::system::error_code ec;
    // The error_code overload reports a bad text instead of throwing, and host names fail.
    boost::asio::ip::make_address(std::string(text), ec);
    return !ec;
}

}  // namespace tunvex
