// What the portal service answers: sign-in, icons and saving a login. One
// request in, one response out; the HTTP server around it is separate.
#pragma once

#include "tools/portal/portal_store.hpp"

#include <boost/beast/http.hpp>

#include <set>
#include <string>

namespace tunvex::portal_service {

namespace http = boost::beast::http;

class portal_routes {
public:
    explicit portal_routes(portal_store& store) : store_(store) {}

    http::response<http::string_body> handle(const http::request<http::string_body>& request);

private:
    http::response<http::string_body> sign_in(const std::string& body);
    http::response<http::string_body> add_login(const std::string& body);
    http::response<http::string_body> icon(const std::string& path);

    portal_store& store_;
    std::set<std::string> tokens_;  // issued since the service started
};

}  // namespace tunvex::portal_service
