/*
 * Validates user input before it is put into organization commands; each check returns a message
 * for the user, or nullopt when the input passes. group_input_problem checks the ID, name,
 * description size, join password and admin password in that order. It returns the first problem
 * it finds.
 */
#include "ui/organizations/group_input.hpp"

#include "protocol/field_text.hpp"
#include "protocol/group_record.hpp"

namespace tunvex {

namespace {

// Builds the shared word-rule message with the field's label at the front.
std::string word_rule(std::string_view what)
{
    return std::string(what) + "不能为空，也不能包含空格、逗号、&、换行或控制字符！";
}

}  // namespace

std::optional<std::string> group_id_problem(std::string_view id)
{
    if (!protocol::is_device_id_text(id))
        return "组织ID只能由1到64个小写字母或数字组成！";
    return std::nullopt;
}

std::optional<std::string> admin_password_problem(std::string_view password)
{
    if (!protocol::is_field_word(password))
        return word_rule("管理密码");
    return std::nullopt;
}

std::optional<std::string> group_input_problem(const Tunvex::GroupInfo& group)
{
    if (auto problem = group_id_problem(group.id))
        return problem;
    if (!protocol::is_field_word(group.name))
        return word_rule("组织名称");
    // size() counts bytes of the UTF-8 text, not characters.
    if (group.desc.size() > protocol::max_group_description)
        return "组织描述不能超过2000字节！";
    // The join password is checked only when usepswd is set; confirm then sends "*" in its place.
    if (group.usepswd && !protocol::is_field_word(group.pswd))
        return word_rule("加入密码");
    return admin_password_problem(group.adminpswd);
}

}  // namespace tunvex
