/*
 * Answers the WebDAV requests that carry a small, fully read body, mapping each method to the
 * share's folder tree and lock table and giving back a reply with a status but no framing headers.
 * answer_request is the entry: it checks the target, turns away methods the share settings do not
 * allow, resolves the decoded path against the share root, and passes it to one answer_ function.
 * Those functions check their conditions in a fixed order (existence, parent, locks, then the
 * change on disk), so the first failing check picks the status. MOVE and COPY share destination_of
 * and clear_destination. finish_reply is applied to a reply afterwards, by its caller.
 */
#include "fileshare/dav_methods.hpp"

#include "fileshare/dav_xml.hpp"
#include "fileshare/folder_listing.hpp"
#include "fileshare/proppatch_body.hpp"
#include "fileshare/share_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace tunvex::fileshare {

namespace fs = std::filesystem;

namespace {

// Reads a leading decimal integer as the Depth rule wants it: blanks and a
// sign allowed, stops at the first other character; no digits give 0.
long leading_number(std::string_view text)
{
    // Leading blanks are skipped before the sign. Example: "  -12x" skips two blanks, reads the
    // minus sign, stops at 'x' and returns -12.
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        v = std::min(v * 10 + (text[i] - '0'), 1000000L);
    return negative ? -v : v;
}

DavReply xml_reply(const DavRequest& request, http::status status, std::string body)
{
    // The reply takes the HTTP version of the request.
    DavReply r = status_reply(request, status);
    r.set(http::field::content_type, xml_content_type);
    r.body() = std::move(body);
    return r;
}

bool exists_entry(const fs::path& p)
{
    struct stat st;
    // lstat does not follow a symbolic link, so a link counts as present even when what it points
    // at is gone.
    return ::lstat(p.c_str(), &st) == 0;
}

bool is_folder(const fs::path& p)
{
    std::error_code ec;
    // The error_code overload turns a failed stat into false instead of throwing. Unlike
    // exists_entry, this follows links.
    return fs::is_directory(p, ec);
}

// The parent folder of an entry is there (a new entry may be made in it).
bool parent_exists(const fs::path& entry) { return is_folder(entry.parent_path()); }

bool overwrite_allowed(const DavRequest& request)
{
    const auto v = request[http::field::overwrite];
    // Only a header of exactly "F" or "f" forbids overwriting. A missing header reads as empty and
    // allows it.
    return !(v.size() == 1 && (v[0] == 'F' || v[0] == 'f'));
}

std::string_view if_header(const DavRequest& request) { return request[http::field::if_]; }

DavReply answer_options(const DavRequest& request)
{
    DavReply r = status_reply(request, http::status::ok);
    // The request's Origin value is echoed back as the allowed origin.
    r.set(http::field::access_control_allow_origin, request[http::field::origin]);
    r.set(http::field::access_control_allow_headers, "X-Requested-With, Content-Type, Accept, Origin, Authorization");
    r.set(http::field::access_control_allow_methods, "OPTIONS, GET, PROPFIND, HEAD");
    return r;
}

DavReply answer_propfind(ShareContext& share, const DavRequest& request, const SharePath& path)
{
    // With no Depth header the text is empty, leading_number gives 0, and only the entry itself is
    // described.
    const auto depth_text = request["Depth"];
    const long depth = depth_text == "infinity" ? 0 : leading_number(depth_text);
    if (depth != 0 && depth != 1)
        return xml_reply(request, http::status::ok, {});
    // A missing entry comes back empty and is answered with 404.
    const auto self = entry_of(path.target);
    if (!self)
        return status_reply(request, http::status::not_found);
    // Every multistatus document goes with 207: WebDAV clients read the
    // properties of no other answer.
    if (!self->is_folder)
        return xml_reply(request, http::status::multi_status, propfind_file_answer(path.rel, *self));
    // Depth 0 on a folder describes the folder only; Depth 1 adds one entry per item that
    // list_folder finds.
    if (depth == 0)
        return xml_reply(request, http::status::multi_status, propfind_folder_answer(path.rel));
    return xml_reply(request, http::status::multi_status,
                     propfind_listing_answer(path.rel, list_folder(share.root, path.target)));
}

DavReply answer_proppatch(ShareContext& share, const DavRequest& request, const SharePath& path)
{
    // The entry must exist before the lock table is consulted, so an absent entry is 404 and never
    // 423.
    if (!exists_entry(path.target))
        return status_reply(request, http::status::not_found);
    if (!share.locks.may_change(path.rel, false, if_header(request)))
        return status_reply(request, http::status::locked);
    if (const auto t = modification_time_from(request.body())) {
        // The first timespec is access time, left unchanged by UTIME_OMIT. The second sets the
        // modification time to the whole seconds parsed from the body. With flags 0, utimensat
        // follows a symbolic link.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<std::time_t>(*t), 0}};
        if (::utimensat(AT_FDCWD, path.target.c_str(), times, 0) != 0)
            return status_reply(request, http::status::internal_server_error);
    }
    // The 207 goes out even when the body names no modification time, since nothing then changes.
    return xml_reply(request, http::status::multi_status, {});
}

DavReply answer_mkcol(ShareContext& share, const DavRequest& request, const SharePath& path)
{
    // The root, or any name already taken (a dangling link included), gives 405 before the parent
    // or the locks are looked at.
    if (path.is_root() || exists_entry(path.entry))
        return status_reply(request, http::status::method_not_allowed);
    if (!parent_exists(path.entry))
        return status_reply(request, http::status::conflict);
    if (!share.locks.may_change(path.rel, false, if_header(request)))
        return status_reply(request, http::status::locked);
    // Mode 0777 is further reduced by the process umask.
    if (::mkdir(path.entry.c_str(), 0777) != 0)
        return status_reply(request, http::status::internal_server_error);
    return xml_reply(request, http::status::created, {});
}

DavReply answer_delete(ShareContext& share, const DavRequest& request, const SharePath& path)
{
    if (path.is_root())
        return status_reply(request, http::status::forbidden);
    if (!exists_entry(path.entry))
        return status_reply(request, http::status::not_found);
    if (!share.locks.may_change(path.rel, true, if_header(request)))
        return status_reply(request, http::status::locked);
    std::error_code ec;
    // An error from remove_all can come after part of a tree is already gone. The locks are kept
    // in that case, because forget runs only on success.
    fs::remove_all(path.entry, ec);  // removes a link itself, never what it points at
    if (ec)
        return status_reply(request, http::status::internal_server_error);
    // Locks held on the removed path are dropped only after the entry is gone.
    share.locks.forget(path.rel);
    return xml_reply(request, http::status::no_content, {});
}

// MOVE and COPY: where the Destination header points, or the refusal.
struct Destination {
    SharePath path;
    std::optional<http::status> refusal;
};

// Fills in either the resolved destination or the status that refuses it. The checks run in order
// and the first one that matches decides.
Destination destination_of(ShareContext& share, const DavRequest& request, const SharePath& source)
{
    Destination d;
    // A missing or unreadable Destination header, or one that does not percent-decode, is 400.
    const auto raw = destination_path(request[http::field::destination]);
    const auto decoded = raw ? percent_decode(*raw) : std::nullopt;
    if (!decoded) {
        d.refusal = http::status::bad_request;
        return d;
    }
    d.path = resolve_share_path(share.root, *decoded);
    if (d.path.problem == PathProblem::bad_request)
        d.refusal = http::status::bad_request;
    else if (d.path.problem == PathProblem::outside || d.path.is_root() || d.path.rel == source.rel)
        d.refusal = http::status::forbidden;
    else if (source.rel.empty() || d.path.rel.starts_with(source.rel + "/"))
        d.refusal = http::status::forbidden;  // into itself
    else if (!parent_exists(d.path.entry))
        d.refusal = http::status::conflict;
    else if (exists_entry(d.path.entry) && !overwrite_allowed(request))
        d.refusal = http::status::precondition_failed;
    // When refusal is empty, d.path is a destination below the root whose parent folder exists.
    // Any entry already at that name may be replaced.
    return d;
}

// Makes room at the destination: a replaced folder or a file of the other
// kind goes first, so that the rename or copy cannot half-succeed.
bool clear_destination(const fs::path& dest)
{
    // remove_all on a name that does not exist removes nothing and sets no error, so this also
    // succeeds when there is nothing to clear.
    std::error_code ec;
    fs::remove_all(dest, ec);
    return !ec;
}

DavReply answer_move(ShareContext& share, const DavRequest& request, const SharePath& path)
{
    if (path.is_root())
        return status_reply(request, http::status::forbidden);
    if (!exists_entry(path.entry))
        return status_reply(request, http::status::not_found);
    const auto dest = destination_of(share, request, path);
    if (dest.refusal)
        return status_reply(request, *dest.refusal);
    // Both ends must be free to change under the If header: the source is taken away and the
    // destination is written.
    if (!share.locks.may_change(path.rel, true, if_header(request)) ||
        !share.locks.may_change(dest.path.rel, true, if_header(request)))
        return status_reply(request, http::status::locked);
    const bool replaced = exists_entry(dest.path.entry);
    // A file replacing a file is left to rename, which swaps it in one step. Any folder on either
    // side is removed first, because rename will not put a file over a folder or replace a
    // non-empty folder.
    if (replaced && (is_folder(dest.path.entry) || is_folder(path.entry)) && !clear_destination(dest.path.entry))
        return status_reply(request, http::status::internal_server_error);
    // rename works only within one file system; its errno picks 507 for a full disk and 500 for
    // every other failure.
    if (::rename(path.entry.c_str(), dest.path.entry.c_str()) != 0)
        return status_reply(request, errno == ENOSPC ? http::status::insufficient_storage
                                                     : http::status::internal_server_error);
    // Locks move nowhere: the ones on the old name are dropped and the destination gets none.
    share.locks.forget(path.rel);
    return xml_reply(request, http::status::no_content, {});
}

DavReply answer_copy(ShareContext& share, const DavRequest& request, const SharePath& path)
{
    if (!exists_entry(path.target))
        return status_reply(request, http::status::not_found);
    const auto dest = destination_of(share, request, path);
    if (dest.refusal)
        return status_reply(request, *dest.refusal);
    // Only the destination is checked against locks, since COPY leaves the source unchanged.
    if (!share.locks.may_change(dest.path.rel, true, if_header(request)))
        return status_reply(request, http::status::locked);
    const bool replaced = exists_entry(dest.path.entry);
    if (replaced && !clear_destination(dest.path.entry))
        return status_reply(request, http::status::internal_server_error);
    std::error_code ec;
    if (is_folder(path.target)) {
        // With Depth "0" a folder copy makes only the empty folder. Any other value, or none,
        // copies the whole tree, with links copied as links.
        if (request["Depth"] == "0")
            fs::create_directory(dest.path.entry, ec);
        else
            fs::copy(path.target, dest.path.entry, fs::copy_options::recursive | fs::copy_options::copy_symlinks,
                     ec);
    } else {
        // The destination was cleared above, so copy_file with default options finds no file
        // there.
        fs::copy_file(path.target, dest.path.entry, ec);
    }
    if (ec)
        return status_reply(request, ec == std::errc::no_space_on_device ? http::status::insufficient_storage
                                                                         : http::status::internal_server_error);
    // 204 tells the client an existing entry was replaced; 201 means a new name was made.
    return xml_reply(request, replaced ? http::status::no_content : http::status::created, {});
}

// The token of an If header's first "(<token>)" list, for lock refreshes.
std::string_view first_token(std::string_view text)
{
    const auto open = text.find('<');
    // Searching for '>' starts after '<' when there is one. Example: "(<abc>)" gives "abc". With
    // no '<' or no '>', the result is empty.
    const auto close = text.find('>', open == std::string_view::npos ? 0 : open);
    if (open == std::string_view::npos || close == std::string_view::npos)
        return {};
    return text.substr(open + 1, close - open - 1);
}

// The text of the <owner> element of a lockinfo body, tags dropped, bounded.
std::string owner_text_of(std::string_view body)
{
    // The first "owner>" ends the opening tag. The next one is inside the closing tag, so inner
    // runs up to and including its "</x:" prefix.
    const auto start = body.find("owner>");
    if (start == std::string_view::npos)
        return {};
    const auto end = body.find("owner>", start + 6);
    // When no closing tag is found, inner is empty and so is the result.
    std::string_view inner = body.substr(start + 6, end == std::string_view::npos ? 0 : end - start - 6);
    std::string text;
    bool in_tag = false;
    // Every character from '<' to '>' is dropped. Example: "<D:href>x</D:href></D:" leaves "x".
    // The trailing "</D:" never closes and is dropped too. The text stops growing at 256
    // characters.
    for (const char c : inner) {
        if (c == '<')
            in_tag = true;
        else if (c == '>')
            in_tag = false;
        else if (!in_tag && text.size() < 256)
            text.push_back(c);
    }
    return text;
}

DavReply lock_reply(const DavRequest& request, http::status status, const ActiveLock& lock)
{
    LockDescription d;
    d.exclusive = lock.exclusive;
    d.depth_infinity = lock.depth_infinity;
    d.owner_text = lock.owner_text;
    d.timeout_seconds = lock.timeout_seconds;
    d.token = lock.token;
    // The lock root is sent as the share-relative path with one leading slash.
    d.root_href = "/" + lock.rel;
    DavReply r = xml_reply(request, status, lock_answer(d));
    // The token goes back in angle brackets, the form that first_token reads from later If and
    // Lock-Token headers.
    r.set("Lock-Token", "<" + lock.token + ">");
    return r;
}

DavReply answer_lock(ShareContext& share, const DavRequest& request, const SharePath& path)
{
    const auto timeout = lock_timeout_from(request["Timeout"]);
    // A LOCK without a body refreshes a held lock. Its token comes from the first list of the If
    // header, and an unknown token gives 412.
    if (request.body().empty()) {
        const auto refreshed = share.locks.refresh(path.rel, first_token(if_header(request)), timeout);
        if (!refreshed)
            return status_reply(request, http::status::precondition_failed);
        return lock_reply(request, http::status::ok, *refreshed);
    }
    bool created = false;
    if (!exists_entry(path.entry)) {
        // Locking a new name reserves it as an empty file.
        if (!parent_exists(path.entry))
            return status_reply(request, http::status::conflict);
        // O_EXCL makes the create fail if the name appeared after the existence check, and that
        // failure is answered 500.
        const int fd = ::open(path.entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            return status_reply(request, http::status::internal_server_error);
        ::close(fd);
        created = true;
    }
    // The lock is exclusive unless the word "shared" appears anywhere in the body.
    const bool exclusive = request.body().find("shared") == std::string::npos;
    // Depth defaults to infinity; only an exact "0" limits the lock to the entry.
    const bool infinity = request["Depth"] != "0";
    const auto lock = share.locks.lock(path.rel, exclusive, infinity, owner_text_of(request.body()), timeout);
    if (!lock)
        return status_reply(request, http::status::locked);
    return lock_reply(request, created ? http::status::created : http::status::ok, *lock);
}

DavReply answer_unlock(ShareContext& share, const DavRequest& request, const SharePath& path)
{
    // The header is read as "<token>"; with no brackets the token is empty and the answer is 400.
    const auto token = first_token(request["Lock-Token"]);
    if (token.empty())
        return status_reply(request, http::status::bad_request);
    // A token that does not match a lock on this path gives 409.
    if (!share.locks.unlock(path.rel, token))
        return status_reply(request, http::status::conflict);
    return status_reply(request, http::status::no_content);
}

// These methods are turned away when the share does not allow writing. DELETE and MOVE are gated
// separately in answer_request.
bool needs_write(http::verb v)
{
    switch (v) {
    case http::verb::proppatch:
    case http::verb::mkcol:
    case http::verb::copy:
    case http::verb::lock:
    case http::verb::unlock:
        return true;
    default:
        return false;
    }
}

}  // namespace

MethodClass classify_method(const http::request_header<>& header)
{
    switch (header.method()) {
    case http::verb::get:
    case http::verb::head:
    case http::verb::propfind:
    case http::verb::put:
    case http::verb::delete_:
    case http::verb::move:
    case http::verb::mkcol:
    case http::verb::proppatch:
    case http::verb::options:
    case http::verb::copy:
    case http::verb::lock:
    case http::verb::unlock:
        return MethodClass::served;
    case http::verb::patch:
        // PATCH gets its own class: the session answers it 404 and closes, not 400.
        return MethodClass::unknown_path;
    default:
        // Any other method is refused with 400 and the connection closed, its body unread.
        return MethodClass::refused;
    }
}

DavReply status_reply(const http::request_header<>& request, http::status status)
{
    // The reply carries the request's HTTP version and an empty body.
    DavReply r{status, request.version()};
    return r;
}

void finish_reply(DavReply& reply, bool keep_alive)
{
    if (reply.result_int() >= 400) {
        reply.set(http::field::content_type, "text/html");
        // For any error status the body built so far is replaced by the error page, so answers
        // with 400 or above need set no body of their own.
        reply.body() = error_page(static_cast<int>(reply.result_int()));
    }
    add_dav_headers(reply);
    reply.keep_alive(keep_alive);
    // Content-Length is computed from the body last, after the error page may have replaced it.
    reply.prepare_payload();
}

DavReply answer_request(ShareContext& share, const DavRequest& request)
{
    const auto method = request.method();
    const auto raw = target_path(request.target());
    if (method == http::verb::options && !raw)
        return status_reply(request, request.target() == "*" ? http::status::not_found : http::status::bad_request);
    const auto decoded = raw ? percent_decode(*raw) : std::nullopt;
    if (!decoded)
        return status_reply(request, http::status::bad_request);
    // Every method but PROPFIND and OPTIONS names something below the root.
    if (*decoded == "/" && method != http::verb::propfind && method != http::verb::options)
        return status_reply(request, http::status::not_found);
    // OPTIONS is answered before the share settings are checked, so it works on a read-only share
    // too.
    if (method == http::verb::options)
        return answer_options(request);

    const auto& settings = share.settings;
    if (needs_write(method) && !settings.allow_write)
        return status_reply(request, http::status::internal_server_error);
    if (method == http::verb::delete_ && !settings.allow_delete)
        return status_reply(request, http::status::internal_server_error);
    // MOVE takes the source away and writes the destination, so it needs both permissions.
    if (method == http::verb::move && !(settings.allow_write && settings.allow_delete))
        return status_reply(request, http::status::internal_server_error);

    // Permission checks come before path resolution, so a disallowed method is refused whatever
    // its target.
    const SharePath path = resolve_share_path(share.root, *decoded);
    if (path.problem == PathProblem::bad_request)
        return status_reply(request, http::status::bad_request);
    if (path.problem == PathProblem::outside)
        return status_reply(request, http::status::forbidden);

    switch (method) {
    case http::verb::propfind: return answer_propfind(share, request, path);
    case http::verb::proppatch: return answer_proppatch(share, request, path);
    case http::verb::mkcol: return answer_mkcol(share, request, path);
    case http::verb::delete_: return answer_delete(share, request, path);
    case http::verb::move: return answer_move(share, request, path);
    case http::verb::copy: return answer_copy(share, request, path);
    case http::verb::lock: return answer_lock(share, request, path);
    case http::verb::unlock: return answer_unlock(share, request, path);
    // GET, HEAD and PUT get here only if a caller passes them in; the session handles those
    // methods itself.
    default: return status_reply(request, http::status::bad_request);
    }
}

}  // namespace tunvex::fileshare
