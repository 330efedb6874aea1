// What the services page lists for a map list text.
#include "ui/mapping/program_choice.hpp"
#include "ui/mapping/service_list.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

using namespace tunvex;

namespace {

// Padding that follows each category label, as the expected labels show.
const std::string blanks49(49, ' ');

// Two known service types, on ports 3389 and 5000; port 22 below has no type and gets the fallback
// name.
Tunvex::ClientData data_with_types()
{
    Tunvex::ClientData data;
    Tunvex::ServiceType rdp;
    rdp.defport = 3389;
    rdp.name = "远程桌面";
    Tunvex::ServiceType web;
    web.defport = 5000;
    web.name = "NAS";
    data.servicetypelist = {rdp, web};
    return data;
}

Tunvex::ServiceExec program(const std::string& name, const std::string& path)
{
    Tunvex::ServiceExec e;
    e.name = name;
    e.execpath = path;
    return e;
}

}  // namespace

TEST(ServiceList, CategoriesAndColumns)
{
    auto data = data_with_types();
    const std::string text =
        "map:\r\n"
        "7,abc,3389,2,_,1\r\n"                       // password service of an unnamed device
        "8,def,5000,1,office,0,1,0,nas,10.0.0.2\r\n"  // offline device, another host's port
        "9,abc,22,1,_,1,0,0,,\r\n"                   // second service of abc, type unknown
        "0,ghi,0,0,,1,0,0,,\r\n"                     // a device without services
        "1,2,3\r\n";                                 // too short
    // No active mappings, so every local port column reads "0".
    auto list = build_service_list(text, data, {}, "");

    // Devices in order of first appearance; "ghi" counts though it has no services, and the
    // too-short line adds nothing.
    EXPECT_EQ(list.devices, (std::vector<std::string>{"abc", "def", "ghi"}));
    ASSERT_EQ(list.categories.size(), 3u);
    // The label takes field 5 unless it is "_" or empty, in which case the device id is used;
    // field 6 set to 1 shows the online tag and 0 the offline tag.
    EXPECT_EQ(list.categories[0].label, "abc[在线]" + blanks49);
    EXPECT_EQ(list.categories[1].label, "office[离线]" + blanks49);
    EXPECT_EQ(list.categories[2].label, "ghi[在线]" + blanks49);
    ASSERT_EQ(list.categories[0].items.size(), 2u);
    // Field 4 equal to 2 adds the "*" suffix; a value of 1 shows the bare type name.
    EXPECT_EQ(list.categories[0].items[0].columns, (std::array<std::string, 3>{"远程桌面*", "3389", "0"}));
    EXPECT_EQ(list.categories[0].items[1].columns, (std::array<std::string, 3>{"未知服务", "22", "0"}));
    // A non-empty field 9 turns the port column into host:port.
    EXPECT_EQ(list.categories[1].items[0].columns, (std::array<std::string, 3>{"NAS", "nas:5000", "0"}));
    EXPECT_TRUE(list.categories[2].items.empty());

    // Three rows: neither the port-0 device line nor the too-short line makes one.
    ASSERT_EQ(list.rows.size(), 3u);
    // Rows follow the lines; each knows its category (from 1) and item.
    EXPECT_EQ(list.rows[1], (ServiceRow{8, "def", 5000, 1, 1, 0, "nas", "10.0.0.2", 2, 0}));
    EXPECT_EQ(list.rows[2], (ServiceRow{9, "abc", 22, 1, 0, 0, "", "", 1, 1}));
    // find_row looks up by category (from 1) and item: (1,1) is abc's second service, while (3,0)
    // is ghi, which has no items.
    EXPECT_EQ(find_row(list.rows, 1, 1), &list.rows[2]);
    EXPECT_EQ(find_row(list.rows, 3, 0), nullptr);
}

TEST(ServiceList, LocalPortOfTheFirstMatchingMappingAndCustomTypes)
{
    auto data = data_with_types();
    Tunvex::ServiceLoginInfo login;
    login.deviceid = "abc";
    login.port = 3389;
    // A login entry for abc:3389 with customservice 65535 makes the name fall back to the
    // unknown-service label, although 3389 has a type.
    login.customservice = 65535;
    data.servicelogininfolist.push_back(login);
    // For 3389 the first matching mapping, 50002, is shown rather than the later 50003.
    std::vector<ActiveMapping> active{{"abc", 22, 50001, ""}, {"abc", 3389, 50002, ""}, {"abc", 3389, 50003, ""}};

    auto list = build_service_list("map:\r\n7,abc,3389,1,pc\r\n9,abc,22,1,pc,1\r\n", data, active, "");
    ASSERT_EQ(list.categories.size(), 1u);
    // Five fields: no online field, so the device counts as online.
    EXPECT_EQ(list.categories[0].label, "pc[在线]" + blanks49);
    EXPECT_EQ(list.categories[0].items[0].columns, (std::array<std::string, 3>{"未知服务", "3389", "50002"}));
    EXPECT_EQ(list.categories[0].items[1].columns[2], "50001");
}

// release(50001) removes only the first active mapping with that local port and only the first
// 50001 in the handed-out list.
TEST(ServiceList, ReleaseForgetsOneMappingAndOneHandOut)
{
    mapping_book book{{{"a", 1, 50001, ""}, {"b", 2, 50001, ""}}, {50001, 50002, 50001}};
    book.release(50001);
    EXPECT_EQ(book.active, (std::vector<ActiveMapping>{{"b", 2, 50001, ""}}));
    EXPECT_EQ(book.handed_out_ports, (std::vector<std::int32_t>{50002, 50001}));
    book.release(4);  // unknown: nothing changes
    EXPECT_EQ(book.handed_out_ports.size(), 2u);
}

TEST(ProgramChoice, TypesOfThePortAndProgramsThatExist)
{
    // The pid in the name keeps parallel runs from sharing the temporary file.
    const auto existing = std::filesystem::temp_directory_path() / ("tunvex_ui_program_" + std::to_string(::getpid()));
    std::ofstream(existing) << "x";
    Tunvex::ServiceType ssh{22, "SSH", 0, {program("PuTTY", "/nowhere/putty.exe"), program("mine", existing.string()), program("gone", "/nowhere/x")}};
    Tunvex::ServiceType sftp{22, "SFTP", 7, {program("WinSCP", "")}};
    Tunvex::ServiceType rdp{3389, "RDP", 0, {program("mstsc", "/nowhere/mstsc")}};
    const std::vector<Tunvex::ServiceType> types{ssh, rdp, sftp};

    ServiceRow row;
    row.port = 22;
    // For port 22, the types whose defport is 22 are searched: SSH offers PuTTY and "mine", and
    // SFTP offers WinSCP with its empty path, while "gone" is left out. Each choice is (index in
    // types, index in execinfo), so SFTP is 2.
    auto offered = offered_programs(types, &row);
    ASSERT_EQ(offered.size(), 3u);
    EXPECT_EQ(offered[0].choice, (chosen_program{0, 0}));
    EXPECT_EQ(offered[1].choice, (chosen_program{0, 1}));
    EXPECT_EQ(offered[2].choice, (chosen_program{2, 0}));
    EXPECT_EQ(offered[2].name, "WinSCP");

    // A port no type has, or no row: every type is offered.
    row.port = 80;
    EXPECT_EQ(offered_programs(types, &row).size(), 3u);
    EXPECT_EQ(offered_programs(types, nullptr).size(), 3u);
    std::filesystem::remove(existing);
}
