// The browser hand-off over a Unix socket. A browser started with launch
// number N connects and sends either
//   "launch N\n"            and receives "LEN\n" and LEN bytes of launch text
//                           (LEN 0: no such launch, or it is gone), or
//   "report LEN\nBYTES"     a login typed in the browser, "menuid\nuser\npswd",
//                           and receives "ok\n".
// Lines are at most 64 bytes, reports at most max_report bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tunvex::portal {

constexpr std::size_t max_report = 4096;

struct LaunchRequest {
    std::int32_t number = 0;
    bool operator==(const LaunchRequest&) const = default;
};
struct ReportRequest {
    std::string text;
    bool operator==(const ReportRequest&) const = default;
};
struct NeedMore {
    bool operator==(const NeedMore&) const = default;
};
struct BadRequest {
    bool operator==(const BadRequest&) const = default;
};

using HandoffRequest = std::variant<NeedMore, BadRequest, LaunchRequest, ReportRequest>;

// What the bytes received so far on one connection hold.
HandoffRequest parse_handoff_request(std::string_view received);

std::string launch_request(std::int32_t number);
std::string report_request(std::string_view text);
std::string launch_answer(std::string_view text);

}  // namespace tunvex::portal
