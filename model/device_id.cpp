#include "model/device_id.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>

namespace tunvex {

namespace {

constexpr char id_alphabet[] = "abcdefghijklmnopqrstuvwxyz1234567890";
constexpr std::size_t id_length = 16;

// Low 32 bits of the current time in 100-nanosecond units since 1970.
std::uint32_t time_seed()
{
    using ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    const auto now = std::chrono::time_point_cast<ticks>(std::chrono::system_clock::now());
    return static_cast<std::uint32_t>(now.time_since_epoch().count());
}

}  // namespace

std::string generate_device_id()
{
    // One generator for the whole process, by design: IDs drawn in one run
    // continue a single random sequence instead of restarting from a seed.
    static std::mutex mutex;
    static std::mt19937 engine(time_seed());
    static std::uniform_int_distribution<int> pick(0, sizeof(id_alphabet) - 2);

    std::lock_guard lock(mutex);
    std::string id(id_length, ' ');
    for (char& c : id)
        c = id_alphabet[pick(engine)];
    return id;
}

}  // namespace tunvex
