/*
 * Builds the request bodies for the portal client and checks the service's answers field by field.
 * Every parse goes through one depth-limited helper. The read overloads accept a field only when
 * it exists with exactly the expected JSON type, so each parser returns complete records or
 * nullopt.
 */
#include "ui/portal/portal_json.hpp"

#include <boost/json.hpp>

#include <charconv>

namespace tunvex::portal {
namespace json = boost::json;
namespace {

std::optional<json::value> parse(std::string_view text)
{
    json::error_code ec;
    // Bounded depth, so that a hostile body cannot run the parser deep.
    json::parse_options options;
    options.max_depth = 32;
    auto value = json::parse(text, ec, {}, options);
    if (ec)
        return std::nullopt;
    return value;
}

bool read(const json::object& o, const char* key, std::string& out)
{
    const auto* v = o.if_contains(key);
    if (!v || !v->is_string())
        return false;
    out = std::string(v->as_string());
    return true;
}

// Only int64 values pass: a number written as 5.0 parses as a double, and a positive one above the
// int64 range parses as uint64, so both are rejected.
bool read(const json::object& o, const char* key, std::int64_t& out)
{
    const auto* v = o.if_contains(key);
    if (!v || !v->is_int64())
        return false;
    out = v->as_int64();
    return true;
}

}  // namespace

std::string sign_in_body(std::string_view user, std::string_view password)
{
    // Key order and the blank after the comma are what portal services expect.
    return "{\"username\":" + json::serialize(json::string(user)) + ", \"password\":"
        + json::serialize(json::string(password)) + "}";
}

// Nests the login under "info" next to the token; the library escapes all three strings.
std::string add_login_body(std::string_view token, std::int64_t menuid, std::string_view user, std::string_view pswd)
{
    json::object info;
    info["menuid"] = menuid;
    info["user"] = user;
    info["pswd"] = pswd;
    json::object body;
    body["token"] = token;
    body["info"] = std::move(info);
    return json::serialize(body);
}

std::optional<SignInAnswer> parse_sign_in(std::string_view body)
{
    const auto value = parse(body);
    const auto* o = value ? value->if_object() : nullptr;
    SignInAnswer answer;
    if (!o || !read(*o, "error_code", answer.error_code))
        return std::nullopt;
    // A nonzero error_code is returned as it stands, with an empty result, and the other fields
    // are not checked.
    if (answer.error_code != 0)
        return answer;
    auto& result = answer.result;
    const auto* logins = o->if_contains("login");
    if (!read(*o, "token", result.token) || !read(*o, "menu", result.menu) || !logins || !logins->is_array())
        return std::nullopt;
    // One malformed login rejects the whole answer, not just that entry; an empty "login" array
    // gives a sign-in with no logins.
    for (const auto& element : logins->as_array()) {
        const auto* l = element.if_object();
        PortalLogin login;
        if (!l || !read(*l, "user", login.user) || !read(*l, "pswd", login.pswd) || !read(*l, "menuid", login.menuid)
            || !read(*l, "id", login.id))
            return std::nullopt;
        result.logins.push_back(std::move(login));
    }
    return answer;
}

std::optional<std::vector<MenuItem>> parse_menu(std::string_view text)
{
    const auto value = parse(text);
    const auto* array = value ? value->if_array() : nullptr;
    if (!array)
        return std::nullopt;
    std::vector<MenuItem> items;
    // One bad element makes the whole menu nullopt, while an empty array gives an empty list.
    for (const auto& element : *array) {
        const auto* o = element.if_object();
        MenuItem item;
        if (!o || !read(*o, "id", item.id) || !read(*o, "parid", item.parid) || !read(*o, "name", item.name)
            || !read(*o, "link", item.link) || !read(*o, "iconpath", item.iconpath))
            return std::nullopt;
        items.push_back(std::move(item));
    }
    return items;
}

std::optional<std::int64_t> parse_menu_id(std::string_view text)
{
    std::int64_t id = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    // from_chars accepts a leading minus but no plus or spaces, and the end check rejects trailing
    // text. So "42" gives 42 and "-7" gives -7, while " 42", "42x" and values outside int64 give
    // nullopt.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return id;
}

}  // namespace tunvex::portal
