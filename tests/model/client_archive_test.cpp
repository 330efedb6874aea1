/*
 * Tests loading and saving of the client's XML settings archive. Saving goes through
 * archive_tmp.xml and is checked byte for byte against a golden file, which update_golden
 * rewrites. Loading is checked for both line-end styles, for damaged archives that load up to the
 * damaged root element, and for first runs that read template.xml and fill in defaults. Damage is
 * made by editing the text of golden_data, and root_element_equal compares the loaded root
 * elements one by one in file order.
 */
#include "model/client_archive.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using tunvex::test::read_bytes;
using tunvex::test::temp_folder;
using tunvex::test::write_bytes;

// TUNVEX_SOURCE_DIR is joined to the literal at compile time, so the golden file is read from the
// source tree.
const std::filesystem::path golden_path = TUNVEX_SOURCE_DIR "/tests/model/golden_archive.xml";

// Every record type with non-default values, Chinese text and the XML special characters.
Tunvex::ClientData golden_data()
{
    Tunvex::ClientData d;
    d.servicelogininfolist = {
        {.deviceid = "abcdefgh12345678", .port = 3389, .user = "管理员", .pswd = "p<&>\"'w",
         .savepswd = true, .autologin = true, .lastmapport = 50012, .saveaccesspswd = true},
        {.deviceid = "abcdefgh12345678", .port = 22, .user = "root", .hostip = "192.168.1.20",
         .destmapport = 2222, .enablemapport = true, .enablenetaccess = true, .customservice = 65535},
    };
    auto& fw = d.fwdata;
    fw.enableforward = true;
    fw.deviceid = "k3m9x0a1b2c3d4e5";
    fw.portlist = {
        {.port = 3389, .access_type = 1, .servicetype = 1},
        {.port = 8080, .access_type = 3, .disabled = true, .access_password = "密码<>&",
         .access_id = "id1,id2", .nettype = 1, .hostname = "nas-主机", .hostip = "192.168.1.9",
         .servicetype = 2},
    };
    fw.pubflag = true;
    fw.hostip = "relay.tunvex.example";
    fw.hostport = 18109;
    fw.groupid = "g<1>&'2'";
    fw.mapstartport = 51234;
    fw.mapendport = 51334;
    fw.devicename = "办公室电脑 \"A\" & <B>";
    fw.accesstype = 2;
    fw.uploadrate = 15;
    // 2147483647 is the largest 32-bit signed value.
    fw.downloadrate = 2147483647;
    fw.pinginter = 7;
    fw.enablewndman = true;
    fw.enablewebdav = true;
    fw.webdavfolder = "/home/用户/共享 & 文件";
    fw.webdavport = 8601;
    // The webdav flags, maxallowwebdavwrite, pinginter and webdavport are set away from their
    // defaults (true, 500, 5, 8600), so a field dropped on load would show in the comparison.
    fw.maxallowwebdavwrite = -1;
    fw.enablewebdavwrite = false;
    fw.enablewebdavdel = false;
    fw.enableaddwebdav = false;
    fw.installservice = true;
    d.servicetypelist = {
        {.defport = 3389, .name = "远程桌面", .execinfo = {
            {.name = "mstsc", .execpath = "C:\\Windows\\System32\\mstsc.exe",
             .para = "/v:127.0.0.1:%port", .image = 3, .def = true},
            {.name = "xfreerdp", .execpath = "/usr/bin/xfreerdp",
             .para = "/v:127.0.0.1:%port /u:%user /p:%pswd", .savepswd = true},
        }},
        {.defport = 22, .name = "SSH", .execinfo = {{.name = "putty", .execpath = "putty.exe"}}},
        {.defport = 8080, .name = "自定义 <Web> & \"API\"", .customservice = 1001},
    };
    d.ownergroup = {.id = "org1234567890abc", .name = "研发部", .desc = "描述 'quoted' & <tag>",
                    .usepswd = true, .pswd = "入组密码", .maxmember = 50};
    d.joingroup = {.id = "joined0000000001", .name = "合作伙伴"};
    d.access_devicelist = {{"dev0000000000001", 1}, {"dev0000000000002", 0}};
    // The second entry has empty strings and zeros, so empty values must survive the round trip
    // too.
    d.allow_access_devicelist = {
        {"acc0000000000001", "名称", "10.0.0.7", 1, 2, 3389, 1700000000},
        {"acc0000000000002", "", "", 0, 1, 0, 0},
    };
    d.windowinfo = {.mainwindow = {-8, 120, 1024, 768, true}, .regwinscpdisablestore = true};
    return d;
}

