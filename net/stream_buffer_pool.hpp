// The buffers a buffered stream reads and writes through, lent only while
// data passes through them: a connection that waits for the network holds
// none (unless a frame's start waits for the rest), so an idle connection
// costs its records, not a quarter megabyte of touched buffer pages, and
// busy connections take them back and forth without the heap. One thread
// only; the streams of one flush group share one set.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace tunvex {

class StreamBufferPool {
public:
    using Buffer = std::unique_ptr<std::uint8_t[]>;

    StreamBufferPool(std::size_t buffer_size, std::size_t max_free);
    StreamBufferPool(const StreamBufferPool&) = delete;
    StreamBufferPool& operator=(const StreamBufferPool&) = delete;

    std::size_t buffer_size() const { return buffer_size_; }
    // A spare, or a new buffer left uninitialised (its pages become resident as data passes).
    Buffer take();
    // Kept as a spare, or freed when `max_free` spares wait already.
    void give(Buffer buffer);
    std::size_t free_count() const { return free_.size(); }
    // Frees the spares (when the process has gone idle): their touched pages
    // would stay resident until the next busy spell.
    void release_free() { free_.clear(); }

private:
    std::size_t buffer_size_;
    std::size_t max_free_;
    std::vector<Buffer> free_;
};

// Input and output buffers of the sizes a buffered stream uses.
struct StreamBuffers {
    // Holds whole 64 KiB data frames wherever they start, several at a time.
    static constexpr std::size_t input_size = std::size_t{256} << 10;
    // Room for several 64 KiB frames: one send carries what one local read took.
    static constexpr std::size_t output_size = std::size_t{512} << 10;

    explicit StreamBuffers(std::size_t max_free_input = 1, std::size_t max_free_output = 2)
        : input(input_size, max_free_input), output(output_size, max_free_output)
    {
    }

    void release_free()
    {
        input.release_free();
        output.release_free();
    }

    StreamBufferPool input;
    StreamBufferPool output;
};

}  // namespace tunvex
