#include "fileshare/share_path.hpp"

#include <system_error>
#include <vector>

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
            if (i + 2 >= text.size())
                return std::nullopt;
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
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

SharePath resolve_share_path(const fs::path& root, std::string_view decoded)
{
    SharePath p;
    if (decoded.find('\0') != std::string_view::npos) {
        p.problem = PathProblem::bad_request;
        return p;
    }
    std::vector<std::string_view> segments;
    while (!decoded.empty()) {
        const auto slash = decoded.find('/');
        const auto seg = decoded.substr(0, slash);
        decoded.remove_prefix(slash == std::string_view::npos ? decoded.size() : slash + 1);
        if (seg.empty() || seg == ".")
            continue;
        if (seg == "..") {
            p.problem = PathProblem::outside;
            return p;
        }
        segments.push_back(seg);
    }
    fs::path lexical = root;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i)
            p.rel += '/';
        p.rel += segments[i];
        lexical /= fs::path(std::string(segments[i]));
    }
    std::error_code ec;
    if (segments.empty()) {
        p.entry = p.target = root;
        return p;
    }
    const fs::path parent = fs::weakly_canonical(lexical.parent_path(), ec);
    if (ec || !within(root, parent)) {
        p.problem = PathProblem::outside;
        return p;
    }
    p.entry = parent / lexical.filename();
    p.target = fs::weakly_canonical(p.entry, ec);
    if (ec || !within(root, p.target)) {
        p.problem = PathProblem::outside;
        return p;
    }
    return p;
}

}  // namespace tunvex::fileshare
