/*
 * Parses and builds the hand-off messages. The parser reads the whole buffer received so far and
 * tells whether it holds a full launch or report request, needs more bytes, or can never become
 * valid.
 */
#include "ui/portal/handoff_protocol.hpp"

#include <charconv>

namespace tunvex::portal {
namespace {

constexpr std::size_t max_line = 64;

template <class Number>
bool read_number(std::string_view text, Number& out)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

HandoffRequest parse_handoff_request(std::string_view received)
{
    const auto end = received.find('\n');
    // Without a newline, more than max_line bytes can no longer form a valid first line.
    if (end == std::string_view::npos)
        return received.size() > max_line ? HandoffRequest{BadRequest{}} : HandoffRequest{NeedMore{}};
    if (end > max_line)
        return BadRequest{};
    const auto line = received.substr(0, end);
    const auto rest = received.substr(end + 1);
    if (line.starts_with("launch ")) {
        LaunchRequest request;
        // A launch must be the whole buffer, so any bytes after its newline make it bad.
        if (!rest.empty() || !read_number(line.substr(7), request.number))
            return BadRequest{};
        return request;
    }
    if (line.starts_with("report ")) {
        std::size_t length = 0;
        // Example: "report 5\nab" needs more, "report 5\nabcde" is a report of "abcde", and
        // "report 5\nabcdef" is bad.
        if (!read_number(line.substr(7), length) || length > max_report || rest.size() > length)
            return BadRequest{};
        if (rest.size() < length)
            return NeedMore{};
        return ReportRequest{std::string(rest)};
    }
    return BadRequest{};
}

std::string launch_request(std::int32_t number)
{
    return "launch " + std::to_string(number) + "\n";
}

std::string report_request(std::string_view text)
{
    return "report " + std::to_string(text.size()) + "\n" + std::string(text);
}

std::string launch_answer(std::string_view text)
{
    return std::to_string(text.size()) + "\n" + std::string(text);
}

}  // namespace tunvex::portal
