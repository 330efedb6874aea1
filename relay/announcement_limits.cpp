/*
 * Checks a device's registration against AnnouncementLimits before it is accepted, and trims
 * devices already stored down to the same limits. refusal_of reports only the first rule broken,
 * as a notice for the device and a reason for the log. fit_to_limits edits the stored device in
 * place instead of refusing it.
 */
#include "relay/announcement_limits.hpp"

#include <algorithm>

namespace tunvex::relay {

namespace {

std::string bytes_over(std::string_view what, std::size_t size, std::size_t limit)
{
    // Builds log reasons such as "device name of 80 bytes (limit 64)".
    return std::string(what) + " of " + std::to_string(size) + " bytes (limit " + std::to_string(limit) + ")";
}

bool host_fits(const protocol::ShareAnnouncement& s, const AnnouncementLimits& limits)
{
    return s.hostname.size() <= limits.max_host_bytes && s.hostip.size() <= limits.max_host_bytes;
}

// Cuts UTF-8 text to at most max bytes without splitting a character: a
// text frame with half a character would cost the receiver its connection.
void cut_utf8(std::string& text, std::size_t max)
{
    if (text.size() <= max)
        return;
    std::size_t end = max;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut falls on a lead byte. With
    // max 64 and a three-byte character at bytes 62 to 64, end moves from 64 to 62 and the name
    // keeps 62 bytes.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
}

}  // namespace

Refusal malformed_registration()
{
    return {"注册信息格式错误（设备名称和组织ID中不能有空格）", "malformed registration"};
}

std::optional<Refusal> refusal_of(const protocol::Registration& r, const AnnouncementLimits& limits)
{
    using protocol::RegistrationField;
    // The checks run in this order and the first failure wins, so a long name that also holds a
    // comma is reported for the comma.
    if (protocol::separator_in(RegistrationField::device_name, r.device_name))
        return Refusal{"设备名称中不能有逗号", "device name with a comma"};
    if (r.device_name.size() > limits.max_name_bytes)
        return Refusal{"设备名称过长（最多" + std::to_string(limits.max_name_bytes) + "字节）",
                       bytes_over("device name", r.device_name.size(), limits.max_name_bytes)};
    if (r.group_id.size() > limits.max_group_bytes)
        return Refusal{"组织ID过长（最多" + std::to_string(limits.max_group_bytes) + "字节）",
                       bytes_over("group id", r.group_id.size(), limits.max_group_bytes)};
    if (r.shares.size() > limits.max_shares)
        return Refusal{"共享端口过多（最多" + std::to_string(limits.max_shares) + "个）",
                       std::to_string(r.shares.size()) + " shared ports (limit " + std::to_string(limits.max_shares) +
                           ")"};
    // Host fields cannot hold separators here: the share list was split at them.
    for (const auto& s : r.shares)
        if (!host_fits(s, limits))
            return Refusal{"共享端口的主机名或地址过长（最多" + std::to_string(limits.max_host_bytes) + "字节）",
                           "host name or address of port " + std::to_string(s.port) + " over " +
                               std::to_string(limits.max_host_bytes) + " bytes"};
    return std::nullopt;
}

bool fit_to_limits(StoredDevice& d, const AnnouncementLimits& limits)
{
    bool changed = false;
    // remove_if keeps the order of the remaining shares, so the count cut below keeps the first
    // max_shares of those that fit.
    const auto too_long = std::remove_if(d.shares.begin(), d.shares.end(),
                                         [&](const StoredShare& s) { return !host_fits(s.share, limits); });
    if (too_long != d.shares.end()) {
        d.shares.erase(too_long, d.shares.end());
        changed = true;
    }
    if (d.shares.size() > limits.max_shares) {
        d.shares.resize(limits.max_shares);
        changed = true;
    }
    // Each replacement swaps one ASCII byte for another, so the length is unchanged and the cut
    // below still sees the real size.
    for (auto& c : d.name)
        if (c == ',' || c == '\r' || c == '\n') {
            c = '_';
            changed = true;
        }
    if (d.name.size() > limits.max_name_bytes) {
        cut_utf8(d.name, limits.max_name_bytes);
        changed = true;
    }
    return changed;
}

}  // namespace tunvex::relay
