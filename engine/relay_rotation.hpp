// Which of the configured relay addresses the engine tries next. A device
// given several relays (nodes of one service) moves on to the next one when
// a connection attempt fails or an open connection is lost, wrapping round;
// only when every address of a round has failed does the engine back off as
// it does for a single relay. Kept by the engine across its runs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tunvex {

class RelayRotation {
public:
    // The addresses of this run's settings. A list that differs from the
    // last one starts over at its first address.
    void use(const std::vector<std::string>& addresses);

    const std::string& current() const;
    std::size_t size() const { return addresses_.size(); }

    // An attempt on the current address failed; moves to the next. True when
    // the round still has an untried address (try it now), false when every
    // address of the round has failed (back off first).
    bool attempt_failed();
    // Connected through the current address: the next failure starts a new round.
    void connected();
    // The open connection was lost; moves to the next address. True when that
    // is another relay, to be tried at once rather than after the back-off.
    bool connection_lost();
    // Whether the next run should skip the wait between runs; reading clears it.
    bool take_retry_at_once();

private:
    std::vector<std::string> addresses_;
    std::size_t index_ = 0;
    std::size_t failed_in_round_ = 0;
    bool retry_at_once_ = false;
};

}  // namespace tunvex
