// Reused buffers for outgoing data frames: a local read lands right behind
// the 9-byte header, and the buffer travels to the relay's write queue and
// back to the pool, so the data path allocates nothing once warm. The pool
// grows by slabs of frames, as a local read may take many at once.
#pragma once

#include "protocol/data_frame.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tunvex {

struct FrameBuffer {
    std::uint8_t* bytes = nullptr;  // header plus the pool's frame_data() bytes, owned by the pool
    std::size_t size = 0;           // header plus data once filled

    std::uint8_t* data_area() { return bytes + protocol::frame_header_size; }
    std::span<const std::uint8_t> frame() const { return {bytes, size}; }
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
    // Frames of `frame_data` data bytes, allocated `slab_frames` at a time.
    explicit FramePool(std::size_t frame_data = protocol::max_frame_data, std::size_t slab_frames = 64)
        : frame_data_(frame_data), slab_frames_(slab_frames)
    {
    }

    // Data bytes each frame holds.
    std::size_t frame_data() const { return frame_data_; }
    FramePtr acquire();
    std::size_t allocated() const { return slabs_.size() * slab_frames_; }
    std::size_t available() const { return free_.size(); }

private:
    friend struct FrameReturn;
    void release(FrameBuffer* frame);
    void add_slab();

    struct Slab {
        std::unique_ptr<std::uint8_t[]> storage;
        std::unique_ptr<FrameBuffer[]> frames;
    };

    std::size_t frame_data_;
    std::size_t slab_frames_;
    std::vector<Slab> slabs_;
    std::vector<FrameBuffer*> free_;
};

}  // namespace tunvex
