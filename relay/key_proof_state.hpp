// What a connection proved of a device key before its log-in: the challenge
// it was given in the handshake and the key it signed it with.
#pragma once

#include <string>

namespace tunvex::relay {

struct KeyProofState {
    enum class Status { none, proven, invalid };
    std::string challenge;  // hex, sent in the handshake's answer
    Status status = Status::none;
    std::string public_key;  // hex, once proven
};

}  // namespace tunvex::relay
