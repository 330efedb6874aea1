/*
 * Streams with pending output join a dirty list at most once each, and a single posted event-loop
 * pass flushes the whole list. While note_progress keeps moving the counter between passes, the
 * pass posts itself again instead of flushing, up to max_deferred_passes, so that output from
 * several passes is sent together.
 */
#include "net/flush_group.hpp"

#include "net/buffered_stream.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>

namespace tunvex {

FlushGroup::FlushGroup(IoExecutor executor) : executor_(executor)
{
    dirty_.reserve(256);
    flushing_.reserve(256);
}

void FlushGroup::mark_dirty(BufferedStream& stream)
{
    if (stream.dirty_listed_)
        return;
    stream.dirty_listed_ = true;
    dirty_.push_back(&stream);
    schedule();
}

void FlushGroup::forget(BufferedStream& stream)
{
    if (!stream.dirty_listed_)
        return;
    stream.dirty_listed_ = false;
    std::erase(dirty_, &stream);
}

void FlushGroup::schedule()
{
    if (scheduled_)
        return;
    scheduled_ = true;
    // on_pass compares progress_ against this snapshot to tell whether note_progress ran since
    // this pass was posted.
    progress_seen_ = progress_;
    boost::asio::post(executor_, [this] { on_pass(); });
}

void FlushGroup::on_pass()
{
    scheduled_ = false;
    if (dirty_.empty())
        return;
    // Example: with the bound at 16, busy passes 1 to 15 repost; the 16th fails the test and
    // flushes. flush_all resets the count.
    if (progress_ != progress_seen_ && ++deferred_passes_ < max_deferred_passes) {
        schedule();
        return;
    }
    flush_all();
}

void FlushGroup::flush_all()
{
    deferred_passes_ = 0;
    // Swapping keeps both vectors' reserved capacity. A stream marked again during its flush goes
    // into the fresh dirty_ list, not into the vector being iterated.
    flushing_.swap(dirty_);
    for (BufferedStream* s : flushing_) {
        // The flag is cleared before flush() so that a mark made during the flush lists the stream
        // again.
        s->dirty_listed_ = false;
        s->flush();
    }
    flushing_.clear();
}

}  // namespace tunvex
