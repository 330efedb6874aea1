/*
 * Creates a uniquely named folder in the system temporary directory and deletes it, with
 * everything inside, on destruction. Alongside it are whole-file byte reads and writes that throw
 * on failure, and a switch read from the environment.
 */
#include "temp_folder.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace tunvex::test {

temp_folder::temp_folder()
{
    std::random_device random;
    // Two random draws make a clash between concurrent test runs unlikely.
    path_ = std::filesystem::temp_directory_path()
          / ("tunvex_model_" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
}

temp_folder::~temp_folder()
{
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

bool update_golden()
{
    const char* value = std::getenv("TUNVEX_UPDATE_GOLDEN");
    return value != nullptr && std::string(value) == "1";
}

}  // namespace tunvex::test
