// The shipped data/template.xml is generated from shipped_types() below:
// run the tests with TUNVEX_UPDATE_GOLDEN=1 after changing the list.
#include "model/client_archive.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using tunvex::test::read_bytes;
using tunvex::test::temp_folder;
using tunvex::test::write_bytes;

// Builds one launch entry. login sets savepswd, which a later test requires whenever the arguments
// use %user, and def marks the entry that a double click opens.
Tunvex::ServiceExec program(const char* name, const char* path, const char* para, bool login, bool def = false)
{
    return {.name = name, .execpath = path, .para = para, .savepswd = login, .def = def};
}

// Linux programs come first in each type: the first one is what a double click opens.
std::vector<Tunvex::ServiceType> shipped_types()
{
    // Linux entries launch through the terminal emulator or xdg-open, while Windows entries use
    // fixed install paths.
    const char* terminal = "/usr/bin/x-terminal-emulator";
    const char* open = "/usr/bin/xdg-open";
    const char* explorer = "C:\\Windows\\explorer.exe";
    const char* winscp = "C:\\Program Files (x86)\\WinSCP\\WinSCP.exe";
    return {
        {.defport = 3389, .name = "远程桌面", .execinfo = {
            program("xfreerdp", "/usr/bin/xfreerdp", "/v:127.0.0.1:%port /u:%user /p:%pswd", true, true),
            program("mstsc", "C:\\Windows\\System32\\mstsc.exe", "/v:127.0.0.1:%port", true),
        }},
        {.defport = 22, .name = "SSH", .execinfo = {
            program("ssh", terminal, "-e ssh -p %port %user@127.0.0.1", true, true),
            program("sftp", terminal, "-e sftp -P %port %user@127.0.0.1", true),
            program("putty", "C:\\Program Files\\PuTTY\\putty.exe", "-ssh -P %port -l %user 127.0.0.1", true),
            program("winscp", winscp, "sftp://%user@127.0.0.1:%port/", true),
        }},
        {.defport = 80, .name = "HTTP", .execinfo = {
            program("web", open, "http://127.0.0.1:%port/", false, true),
            program("explorer", explorer, "http://127.0.0.1:%port/", false),
        }},
        {.defport = 443, .name = "HTTPS", .execinfo = {
            program("web", open, "https://127.0.0.1:%port/", false, true),
            program("explorer", explorer, "https://127.0.0.1:%port/", false),
        }},
        {.defport = 8600, .name = "WebDAV", .execinfo = {
            program("files", open, "dav://127.0.0.1:%port/", false, true),
            program("winscp", winscp, "dav://127.0.0.1:%port/", false),
        }},
        {.defport = 5900, .name = "VNC", .execinfo = {
            program("vncviewer", "/usr/bin/vncviewer", "127.0.0.1::%port", false, true),
            program("tvnviewer", "C:\\Program Files\\TightVNC\\tvnviewer.exe", "127.0.0.1::%port", false),
        }},
    };
}

TEST(Template, ShippedFileIsTheGeneratedList)
{
    const std::filesystem::path shipped = TUNVEX_SOURCE_DIR "/data/template.xml";
    // The file on disk has CRLF line endings, so the generated text is converted before the
    // byte-exact comparison.
    const auto bytes = tunvex::to_crlf(tunvex::service_template_text(shipped_types()));
    // The file is rewritten first and then compared, so an update run always passes this check.
    if (tunvex::test::update_golden())
        write_bytes(shipped, bytes);
    EXPECT_EQ(read_bytes(shipped), bytes);
}

TEST(Template, CopyBesideTheProgramsSeedsAFirstRun)
{
    temp_folder dir;
    // A copy of template.xml sits in the build's binary folder, and loading a folder that holds
    // only that copy must give back the shipped list.
    std::filesystem::copy_file(TUNVEX_BIN_DIR "/template.xml", dir / "template.xml");
    Tunvex::ClientData data;
    // Stdout is captured to show that loading the template prints nothing.
    testing::internal::CaptureStdout();
    tunvex::load_client_archive(data, dir.path());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(data.servicetypelist, shipped_types());
}

TEST(Template, EveryTypeHasOneDefaultAndPuttyAndWinscpAreThere)
{
    std::vector<std::string> names;
    for (const auto& type : shipped_types()) {
        // Each type must have exactly one default, and it must be the first entry, which matches
        // the Linux-first order.
        const auto defaults = std::count_if(type.execinfo.begin(), type.execinfo.end(),
                                            [](const Tunvex::ServiceExec& e) { return e.def; });
        EXPECT_EQ(defaults, 1) << type.name;
        EXPECT_TRUE(type.execinfo.front().def) << type.name;
        for (const auto& exec : type.execinfo) {
            names.push_back(exec.name);
            EXPECT_NE(exec.para.find("%port"), std::string::npos) << exec.name;
            if (exec.para.find("%user") != std::string::npos) {
                EXPECT_TRUE(exec.savepswd) << exec.name;
            }
        }
    }
    // Names are gathered across all types, so putty and winscp may appear in any type.
    EXPECT_NE(std::find(names.begin(), names.end(), "putty"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "winscp"), names.end());
}

}  // namespace
