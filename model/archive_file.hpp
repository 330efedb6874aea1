// Reading and replacing the client's XML files. Files on disk have CR LF line
// ends on every platform; in memory the text has LF only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tunvex {

// Outcome of a save: on failure, message is a sentence the user can read.
struct SaveResult {
    bool ok = false;
    std::string message;
};

// The whole file with CR LF turned into LF; nullopt when it cannot be opened.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

// Writes text (LF line ends) with CR LF line ends to tmp, flushes it to the
// disk and renames it over target in one step. On any failure target keeps
// its old content and tmp is removed if it was created.
SaveResult replace_text_file(const std::filesystem::path& target,
                             const std::filesystem::path& tmp, std::string_view text);

// The same with the bytes as they are (no line-end change).
SaveResult replace_file_bytes(const std::filesystem::path& target,
                              const std::filesystem::path& tmp, std::string_view bytes);

std::string to_crlf(std::string_view text);
std::string from_crlf(std::string_view text);

}  // namespace tunvex
