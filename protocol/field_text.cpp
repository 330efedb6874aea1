/*
 * Character checks for relay text fields: separators and control characters are rejected, and
 * device IDs allow only [a-z0-9].
 */
#include "protocol/field_text.hpp"

#include <algorithm>

namespace tunvex::protocol {

bool is_field_word(std::string_view text)
{
    return !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass, so non-ASCII UTF-8 text is kept.
        return u <= 0x20 || u == 0x7f || c == ',' || c == '&';
    });
}

bool is_device_id_text(std::string_view text)
{
    return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

}  // namespace tunvex::protocol
