// The device key file: made once, owner-only, the same key on every later
// start, and a damaged file reported instead of silently replaced (a new
// key would lock the device out of its own ID).
#include "engine/device_key.hpp"

#include <gtest/gtest.h>

#include <sodium.h>
#include <sys/stat.h>

#include <fstream>

namespace tunvex::test {
namespace {

class KeyFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = std::filesystem::temp_directory_path() /
                 ("tunvex-key-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
};

TEST_F(KeyFolder, MadeOnceOwnerOnlyAndKeptAcrossStarts)
{
    const mode_t old_mask = ::umask(022);
    const auto file = folder / "device.key";
    const auto first = DeviceKey::load_or_create(file);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto again = DeviceKey::load_or_create(file);
    EXPECT_EQ(again.public_key_hex(), first.public_key_hex());
    EXPECT_EQ(first.public_key_hex().size(), 64u);
    // Another folder, another device.
    EXPECT_NE(DeviceKey::load_or_create(folder / "other.key").public_key_hex(), first.public_key_hex());

    // Its signatures verify under its public key.
    const auto sig_hex = first.sign_hex("text");
    unsigned char sig[64], pk[32];
    ASSERT_EQ(sodium_hex2bin(sig, 64, sig_hex.data(), sig_hex.size(), nullptr, nullptr, nullptr), 0);
    const auto pk_hex = first.public_key_hex();
    ASSERT_EQ(sodium_hex2bin(pk, 32, pk_hex.data(), pk_hex.size(), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>("text"), 4, pk), 0);
    EXPECT_NE(crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>("texT"), 4, pk), 0);
    ::umask(old_mask);
}

TEST_F(KeyFolder, DamagedFileIsReportedAndLeftAlone)
{
    const auto file = folder / "device.key";
    const std::string damaged[] = {"", "abc\n", std::string(64, 'g') + "\n", std::string(62, 'a') + "\n"};
    for (const auto& content : damaged) {
        SCOPED_TRACE(content);
        std::ofstream(file) << content;
        EXPECT_THROW(DeviceKey::load_or_create(file), std::runtime_error);
        std::ifstream in(file);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
    }
}

}  // namespace
}  // namespace tunvex::test
