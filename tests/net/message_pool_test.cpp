/*
 * Checks that a returned message is handed out again, that one whose buffer grew past the kept
 * capacity is dropped, and that no more than the free limit wait for reuse.
 */
#include "net/message_pool.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tunvex::test {
namespace {

TEST(MessagePool, ReusesBuffersUpToItsLimits)
{
    // At most two free messages are kept, each with a buffer kept up to 1024 bytes.
    MessagePool pool(2, 1024);
    const Message* first = nullptr;
    {
        auto m = pool.text("hello");
        first = m.get();
        EXPECT_EQ(m->view(), "hello");
        EXPECT_TRUE(m->text);
    }
    EXPECT_EQ(pool.free_count(), 1u);
    {
        auto m = pool.binary(std::vector<std::uint8_t>{1, 2, 3});
        EXPECT_EQ(m.get(), first) << "a returned buffer is handed out again";
        EXPECT_FALSE(m->text);
        EXPECT_EQ(m->bytes().size(), 3u);
    }
    {
        // Grown past the kept capacity: freed, not kept.
        auto m = pool.get();
        m->buffer.prepare(4096);
    }
    EXPECT_EQ(pool.free_count(), 0u);
    {
        // No more than max_free wait for reuse.
        auto a = pool.get();
        auto b = pool.get();
        // Three come back at once: two are kept and the third is dropped.
        auto c = pool.get();
    }
    EXPECT_EQ(pool.free_count(), 2u);
}

}  // namespace
}  // namespace tunvex::test
