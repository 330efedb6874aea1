// GET, HEAD and PUT: the checks and file handling around the streamed
// transfers. A download is an open file and a range for the connection to
// send (zero-copy); an upload is a temporary file in the target's folder that
// is renamed over the target only when the whole body has arrived.
#pragma once

#include "fileshare/dav_methods.hpp"
#include "fileshare/unique_fd.hpp"

#include <boost/beast/http/empty_body.hpp>

#include <cstdint>
#include <filesystem>
#include <variant>

namespace tunvex::fileshare {

struct FileDownload {
    http::response<http::empty_body> header;
    UniqueFd file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// The download for a GET or HEAD, or the reply to send instead.
std::variant<DavReply, FileDownload> plan_download(ShareContext& share, const http::request_header<>& request);

struct FileUpload {
    UniqueFd file;
    std::filesystem::path temp;
    std::filesystem::path target;
    bool replaces = false;
};

// The temporary file for a PUT, or the refusal to send before the body is read.
std::variant<DavReply, FileUpload> plan_upload(ShareContext& share, const http::request_header<>& request);
// After the body: renames the temporary file over the target (201 new, 204
// replaced), or removes it and answers the failure. read_error is the
// outcome of reading the body.
DavReply finish_upload(FileUpload& upload, const http::request_header<>& request,
                       const boost::system::error_code& read_error);
// The connection ended before the body did: the old file stays.
void abandon_upload(FileUpload& upload);

// Content type for a file name, from its extension.
std::string_view content_type_for(std::string_view name);

}  // namespace tunvex::fileshare
