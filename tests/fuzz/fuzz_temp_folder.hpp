// One private folder per fuzzing process for targets whose parser reads a
// file; removed at exit.
#pragma once

#include <filesystem>
#include <string>
#include <unistd.h>

class FuzzTempFolder {
public:
    FuzzTempFolder()
        : path_(std::filesystem::temp_directory_path() / ("tunvex-fuzz-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(path_);
    }
    ~FuzzTempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};
