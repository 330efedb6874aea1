// The answers to every request whose body fits in memory: OPTIONS, PROPFIND,
// PROPPATCH, MKCOL, DELETE, MOVE, COPY, LOCK and UNLOCK, and the refusals of
// the method rule. GET, HEAD and PUT stream files and live in file_transfer.
#pragma once

#include "fileshare/share_context.hpp"

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace tunvex::fileshare {

namespace http = boost::beast::http;
using DavRequest = http::request<http::string_body>;
using DavReply = http::response<http::string_body>;

// The methods this server reads at all; any other is answered 400 before its
// body is read.
enum class MethodClass { served, refused, unknown_path };
MethodClass classify_method(const http::request_header<>& header);

// Answers a request of a served method other than GET, HEAD and PUT.
DavReply answer_request(ShareContext& share, const DavRequest& request);

// A bare reply with the given status (the error page is added by finish_reply).
DavReply status_reply(const http::request_header<>& request, http::status status);
// Applies what every answer carries: the error page for 400 and above, the
// DAV and Allow headers, keep-alive and the content length.
void finish_reply(DavReply& reply, bool keep_alive);

// Headers every response carries (also the streamed ones).
template <class Fields>
void add_dav_headers(Fields& fields)
{
    fields.set("DAV", "1, 2");
    fields.set(http::field::allow,
               "OPTIONS, GET, HEAD, PROPFIND, PROPPATCH, PUT, DELETE, MKCOL, MOVE, COPY, LOCK, UNLOCK");
}

inline constexpr std::string_view xml_content_type = "text/xml; charset=UTF-8";

}  // namespace tunvex::fileshare
