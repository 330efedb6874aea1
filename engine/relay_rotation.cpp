/*
 * Keeps a position in the list of relay addresses and counts failed attempts within a round. This
 * tells callers whether to try the next address at once or to back off first.
 */
#include "engine/relay_rotation.hpp"

#include <cassert>

namespace tunvex {

void RelayRotation::use(const std::vector<std::string>& addresses)
{
    assert(!addresses.empty());
    if (addresses == addresses_)
        return;
    addresses_ = addresses;
    index_ = 0;
    failed_in_round_ = 0;
    retry_at_once_ = false;
}

const std::string& RelayRotation::current() const
{
    assert(index_ < addresses_.size());
    return addresses_[index_];
}

bool RelayRotation::attempt_failed()
{
    // Example with three addresses: the first and second failures return true, and the third
    // resets the count and returns false, with the index back at the first address.
    index_ = (index_ + 1) % addresses_.size();
    if (++failed_in_round_ < addresses_.size())
        return true;
    failed_in_round_ = 0;
    return false;
}

void RelayRotation::connected() { failed_in_round_ = 0; }

bool RelayRotation::connection_lost()
{
    failed_in_round_ = 0;
    if (addresses_.size() < 2)
        return false;
    index_ = (index_ + 1) % addresses_.size();
    retry_at_once_ = true;
    return true;
}

bool RelayRotation::take_retry_at_once()
{
    const bool at_once = retry_at_once_;
    retry_at_once_ = false;
    return at_once;
}

}  // namespace tunvex
