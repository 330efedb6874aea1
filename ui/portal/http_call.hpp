// One HTTP/1.1 request to the portal service, with a deadline for the whole
// exchange and a cap on the answer's size. Blocks the calling thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace tunvex::portal {

struct HttpEndpoint {
    std::string host = "127.0.0.1";
    unsigned short port = 8101;
    std::chrono::milliseconds timeout{5000};  // connect, send and receive together
};

struct HttpAnswer {
    unsigned status = 0;
    std::string body;
};

enum class http_method { get, post };

// nullopt when the service cannot be reached, the exchange fails or takes
// too long, the answer's body exceeds max_body bytes, or target is not a
// plain path (it must start with '/' and hold printable ASCII only).
std::optional<HttpAnswer> http_call(const HttpEndpoint& endpoint, http_method method, const std::string& target,
                                    const std::string& json_body, std::size_t max_body);

}  // namespace tunvex::portal
