/*
 * Two scans over the raw text of a Boost XML archive, made with plain find calls and no XML
 * parser. root_element_names lists the top-level children of the root element.
 * cut_at_implausible_count truncates the text at the first sequence count that the remaining bytes
 * cannot hold. Both depend on '<' never occurring inside element text.
 */
#include "model/archive_scan.hpp"

#include <charconv>

namespace tunvex {

std::vector<std::string> root_element_names(std::string_view xml)
{
    std::vector<std::string> names;
    const auto root = xml.find("<boost_serialization");
    if (root == std::string_view::npos)
        return names;
    auto pos = xml.find('>', root);
    // Texts inside the archive never hold '<': the writer escapes it.
    int depth = 0;
    // depth counts the open elements below the root, so only tags met at depth 0 are root
    // children, and a tag ending in "/>" never raises depth. Example: "<a><b/></a><c>" yields a,
    // then c.
    while (pos != std::string_view::npos && (pos = xml.find('<', pos)) != std::string_view::npos) {
        if (pos + 1 < xml.size() && xml[pos + 1] == '/') {
            if (depth == 0)
                break;  // end of the root element
            --depth;
            pos = xml.find('>', pos);
            continue;
        }
        const auto name_end = xml.find_first_of(" \t\r\n/>", pos + 1);
        if (depth == 0)
            names.emplace_back(xml.substr(pos + 1, name_end - pos - 1));
        const auto close = xml.find('>', pos);
        if (close == std::string_view::npos)
            break;
        if (xml[close - 1] != '/')
            ++depth;
        pos = close + 1;
    }
    return names;
}

void cut_at_implausible_count(std::string& xml)
{
    // Each item takes at least "<item></item>".
    constexpr std::size_t min_item_bytes = 13;
    constexpr std::string_view tag = "<count>";
    for (auto pos = xml.find(tag); pos != std::string::npos; pos = xml.find(tag, pos + 1)) {
        const char* first = xml.data() + pos + tag.size();
        const char* last = xml.data() + xml.size();
        unsigned long long count = 0;
        const auto [end, ec] = std::from_chars(first, last, count);
        const auto rest = static_cast<std::size_t>(last - end);
        // Example: with 130 bytes after "<count>", any count above 10 cuts, and so does a count
        // too large for unsigned long long. A tag not followed by digits gives another error and
        // is skipped. resize(pos) drops the tag and all after it, so the reader runs out of text
        // right there.
        if (ec == std::errc::result_out_of_range || (ec == std::errc{} && count > rest / min_item_bytes)) {
            xml.resize(pos);
            return;
        }
    }
}

}  // namespace tunvex
