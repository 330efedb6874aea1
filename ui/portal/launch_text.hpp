// What a browser launch carries and what a browser reports back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tunvex::portal {

// Launch texts fill a buffer of this many bytes, terminating zero included.
constexpr std::size_t max_launch_text = 2047;

// "id\nuser\npswd\nlink" with the id's low 32 bits as a signed number;
// nullopt when the text would be longer than max_launch_text.
std::optional<std::string> launch_text(std::int64_t id, std::string_view user, std::string_view pswd,
                                       std::string_view link);

// A login a browser reports: "menuid\nuser\npswd".
struct LoginReport {
    std::int64_t menuid = 0;
    std::string user;
    std::string pswd;

    bool operator==(const LoginReport&) const = default;
};

// nullopt unless the text has exactly three parts and the first is a whole
// base-10 integer.
std::optional<LoginReport> parse_login_report(std::string_view text);

}  // namespace tunvex::portal
