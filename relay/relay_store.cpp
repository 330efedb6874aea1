/*
 * Implements the store's shared helpers on top of its virtual reads and its single writer. The
 * blocking writes queue a StoreWrite with write_later and wait on a promise that the done callback
 * settles. save_device_later instead hands its result to the caller's callback through a shared
 * slot.
 */
#include "relay/relay_store.hpp"

#include <algorithm>
#include <future>
#include <set>

namespace tunvex::relay {

std::vector<StoredDevice> RelayStore::devices_by_id(const std::vector<std::string>& ids)
{
    // The set drops duplicate IDs; the default reads every stored device, keeps those wanted and
    // sorts them by ID.
    const std::set<std::string> wanted(ids.begin(), ids.end());
    auto all = devices();
    std::erase_if(all, [&](const StoredDevice& d) { return !wanted.count(d.id); });
    std::sort(all.begin(), all.end(), [](const StoredDevice& a, const StoredDevice& b) { return a.id < b.id; });
    return all;
}

std::vector<std::pair<std::string, std::string>> RelayStore::device_links_of(const std::vector<std::string>& ids)
{
    const std::set<std::string> wanted(ids.begin(), ids.end());
    auto all = device_links();
    std::erase_if(all, [&](const auto& link) { return !wanted.count(link.first); });
    return all;
}

void RelayStore::write_now(const StoreWrite& write)
{
    // The promise lives on this frame, which the wait keeps alive until done has run; result.get()
    // blocks until then, even when done runs inside write_later, and rethrows the refusal.
    std::promise<void> written;
    auto result = written.get_future();
    write_later(write, [&written](std::exception_ptr refused) {
        if (refused)
            written.set_exception(refused);
        else
            written.set_value();
    });
    result.get();
}

void RelayStore::save_device_later(StoredDevice device, std::vector<protocol::ShareAnnouncement> shares,
                                   SavedShares done)
{
    // The write and done callbacks run apart, so the shares pass through a shared slot; a retried
    // write assigns it again, and done moves it out only when committed.
    auto saved = std::make_shared<std::vector<StoredShare>>();
    write_later(
        [device = std::move(device), shares = std::move(shares), saved](StoreWrites& w) {
            *saved = w.save_device(device, shares);
        },
        [saved, done = std::move(done)](std::exception_ptr refused) {
            done(refused ? std::nullopt : std::optional(std::move(*saved)));
        });
}

void RelayStore::save_settings(const RelaySettings& s)
{
    write_now([&](StoreWrites& w) { w.save_settings(s); });
}

std::vector<StoredShare> RelayStore::save_device(const StoredDevice& device,
                                                 const std::vector<protocol::ShareAnnouncement>& shares)
{
    std::vector<StoredShare> saved;
    // Capturing by reference holds because write_now returns only after the write has run.
    write_now([&](StoreWrites& w) { saved = w.save_device(device, shares); });
    return saved;
}

void RelayStore::add_device_link(const std::string& id, const std::string& added)
{
    write_now([&](StoreWrites& w) { w.add_device_link(id, added); });
}

void RelayStore::save_organization(const StoredOrganization& o)
{
    write_now([&](StoreWrites& w) { w.save_organization(o); });
}

void RelayStore::join(const std::string& org, const std::string& id, int status)
{
    write_now([&](StoreWrites& w) { w.join(org, id, status); });
}

void RelayStore::set_member_status(const std::string& org, const std::string& id, int status)
{
    write_now([&](StoreWrites& w) { w.set_member_status(org, id, status); });
}

void RelayStore::remove_member(const std::string& org, const std::string& id)
{
    write_now([&](StoreWrites& w) { w.remove_member(org, id); });
}

void RelayStore::add_manager(const std::string& org, const std::string& id)
{
    write_now([&](StoreWrites& w) { w.add_manager(org, id); });
}

void RelayStore::bind_device_key(const std::string& id, const std::string& key)
{
    write_now([&](StoreWrites& w) { w.bind_device_key(id, key); });
}

bool RelayStore::forget_device_key(const std::string& id)
{
    bool had = false;
    // Assigned, not combined, so a retried write leaves the last result.
    write_now([&](StoreWrites& w) { had = w.forget_device_key(id); });
    return had;
}

}  // namespace tunvex::relay
