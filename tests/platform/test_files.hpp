// Small test helpers: whole-file reads, and environment variables and the
// current folder changed for the life of an object.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tunvex::test {

std::string read_file(const std::filesystem::path& path);

// Sets (or with no value, removes) an environment variable; restores it.
class scoped_env {
public:
    scoped_env(std::string name, std::optional<std::string> value);
    ~scoped_env();
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Makes folder the current folder; restores the previous one.
class scoped_cwd {
public:
    explicit scoped_cwd(const std::filesystem::path& folder);
    ~scoped_cwd();
    scoped_cwd(const scoped_cwd&) = delete;
    scoped_cwd& operator=(const scoped_cwd&) = delete;

private:
    std::filesystem::path old_;
};

}  // namespace tunvex::test