// Builds a minimal service type with one program entry, enough for templates to hold distinct,
// comparable records.
Tunvex::ServiceType type(std::int32_t port, const char* name)
{
    return {.defport = port, .name = name, .execinfo = {{.name = "p", .execpath = "/bin/p"}}};
}

// Compares root element i (file order) of two data sets.
bool root_element_equal(int i, const Tunvex::ClientData& a, const Tunvex::ClientData& b)
{
    // The default branch covers 7, windowinfo, and any larger index. The damage cases' intact
    // values count these same positions, for example 4 for joingroup.
    switch (i) {
    case 0: return a.servicelogininfolist == b.servicelogininfolist;
    case 1: return a.fwdata == b.fwdata;
    case 2: return a.servicetypelist == b.servicetypelist;
    case 3: return a.ownergroup == b.ownergroup;
    case 4: return a.joingroup == b.joingroup;
    case 5: return a.access_devicelist == b.access_devicelist;
    case 6: return a.allow_access_devicelist == b.allow_access_devicelist;
    default: return a.windowinfo == b.windowinfo;
    }
}

// Accepts any 16-character string of lowercase letters and digits, whether it was generated or
// loaded from the file.
bool is_device_id(const std::string& id)
{
    return id.size() == 16 && id.find_first_not_of("abcdefghijklmnopqrstuvwxyz1234567890") == std::string::npos;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
    // Searching resumes after the inserted text, so a replacement that contains the searched text
    // is not replaced again.
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

TEST(ClientArchive, SaveWritesGoldenFileAndLoadsItBack)
{
    temp_folder dir;
    const auto data = golden_data();
    const auto saved = tunvex::save_client_archive(data, dir.path());
    ASSERT_TRUE(saved.ok) << saved.message;
    // A successful save leaves no temporary file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "archive_tmp.xml"));
    // Saved passwords are inside: the file is the owner's alone.
    EXPECT_EQ(std::filesystem::status(dir / "archive.xml").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    const auto bytes = read_bytes(dir / "archive.xml");
    // With update_golden set, the freshly saved bytes become the new golden file, and the
    // comparison below then passes trivially.
    if (tunvex::test::update_golden())
        write_bytes(golden_path, bytes);
    EXPECT_EQ(bytes, read_bytes(golden_path));

    Tunvex::ClientData loaded;
    tunvex::load_client_archive(loaded, dir.path());
    // Loading restores every field exactly, including the Chinese text and the escaped XML
    // characters.
    EXPECT_EQ(loaded, data);
}

TEST(ClientArchive, ReadsLfAndCrLfLineEnds)
{
    const auto crlf = read_bytes(golden_path);
    // The golden file has CRLF line ends; from_crlf gives the LF form, and both must load to the
    // same data.
    ASSERT_NE(crlf.find("\r\n"), std::string::npos);
    for (const auto& bytes : {crlf, tunvex::from_crlf(crlf)}) {
        temp_folder dir;
        write_bytes(dir / "archive.xml", bytes);
        Tunvex::ClientData loaded;
        tunvex::load_client_archive(loaded, dir.path());
        EXPECT_EQ(loaded, golden_data());
    }
}

TEST(ClientArchive, DamagedArchiveLoadsUpToTheDamagedElement)
{
    struct damage_case {
        const char* what;
        std::function<std::string(const std::string&)> damage;
        int intact;  // root elements read whole before the damaged one
    };
    const damage_case cases[] = {
        {"bad header", [](const std::string& t) { return replace_all(t, "serialization::archive", "serialization::archivx"); }, 0},
        // Boost checks the closing tag in the archive's destructor, which
        // ended the process when the text after the last element was cut.
        {"cut inside the first start tag", [](const std::string& t) { return t.substr(0, t.find("_level", t.find("<servicelogininfolist"))); }, 0},
        {"header again inside a start tag", [](const std::string& t) {
             // The archive header appears again inside an unfinished start tag, so no root element
             // is intact.
             return t.substr(0, t.find("<servicelogininfolist")) + "<servicetypelist class_id=\"0\" track<?xml version=\"1.0\"";
         }, 0},
        {"cut inside fwdata", [](const std::string& t) { return t.substr(0, t.find("<hostport>")); }, 1},
        {"malformed value", [](const std::string& t) { return replace_all(t, "<hostport>18109<", "<hostport>18x09<"); }, 1},
        {"misnamed field", [](const std::string& t) { return replace_all(t, "pinginter>", "pinginterval>"); }, 1},
        {"implausible count", [](const std::string& t) {
             auto out = t;
             // Replaces the portlist's item count with a number far beyond the items that follow.
             // fwdata then counts as damaged, while servicelogininfolist stays intact.
             const auto pos = out.find("<count>2</count>", out.find("<portlist"));
             return out.replace(pos, 16, "<count>4000000000</count>");
         }, 1},
        {"misnamed root element", [](const std::string& t) { return replace_all(t, "joingroup>", "joinedgroup>"); }, 4},
        {"missing last element", [](const std::string& t) {
             const auto start = t.find("<windowinfo");
             // 13 is the length of "</windowinfo>", so the element is removed whole and all seven
             // elements before it are intact.
             return t.substr(0, start) + t.substr(t.find("</windowinfo>") + 13);
         }, 7},
    };
    const auto golden = golden_data();
    const auto text = tunvex::client_archive_text(golden);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_folder dir;
        // The damaged text gets CRLF line ends like a saved archive, so only the damage differs
        // from a normal file.
        write_bytes(dir / "archive.xml", tunvex::to_crlf(c.damage(text)));
        // A template beside a damaged archive must not be read.
        write_bytes(dir / "template.xml", tunvex::service_template_text({type(5900, "VNC")}));

        Tunvex::ClientData loaded;
        testing::internal::CaptureStdout();
        tunvex::load_client_archive(loaded, dir.path());
        // A damaged archive prints nothing, unlike a damaged template.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

        // For intact 0 or 1 the id is either generated or the golden one read before the damage,
        // and both have the device-id form.
        if (c.intact < 2) {
            EXPECT_TRUE(is_device_id(loaded.fwdata.deviceid)) << loaded.fwdata.deviceid;
        }
        // Clearing the id lets fwdata, when it lies after the damaged element, equal the defaults,
        // whose id is empty.
        if (c.intact == 0)
            loaded.fwdata.deviceid.clear();  // generated, checked above
        const Tunvex::ClientData defaults;
        // The damaged element itself is skipped because it may keep part of its fields. Elements
        // before it must match the golden data, and elements after it the defaults.
        for (int i = 0; i < 8; ++i) {
            if (i < c.intact) {
                EXPECT_TRUE(root_element_equal(i, loaded, golden)) << "element " << i;
            } else if (i > c.intact) {
                EXPECT_TRUE(root_element_equal(i, loaded, defaults)) << "element " << i;
            }
        }
        // 8109 is the first-run relay port, so an archive that was read at all, damaged or not,
        // must not get first-run defaults.
        EXPECT_NE(loaded.fwdata.hostport, 8109) << "first-run defaults applied";
    }
}

TEST(ClientArchive, CutOffFwdataKeepsTheFieldsBeforeTheCut)
{
    temp_folder dir;
    const auto golden = golden_data();
    const auto text = tunvex::client_archive_text(golden);
    // The text is cut just before <hostport>, leaving fwdata unfinished.
    write_bytes(dir / "archive.xml", tunvex::to_crlf(text.substr(0, text.find("<hostport>"))));

    Tunvex::ClientData loaded;
    tunvex::load_client_archive(loaded, dir.path());
    // Fields written before hostport keep their loaded values, and every later field stays at its
    // default.
    auto expected = Tunvex::ClientData{}.fwdata;
    expected.enableforward = golden.fwdata.enableforward;
    expected.deviceid = golden.fwdata.deviceid;
    expected.portlist = golden.fwdata.portlist;
    expected.pubflag = golden.fwdata.pubflag;
    expected.hostip = golden.fwdata.hostip;
    EXPECT_EQ(loaded.fwdata, expected);
    EXPECT_EQ(loaded.servicelogininfolist, golden.servicelogininfolist);
}

TEST(ClientArchive, FirstRunReadsTemplateAndAppliesDefaults)
{
    temp_folder dir;
    const std::vector<Tunvex::ServiceType> types = {type(3389, "远程桌面"), type(22, "SSH")};
    // Only a template and no archive: the first-run case.
    write_bytes(dir / "template.xml", tunvex::to_crlf(tunvex::service_template_text(types)));

    Tunvex::ClientData data;
    testing::internal::CaptureStdout();
    tunvex::load_client_archive(data, dir.path());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    EXPECT_EQ(data.servicetypelist, types);
    const auto& fw = data.fwdata;
    EXPECT_EQ(fw.hostip, tunvex::default_relay_host());
    EXPECT_EQ(fw.hostip.size(), 20u);
    EXPECT_EQ(fw.hostport, 8109);
    // mapstartport is bounded, not fixed, so the test checks the range 50000 to 59999 with the end
    // 100 above it.
    EXPECT_GE(fw.mapstartport, 50000);
    EXPECT_LE(fw.mapstartport, 59999);
    EXPECT_EQ(fw.mapendport, fw.mapstartport + 100);
    EXPECT_TRUE(is_device_id(fw.deviceid)) << fw.deviceid;
    EXPECT_EQ(fw.pinginter, 5);
    EXPECT_EQ(fw.webdavport, 8600);

    // The filled-in data saves like any other, leaving archive.xml and no temporary file.
    ASSERT_TRUE(tunvex::save_client_archive(data, dir.path()).ok);
    EXPECT_TRUE(std::filesystem::exists(dir / "archive.xml"));
    EXPECT_FALSE(std::filesystem::exists(dir / "archive_tmp.xml"));
}

TEST(ClientArchive, DamagedTemplateReportsAndStillAppliesDefaults)
{
    const std::vector<Tunvex::ServiceType> types = {type(3389, "远程桌面"), type(22, "SSH")};
    const auto good = tunvex::service_template_text(types);
    const struct {
        const char* what;
        std::string text;
        std::size_t types_kept;
    } cases[] = {
        {"first element is not servicetypelist", tunvex::client_archive_text(golden_data()), 0},
        {"cut inside the second type", good.substr(0, good.rfind("<name>SSH")), 1},
        {"not an archive", "hello", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_folder dir;
        write_bytes(dir / "template.xml", c.text);
        Tunvex::ClientData data;
        testing::internal::CaptureStdout();
        tunvex::load_client_archive(data, dir.path());
        // Each damaged template prints this one line, and types read before the damage are kept:
        // cutting before "<name>SSH" keeps the first type.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "template error:\n");
        for (std::size_t i = 0; i < c.types_kept; ++i)
            EXPECT_EQ(data.servicetypelist.at(i), types[i]);
        if (c.types_kept == 0) {
            EXPECT_TRUE(data.servicetypelist.empty());
        }
        // Defaults are applied after a damaged template just as after a good one.
        EXPECT_EQ(data.fwdata.hostport, 8109);
        EXPECT_EQ(data.fwdata.mapendport, data.fwdata.mapstartport + 100);
    }
}

TEST(ClientArchive, NoFilesGivesStaticDefaultsAndAnId)
{
    temp_folder dir;
    Tunvex::ClientData data;
    tunvex::load_client_archive(data, dir.path());
    EXPECT_TRUE(is_device_id(data.fwdata.deviceid)) << data.fwdata.deviceid;
    data.fwdata.deviceid.clear();
    // With neither file present only the device id is filled in, so hostport stays 0 rather than
    // the 8109 set when a template is read.
    EXPECT_EQ(data, Tunvex::ClientData{});
    EXPECT_EQ(data.fwdata.hostport, 0);
    EXPECT_EQ(data.fwdata.webdavport, 8600);
    EXPECT_EQ(data.fwdata.maxallowwebdavwrite, 500);
    EXPECT_EQ(data.fwdata.pinginter, 5);
    EXPECT_TRUE(data.fwdata.enablewebdavwrite && data.fwdata.enablewebdavdel && data.fwdata.enableaddwebdav);
    EXPECT_FALSE(data.fwdata.enablewebdav || data.fwdata.installservice || data.fwdata.enableforward);
}

TEST(ClientArchive, EmptyDeviceIdIsReplacedAndAStoredOneKept)
{
    // An empty stored id is replaced with a generated one, and a non-empty id is kept as stored.
    for (const std::string stored : {"", "mydevice12345678"}) {
        temp_folder dir;
        auto data = golden_data();
        data.fwdata.deviceid = stored;
        ASSERT_TRUE(tunvex::save_client_archive(data, dir.path()).ok);
        Tunvex::ClientData loaded;
        tunvex::load_client_archive(loaded, dir.path());
        if (stored.empty()) {
            EXPECT_TRUE(is_device_id(loaded.fwdata.deviceid)) << loaded.fwdata.deviceid;
        } else {
            EXPECT_EQ(loaded.fwdata.deviceid, stored);
        }
    }
}

TEST(ClientArchive, FailedSaveLeavesTheOldArchiveAndSaysWhy)
{
    temp_folder dir;
    ASSERT_TRUE(tunvex::save_client_archive(golden_data(), dir.path()).ok);
    const auto before = read_bytes(dir / "archive.xml");

    // The temporary file cannot be created where a folder of that name stands.
    std::filesystem::create_directory(dir / "archive_tmp.xml");
    // The save fails at creating the temporary file. The message names that file, archive.xml
    // keeps its earlier bytes, and the blocking folder is left in place.
    const auto blocked = tunvex::save_client_archive(Tunvex::ClientData{}, dir.path());
    EXPECT_FALSE(blocked.ok);
    EXPECT_NE(blocked.message.find("archive_tmp.xml"), std::string::npos) << blocked.message;
    EXPECT_EQ(read_bytes(dir / "archive.xml"), before);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "archive_tmp.xml"));

    // A folder that does not exist also fails, with a non-empty message.
    const auto missing = tunvex::save_client_archive(Tunvex::ClientData{}, dir / "no-such-folder");
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.message.empty());
}

