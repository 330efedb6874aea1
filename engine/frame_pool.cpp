/*
 * Lends out frame buffers carved from slabs allocated in one block each and takes them back when
 * their FramePtr is destroyed, so memory is reused rather than freed.
 */
#include "engine/frame_pool.hpp"

namespace tunvex {

void FrameReturn::operator()(FrameBuffer* frame) const
{
    if (pool && frame)
        pool->release(frame);
}

void FramePool::add_slab()
{
    const std::size_t stride = protocol::frame_header_size + frame_data_;
    Slab slab{std::make_unique_for_overwrite<std::uint8_t[]>(stride * slab_frames_),
              std::make_unique<FrameBuffer[]>(slab_frames_)};
    for (std::size_t i = 0; i < slab_frames_; ++i) {
        // Frames sit one stride apart: with a 9-byte header and 1000 data bytes, frame 3 starts at
        // byte 3027.
        slab.frames[i].bytes = slab.storage.get() + i * stride;
        free_.push_back(&slab.frames[i]);
    }
    // Moving the Slab leaves its heap arrays in place, so pointers already in free_ stay valid.
    slabs_.push_back(std::move(slab));
}

FramePtr FramePool::acquire()
{
    if (free_.empty())
        add_slab();
    FrameBuffer* frame = free_.back();
    free_.pop_back();
    frame->size = 0;
    return FramePtr(frame, FrameReturn{this});
}

void FramePool::release(FrameBuffer* frame) { free_.push_back(frame); }

}  // namespace tunvex
