// A mutex and its scoped lock that clang's -Wthread-safety understands, so
// that a field marked TUNVEX_GUARDED_BY(m) read or written without holding m
// is a compile-time warning in the clang build. Other compilers see plain
// std::mutex code.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define TUNVEX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TUNVEX_THREAD_ANNOTATION(x)
#endif

#define TUNVEX_CAPABILITY(name) TUNVEX_THREAD_ANNOTATION(capability(name))
#define TUNVEX_SCOPED_CAPABILITY TUNVEX_THREAD_ANNOTATION(scoped_lockable)
#define TUNVEX_GUARDED_BY(m) TUNVEX_THREAD_ANNOTATION(guarded_by(m))
#define TUNVEX_REQUIRES(...) TUNVEX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define TUNVEX_ACQUIRE(...) TUNVEX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TUNVEX_RELEASE(...) TUNVEX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TUNVEX_EXCLUDES(...) TUNVEX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

namespace tunvex {

class TUNVEX_CAPABILITY("mutex") Mutex {
public:
    void lock() TUNVEX_ACQUIRE() { mutex_.lock(); }
    void unlock() TUNVEX_RELEASE() { mutex_.unlock(); }

private:
    friend class MutexLock;
    std::mutex mutex_;
};

// Holds the mutex for its scope; may wait on a condition variable, which
// releases the mutex only while it sleeps.
class TUNVEX_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) TUNVEX_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    ~MutexLock() TUNVEX_RELEASE() {}

    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    // False once the deadline has passed. Callers test their condition
    // themselves, under the lock, so that the analysis sees the reads.
    bool wait_until(std::condition_variable& wake, std::chrono::steady_clock::time_point deadline)
    {
        return wake.wait_until(lock_, deadline) == std::cv_status::no_timeout;
    }

private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace tunvex
