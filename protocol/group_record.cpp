/*
 * Writes and reads the organization record and the member list. The description travels after its
 * length, so it may hold blanks. read_group_record fills a copy and assigns only a complete
 * record. Each member row is an ID, online and status, ended by CRLF.
 */
#include "protocol/group_record.hpp"

#include "protocol/word_reader.hpp"

namespace tunvex::protocol {

std::string encode_group_record(std::string_view prefix, const Tunvex::GroupInfo& g)
{
    std::string out(prefix);
    // The length comes first so the reader takes exactly that many bytes, blanks included: desc "a
    // b" is written "3 a b".
    out += g.id + ' ' + g.name + ' ' + std::to_string(g.desc.size()) + ' ' + g.desc + ' ' + (g.usepswd ? '1' : '0') + ' ' +
           g.pswd + ' ' + std::to_string(g.maxmember) + ' ' + g.adminpswd;
    return out;
}

bool read_group_record(std::string_view message, Tunvex::GroupInfo& group)
{
    // Read into a copy and commit only a whole record: a reply cut short or
    // malformed must not leave a record half old, half new.
    if (message.size() < 4)
        return false;
    // The first four characters, the prefix such as "gpc:", are passed over unread.
    WordReader in(message.substr(4));
    Tunvex::GroupInfo g;
    auto id = in.word();
    auto name = in.word();
    auto length = in.int64();
    if (!id || !name || !length || *length < 0 || static_cast<std::uint64_t>(*length) > max_group_description ||
        !in.skip_one())
        return false;
    auto desc = in.bytes(static_cast<std::size_t>(*length));
    if (!desc)
        return false;
    in.skip_one();
    auto usepswd = in.int32();
    auto pswd = in.word();
    auto maxmember = in.int32();
    auto admin = in.word();
    // usepswd must be exactly 0 or 1; any other number fails the whole record.
    if (!usepswd || (*usepswd != 0 && *usepswd != 1) || !pswd || !maxmember || !admin)
        return false;
    g.id = *id;
    g.name = *name;
    // A zero byte ends the text, as it would in a C string.
    g.desc = std::string(desc->substr(0, desc->find('\0')));
    g.usepswd = *usepswd == 1;
    g.pswd = *pswd;
    g.maxmember = *maxmember;
    g.adminpswd = *admin;
    group = std::move(g);
    return true;
}

std::string encode_member_rows(const std::vector<MemberRow>& rows)
{
    std::string out = "gpb:";
    for (const auto& r : rows)
        out += r.device_id + ' ' + std::to_string(r.online) + ' ' + std::to_string(r.status) + "\r\n";
    return out;
}

std::optional<std::vector<MemberRow>> parse_member_rows(std::string_view message)
{
    if (message.size() < 4)
        return std::nullopt;
    WordReader in(message.substr(4));
    std::vector<MemberRow> rows;
    // Rows run until no word is left. A row missing either number fails the whole list, while an
    // empty list is valid.
    while (auto id = in.word()) {
        auto online = in.int32();
        auto status = in.int32();
        if (!online || !status)
            return std::nullopt;
        rows.push_back({std::string(*id), *online, *status});
    }
    return rows;
}

}  // namespace tunvex::protocol
