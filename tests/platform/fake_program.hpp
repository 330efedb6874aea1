// Small shell programs that stand in for outside tools in tests: each one
// records the argument vector it was started with, so tests can compare the
// exact command line a real tool would have received.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tunvex::test {

// A temporary folder put first on PATH for the life of the object.
class FakeBin {
public:
    FakeBin();
    ~FakeBin();
    FakeBin(const FakeBin&) = delete;
    FakeBin& operator=(const FakeBin&) = delete;

    const std::filesystem::path& dir() const { return dir_; }

    // Creates an executable named name in the folder that runs extra_script
    // and then appends its arguments (NUL-separated, one run per line) to a
    // log file. Returns its full path.
    std::filesystem::path add(const std::string& name, const std::string& extra_script = {});

    // Every recorded run of name, oldest first.
    std::vector<std::vector<std::string>> runs(const std::string& name) const;

    // Waits until name has been run at least count times (bounded).
    bool wait_for_runs(const std::string& name, std::size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

private:
    std::filesystem::path dir_;
    std::string old_path_;
};

}  // namespace tunvex::test
