/*
 * scoped_env and scoped_cwd save the old value in their constructor and put it back in their
 * destructor. read_file returns a file's bytes whole, in binary mode.
 */
#include "tests/platform/test_files.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tunvex::test {

std::string read_file(const std::filesystem::path& path)
{
    // A missing file reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

scoped_env::scoped_env(std::string name, std::optional<std::string> value) : name_(std::move(name))
{
    // old_ stays empty when the variable was unset, so the destructor unsets it again rather than
    // setting it to an empty value.
    if (const char* old = std::getenv(name_.c_str()))
        old_ = old;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

scoped_env::~scoped_env()
{
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

scoped_cwd::scoped_cwd(const std::filesystem::path& folder) : old_(std::filesystem::current_path())
{
    std::filesystem::current_path(folder);
}

scoped_cwd::~scoped_cwd()
{
    std::error_code ec;
    // The error_code overload keeps a folder that has since been removed from throwing out of the
    // destructor.
    std::filesystem::current_path(old_, ec);
}

}  // namespace tunvex::test
