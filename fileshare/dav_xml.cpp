/*
 * Builds the share's XML and HTML answer texts as plain strings, with no I/O. Helpers in the
 * anonymous namespace append the shared pieces: the multistatus head, the owner element, an href
 * and an escaped display name. The public builders join these pieces in a fixed element order.
 * Every display name passes through escape_xml, which checks UTF-8 with utf8_sequence and replaces
 * bad bytes, and every href passes through url_encode_href. The self entry of a folder or file
 * answer gets the read-only privilege set, while the children of a listing get the full one.
 */
#include "fileshare/dav_xml.hpp"

#include <cstdio>
#include <ctime>

namespace tunvex::fileshare {

namespace {

// Bound to the s prefix both in every multistatus head and in the ObjectNotFound document.
constexpr std::string_view namespace_uri = "urn:tunvex:share";
constexpr std::string_view owner_address = "share@tunvex.invalid";
constexpr std::string_view xml_head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>";

// append_owner opens with this tag; lock_answer writes its own owner element from the client's
// text instead.
constexpr std::string_view owner_element_open = "<d:owner>";
constexpr std::string_view read_only_privileges =
    "<d:current-user-privilege-set><d:privilege><d:read/></d:privilege></d:current-user-privilege-set>";
// Used only for the child entries of a listing; the self entries in this file use
// read_only_privileges.
constexpr std::string_view full_privileges =
    "<d:current-user-privilege-set><d:privilege><d:read/></d:privilege><d:privilege><d:write/></d:privilege>"
    "<d:privilege><d:all/></d:privilege><d:privilege><d:read_acl/></d:privilege><d:privilege><d:write_acl/>"
    "</d:privilege></d:current-user-privilege-set>";
// Each response block here reports a single 200 propstat, so this tail closes prop, adds the
// status, then closes propstat and the response itself.
constexpr std::string_view status_tail = "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";

// Declares d as DAV: and s as namespace_uri; every caller closes the document with its own
// </d:multistatus>.
void append_multistatus_head(std::string& out)
{
    out += xml_head;
    out += "<d:multistatus xmlns:d=\"DAV:\" xmlns:s=\"";
    out += namespace_uri;
    out += "\">";
}

void append_owner(std::string& out)
{
    out += owner_element_open;
    out += owner_address;
    out += "</d:owner>";
}

// "/" + rel, encoded, with a final '/' for folders (the root is "/").
void append_href(std::string& out, std::string_view rel, bool folder)
{
    // Example: rel "a b/c" as a folder gives <d:href>/a%20b/c/</d:href>, while the root (rel
    // empty) gives just "/" with no doubled slash.
    out += "<d:href>/";
    out += url_encode_href(rel);
    if (folder && !rel.empty())
        out += '/';
    out += "</d:href>";
}

// "docs/x.txt" gives "x.txt", a name without '/' is returned whole, and the root's empty rel gives
// an empty displayname.
std::string_view last_name(std::string_view rel)
{
    const auto slash = rel.rfind('/');
    return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

void append_escaped(std::string& out, std::string_view text) { out += escape_xml(text); }

// Length of the valid UTF-8 sequence at the start of s, 0 when invalid.
std::size_t utf8_sequence(std::string_view s)
{
    // s must not be empty; escape_xml only calls this while text is non-empty.
    const auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t n;
    std::uint32_t cp;
    if (b0 < 0x80)
        return 1;
    // 0xC0 and 0xC1 can only start overlong two-byte forms, so excluding them here spares a
    // two-byte overlong check below.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, so escape_xml replaces its lead byte
    // and goes on one byte later.
    if (s.size() < n)
        return 0;
    for (std::size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80)
            return 0;
        // Example: E2 82 AC starts with cp 0x02, becomes 0x82, then 0x20AC, a valid three-byte
        // sequence returning 3.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Catches three- and four-byte overlong forms, UTF-16 surrogate values, U+FFFE and U+FFFF, and
    // F4 sequences above U+10FFFF.
    const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    const bool non_character = cp == 0xFFFE || cp == 0xFFFF || cp > 0x10FFFF;
    return overlong || surrogate || non_character ? 0 : n;
}

}  // namespace

std::string format_dav_date(std::int64_t t)
{
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    // If gmtime_r fails, the zeroed tm prints as "Sun, 00 Jan 1900 00:00:00 GMT" instead of
    // reading unset fields.
    if (!gmtime_r(&tt, &tm))
        tm = std::tm{};
    char buf[64];
    // The % 7 and % 12 keep the table indices in range whatever tm holds.
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday % 7], tm.tm_mday,
                  months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string url_encode_href(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Unreserved characters plus '/' pass unchanged, so path separators stay while every other
        // byte, including each byte of a multi-byte character, is encoded.
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            // Example: a space (0x20) becomes "%20" and the byte 0xC3 becomes "%C3". The output
            // holds no &, < or >, so hrefs need no XML escaping.
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string escape_xml(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const char c = text[0];
        const std::size_t n = utf8_sequence(text);
        // An invalid sequence, or a control byte other than tab, LF or CR, becomes U+FFFD, and
        // only one byte is skipped so the following bytes are checked afresh.
        if (n == 0 || (n == 1 && static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
            out += "\xEF\xBF\xBD";
            text.remove_prefix(1);
            continue;
        }
        // Only single-byte characters can match these cases; a multi-byte lead byte falls to
        // default, which copies all n bytes of the sequence.
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out.append(text.substr(0, n));
        }
        text.remove_prefix(n);
    }
    return out;
}

// A single response for rel itself: a collection of length 0 with no getlastmodified.
std::string propfind_folder_answer(std::string_view rel)
{
    std::string out;
    append_multistatus_head(out);
    out += "<d:response>";
    append_href(out, rel, true);
    out += "<d:propstat><d:prop><d:getcontentlength>0</d:getcontentlength>";
    append_owner(out);
    out += read_only_privileges;
    out += "<d:getcontenttype>httpd/unix-directory</d:getcontenttype><d:displayname>";
    append_escaped(out, last_name(rel));
    out += "</d:displayname><d:resourcetype><d:collection/></d:resourcetype>";
    out += status_tail;
    out += "</d:multistatus>";
    return out;
}

// The displayname comes from the last segment of rel; entry supplies only the date and the size.
std::string propfind_file_answer(std::string_view rel, const DavEntry& entry)
{
    std::string out;
    append_multistatus_head(out);
    out += "<d:response>";
    append_href(out, rel, false);
    out += "<d:propstat><d:prop><d:getlastmodified>";
    out += format_dav_date(entry.modified);
    out += "</d:getlastmodified><d:getcontentlength>";
    out += std::to_string(entry.size);
    out += "</d:getcontentlength>";
    append_owner(out);
    out += read_only_privileges;
    out += "<d:displayname>";
    append_escaped(out, last_name(rel));
    out += "</d:displayname><d:resourcetype/>";
    out += status_tail;
    out += "</d:multistatus>";
    return out;
}

std::string propfind_listing_answer(std::string_view rel, const std::vector<DavEntry>& entries)
{
    std::string out;
    // Only a capacity hint: 10 entries reserve 7512 bytes, and a longer document still grows as
    // needed.
    out.reserve(512 + entries.size() * 700);
    append_multistatus_head(out);
    out += "<d:response>";
    append_href(out, rel, true);
    out += "<d:propstat><d:prop><d:getcontenttype>httpd/unix-directory</d:getcontenttype><d:displayname>";
    append_escaped(out, last_name(rel));
    out += "</d:displayname>";
    append_owner(out);
    out += "<d:resourcetype><d:collection/></d:resourcetype><d:getcontentlength>0</d:getcontentlength>";
    out += read_only_privileges;
    out += status_tail;

    // Reused across the loop; assign resets it to rel each time, giving "name" under the root and
    // "docs/name" under "docs".
    std::string child;
    for (const auto& e : entries) {
        child.assign(rel);
        if (!rel.empty())
            child += '/';
        child += e.name;
        // The href is written inline so that a folder's trailing '/' can be joined to the closing
        // tag and the opening of its propstat.
        out += "<d:response><d:href>/";
        out += url_encode_href(child);
        if (e.is_folder) {
            out += "/</d:href><d:propstat><d:prop><d:getcontenttype>httpd/unix-directory</d:getcontenttype>"
                   "<d:displayname>";
            append_escaped(out, e.name);
            out += "</d:displayname>";
            append_owner(out);
            out += "<d:resourcetype><d:collection/></d:resourcetype><d:getcontentlength>0</d:getcontentlength>"
                   "<d:getlastmodified>";
            out += format_dav_date(e.modified);
            out += "</d:getlastmodified>";
            out += full_privileges;
        } else {
            out += "</d:href><d:propstat><d:prop><d:getlastmodified>";
            out += format_dav_date(e.modified);
            out += "</d:getlastmodified><d:getcontentlength>";
            out += std::to_string(e.size);
            out += "</d:getcontentlength>";
            append_owner(out);
            out += full_privileges;
            out += "<d:displayname>";
            append_escaped(out, e.name);
            out += "</d:displayname><d:resourcetype/>";
        }
        out += status_tail;
    }
    out += "</d:multistatus>";
    return out;
}

std::string object_not_found_document()
{
    // A plain error document, not a multistatus; root_document in file_transfer.cpp sends it with
    // status 200.
    std::string out(xml_head);
    out += "<d:error xmlns:d=\"DAV:\" xmlns:s=\"";
    out += namespace_uri;
    out += "\"><s:exception>ObjectNotFound</s:exception><s:message>The resource of this location does not exist"
           "</s:message></d:error>";
    return out;
}

std::string error_page(int status)
{
    // The status is an int, so the text needs no escaping.
    return "<p>Error Status: <span style='color:red;'>" + std::to_string(status) + "</span></p>";
}

std::string lock_answer(const LockDescription& lock)
{
    std::string out(xml_head);
    out += "<d:prop xmlns:d=\"DAV:\"><d:lockdiscovery><d:activelock><d:locktype><d:write/></d:locktype>"
           "<d:lockscope>";
    out += lock.exclusive ? "<d:exclusive/>" : "<d:shared/>";
    out += "</d:lockscope><d:depth>";
    out += lock.depth_infinity ? "infinity" : "0";
    out += "</d:depth>";
    // The owner element is left out entirely when the client sent no owner text.
    if (!lock.owner_text.empty()) {
        out += "<d:owner>";
        append_escaped(out, lock.owner_text);
        out += "</d:owner>";
    }
    // Example: timeout_seconds 3600 gives <d:timeout>Second-3600</d:timeout>.
    out += "<d:timeout>Second-" + std::to_string(lock.timeout_seconds) + "</d:timeout><d:locktoken><d:href>";
    append_escaped(out, lock.token);
    out += "</d:href></d:locktoken><d:lockroot><d:href>";
    // Only percent-encoded, since that output already contains no character XML would need
    // escaped.
    out += url_encode_href(lock.root_href);
    out += "</d:href></d:lockroot></d:activelock></d:lockdiscovery></d:prop>";
    return out;
}

}  // namespace tunvex::fileshare
