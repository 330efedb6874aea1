// What an idle relay gives back once its last connection has gone.
#include "relay_fixture.hpp"

#include "relay/memory_return.hpp"

#include <gtest/gtest.h>

namespace tunvex::relay::test {
namespace {

TEST(RelayMemory, TheReturnFreesEverySpareBufferAfterItsDelay)
{
    boost::asio::io_context io;
    MessagePool messages;
    StreamBuffers streams(4, 4);
    messages.get();  // back in the pool at once
    streams.input.give(streams.input.take());
    streams.output.give(streams.output.take());
    MemoryReturn memory(io.get_executor(), messages, streams, 500ms);
    memory.last_connection_closed();
    io.poll();
    EXPECT_EQ(memory.returns(), 0);
    EXPECT_EQ(streams.output.free_count(), 1u);
    io.run();
    EXPECT_EQ(memory.returns(), 1);
    EXPECT_EQ(messages.free_count(), 0u);
    EXPECT_EQ(streams.input.free_count(), 0u);
    EXPECT_EQ(streams.output.free_count(), 0u);
}

}  // namespace
}  // namespace tunvex::relay::test
