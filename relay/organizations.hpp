// Organizations, their members and managers: the rules of joining, leaving
// and admitting, kept in memory. A change applies to memory at once, so the
// next one is decided on it; the writes that store it collect until the
// caller takes them to the store and answers the device once they committed.
#pragma once

#include "relay/relay_store.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tunvex::relay {

class Organizations {
public:
    explicit Organizations(RelayStore& store);

    // The writes of the changes made since the last call, in order, as one;
    // empty when there were none.
    StoreWrite take_writes();
    // Reads everything again from the store (after a refused write) and
    // drops the writes not taken.
    void reload();
    struct Tables {
        std::vector<StoredOrganization> organizations;
        std::vector<StoredMember> members;    // join order
        std::vector<StoredManager> managers;  // appointment order
    };
    // Takes what another relay wrote to the shared store: all of it (the
    // writes not yet taken stay).
    void reload(Tables tables);

    const StoredOrganization* find(const std::string& org_id) const;
    std::size_t count() const { return orgs_.size(); }
    void save(const StoredOrganization& organization);

    bool manages(const std::string& device_id, const std::string& org_id) const;
    // The organization the device was last made manager of.
    std::optional<std::string> last_managed(const std::string& device_id) const;
    void add_manager(const std::string& org_id, const std::string& device_id);

    // -1 when the device has no membership row in org.
    int status(const std::string& org_id, const std::string& device_id) const;
    // The organization the device is waiting for or has joined.
    std::optional<std::string> membership(const std::string& device_id) const;
    // Members of org in the order they first joined.
    std::vector<StoredMember> members_of(const std::string& org_id) const;

    enum class JoinResult { joined, waiting, refused };
    // Refused when org is unknown, the device is banned or refused there or
    // the member limit is reached. Joining moves the device out of its other organizations.
    JoinResult join(const std::string& org_id, const std::string& device_id);
    void leave(const std::string& org_id, const std::string& device_id);
    // Manager action code of "gpt:" (1 admit, 0 refuse, 2 ban, 3 lift); false
    // when the device is no member of org or the code is unknown.
    bool apply_action(const std::string& org_id, const std::string& device_id, int action);

    // Devices whose view can change when org changes: its members and managers.
    std::vector<std::string> participants(const std::string& org_id) const;

private:
    void set_status_index(const std::string& org_id, const std::string& device_id, int status);

    RelayStore& store_;
    std::map<std::string, StoredOrganization> orgs_;
    std::vector<StoredMember> members_;    // join order
    std::vector<StoredManager> managers_;  // appointment order
    // Lookups for the visibility checks, which run for every pair of devices.
    std::map<std::pair<std::string, std::string>, int> status_;
    std::set<std::pair<std::string, std::string>> manager_set_;
    std::vector<StoreWrite> writes_;  // not taken yet
};

}  // namespace tunvex::relay
