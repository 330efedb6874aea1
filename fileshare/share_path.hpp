// Request paths of the share: percent-decoded, normalised and resolved
// (symbolic links included) so that nothing outside the shared folder is ever
// named. Pure functions over the file system's current state; no I/O beyond
// status queries.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tunvex::fileshare {

// Decodes %XX escapes ('+' stays '+'). Empty result when an escape is
// malformed or the text decodes to a NUL byte.
std::optional<std::string> percent_decode(std::string_view text);

// The path part of a request target ("/a/b?x" gives "/a/b"); nothing when the
// target does not start with '/' or holds more than one '?'.
std::optional<std::string_view> target_path(std::string_view target);

// The path part of a Destination header: an absolute URI or an absolute path.
std::optional<std::string_view> destination_path(std::string_view header);

enum class PathProblem { none, bad_request, outside };

struct SharePath {
    PathProblem problem = PathProblem::none;
    // Segments joined by '/', without leading or trailing '/'; empty for the root.
    std::string rel;
    // The entry itself: the resolved parent folder and the last name, the last
    // name not followed (DELETE removes a link, not what it points at).
    std::filesystem::path entry;
    // Everything resolved, the last name included (what reading serves).
    std::filesystem::path target;
    bool is_root() const { return rel.empty(); }
};

// The segments of a decoded request path without touching the file system:
// rel set, or ".." refused as `outside` and NUL bytes as `bad_request`.
SharePath lexical_share_path(std::string_view decoded);

// root must be canonical (resolved and absolute). decoded is a decoded
// request path; ".." segments and anything resolving outside root are
// refused as `outside`, NUL bytes as `bad_request`.
SharePath resolve_share_path(const std::filesystem::path& root, std::string_view decoded);

}  // namespace tunvex::fileshare
