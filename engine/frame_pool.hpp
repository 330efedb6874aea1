// Reused buffers for outgoing data frames: a local read lands right behind
// the 9-byte header, and the buffer travels to the relay's write queue and
// back to the pool, so the data path allocates nothing once warm.
#pragma once

#include "protocol/data_frame.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tunvex {

struct FrameBuffer {
    std::array<std::uint8_t, protocol::frame_header_size + protocol::max_frame_data> bytes{};
    std::size_t size = 0;  // header plus data once filled

    std::uint8_t* data_area() { return bytes.data() + protocol::frame_header_size; }
    std::span<const std::uint8_t> frame() const { return {bytes.data(), size}; }
};

class FramePool;

struct FrameReturn {
    FramePool* pool = nullptr;
    void operator()(FrameBuffer* frame) const;
};

using FramePtr = std::unique_ptr<FrameBuffer, FrameReturn>;

// Engine-thread only. Must outlive every FramePtr it handed out.
class FramePool {
public:
    FramePtr acquire();
    std::size_t allocated() const { return all_.size(); }
    std::size_t available() const { return free_.size(); }

private:
    friend struct FrameReturn;
    void release(FrameBuffer* frame);

    std::vector<std::unique_ptr<FrameBuffer>> all_;
    std::vector<FrameBuffer*> free_;
};

}  // namespace tunvex
