// What the settings dialogs read from their text boxes: numbers in the C
// locale (a German desktop must never turn 1.5 into "1,5"), and texts that
// travel inside relay messages, whose fields are split at blanks, ',' and
// '&' and carry no quoting.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tunvex {

// The whole text as a decimal integer (surrounding blanks allowed).
std::optional<long long> whole_number(std::string_view text);
// The text as a whole number, 0 when it is none (how unchecked fields compare).
int number_or_zero(std::string_view text);
// A port of 1..65535.
std::optional<int> port_number(std::string_view text);

// A rate typed in megabits per second, as stored: tenths, truncated. Refused
// when negative, not finite, not a number or beyond what an int holds.
std::optional<int> rate_tenths(std::string_view text);
// The typed rate in tenths before truncation, 0 when it is no number; for
// comparing with the stored value.
double rate_tenths_or_zero(std::string_view text);
// Tenths shown as megabits with one decimal; 0 shows as "0".
std::string rate_text(int tenths);

// A text that may stand as one field of a relay message: no blank, ',', '&',
// line break or other control character. Empty passes unless required.
bool is_field_text(std::string_view text, bool required);
// 1 to 64 of [a-z0-9], as the relay takes device IDs.
bool is_device_id(std::string_view text);
// A numeric IPv4 or IPv6 address.
bool is_numeric_ip(std::string_view text);

}  // namespace tunvex
