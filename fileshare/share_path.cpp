/*
 * Turns request targets into paths under the share root in stages. target_path and
 * destination_path cut out the path part of a target or a Destination header, and percent_decode
 * undoes %XX escapes. lexical_share_path splits the decoded text into segments and refuses "..".
 * resolve_share_path canonicalises against the file system and checks that both the entry and its
 * fully resolved target stay within root.
 */
#include "fileshare/share_path.hpp"

#include <system_error>

namespace tunvex::fileshare {

namespace fs = std::filesystem;

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// True when `inner` is `root` or below it (both absolute and normal).
bool within(const fs::path& root, const fs::path& inner)
{
    auto r = root.begin();
    auto i = inner.begin();
    for (; r != root.end(); ++r, ++i) {
        // A root written as "/s/" iterates as "/", "s", "" and the empty last element must not be
        // compared; "/s/a" then matches on "/" and "s".
        if (r->empty() && std::next(r) == root.end())
            break;  // a trailing separator of root
        if (i == inner.end() || *r != *i)
            return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // A '%' needs two more characters after it, so "%4" at the end is refused rather than
            // read past the text.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        // A NUL is refused whether it came escaped as %00 or arrived raw.
        if (c == '\0')
            return std::nullopt;
        out.push_back(c);
    }
    return out;
}

std::optional<std::string_view> target_path(std::string_view target)
{
    if (target.empty() || target.front() != '/')
        return std::nullopt;
    const auto q = target.find('?');
    if (q == std::string_view::npos)
        return target;
    // "/a?x?y" is refused instead of being split at the first '?'.
    if (target.find('?', q + 1) != std::string_view::npos)
        return std::nullopt;
    return target.substr(0, q);
}

std::optional<std::string_view> destination_path(std::string_view header)
{
    const auto scheme = header.find("://");
    if (scheme != std::string_view::npos) {
        const auto slash = header.find('/', scheme + 3);
        if (slash == std::string_view::npos)
            return std::string_view("/");
        header.remove_prefix(slash);
    }
    return target_path(header);
}

SharePath lexical_share_path(std::string_view decoded)
{
    SharePath p;
    if (decoded.find('\0') != std::string_view::npos) {
        p.problem = PathProblem::bad_request;
        return p;
    }
    while (!decoded.empty()) {
        const auto slash = decoded.find('/');
        const auto seg = decoded.substr(0, slash);
        decoded.remove_prefix(slash == std::string_view::npos ? decoded.size() : slash + 1);
        // Empty and "." segments vanish, so "a//./b/" gives rel "a/b".
        if (seg.empty() || seg == ".")
            continue;
        if (seg == "..") {
            p.problem = PathProblem::outside;
            p.rel.clear();
            return p;
        }
        if (!p.rel.empty())
            p.rel += '/';
        p.rel += seg;
    }
    return p;
}

SharePath resolve_share_path(const fs::path& root, std::string_view decoded)
{
    SharePath p = lexical_share_path(decoded);
    if (p.problem != PathProblem::none)
        return p;
    if (p.is_root()) {
        p.entry = p.target = root;
        return p;
    }
    const fs::path lexical = root / fs::path(p.rel);
    std::error_code ec;
    // Only the parent is canonicalised here, so that links in the folders above are followed while
    // the last name keeps its own identity for entry.
    const fs::path parent = fs::weakly_canonical(lexical.parent_path(), ec);
    if (ec || !within(root, parent)) {
        p.problem = PathProblem::outside;
        return p;
    }
    // entry joins the resolved parent and the unresolved last name, so for a link it names the
    // link itself.
    p.entry = parent / lexical.filename();
    // The full resolution is checked separately, so a last-name link pointing out of root is
    // refused even though its parent lies inside.
    p.target = fs::weakly_canonical(p.entry, ec);
    if (ec || !within(root, p.target)) {
        p.problem = PathProblem::outside;
        return p;
    }
    return p;
}

}  // namespace tunvex::fileshare
