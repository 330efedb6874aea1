// The XML and HTML texts of the share, built as plain text with no I/O:
// PROPFIND multistatus documents, the ObjectNotFound document, the error page
// and the LOCK answer. Every name is escaped and every href percent-encoded
// here, so no caller can forget it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tunvex::fileshare {

// One entry of a folder listing (or the single entry of a file).
struct DavEntry {
    std::string name;  // as the file system holds it (bytes, usually UTF-8)
    std::uint64_t size = 0;
    bool is_folder = false;
    std::int64_t modified = 0;  // seconds since 1970-01-01 00:00 UTC
};

// RFC 1123 form with a zero-padded day: "Wed, 05 Jan 2022 10:00:00 GMT".
std::string format_dav_date(std::int64_t t);
// Every byte but unreserved characters and '/' becomes %XX.
std::string url_encode_href(std::string_view text);
// &, <, >, " and ' escaped; invalid UTF-8 and characters XML forbids become U+FFFD.
std::string escape_xml(std::string_view text);

// rel: the normalised request path without leading or trailing '/'.
// Depth 0 on a folder, and the self entry of a listing, describe rel itself.
std::string propfind_folder_answer(std::string_view rel);
// Depth 0 (and 1) on a file: rel names the file, entry describes it.
std::string propfind_file_answer(std::string_view rel, const DavEntry& entry);
// Depth 1 on a folder: the self entry, then every entry in the order given.
std::string propfind_listing_answer(std::string_view rel, const std::vector<DavEntry>& entries);

std::string object_not_found_document();
std::string error_page(int status);

// The body of a LOCK answer (a prop document with one active lock).
struct LockDescription {
    bool exclusive = true;
    bool depth_infinity = false;
    std::string owner_text;  // the text of the client's <owner> element, tags dropped
    std::int64_t timeout_seconds = 0;
    std::string token;  // "opaquelocktoken:..."
    std::string root_href;  // "/" + rel, percent-encoded here
};
std::string lock_answer(const LockDescription& lock);

}  // namespace tunvex::fileshare
