/*
 * Decides which devices a device may see and builds the map list text sent to it. sees combines
 * three rules: open visibility among ungrouped devices when settings allow it, organization
 * membership or management, and a link added in the directory. The candidate methods narrow the
 * devices that must be tested: merged joins the ungrouped list with the few ids reached through
 * links and organizations, and sees then filters them. map_list appends each visible device's
 * cached lines until the byte limit, skipping devices offline and not seen within the retention
 * period.
 */
#include "relay/visibility.hpp"

#include "protocol/map_list.hpp"
#include "relay/announcement_limits.hpp"

#include <algorithm>

namespace tunvex::relay {

namespace {

std::int64_t now_seconds()
{
    // Wall-clock seconds, compared in map_list with stored last_seen values.
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The device's lines with "\r\n" before each; a device without services
// gets one line with index and port 0, so that clients still show it.
const std::string& lines_of(const DeviceEntry& e)
{
    // Built once and cached in the entry; the cached text keeps the online flag as it was when
    // built.
    if (!e.map_lines) {
        protocol::MapListWriter out;
        const std::string online = e.online || e.online_elsewhere ? "1" : "0";
        for (const auto& s : e.stored.shares)
            out.add({s.map_index, e.stored.id, s.share.port, s.share.access_type, e.stored.name, online,
                     s.share.nettype, s.share.servicetype, s.share.hostname, s.share.hostip});
        if (e.stored.shares.empty())
            out.add({0, e.stored.id, 0, 0, e.stored.name, online, 0, 0, "", ""});
        std::string text = out.take();
        // MapListWriter's text starts with "map:", which is stripped so lines from many devices
        // can follow one prefix.
        e.map_lines = text.substr(4);  // without "map:"
    }
    return *e.map_lines;
}

}  // namespace

Visibility::Visibility(const Directory& directory, const Organizations& organizations, const RelaySettings& settings,
                       std::chrono::seconds retention)
    : directory_(directory), organizations_(organizations), settings_(settings), retention_seconds_(retention.count())
{
}

bool Visibility::same_organization(const StoredDevice& d, const StoredDevice& e) const
{
    const std::string& org = d.group_id;
    if (org.empty() || !organizations_.find(org))
        return false;
    const bool d_member = organizations_.status(org, d.id) == joined;
    const bool e_member = organizations_.status(org, e.id) == joined;
    const bool d_manager = organizations_.manages(d.id, org);
    const bool e_manager = organizations_.manages(e.id, org);
    // Two managers alone do not see each other: at least one side must be a joined member, and a
    // manager sees only members.
    return (d_member && e_member) || (d_manager && e_member) || (d_member && e_manager);
}

bool Visibility::sees(const StoredDevice& d, const StoredDevice& e) const
{
    // A device never lists itself.
    if (d.id == e.id)
        return false;
    // The cheap rule first: it is the one that holds for thousands at once.
    if (settings_.devices_visible && d.group_id.empty() && e.group_id.empty())
        return true;
    // Checked in this order so the organization lookups run only when the open rule does not hold.
    return same_organization(d, e) || directory_.added(d.id, e.id);
}

bool Visibility::admitted_by_hand(const StoredDevice& sharer, const StoredDevice& mapper) const
{
    // Organization rules are tried in both directions; a directory link counts only when the
    // sharer added the mapper.
    return same_organization(mapper, sharer) || same_organization(sharer, mapper) ||
           directory_.added(sharer.id, mapper.id);
}

std::vector<const DeviceEntry*> Visibility::merged(const std::vector<const DeviceEntry*>* big,
                                                   const std::vector<std::string>& few,
                                                   const DeviceEntry* except) const
{
    std::vector<const DeviceEntry*> extra;
    extra.reserve(few.size());
    for (const auto& id : few)
        if (const DeviceEntry* e = directory_.find(id); e && e != except)
            extra.push_back(e);
    // Sorting by id then unique removes entries reached twice, such as a device both linked and in
    // the organization.
    std::sort(extra.begin(), extra.end(), ById{});
    extra.erase(std::unique(extra.begin(), extra.end()), extra.end());
    if (!big)
        return extra;
    std::vector<const DeviceEntry*> out;
    out.reserve(big->size() + extra.size());
    auto f = extra.begin();
    // Merges two id-sorted lists: with big A, C and extra B, C the output is A, B, C, each
    // duplicate kept once and except left out.
    for (const DeviceEntry* e : *big) {
        for (; f != extra.end() && ById{}(*f, e); ++f)
            out.push_back(*f);
        if (f != extra.end() && *f == e)
            ++f;
        if (e != except)
            out.push_back(e);
    }
    // What remains of extra sorts after the last entry of big.
    out.insert(out.end(), f, extra.end());
    return out;
}

std::vector<const DeviceEntry*> Visibility::candidates_seen_by(const DeviceEntry& entry) const
{
    const StoredDevice& d = entry.stored;
    std::vector<std::string> few = directory_.added_by(d.id);
    if (!d.group_id.empty() && organizations_.find(d.group_id))
        for (auto& id : organizations_.participants(d.group_id))
            few.push_back(std::move(id));
    const bool open = settings_.devices_visible && d.group_id.empty();
    // The ungrouped list is scanned only when the device itself is ungrouped and devices are
    // visible.
    return merged(open ? &directory_.ungrouped() : nullptr, few, &entry);
}

std::vector<const DeviceEntry*> Visibility::candidates_seeing(const DeviceEntry& entry) const
{
    const StoredDevice& e = entry.stored;
    // When last_managed holds for e, every other device is a candidate and sees does the
    // filtering.
    if (organizations_.last_managed(e.id)) {
        // Managers are few; the organizations they manage are not indexed.
        std::vector<const DeviceEntry*> out;
        for (const auto& [id, other] : directory_.devices())
            if (&other != &entry)
                out.push_back(&other);
        return out;
    }
    std::vector<std::string> few = directory_.adders_of(e.id);
    if (auto org = organizations_.membership(e.id))
        for (auto& id : organizations_.participants(*org))
            few.push_back(std::move(id));
    const bool open = settings_.devices_visible && e.group_id.empty();
    return merged(open ? &directory_.ungrouped() : nullptr, few, &entry);
}

std::vector<std::string> Visibility::online_watchers(const DeviceEntry& e) const
{
    std::vector<std::string> out;
    // Candidates only narrow the search; sees decides, and only online watchers are returned.
    for (const DeviceEntry* w : candidates_seeing(e))
        if (w->online && sees(w->stored, e.stored))
            out.push_back(w->stored.id);
    return out;
}

Visibility::MapList Visibility::map_list(const DeviceEntry& d) const { return map_list(d, now_seconds()); }

Visibility::MapList Visibility::map_list(const DeviceEntry& d, std::int64_t now) const
{
    // The limit comes from a default-constructed AnnouncementLimits.
    const std::size_t limit = AnnouncementLimits{}.max_map_list_bytes;
    std::string text = "map:";
    bool cut = false;
    // False once the list is full: lines are taken while they fit, as
    // the list writer would, and nothing after the first that does not.
    auto add = [&](const std::string& lines) {
        if (text.size() + lines.size() <= limit) {
            text += lines;
            return true;
        }
        std::size_t at = 0;
        while (at < lines.size()) {
            // Each line starts with "\r\n", so searching from at + 2 finds the start of the next
            // line: with "\r\nA\r\nB" and at 0, next is 3 and "\r\nA" is taken.
            const std::size_t next = std::min(lines.find("\r\n", at + 2), lines.size());
            if (text.size() + (next - at) > limit)
                break;
            text.append(lines, at, next - at);
            at = next;
        }
        cut = true;
        return false;
    };
    // Its own services first (the sharing side resolves "prc:" indexes through its own list).
    if (!d.stored.shares.empty() && !add(lines_of(d)))
        return {std::move(text), cut};
    // With a retention of 86400 seconds, an offline device last seen more than a day before now is
    // left out.
    const std::int64_t forgotten_before = now - retention_seconds_;
    for (const DeviceEntry* e : candidates_seen_by(d)) {
        if (!e->online && !e->online_elsewhere && e->stored.last_seen < forgotten_before)
            continue;
        // The list stops at the first device that does not wholly fit, and cut reports it was
        // shortened.
        if (sees(d.stored, e->stored) && !add(lines_of(*e)))
            break;
    }
    return {std::move(text), cut};
}

}  // namespace tunvex::relay
