// A fresh folder under the system's temporary folder, removed afterwards,
// plus small file helpers for the model tests.
#pragma once

#include <filesystem>
#include <string>

namespace tunvex::test {

class temp_folder {
public:
    temp_folder();
    ~temp_folder();
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const char* name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

// True when the run should rewrite checked-in expected files instead of
// comparing against them (TUNVEX_UPDATE_GOLDEN=1).
bool update_golden();

}  // namespace tunvex::test
