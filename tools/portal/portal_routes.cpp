/*
 * Turns each HTTP request into a response. POST /users/login signs a user in, POST /menulogin/add
 * stores a login for a signed-in token, any GET serves an icon file from the store, and everything
 * else gets 404. Tokens issued by sign_in stay in a set owned by the routes, and add_login checks
 * against it. Results about the data come back as status 200 with JSON holding an error_code,
 * while bodies of the wrong shape get 400.
 */
#include "tools/portal/portal_routes.hpp"

#include <boost/json.hpp>

#include <fstream>
#include <random>
#include <sstream>

namespace tunvex::portal_service {
namespace json = boost::json;
namespace {

// Icons are small pictures; anything larger is not served.
constexpr std::uintmax_t max_icon_bytes = 1 << 20;

http::response<http::string_body> answer(http::status status, std::string body, std::string type)
{
    // 11 means HTTP/1.1; prepare_payload sets Content-Length from the body.
    http::response<http::string_body> response{status, 11};
    response.set(http::field::server, "tunvex_portal");
    response.set(http::field::content_type, type);
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
}

http::response<http::string_body> json_answer(const json::value& value)
{
    return answer(http::status::ok, json::serialize(value), "application/json");
}

http::response<http::string_body> error_code_answer(int code)
{
    return json_answer(json::object{{"error_code", code}});
}

std::string new_token()
{
    // Builds 32 lowercase hex digits, each one from its own random_device call.
    static constexpr char digits[] = "0123456789abcdef";
    std::random_device random;
    std::string token;
    for (int i = 0; i < 32; ++i)
        token += digits[random() % 16];
    return token;
}

const json::string* string_field(const json::object& o, const char* key)
{
    const auto* v = o.if_contains(key);
    // Null when the key is absent or is not a string, so callers test a single pointer.
    return v ? v->if_string() : nullptr;
}

}  // namespace

http::response<http::string_body> portal_routes::handle(const http::request<http::string_body>& request)
{
    const std::string target(request.target());
    http::response<http::string_body> response;
    if (request.method() == http::verb::post && target == "/users/login")
        response = sign_in(request.body());
    else if (request.method() == http::verb::post && target == "/menulogin/add")
        response = add_login(request.body());
    else if (request.method() == http::verb::get)
        response = icon(target);
    else
        response = answer(http::status::not_found, "", "text/plain");
    // The connection stays open only if the request asked for that; http_session reads this flag
    // to decide whether to close.
    response.keep_alive(request.keep_alive());
    return response;
}

// Error codes: 1 unknown user or wrong password, 2 unknown token,
// 3 login data of the wrong shape, 4 the data file could not be written.
http::response<http::string_body> portal_routes::sign_in(const std::string& body)
{
    json::error_code ec;
    const auto value = json::parse(body, ec);
    const auto* o = ec ? nullptr : value.if_object();
    const auto* name = o ? string_field(*o, "username") : nullptr;
    const auto* password = o ? string_field(*o, "password") : nullptr;
    // 400 when the body is not JSON or lacks string username and password fields.
    if (!name || !password)
        return answer(http::status::bad_request, "", "text/plain");
    // A login status other than 200 set in the store becomes the HTTP status, with an empty body,
    // before any credentials are checked.
    if (store_.login_status() != 200)
        return answer(static_cast<http::status>(store_.login_status()), "", "text/plain");
    if (!store_.check_user(std::string(*name), std::string(*password)))
        return json_answer(json::object{{"error_code", 1}, {"token", ""}, {"menu", "[]"}, {"login", json::array{}}});
    auto token = new_token();
    tokens_.insert(token);
    return json_answer(
        json::object{{"error_code", 0}, {"token", token}, {"menu", store_.menu_text()}, {"login", store_.logins()}});
}

http::response<http::string_body> portal_routes::add_login(const std::string& body)
{
    json::error_code ec;
    const auto value = json::parse(body, ec);
    const auto* o = ec ? nullptr : value.if_object();
    const auto* token = o ? string_field(*o, "token") : nullptr;
    const auto* info_value = o ? o->if_contains("info") : nullptr;
    const auto* info = info_value ? info_value->if_object() : nullptr;
    if (!token || !info)
        return answer(http::status::bad_request, "", "text/plain");
    // The token is checked before info's fields, so an unknown token with malformed info gives 2,
    // not 3.
    if (!tokens_.contains(std::string(*token)))
        return error_code_answer(2);
    const auto* menuid = info->if_contains("menuid");
    const auto* user = string_field(*info, "user");
    const auto* pswd = string_field(*info, "pswd");
    // menuid must be a JSON integer: 3 passes, while 3.0 or "3" gives 3.
    if (!menuid || !menuid->is_int64() || !user || !pswd)
        return error_code_answer(3);
    if (!store_.add_login(menuid->as_int64(), std::string(*user), std::string(*pswd)))
        return error_code_answer(4);
    return error_code_answer(0);
}

http::response<http::string_body> portal_routes::icon(const std::string& path)
{
    const auto file = store_.icon_file(path);
    std::error_code ec;
    // Not found covers three cases: no file for the path, a file over 1 MiB, or a size that cannot
    // be read. On failure file_size returns (uintmax_t)-1, which is over the limit anyway.
    if (!file || std::filesystem::file_size(*file, ec) > max_icon_bytes || ec)
        return answer(http::status::not_found, "", "text/plain");
    std::ifstream in(*file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // Sent as raw bytes, whatever the file type.
    return answer(http::status::ok, bytes.str(), "application/octet-stream");
}

}  // namespace tunvex::portal_service
