/*
 * Makes the portal service's three HTTP calls against the configured endpoint and reduces each
 * answer to what the window needs; no answer, or any status but 200, gives the empty result.
 */
#include "ui/portal/portal_client.hpp"

#include <boost/json/parse.hpp>

namespace tunvex::portal {

std::optional<SignInAnswer> portal_client::sign_in() const
{
    const auto answer = http_call(settings_.endpoint, http_method::post, "/users/login",
                                  sign_in_body(settings_.user, settings_.password), max_answer_bytes);
    if (!answer || answer->status != 200)
        return std::nullopt;
    return parse_sign_in(answer->body);
}

std::optional<std::string> portal_client::fetch_icon(const std::string& iconpath) const
{
    auto answer = http_call(settings_.endpoint, http_method::get, iconpath, {}, max_icon_bytes);
    if (!answer || answer->status != 200)
        return std::nullopt;
    return std::move(answer->body);
}

bool portal_client::add_login(const std::string& token, std::int64_t menuid, const std::string& user,
                              const std::string& pswd) const
{
    const auto answer = http_call(settings_.endpoint, http_method::post, "/menulogin/add",
                                  add_login_body(token, menuid, user, pswd), max_answer_bytes);
    if (!answer || answer->status != 200)
        return false;
    // The parsed value is discarded, because only whether the body is valid JSON decides success:
    // a 200 answer with a plain-text body counts as a failure.
    boost::json::error_code ec;
    boost::json::parse(answer->body, ec);
    return !ec;
}

}  // namespace tunvex::portal
