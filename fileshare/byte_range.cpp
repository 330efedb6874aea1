/*
 * Turns one HTTP Range header into a ByteRange for a file of the given size. A missing, malformed
 * or multi-range header yields the whole file; a start past the end or a zero suffix yields
 * unsatisfiable; otherwise a part with its first byte and length clamped to the file.
 */
#include "fileshare/byte_range.hpp"

#include <optional>

namespace tunvex::fileshare {

namespace {

std::optional<std::uint64_t> digits(std::string_view text)
{
    // At most 19 digits keep v * 10 + digit within uint64: the largest such value,
    // 9,999,999,999,999,999,999, is below 2^64.
    if (text.empty() || text.size() > 19)
        return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

std::string_view trimmed(std::string_view t)
{
    while (!t.empty() && t.front() == ' ')
        t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ')
        t.remove_suffix(1);
    return t;
}

}  // namespace

ByteRange byte_range_of(std::string_view header, std::uint64_t size)
{
    ByteRange whole;
    whole.length = size;
    header = trimmed(header);
    if (!header.starts_with("bytes="))
        return whole;
    const auto spec = trimmed(header.substr(6));
    if (spec.find(',') != std::string_view::npos)
        return whole;
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos)
        return whole;
    const auto first_text = trimmed(spec.substr(0, dash));
    const auto last_text = trimmed(spec.substr(dash + 1));
    ByteRange r;
    r.kind = ByteRange::Kind::part;
    // With size 1000, "bytes=-500" gives first 500 and length 500, and "bytes=-5000" is clamped to
    // first 0 and length 1000.
    if (first_text.empty()) {  // the last n bytes
        const auto n = digits(last_text);
        if (!n)
            return whole;
        if (*n == 0 || size == 0) {
            r.kind = ByteRange::Kind::unsatisfiable;
            return r;
        }
        r.length = std::min(*n, size);
        r.first = size - r.length;
        return r;
    }
    const auto first = digits(first_text);
    // An open end such as "bytes=100-" takes UINT64_MAX so that the clamp below ends it at the
    // last byte: size 1000 gives first 100 and length 900.
    const auto last = last_text.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : digits(last_text);
    if (!first || !last || *last < *first)
        return whole;
    // Past this check size is at least 1, so size - 1 below cannot wrap; "bytes=0-9999" with size
    // 1000 gives length 1000.
    if (*first >= size) {
        r.kind = ByteRange::Kind::unsatisfiable;
        return r;
    }
    r.first = *first;
    r.length = std::min(*last, size - 1) - *first + 1;
    return r;
}

}  // namespace tunvex::fileshare
