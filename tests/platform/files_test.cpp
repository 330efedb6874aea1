// File status, unique temporary files and copies.
#include "tests/platform/test_files.hpp"
#include "tests/platform/test_platform.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace tunvex {
namespace {
using test::TestPlatform;
namespace fs = std::filesystem;

// A private temporary folder that TMPDIR points at during the test.
class PlatformFiles : public ::testing::Test {
protected:
    // Each test gets its own folder from mkdtemp, and TMPDIR points at it so make_temp_file lands
    // there.
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "tunvex-files-XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
        tmpdir_.emplace("TMPDIR", dir_.string());
    }
    void TearDown() override
    {
        // TMPDIR is restored before the folder goes.
        tmpdir_.reset();
        fs::remove_all(dir_);
    }

    fs::path dir_;
    std::optional<test::scoped_env> tmpdir_;
    TestPlatform p_;
};

TEST_F(PlatformFiles, TempFilesAreNewUniqueAndNamedAsAsked)
{
    std::set<std::string> names;
    // Each of the 20 calls must give a new, empty file in dir_ with the asked prefix and
    // extension. The set reaching 20 proves that no name came back twice.
    for (int i = 0; i < 20; ++i) {
        auto name = p_.make_temp_file("put", ".msi");
        ASSERT_TRUE(name);
        fs::path path(*name);
        EXPECT_EQ(path.parent_path(), dir_);
        EXPECT_EQ(path.filename().string().substr(0, 3), "put");
        EXPECT_EQ(path.extension(), ".msi");
        EXPECT_TRUE(fs::exists(path));
        EXPECT_EQ(fs::file_size(path), 0u);
        names.insert(*name);
    }
    EXPECT_EQ(names.size(), 20u);
}

TEST_F(PlatformFiles, BrokenTmpdirFallsBackToTmp)
{
    // With TMPDIR naming a missing folder, the file must land in /tmp. It is removed by hand
    // because TearDown only clears dir_, and the inner scoped_env puts back the test's own TMPDIR
    // when it ends.
    test::scoped_env broken("TMPDIR", (dir_ / "missing").string());
    auto name = p_.make_temp_file("win", ".exe");
    ASSERT_TRUE(name);
    EXPECT_EQ(fs::path(*name).parent_path(), "/tmp");
    fs::remove(*name);
}

TEST_F(PlatformFiles, CopyReplacesAndFileStatusSeesFilesAndFolders)
{
    auto src = dir_ / "src";
    auto dst = dir_ / "dst";
    // The length of 12 is given explicitly so that the embedded NUL byte is kept.
    std::ofstream(src, std::ios::binary) << std::string("MZ\0\x01installer", 12);
    // dst starts out longer than src, so an equal result shows that the copy truncated it and did
    // not just write over its start.
    std::ofstream(dst) << "an older, longer file that must be replaced completely";

    EXPECT_TRUE(p_.copy_file(src, dst));
    EXPECT_EQ(test::read_file(dst), test::read_file(src));
    // A failed copy must not leave a destination file behind.
    EXPECT_FALSE(p_.copy_file(dir_ / "nothing", dir_ / "dst2"));
    EXPECT_FALSE(fs::exists(dir_ / "dst2"));

    EXPECT_TRUE(p_.file_exists(src.string()));
    // A folder counts as existing, and an empty path does not.
    EXPECT_TRUE(p_.file_exists(dir_.string()));
    EXPECT_FALSE(p_.file_exists((dir_ / "nothing").string()));
    EXPECT_FALSE(p_.file_exists(""));
}

}  // namespace
}  // namespace tunvex
