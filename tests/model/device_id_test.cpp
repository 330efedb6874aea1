#include "model/device_id.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(DeviceId, SixteenCharactersFromTheWholeAlphabet)
{
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz1234567890";
    std::set<std::string> ids;
    std::set<char> seen;
    for (int i = 0; i < 200; ++i) {
        const auto id = tunvex::generate_device_id();
        ASSERT_EQ(id.size(), 16u) << id;
        ASSERT_EQ(id.find_first_not_of(alphabet), std::string::npos) << id;
        ids.insert(id);
        seen.insert(id.begin(), id.end());
    }
    // One generator for the process: consecutive calls never repeat an ID.
    EXPECT_EQ(ids.size(), 200u);
    // 3200 uniform draws reach all 36 characters, the first and the last included.
    EXPECT_EQ(seen.size(), alphabet.size());
}

}  // namespace
