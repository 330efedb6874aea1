/*
 * Loads and saves text files with CRLF line ends on disk and LF in memory. A save goes through
 * replace_file_bytes. It writes the bytes to a temporary path opened owner-only, flushes and syncs
 * them, closes the file, and only then renames the temporary over the target. The containing
 * directory is synced last. Any failure removes the temporary, leaves the target as it was, and
 * returns a SaveResult whose message names the action, the path and the system error.
 */
#include "model/archive_file.hpp"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tunvex {

namespace {

std::string failure(const std::filesystem::path& path, const std::string& what, int error)
{
    // The message joins a fixed prefix, the action, the path and the generic-category text for the
    // error number.
    return "保存设置失败：" + what + " " + path.string() + "（" + std::generic_category().message(error) + "）";
}

// Flushes the data of an open file to the disk.
bool sync_file(std::FILE* file)
{
#ifdef _WIN32
    return _commit(_fileno(file)) == 0;
#else
    return ::fsync(::fileno(file)) == 0;
#endif
}

// Makes a rename inside dir durable; best effort, the file itself is already safe.
void sync_directory([[maybe_unused]] const std::filesystem::path& dir)
{
#ifndef _WIN32
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#endif
}

// The files hold saved passwords: only the owner may read them.
std::FILE* open_for_writing(const std::filesystem::path& path)
{
#ifdef _WIN32
    return ::_wfopen(path.c_str(), L"wb");
#else
    // Mode 0600 applies only when the file is created; an existing temporary keeps its old mode,
    // hence the fchmod below.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    if (::fchmod(fd, 0600) != 0) {  // an older file may have been readable by others
        const int error = errno;
        ::close(fd);
        // errno is restored after close so the caller's failure message reports the original
        // cause, not the close.
        errno = error;
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
#endif
}

}  // namespace

std::string to_crlf(std::string_view text)
{
    std::string out;
    // The reserve assumes about one newline per 16 characters; more only costs a reallocation.
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

std::string from_crlf(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a '\r' directly before '\n' is dropped; a lone '\r' stays, e.g. "a\rb\r\n" gives
        // "a\rb\n".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i];
    }
    return out;
}

std::optional<std::string> read_text_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return from_crlf(bytes);
}

SaveResult replace_text_file(const std::filesystem::path& target,
                             const std::filesystem::path& tmp, std::string_view text)
{
    return replace_file_bytes(target, tmp, to_crlf(text));
}

SaveResult replace_file_bytes(const std::filesystem::path& target,
                              const std::filesystem::path& tmp, std::string_view bytes)
{
    std::FILE* file = open_for_writing(tmp);
    if (file == nullptr)
        return {false, failure(tmp, "无法创建", errno)};

    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // errno is captured right after fwrite, before later calls can overwrite it.
    int error = errno;
    // Flush moves the stdio buffer into the file and the sync pushes it to the disk; both run only
    // when the write succeeded.
    if (written && (std::fflush(file) != 0 || !sync_file(file))) {
        written = false;
        error = errno;
    }
    // A close failure counts only when everything before it succeeded, so the first error is the
    // one reported.
    if (std::fclose(file) != 0 && written) {
        written = false;
        error = errno;
    }
    std::error_code ignored;
    if (!written) {
        std::filesystem::remove(tmp, ignored);
        return {false, failure(tmp, "无法写入", error)};
    }

    std::error_code ec;
    // The temporary is renamed only after its data is on disk, so the target is never left holding
    // a partly written file.
    std::filesystem::rename(tmp, target, ec);
    if (ec) {
        std::filesystem::remove(tmp, ignored);
        return {false, "保存设置失败：无法替换 " + target.string() + "（" + ec.message() + "）"};
    }
    // The directory is synced last to make the rename itself durable; a failure here is not
    // reported because the data is already complete.
    sync_directory(target.parent_path());
    return {true, {}};
}

}  // namespace tunvex
