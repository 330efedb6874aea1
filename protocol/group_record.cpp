#include "protocol/group_record.hpp"

#include "protocol/word_reader.hpp"

namespace tunvex::protocol {

std::string encode_group_record(std::string_view prefix, const Tunvex::GroupInfo& g)
{
    std::string out(prefix);
    out += g.id + ' ' + g.name + ' ' + std::to_string(g.desc.size()) + ' ' + g.desc + ' ' + (g.usepswd ? '1' : '0') + ' ' +
           g.pswd + ' ' + std::to_string(g.maxmember) + ' ' + g.adminpswd;
    return out;
}

bool read_group_record(std::string_view message, Tunvex::GroupInfo& g)
{
    if (message.size() < 4)
        return false;
    WordReader in(message.substr(4));
    auto id = in.word();
    if (!id)
        return false;
    g.id = *id;
    auto name = in.word();
    if (!name)
        return false;
    g.name = *name;
    auto length = in.int64();
    if (!length || *length < 0 || !in.skip_one() || static_cast<std::uint64_t>(*length) > max_group_description)
        return false;
    auto desc = in.bytes(static_cast<std::size_t>(*length));
    if (!desc)
        return false;
    // A zero byte ends the text, as it would in a C string.
    g.desc = std::string(desc->substr(0, desc->find('\0')));
    in.skip_one();
    auto usepswd = in.int32();
    if (!usepswd)
        return false;
    g.usepswd = *usepswd != 0;
    auto pswd = in.word();
    if (!pswd)
        return false;
    g.pswd = *pswd;
    auto maxmember = in.int32();
    if (!maxmember)
        return false;
    g.maxmember = *maxmember;
    auto admin = in.word();
    if (!admin)
        return false;
    g.adminpswd = *admin;
    return true;
}

std::string encode_member_rows(const std::vector<MemberRow>& rows)
{
    std::string out = "gpb:";
    for (const auto& r : rows)
        out += r.device_id + ' ' + std::to_string(r.online) + ' ' + std::to_string(r.status) + "\r\n";
    return out;
}

std::vector<MemberRow> parse_member_rows(std::string_view message)
{
    std::vector<MemberRow> rows;
    if (message.size() < 4)
        return rows;
    WordReader in(message.substr(4));
    for (;;) {
        auto id = in.word();
        if (!id)
            break;
        auto online = in.int32();
        auto status = in.int32();
        if (!status)
            break;
        rows.push_back({std::string(*id), *online, *status});
    }
    return rows;
}

}  // namespace tunvex::protocol
