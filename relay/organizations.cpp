/*
 * Holds organizations, members and managers in memory as loaded from the store, with hash indexes
 * for status and manager lookups kept beside the lists. Each changing call updates memory at once
 * and appends a closure to writes_. take_writes hands the batch over as one StoreWrite and empties
 * it. reload() drops unsent writes and rebuilds everything from the store, which is the only way a
 * refused batch is undone.
 */
#include "relay/organizations.hpp"

#include <algorithm>
#include <utility>

namespace tunvex::relay {

namespace {

// A manager's refusal or ban: kept through leaving and joining elsewhere.
bool is_decision(int status) { return status == refused || status == banned; }

}  // namespace

Organizations::Organizations(RelayStore& store) : store_(store) { reload(); }

void Organizations::reload()
{
    // Unsent writes are dropped because they describe edits the reload is about to erase.
    writes_.clear();
    reload({store_.organizations(), store_.members(), store_.managers()});
}

void Organizations::reload(Tables tables)
{
    // The indexes are rebuilt from the lists, so status_ and manager_set_ always match members_
    // and managers_ after a reload.
    orgs_.clear();
    status_.clear();
    manager_set_.clear();
    members_ = std::move(tables.members);
    managers_ = std::move(tables.managers);
    for (auto& o : tables.organizations)
        orgs_.emplace(o.id, std::move(o));
    for (const auto& m : members_)
        status_[{m.org_id, m.device_id}] = m.status;
    for (const auto& m : managers_)
        manager_set_.emplace(m.org_id, m.device_id);
}

StoreWrite Organizations::take_writes()
{
    // An empty StoreWrite tells commit that nothing changed.
    if (writes_.empty())
        return {};
    // std::exchange moves the batch out and leaves writes_ empty, so the next change starts a new
    // batch.
    return [writes = std::exchange(writes_, {})](StoreWrites& w) {
        for (const auto& write : writes)
            write(w);
    };
}

void Organizations::set_status_index(const std::string& org_id, const std::string& device_id, int status)
{
    // -1 is the "no entry" value that status() returns, so it erases the index entry instead of
    // storing it.
    if (status < 0)
        status_.erase({org_id, device_id});
    else
        status_[{org_id, device_id}] = status;
}

const StoredOrganization* Organizations::find(const std::string& org_id) const
{
    auto it = orgs_.find(org_id);
    return it == orgs_.end() ? nullptr : &it->second;
}

void Organizations::save(const StoredOrganization& organization)
{
    writes_.push_back([organization](StoreWrites& w) { w.save_organization(organization); });
    orgs_[organization.id] = organization;
}

bool Organizations::manages(const std::string& device_id, const std::string& org_id) const
{
    return manager_set_.count({org_id, device_id}) != 0;
}

std::optional<std::string> Organizations::last_managed(const std::string& device_id) const
{
    // Searching from the back finds the most recent add_manager, because add_manager moves its
    // pair to the end. Organizations that no longer exist are skipped.
    for (auto it = managers_.rbegin(); it != managers_.rend(); ++it)
        if (it->device_id == device_id && find(it->org_id))
            return it->org_id;
    return std::nullopt;
}

void Organizations::add_manager(const std::string& org_id, const std::string& device_id)
{
    writes_.push_back([org_id, device_id](StoreWrites& w) { w.add_manager(org_id, device_id); });
    // Erasing an existing pair first keeps one entry per pair and moves it to the end. A repeated
    // claim therefore makes that organization the last managed.
    std::erase_if(managers_, [&](const StoredManager& m) { return m.device_id == device_id && m.org_id == org_id; });
    managers_.push_back({org_id, device_id});
    manager_set_.emplace(org_id, device_id);
}

int Organizations::status(const std::string& org_id, const std::string& device_id) const
{
    auto it = status_.find({org_id, device_id});
    return it == status_.end() ? -1 : it->second;
}

std::optional<std::string> Organizations::membership(const std::string& device_id) const
{
    // Returns the first waiting or joined row in list order; refused and banned rows do not count.
    for (const auto& m : members_)
        if (m.device_id == device_id && (m.status == waiting || m.status == joined))
            return m.org_id;
    return std::nullopt;
}

std::vector<StoredMember> Organizations::members_of(const std::string& org_id) const
{
    std::vector<StoredMember> out;
    for (const auto& m : members_)
        if (m.org_id == org_id)
            out.push_back(m);
    return out;
}

Organizations::JoinResult Organizations::join(const std::string& org_id, const std::string& device_id)
{
    const StoredOrganization* org = find(org_id);
    if (!org)
        return JoinResult::refused;
    const int current = status(org_id, device_id);
    // A refusal stands like a ban until a manager admits the device.
    if (current == banned || current == refused)
        return JoinResult::refused;
    if (current == joined)
        return JoinResult::joined;
    // Only other joined or waiting devices count. With member_limit 3 and three others active, the
    // join is refused. The device's own waiting row is left out so it is not counted against
    // itself.
    const auto active = std::count_if(members_.begin(), members_.end(), [&](const StoredMember& m) {
        return m.org_id == org_id && m.device_id != device_id && (m.status == joined || m.status == waiting);
    });
    if (active >= org->member_limit)
        return JoinResult::refused;

    // Organizations with a join password put the device on waiting for a manager's decision.
    const int next = org->join_password ? waiting : joined;
    writes_.push_back([org_id, device_id, next](StoreWrites& w) { w.join(org_id, device_id, next); });
    // In memory, joining removes the device's waiting or joined rows in other organizations, but
    // keeps refusals and bans there.
    std::erase_if(members_, [&](const StoredMember& m) {
        if (m.device_id != device_id || m.org_id == org_id || is_decision(m.status))
            return false;
        status_.erase({m.org_id, m.device_id});
        return true;
    });
    set_status_index(org_id, device_id, next);
    auto it = std::find_if(members_.begin(), members_.end(),
                           [&](const StoredMember& m) { return m.org_id == org_id && m.device_id == device_id; });
    if (it == members_.end())
        members_.push_back({org_id, device_id, next});
    else
        it->status = next;
    return next == joined ? JoinResult::joined : JoinResult::waiting;
}

void Organizations::leave(const std::string& org_id, const std::string& device_id)
{
    // A ban or refusal outlives leaving, or leaving and joining again would lift it.
    const int current = status(org_id, device_id);
    // Not a member: nothing to remove and no write to queue.
    if (current == -1 || is_decision(current))
        return;
    writes_.push_back([org_id, device_id](StoreWrites& w) { w.remove_member(org_id, device_id); });
    std::erase_if(members_, [&](const StoredMember& m) { return m.org_id == org_id && m.device_id == device_id; });
    set_status_index(org_id, device_id, -1);
}

bool Organizations::apply_action(const std::string& org_id, const std::string& device_id, int action)
{
    int next = -1;
    switch (action) {
    // Action codes 1 and 3 both admit, 0 refuses and 2 bans; any other code changes nothing.
    case 1: next = joined; break;
    case 0: next = refused; break;
    case 2: next = banned; break;
    case 3: next = joined; break;
    default: return false;
    }
    auto it = std::find_if(members_.begin(), members_.end(),
                           [&](const StoredMember& m) { return m.org_id == org_id && m.device_id == device_id; });
    // Only an existing row changes, so an action on a device with no row here queues no write.
    if (it == members_.end())
        return false;
    writes_.push_back([org_id, device_id, next](StoreWrites& w) { w.set_member_status(org_id, device_id, next); });
    it->status = next;
    set_status_index(org_id, device_id, next);
    return true;
}

std::vector<std::string> Organizations::participants(const std::string& org_id) const
{
    std::vector<std::string> out;
    // A device that is both member and manager appears twice in the result.
    for (const auto& m : members_)
        if (m.org_id == org_id)
            out.push_back(m.device_id);
    for (const auto& m : managers_)
        if (m.org_id == org_id)
            out.push_back(m.device_id);
    return out;
}

}  // namespace tunvex::relay
