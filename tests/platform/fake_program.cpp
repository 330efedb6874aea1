/*
 * FakeBin makes a private temporary folder and puts it first on PATH for the object's life. On
 * destruction it restores PATH and deletes the folder. add writes a /bin/sh script into the folder
 * that runs the caller's extra code and then appends one record of its arguments to <name>.log.
 * runs parses that log back into argument vectors, and wait_for_runs polls runs until enough
 * records exist or time runs out. PATH is process-wide, so the folder of the most recently built
 * FakeBin is searched first.
 */
#include "tests/platform/fake_program.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace tunvex::test {
namespace fs = std::filesystem;

FakeBin::FakeBin()
{
    std::string tmpl = (fs::temp_directory_path() / "tunvex-fakebin-XXXXXX").string();
    // mkdtemp fills in the XXXXXX part of tmpl in place, which is why tmpl is a writable string.
    dir_ = ::mkdtemp(tmpl.data());
    const char* path = std::getenv("PATH");
    // An unset PATH is stored as an empty string, so the destructor sets PATH to empty rather than
    // unsetting it.
    old_path_ = path ? path : "";
    ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
}

FakeBin::~FakeBin()
{
    ::setenv("PATH", old_path_.c_str(), 1);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(dir_, ec);
}

fs::path FakeBin::add(const std::string& name, const std::string& extra_script)
{
    fs::path program = dir_ / name;
    fs::path log = dir_ / (name + ".log");
    {
        // The stream's scope closes the file before its permissions change, so the script is
        // complete before anything can run it.
        std::ofstream out(program);
        // The extra script runs first, so a recorded run means it is done.
        // One record per run: the arguments NUL-terminated, then a newline.
        // Written to a temporary file and appended whole so runs never mix.
        out << "#!/bin/sh\n"
            << extra_script << "\n"
            << "tmp=\"" << log.string() << ".$$\"\n"
            << "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$tmp\"\n"
            << "printf '\\n' >> \"$tmp\"\n"
            << "cat \"$tmp\" >> \"" << log.string() << "\"\n"
            << "rm -f \"$tmp\"\n";
    }
    // owner_all replaces the permissions with read, write and execute for the owner only.
    fs::permissions(program, fs::perms::owner_all);
    return program;
}

std::vector<std::vector<std::string>> FakeBin::runs(const std::string& name) const
{
    // A program that never ran has no log; it reads as empty and gives no runs.
    std::ifstream in(dir_ / (name + ".log"), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();

    std::vector<std::vector<std::string>> result;
    std::vector<std::string> current;
    std::string arg;
    // Each NUL ends an argument, and a newline with no argument pending ends a run. For example,
    // "a\0b\0\n" gives {{"a","b"}}, and a run with no arguments writes only "\n" and gives one
    // empty vector.
    for (char c : text) {
        if (c == '\0') {
            current.push_back(arg);
            arg.clear();
        } else if (c == '\n' && arg.empty()) {
            result.push_back(current);
            current.clear();
        } else {
            arg.push_back(c);
        }
    }
    return result;
}

bool FakeBin::wait_for_runs(const std::string& name, std::size_t count, std::chrono::milliseconds limit) const
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The whole log is parsed again every 10 ms. The deadline is checked only after a failed
    // count, so false means the limit passed without enough runs.
    while (runs(name).size() < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace tunvex::test
