// A FIFO on one growable array: after it has grown to the working size,
// pushing and popping never allocate (std::deque allocates every few
// elements as it moves along).
#pragma once

#include <cassert>
#include <cstddef>
#include <utility>
#include <vector>

namespace tunvex {

template <class T>
class RingQueue {
public:
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }

    T& front()
    {
        assert(count_ > 0);
        return slots_[head_];
    }

    T& back()
    {
        assert(count_ > 0);
        return slots_[(head_ + count_ - 1) % slots_.size()];
    }

    // The i-th element from the front.
    T& at(std::size_t i)
    {
        assert(i < count_);
        return slots_[(head_ + i) % slots_.size()];
    }

    void push_back(T value)
    {
        if (count_ == slots_.size())
            grow();
        slots_[(head_ + count_) % slots_.size()] = std::move(value);
        ++count_;
    }

    void pop_front()
    {
        assert(count_ > 0);
        slots_[head_] = T{};
        head_ = (head_ + 1) % slots_.size();
        --count_;
    }

    void clear()
    {
        while (!empty())
            pop_front();
    }

private:
    void grow()
    {
        std::vector<T> bigger(slots_.empty() ? 16 : slots_.size() * 2);
        for (std::size_t i = 0; i < count_; ++i)
            bigger[i] = std::move(slots_[(head_ + i) % slots_.size()]);
        slots_ = std::move(bigger);
        head_ = 0;
    }

    std::vector<T> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

}  // namespace tunvex
