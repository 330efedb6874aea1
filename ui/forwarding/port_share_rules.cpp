/*
 * These functions judge one PortShareInfo and the device ID text it carries. share_problem tests
 * the fields in a fixed order and returns the message of the first failure. duplicate_of compares
 * entries by port and by effective_host, so two ports of this machine collide whatever host IP
 * they may still store. access_ids reads the stored comma form, and typed_device_ids reads the
 * line form typed by the user.
 */
#include "ui/forwarding/port_share_rules.hpp"

#include "ui/forwarding/typed_values.hpp"

#include <algorithm>

namespace tunvex {

// A stored hostip on a local entry is ignored here, so it never makes two local entries differ.
std::string effective_host(const tunvexservice::PortShareInfo& share)
{
    return share.nettype != 0 ? share.hostip : std::string();
}

std::optional<std::size_t> duplicate_of(const std::vector<tunvexservice::PortShareInfo>& list,
                                        const tunvexservice::PortShareInfo& share, std::optional<std::size_t> skip)
{
    const std::string host = effective_host(share);
    for (std::size_t i = 0; i < list.size(); ++i)
        if (i != skip && list[i].port == share.port && effective_host(list[i]) == host)
            return i;
    return std::nullopt;
}

std::optional<std::string> share_problem(const tunvexservice::PortShareInfo& share)
{
    // Checks run in field order and the first failure wins, so the user sees one message at a
    // time.
    if (share.port < 1 || share.port > 65535)
        return "端口号须为1到65535！！！";
    if (share.nettype != 0 && !is_numeric_ip(share.hostip))
        return "主机IP须为数字IP地址！！！";
    if (!is_field_text(share.hostname, false))
        return "主机名称不能含空格、逗号、&或控制字符！！！";
    // An empty password would admit every device; the password travels as
    // one field of "prc:".
    if (share.access_type == tunvexservice::access_password && share.access_password.empty())
        return "请输入访问密码！！！";
    if (share.access_type == tunvexservice::access_password && !is_field_text(share.access_password, true))
        return "访问密码不能含空格、逗号、&或控制字符！！！";
    if (share.access_type == tunvexservice::access_device_list) {
        const auto ids = access_ids(share.access_id);
        if (ids.empty())
            return "请添加限定设备！！！";
        for (const auto& id : ids)
            if (!is_device_id(id))
                return "设备ID须为1到64个小写字母或数字：" + id;
    }
    return std::nullopt;
}

// The loop ends once start passes the text's size. For example, "a,,b," gives "a" and "b", and
// empty text gives no IDs.
std::vector<std::string> access_ids(std::string_view text)
{
    std::vector<std::string> ids;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto comma = std::min(text.find(',', start), text.size());
        if (comma > start)
            ids.emplace_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return ids;
}

// Only line feeds split, and a trailing "\r" is trimmed as white space, so " ab \r\n\ncd" gives
// "ab" and "cd". Spaces inside a line stay, so "a b" is one ID that is_device_id later rejects.
std::vector<std::string> typed_device_ids(std::string_view text)
{
    constexpr std::string_view space = " \t\r\n\v\f";
    std::vector<std::string> ids;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        auto line = text.substr(start, end - start);
        const auto first = line.find_first_not_of(space);
        if (first != std::string_view::npos)
            ids.emplace_back(line.substr(first, line.find_last_not_of(space) - first + 1));
        start = end + 1;
    }
    return ids;
}

}  // namespace tunvex
