/*
 * Offers the programs of the service types as submenu entries for one row, each entry keeping its
 * type and program positions so a later start can look it up again in the type list.
 */
#include "ui/mapping/program_choice.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace tunvex {

namespace {

bool equals_ignoring_case(const std::string& a, const char* b)
{
    std::string lower(a);
    // Each byte goes through unsigned char before tolower so bytes above 127 do not arrive as
    // negative values; b is compared as given, so it must already be lowercase.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower == b;
}

bool names_existing_file(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

}  // namespace

std::vector<offered_program> offered_programs(const std::vector<Tunvex::ServiceType>& types, const ServiceRow* row)
{
    // by_port is false with no row or when no type's defport equals the row's port, and then every
    // type is scanned; e.g. a row on port 22 with one type of defport 22 keeps only that type.
    const bool by_port = row && std::any_of(types.begin(), types.end(), [&](const Tunvex::ServiceType& t) {
        return t.defport == row->port;
    });
    std::vector<offered_program> offered;
    for (std::size_t t = 0; t < types.size(); ++t) {
        if (by_port && types[t].defport != row->port)
            continue;
        const auto& programs = types[t].execinfo;
        for (std::size_t p = 0; p < programs.size(); ++p) {
            const auto& program = programs[p];
            if (equals_ignoring_case(program.name, "putty") || equals_ignoring_case(program.name, "winscp") ||
                names_existing_file(program.execpath))
                offered.push_back({{static_cast<int>(t), static_cast<int>(p)}, program.name});
        }
    }
    return offered;
}

}  // namespace tunvex
