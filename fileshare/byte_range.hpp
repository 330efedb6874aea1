// The Range header of a GET: one byte range is served (206); several ranges,
// or a header we do not read, give the whole file (200), which HTTP allows.
#pragma once

#include <cstdint>
#include <string_view>

namespace tunvex::fileshare {

struct ByteRange {
    enum class Kind { whole, part, unsatisfiable } kind = Kind::whole;
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};

ByteRange byte_range_of(std::string_view header, std::uint64_t size);

}  // namespace tunvex::fileshare
