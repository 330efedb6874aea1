// Device keys bound on first use. A device ID is no secret (users type it
// into other devices), so once a device has logged in with a key, its ID
// belongs to that key: a log-in of the ID on a connection that did not prove
// the key is refused and the device already online is left alone. IDs that
// never came with a key keep logging in without one (older engines).
#pragma once

#include "relay/announcement_limits.hpp"
#include "relay/key_proof_state.hpp"
#include "relay/relay_store.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tunvex::relay {

class DeviceKeys {
public:
    explicit DeviceKeys(RelayStore& store);

    // A fresh challenge for a connection's handshake (hex).
    static std::string new_challenge();

    // "key:P S" before the log-in: checks the signature of the connection's challenge.
    void on_key(KeyProofState& state, std::string_view payload) const;

    struct Admission {
        std::optional<Refusal> refusal;
        // The ID has no key yet and the connection proved one: it is bound
        // (and committed) before the log-in goes on.
        bool bind = false;
    };
    Admission admit(const KeyProofState& state, const std::string& id);
    bool bound(const std::string& id) { return store_.device_key(id).has_value(); }

private:
    RelayStore& store_;
};

}  // namespace tunvex::relay
