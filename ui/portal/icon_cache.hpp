// The site icons fetched from the portal service, one file per icon path:
// named by a hash of the path, so that each start overwrites the same file
// instead of adding one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tunvex::portal {

class icon_cache {
public:
    static constexpr std::size_t max_icon_bytes = 1 << 20;

    explicit icon_cache(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // The file an icon path is kept in.
    std::filesystem::path file_for(std::string_view iconpath) const;
    // Writes the icon (through a temporary file and a rename); nullopt when
    // it is too large or cannot be written.
    std::optional<std::filesystem::path> store(std::string_view iconpath, std::string_view bytes) const;

private:
    std::filesystem::path folder_;
};

}  // namespace tunvex::portal