TEST(ClientArchive, FailedRenameLeavesTheOldArchive)
{
    temp_folder dir;
    // archive.xml is a non-empty folder: the finished temporary file cannot replace it.
    std::filesystem::create_directories(dir / "archive.xml" / "keep");
    // Here the rename onto archive.xml fails: the message names archive.xml, the folder's contents
    // stay, and no temporary file is left.
    const auto result = tunvex::save_client_archive(golden_data(), dir.path());
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find("archive.xml"), std::string::npos) << result.message;
    EXPECT_TRUE(std::filesystem::exists(dir / "archive.xml" / "keep"));
    EXPECT_FALSE(std::filesystem::exists(dir / "archive_tmp.xml"));
}

TEST(ClientArchive, SecondSaveReplacesTheFirstCompletely)
{
    temp_folder dir;
    ASSERT_TRUE(tunvex::save_client_archive(golden_data(), dir.path()).ok);
    // Default data with a fixed id, much shorter than the golden data.
    Tunvex::ClientData small;
    small.fwdata.deviceid = "second0000000001";
    ASSERT_TRUE(tunvex::save_client_archive(small, dir.path()).ok);

    // The file holds exactly the CRLF text of the second data, so no bytes of the longer first
    // save remain.
    EXPECT_EQ(read_bytes(dir / "archive.xml"), tunvex::to_crlf(tunvex::client_archive_text(small)));
    EXPECT_FALSE(std::filesystem::exists(dir / "archive_tmp.xml"));
    Tunvex::ClientData loaded;
    tunvex::load_client_archive(loaded, dir.path());
    EXPECT_EQ(loaded, small);
}

}  // namespace
