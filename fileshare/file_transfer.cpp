/*
 * Turns a request header into a plan for a file transfer, and ends uploads. plan_download checks
 * the target path lexically, opens it beneath the share's root descriptor, serves a folder through
 * its index.html and applies any Range header. It returns either an error reply or a FileDownload
 * carrying the open descriptor, offset, length and a prepared header. plan_upload checks the write
 * setting, size, parent folder and locks, then creates a randomly named temporary file next to the
 * target. finish_upload fsyncs that file and renames it over the target, while abandon_upload
 * closes and deletes it; finish_upload calls abandon_upload itself on every failure.
 */
#include "fileshare/file_transfer.hpp"

#include "fileshare/beneath_open.hpp"
#include "fileshare/byte_range.hpp"
#include "fileshare/dav_xml.hpp"
#include "fileshare/share_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

namespace tunvex::fileshare {

namespace fs = std::filesystem;

namespace {

// The path of a request, or the reply that refuses it.
std::variant<DavReply, SharePath> share_path_of(ShareContext& share, const http::request_header<>& request)
{
    // A target that cannot be split off or percent-decoded is answered with 400 before any path
    // lookup.
    const auto raw = target_path(request.target());
    const auto decoded = raw ? percent_decode(*raw) : std::nullopt;
    if (!decoded)
        return status_reply(request, http::status::bad_request);
    // Resolved against share.root: bad_request gives 400 and outside gives 403.
    auto path = resolve_share_path(share.root, *decoded);
    if (path.problem == PathProblem::bad_request)
        return status_reply(request, http::status::bad_request);
    if (path.problem == PathProblem::outside)
        return status_reply(request, http::status::forbidden);
    return path;
}

// Opens rel below the share. The kernel checks every step (openat2); a link
// that names a place inside by its absolute path is refused by that check,
// so such a path is resolved first and its resolved name opened, checked
// again. Without openat2 the resolved name is opened as it stands.
BeneathOpen open_in_share(const ShareContext& share, const std::string& rel, int flags)
{
    // An empty rel means the root itself, opened as ".". Success, or any error but EXDEV or ENOSYS
    // (ENOENT, say), is returned unchanged.
    auto opened = open_beneath(share.root_fd.get(), rel.empty() ? "." : rel, flags);
    if (opened.fd || (opened.error != EXDEV && opened.error != ENOSYS))
        return opened;
    // Any problem found in the resolved path is reported as EXDEV, the same error as a step the
    // kernel refused.
    const auto resolved = resolve_share_path(share.root, rel);
    if (resolved.problem != PathProblem::none)
        return {UniqueFd(), EXDEV};
    if (opened.error == EXDEV) {
        // When the resolved target is the root itself, the empty relative path is opened as ".".
        const auto inside = resolved.target.lexically_relative(share.root);
        return open_beneath(share.root_fd.get(), inside.empty() ? "." : inside.string(), flags);
    }
    // The ENOSYS case: the resolved absolute name is opened directly, and errno is read at once,
    // before any later call can overwrite it.
    BeneathOpen plain{UniqueFd(::open(resolved.target.c_str(), flags)), 0};
    plain.error = plain.fd ? 0 : errno;
    return plain;
}

DavReply root_document(const http::request_header<>& request)
{
    // The status is 200 even though the body is the ObjectNotFound document.
    DavReply r = status_reply(request, http::status::ok);
    r.set(http::field::content_type, xml_content_type);
    r.body() = object_not_found_document();
    return r;
}

http::status write_failure(int error)
{
    // ENOSPC and EDQUOT give 507; every other errno gives 500.
    return error == ENOSPC || error == EDQUOT ? http::status::insufficient_storage
                                              : http::status::internal_server_error;
}

std::string random_suffix()
{
    // One engine per thread, seeded once, so server threads never share generator state.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char chars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s(12, ' ');
    for (auto& c : s)
        c = chars[rng() % 36];
    return s;
}

}  // namespace

std::string_view content_type_for(std::string_view name)
{
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html"}, {".htm", "text/html"}, {".txt", "text/plain"}, {".css", "text/css"},
        {".js", "text/javascript"}, {".json", "application/json"}, {".xml", "application/xml"},
        {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".gif", "image/gif"},
        {".svg", "image/svg+xml"}, {".webp", "image/webp"}, {".pdf", "application/pdf"},
        {".zip", "application/zip"}, {".gz", "application/gzip"}, {".mp3", "audio/mpeg"},
        {".mp4", "video/mp4"}, {".wasm", "application/wasm"}};
    const auto dot = name.rfind('.');
    // A dot at position 0 means a hidden name such as ".txt", which gets no extension and so falls
    // to octet-stream.
    const auto ext = dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot);
    // Setting bit 0x20 lower-cases letters and leaves '.' and digits unchanged, so ".PNG" matches
    // ".png" in the lower-case table.
    for (const auto& [e, type] : types)
        if (ext.size() == e.size() &&
            std::equal(ext.begin(), ext.end(), e.begin(), [](char a, char b) { return (a | 0x20) == b; }))
            return type;
    return "application/octet-stream";
}

