#include "ui/portal/icon_cache.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace tunvex::portal {
namespace {

// FNV-1a: stable across runs and builds, unlike std::hash.
std::uint64_t fnv1a(std::string_view text)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// The path's extension when it is a short alphanumeric one in its last
// segment; anything else (no '.', a '.' in a folder name, odd characters)
// gets none.
std::string extension_of(std::string_view iconpath)
{
    const auto dot = iconpath.rfind('.');
    const auto slash = iconpath.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && slash > dot))
        return {};
    const auto ext = iconpath.substr(dot + 1);
    if (ext.empty() || ext.size() > 8
        || !std::all_of(ext.begin(), ext.end(), [](unsigned char c) { return std::isalnum(c); }))
        return {};
    return "." + std::string(ext);
}

}  // namespace

std::filesystem::path icon_cache::file_for(std::string_view iconpath) const
{
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(fnv1a(iconpath)));
    return folder_ / (name + extension_of(iconpath));
}

std::optional<std::filesystem::path> icon_cache::store(std::string_view iconpath, std::string_view bytes) const
{
    if (bytes.size() > max_icon_bytes)
        return std::nullopt;
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    const auto file = file_for(iconpath);
    // One temporary name per thread: two fetches of one path may overlap.
    auto tmp = file;
    tmp += "." + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !out.flush()) {
            std::filesystem::remove(tmp, ec);
            return std::nullopt;
        }
    }
    std::filesystem::rename(tmp, file, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        return std::nullopt;
    }
    return file;
}

}  // namespace tunvex::portal
