/*
 * Dispatches a device's organization commands and answers them. Commands that change organizations
 * first edit the in-memory Organizations, which queues store writes. commit then passes those
 * writes to ConfirmedWrites. Only after they are stored does it send the success answer and push
 * fresh map lists to the devices concerned; on refusal it reloads from the store and tells the
 * device. Password hashing and checking run through the asynchronous hasher, and the connection's
 * hashing flag allows one such job per connection at a time.
 */
#include "relay/organization_commands.hpp"

#include "protocol/group_commands.hpp"
#include "protocol/group_record.hpp"
#include "protocol/relay_notices.hpp"
#include "protocol/text_message.hpp"
#include "relay/device_connection.hpp"
#include "relay/directory.hpp"

namespace tunvex::relay {

namespace {

using protocol::MessageKind;
using protocol::Notification;

// A device sends this back as the admin password to keep the current one; it is also the mask
// record() puts in every outgoing record.
constexpr std::string_view masked = "*";

std::string answer(Notification code) { return protocol::encode_operation(code); }

// For the commands whose answers have no refusal of their own.
const std::string not_stored = protocol::encode_notice(protocol::NoticeKind::error, "组织信息无法保存，请稍后重试");

}  // namespace

OrganizationCommands::OrganizationCommands(Organizations& organizations, const OnlineDevices& online,
                                           MapPublisher& maps, PasswordHasher& hasher, ConfirmedWrites& writes,
                                           RelayLog& log)
    : organizations_(organizations), online_(online), maps_(maps), hasher_(hasher), writes_(writes), log_(log)
{
}

void OrganizationCommands::commit(DeviceConnection& c, Step committed, Step refused)
{
    auto write = organizations_.take_writes();
    // No queued writes means nothing changed, as in a leave with an unparsable ID or a join by a
    // device already joined, so the success step runs at once.
    if (!write) {
        committed(c);
        return;
    }
    // self keeps the connection object alive until the store answers, even if the device
    // disconnects meanwhile.
    writes_.write(c, std::move(write),
                  [this, self = c.shared_from_this(), committed = std::move(committed),
                   refused = std::move(refused)](std::exception_ptr error) {
                      if (!error) {
                          committed(*self);
                          return;
                      }
                      log_.line("error handling a message from " + self->peer_text() +
                                ": the store refused an organization change of " + self->device_id());
                      // The in-memory edits were made before the write. Reloading discards them so
                      // memory matches the store again.
                      organizations_.reload();
                      refused(*self);
                  });
}

bool OrganizationCommands::handle(DeviceConnection& c, std::string_view m)
{
    const protocol::TextMessage message = protocol::classify(m);
    const std::string_view payload = message.payload;
    switch (message.kind) {
    case MessageKind::group_create: create_or_update(c, m); break;
    case MessageKind::group_manage_open: {
        auto id = protocol::parse_group_id(payload);
        // Only a current manager can select an organization; any other request is ignored without
        // an answer.
        if (id && organizations_.manages(c.device_id(), std::string(*id)))
            c.managed_org() = *id;
        break;
    }
    case MessageKind::group_manage_end: c.managed_org().clear(); break;
    case MessageKind::group_fetch: {
        auto org = managed(c);
        // managed() returns only IDs that find() resolves, so the dereference has a record.
        // Without a managed organization only the answer is sent.
        if (org)
            c.send_text(record("gpf:", *organizations_.find(*org)));
        c.send_text(answer(Notification::group_record_sent));
        break;
    }
    case MessageKind::group_members: members(c); break;
    case MessageKind::group_action: act(c, payload); break;
    case MessageKind::group_claim: claim(c, payload); break;
    case MessageKind::group_search: {
        auto id = protocol::parse_group_id(payload);
        // Any device may search by ID; no manager check applies.
        const StoredOrganization* org = id ? organizations_.find(std::string(*id)) : nullptr;
        if (org) {
            c.send_text(record("gps:", *org));
            c.send_text(answer(Notification::group_found));
        } else {
            c.send_text(answer(Notification::group_not_found));
        }
        break;
    }
    case MessageKind::group_join: join(c, payload); break;
    case MessageKind::group_leave: leave(c, payload); break;
    // Returning false reports that the message is not an organization command.
    default: return false;
    }
    return true;
}

std::optional<std::string> OrganizationCommands::managed(DeviceConnection& c) const
{
    // The selected organization counts only while the device still manages it and it still exists;
    // otherwise the last one it was made manager of is used.
    if (!c.managed_org().empty() && organizations_.manages(c.device_id(), c.managed_org()) &&
        organizations_.find(c.managed_org()))
        return c.managed_org();
    return organizations_.last_managed(c.device_id());
}

std::string OrganizationCommands::record(std::string_view prefix, const StoredOrganization& o) const
{
    Tunvex::GroupInfo g;
    g.id = o.id;
    g.name = o.name;
    g.desc = o.description;
    g.usepswd = o.join_password;
    // Both passwords go out as a single "*", so the stored admin hash never leaves the relay; only
    // the join-password flag is shown.
    g.pswd.assign(1, '*');
    g.maxmember = o.member_limit;
    g.adminpswd.assign(1, '*');
    return protocol::encode_group_record(prefix, g);
}

void OrganizationCommands::push_views(const std::string& org_id, const std::string& device_id) const
{
    auto ids = organizations_.participants(org_id);
    // The acting device is added because it may not be among the participants, for example after
    // leaving.
    ids.push_back(device_id);
    maps_.push_to_each(ids);
}

void OrganizationCommands::create_or_update(DeviceConnection& c, std::string_view m)
{
    Tunvex::GroupInfo g;
    const bool complete = protocol::read_group_record(m, g);
    // Refused when the record is incomplete or has a bad ID, an empty name, an over-long
    // description, a member limit below 1, or no admin password.
    if (!complete || !is_valid_id(g.id) || g.name.empty() || g.desc.size() > protocol::max_group_description ||
        g.maxmember < 1 || g.adminpswd.empty()) {
        c.send_text(answer(Notification::group_save_refused));
        return;
    }
    const StoredOrganization* existing = organizations_.find(g.id);
    // Changing an existing ID needs manager rights; creating a new ID needs none.
    if (existing && !organizations_.manages(c.device_id(), g.id)) {
        c.send_text(answer(Notification::group_save_refused));
        return;
    }
    // The join password itself is never needed here: the flag alone decides
    // whether joining waits for a manager, so it is not stored.
    StoredOrganization o{g.id, g.name, g.desc, g.usepswd, g.maxmember, existing ? existing->admin_hash : ""};
    if (g.adminpswd == masked) {
        store(c, std::move(o));
        return;
    }
    // A second password job while one runs is refused, not queued.
    if (c.hashing()) {
        c.send_text(answer(Notification::group_save_refused));
        return;
    }
    c.hashing() = true;
    hasher_.hash(std::move(g.adminpswd), [this, self = c.shared_from_this(), o = std::move(o)](std::string hash) mutable {
        self->hashing() = false;
        // An empty result from the hasher is treated as failure.
        if (hash.empty()) {
            self->send_text(answer(Notification::group_save_refused));
            return;
        }
        o.admin_hash = std::move(hash);
        store(*self, std::move(o));
    });
}

void OrganizationCommands::store(DeviceConnection& c, StoredOrganization o)
{
    // Checked again: another device may have created the ID while hashing ran.
    const bool created = organizations_.find(o.id) == nullptr;
    if (!created && !organizations_.manages(c.device_id(), o.id)) {
        c.send_text(answer(Notification::group_save_refused));
        return;
    }
    const std::string id = o.id;
    // save and add_manager only update memory and queue writes; commit sends them to the store
    // together.
    organizations_.save(o);
    if (created)
        organizations_.add_manager(id, c.device_id());
    commit(
        c,
        [this, id, created](DeviceConnection& self) {
            self.managed_org() = id;
            self.send_text(answer(Notification::group_saved));
            // Map lists are pushed only when an organization is created; updating an existing
            // record pushes none.
            if (created)
                push_views(id, self.device_id());
        },
        [](DeviceConnection& self) { self.send_text(answer(Notification::group_save_refused)); });
}

void OrganizationCommands::claim(DeviceConnection& c, std::string_view payload)
{
    const auto request = protocol::parse_group_claim(payload);
    const StoredOrganization* org = request ? organizations_.find(request->org_id) : nullptr;
    // Refused when the organization is unknown, has no hash to check against, or a password job is
    // already running on this connection.
    if (!org || org->admin_hash.empty() || c.hashing()) {
        c.send_text(answer(Notification::group_claim_refused));
        return;
    }
    c.hashing() = true;
    hasher_.verify(org->admin_hash, request->admin_password,
                   [this, self = c.shared_from_this(), org_id = org->id](bool right) {
                       self->hashing() = false;
                       // The organization is looked up again by ID after the wait, since the
                       // pointer taken before it may no longer be valid.
                       const StoredOrganization* o = organizations_.find(org_id);
                       if (!right || !o) {
                           self->send_text(answer(Notification::group_claim_refused));
                           return;
                       }
                       organizations_.add_manager(org_id, self->device_id());
                       commit(
                           *self,
                           [this, org_id](DeviceConnection& c) {
                               c.managed_org() = org_id;
                               if (const StoredOrganization* claimed = organizations_.find(org_id))
                                   c.send_text(record("gpf:", *claimed));
                               c.send_text(answer(Notification::group_claimed));
                               push_views(org_id, c.device_id());
                           },
                           [](DeviceConnection& c) { c.send_text(answer(Notification::group_claim_refused)); });
                   });
}

void OrganizationCommands::members(DeviceConnection& c)
{
    std::vector<protocol::MemberRow> rows;
    if (auto org = managed(c))
        for (const auto& m : organizations_.members_of(*org))
            rows.push_back({m.device_id, online_.find(m.device_id) ? 1 : 0, m.status});
    c.send_text(protocol::encode_member_rows(rows));
    c.send_text(answer(Notification::group_members_sent));
}

void OrganizationCommands::act(DeviceConnection& c, std::string_view payload)
{
    auto org = managed(c);
    const auto request = protocol::parse_group_member_action(payload);
    // A device that manages nothing, or a malformed request, gets no answer at all.
    if (!org || !request)
        return;
    std::vector<std::string> changed = organizations_.participants(*org);
    for (const auto& id : request->device_ids)
        organizations_.apply_action(*org, id, static_cast<int>(request->action));
    changed.push_back(c.device_id());
    commit(
        c, [this, changed](DeviceConnection&) { maps_.push_to_each(changed); },
        [](DeviceConnection& self) { self.send_text(not_stored); });
}

void OrganizationCommands::join(DeviceConnection& c, std::string_view payload)
{
    auto id = protocol::parse_group_id(payload);
    if (!id) {
        c.send_text(answer(Notification::group_not_found));
        return;
    }
    const std::string org_id(*id);
    // Joining moves the device: the organization it leaves sees it go.
    const auto previous = organizations_.membership(c.device_id());
    // When the device is already joined, no write is queued, so commit runs the success step at
    // once.
    const auto result = organizations_.join(org_id, c.device_id());
    // A ban, a standing refusal or a full organization all get the same answer as an unknown ID.
    if (result == Organizations::JoinResult::refused) {
        c.send_text(answer(Notification::group_not_found));
        return;
    }
    commit(
        c,
        [this, org_id, previous](DeviceConnection& self) {
            if (const StoredOrganization* joined_org = organizations_.find(org_id))
                self.send_text(record("gpa:", *joined_org));
            self.send_text(answer(Notification::group_joined));
            push_views(org_id, self.device_id());
            // previous is read before the join, so rejoining the same organization pushes it only
            // once.
            if (previous && *previous != org_id)
                push_views(*previous, self.device_id());
        },
        [](DeviceConnection& self) { self.send_text(not_stored); });
}

void OrganizationCommands::leave(DeviceConnection& c, std::string_view payload)
{
    std::optional<std::string> org_id;
    // An unparsable ID still gets the "left" answer, with no change and no pushed lists.
    if (auto id = protocol::parse_group_id(payload)) {
        org_id = std::string(*id);
        organizations_.leave(*org_id, c.device_id());
    }
    commit(
        c,
        [this, org_id](DeviceConnection& self) {
            if (org_id)
                push_views(*org_id, self.device_id());
            self.send_text(answer(Notification::group_left));
        },
        [](DeviceConnection& self) { self.send_text(not_stored); });
}

}  // namespace tunvex::relay