std::variant<DavReply, FileDownload> plan_download(ShareContext& share, const http::request_header<>& request)
{
    const auto raw = target_path(request.target());
    const auto decoded = raw ? percent_decode(*raw) : std::nullopt;
    if (!decoded)
        return status_reply(request, http::status::bad_request);
    // Only a lexical check here; open_in_share below makes the opening itself stay beneath the
    // root.
    const auto path = lexical_share_path(*decoded);
    if (path.problem == PathProblem::bad_request)
        return status_reply(request, http::status::bad_request);
    if (path.problem == PathProblem::outside)
        return status_reply(request, http::status::forbidden);

    // Non-blocking, so that opening a FIFO someone left in the folder cannot
    // hold a server thread; anything but a regular file is refused below.
    constexpr int read_flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    auto opened = open_in_share(share, path.rel, read_flags);
    // ENOENT and ENOTDIR give 404; every other failure, including a refused step out of the share,
    // gives 403.
    if (!opened.fd)
        return status_reply(request, opened.error == ENOENT || opened.error == ENOTDIR ? http::status::not_found
                                                                                       : http::status::forbidden);
    // With no '/', npos + 1 wraps to 0 and the whole rel is kept: "a/b.png" gives "b.png", and the
    // root gives "".
    std::string_view name = path.rel.substr(path.rel.rfind('/') + 1);
    struct stat st;
    if (::fstat(opened.fd.get(), &st) != 0)
        return status_reply(request, http::status::forbidden);
    if (S_ISDIR(st.st_mode)) {
        // A folder is served by its index.html; the root without one by the
        // ObjectNotFound document.
        auto index = open_beneath(opened.fd.get(), "index.html", read_flags);
        // Without openat2, O_NOFOLLOW keeps an index.html that is a symlink from being followed;
        // st then describes the index instead of the folder.
        if (index.error == ENOSYS)
            index.fd = UniqueFd(::openat(opened.fd.get(), "index.html", read_flags | O_NOFOLLOW));
        if (index.fd && ::fstat(index.fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
            opened.fd = std::move(index.fd);
            name = "index.html";
        } else if (path.is_root()) {
            return root_document(request);
        } else {
            return status_reply(request, http::status::not_found);
        }
    }
    // FIFOs, devices and sockets are refused with 403.
    if (!S_ISREG(st.st_mode))
        return status_reply(request, http::status::forbidden);

    FileDownload d;
    d.file = std::move(opened.fd);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const auto range = byte_range_of(request[http::field::range], size);
    auto& h = d.header;
    h.version(request.version());
    if (range.kind == ByteRange::Kind::unsatisfiable) {
        DavReply r = status_reply(request, http::status::range_not_satisfiable);
        r.set(http::field::content_range, "bytes */" + std::to_string(size));
        return r;
    }
    if (range.kind == ByteRange::Kind::part) {
        h.result(http::status::partial_content);
        // Example: first 100 and length 50 of a 1000-byte file give "bytes 100-149/1000".
        h.set(http::field::content_range, "bytes " + std::to_string(range.first) + "-" +
                                              std::to_string(range.first + range.length - 1) + "/" +
                                              std::to_string(size));
    } else {
        h.result(http::status::ok);
    }
    d.offset = range.first;
    d.length = range.length;
    h.set(http::field::content_type, content_type_for(name));
    h.set(http::field::accept_ranges, "bytes");
    h.set(http::field::last_modified, format_dav_date(st.st_mtim.tv_sec));
    // Set from the planned length, so a HEAD answer reports the same length a GET would send.
    h.content_length(d.length);
    add_dav_headers(h);
    return d;
}

std::variant<DavReply, FileUpload> plan_upload(ShareContext& share, const http::request_header<>& request)
{
    // A share with writing disabled answers 500, not 403.
    if (!share.settings.allow_write)
        return status_reply(request, http::status::internal_server_error);
    auto resolved = share_path_of(share, request);
    if (auto* reply = std::get_if<DavReply>(&resolved))
        return std::move(*reply);
    const auto& path = std::get<SharePath>(resolved);
    if (path.is_root())
        return status_reply(request, request.target() == "/" ? http::status::not_found : http::status::conflict);

    const auto length = request[http::field::content_length];
    // Checked early only when the header is present; finish_upload turns a body_limit read error
    // into 413.
    if (!length.empty() && std::strtoull(std::string(length).c_str(), nullptr, 10) > share.settings.max_write_bytes)
        return status_reply(request, http::status::payload_too_large);

    struct stat st;
    const fs::path folder = path.entry.parent_path();
    // The parent must already exist as a folder; stat follows links, so a linked folder counts.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return status_reply(request, http::status::conflict);
    FileUpload u;
    u.target = path.entry;
    mode_t mode = 0;
    // lstat does not follow a link, so an existing symlink counts as a file to replace, and an
    // existing folder gives 409.
    if (::lstat(u.target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return status_reply(request, http::status::conflict);
        u.replaces = true;
        mode = st.st_mode & 07777;
    }
    // The If header is passed on so that a client holding the lock may still write; otherwise the
    // answer is 423.
    if (!share.locks.may_change(path.rel, false, request[http::field::if_]))
        return status_reply(request, http::status::locked);

    // Created with the usual rights under the umask; a replaced file keeps its own.
    for (int attempt = 0; attempt < 16 && !u.file; ++attempt) {
        const fs::path temp = folder / (std::string(upload_prefix) + random_suffix());
        u.file = UniqueFd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (u.file)
            u.temp = temp;
        else if (errno != EEXIST)
            break;
    }
    if (!u.file)
        return status_reply(request, write_failure(errno));
    if (u.replaces)
        ::fchmod(u.file.get(), mode);
    return u;
}

DavReply finish_upload(FileUpload& upload, const http::request_header<>& request,
                       const boost::system::error_code& read_error)
{
    if (read_error) {
        abandon_upload(upload);
        // The temp file is removed first. body_limit gives 413, system errors give a status from
        // their errno, and any other error, such as a malformed body, gives 400.
        if (read_error == http::error::body_limit)
            return status_reply(request, http::status::payload_too_large);
        if (read_error.category() == boost::system::system_category())
            return status_reply(request, write_failure(read_error.value()));
        return status_reply(request, http::status::bad_request);
    }
    // The bytes reach the disk before the name does: after a crash the
    // target is the old file or the whole new one, never an empty file.
    if (::fsync(upload.file.get()) != 0 || !upload.file.reset()) {
        const int error = errno;
        abandon_upload(upload);
        return status_reply(request, write_failure(error));
    }
    // The temp file sits in the target's own folder, so rename replaces the target in one step.
    if (::rename(upload.temp.c_str(), upload.target.c_str()) != 0) {
        const int error = errno;
        abandon_upload(upload);
        return status_reply(request, write_failure(error));
    }
    // Cleared so that a later abandon_upload cannot delete the file that now bears the target's
    // name.
    upload.temp.clear();
    // Replacing an existing file gives 204; creating a new one gives 201.
    return status_reply(request, upload.replaces ? http::status::no_content : http::status::created);
}

void abandon_upload(FileUpload& upload)
{
    // The descriptor is closed before the temp name is removed; with temp cleared, a second call
    // deletes nothing.
    upload.file.reset();
    if (!upload.temp.empty())
        ::unlink(upload.temp.c_str());
    upload.temp.clear();
}

}  // namespace tunvex::fileshare
