// Device keys bound on first use. A device ID is no secret (users type it
// into other devices), so once a device has logged in with a key, its ID
// belongs to that key: a log-in of the ID on a connection that did not prove
// the key is refused and the device already online is left alone. IDs that
// never came with a key keep logging in without one (older engines).
#pragma once

#include "relay/announcement_limits.hpp"
#include "relay/key_proof_state.hpp"
#include "relay/relay_log.hpp"
#include "relay/relay_store.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tunvex::relay {

class DeviceKeys {
public:
    DeviceKeys(RelayStore& store, RelayLog& log);

    // A fresh challenge for a connection's handshake (hex).
    static std::string new_challenge();

    // "key:P S" before the log-in: checks the signature of the connection's challenge.
    void on_key(KeyProofState& state, std::string_view payload) const;

    // Nullopt when the connection may log in as `id`; binds the proven key
    // to an ID that has none.
    std::optional<Refusal> admit(const KeyProofState& state, const std::string& id);

private:
    RelayStore& store_;
    RelayLog& log_;
};

}  // namespace tunvex::relay
