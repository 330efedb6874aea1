// The JSON bodies the portal client sends and the answers it reads. Bodies are
// built by the JSON library, so quotes and backslashes in user text arrive
// intact; answers of the wrong shape give nullopt, never an exception.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunvex::portal {

// A saved login of the portal.
struct PortalLogin {
    std::int64_t id = 0;
    std::int64_t menuid = 0;  // the id of the link it belongs to
    std::string user;
    std::string pswd;

    bool operator==(const PortalLogin&) const = default;
};

// One element of the menu text.
struct MenuItem {
    std::int64_t id = 0;
    std::int64_t parid = 0;
    std::string name;
    std::string link;
    std::string iconpath;

    bool operator==(const MenuItem&) const = default;
};

// A successful sign-in's answer (error_code 0).
struct SignIn {
    std::string token;
    std::string menu;
    std::vector<PortalLogin> logins;
};

// The answer to a sign-in with status 200: a JSON object whose "error_code"
// is an integer.
struct SignInAnswer {
    std::int64_t error_code = 0;
    SignIn result;  // filled only when error_code is 0
};

std::string sign_in_body(std::string_view user, std::string_view password);
std::string add_login_body(std::string_view token, std::int64_t menuid, std::string_view user,
                           std::string_view pswd);

// nullopt when the body is not such an object or, with error_code 0, a field
// the client needs is missing or of another type.
std::optional<SignInAnswer> parse_sign_in(std::string_view body);

// The menu's elements, or nullopt unless the text is a JSON array of objects
// with the five fields in their types.
std::optional<std::vector<MenuItem>> parse_menu(std::string_view text);

// The menu id of a login report: a whole base-10 integer, nothing else.
std::optional<std::int64_t> parse_menu_id(std::string_view text);

}  // namespace tunvex::portal
