#include "engine/frame_pool.hpp"

namespace tunvex {

void FrameReturn::operator()(FrameBuffer* frame) const
{
    if (pool && frame)
        pool->release(frame);
}

FramePtr FramePool::acquire()
{
    if (free_.empty()) {
        all_.push_back(std::make_unique<FrameBuffer>());
        free_.reserve(all_.capacity());
        return FramePtr(all_.back().get(), FrameReturn{this});
    }
    FrameBuffer* frame = free_.back();
    free_.pop_back();
    frame->size = 0;
    return FramePtr(frame, FrameReturn{this});
}

void FramePool::release(FrameBuffer* frame) { free_.push_back(frame); }

}  // namespace tunvex
