// The one property PROPPATCH changes: a file's modification time, read from
// the body's unprefixed <getlastmodified> element.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tunvex::fileshare {

// Seconds since the epoch of a date like "Wed, 05 Jan 2022 10:00:00 GMT"
// (read as UTC), or nothing when the element is missing or its date does not
// read as day, month name, year and time within their bounds.
std::optional<std::int64_t> modification_time_from(std::string_view body);

}  // namespace tunvex::fileshare
