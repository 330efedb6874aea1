/*
 * Tests the pm.xml archive, the portal window's placement, the icon cache and portal.ini.
 * save_pm_archive writes the window data and cached menu while leaving no pm_tmp.xml behind, and
 * load_pm_archive returns whatever a damaged file still yields. portal_window_rect keeps a stored
 * position only when it lies well inside the screen and otherwise centres a 240 by 600 window.
 * icon_cache stores one capped file per icon path, and load_portal_settings lays a file's values
 * over built-in defaults.
 */
#include "temp_folder.hpp"
#include "ui/portal/icon_cache.hpp"
#include "ui/portal/pm_archive.hpp"
#include "ui/portal/portal_geometry.hpp"
#include "ui/portal/portal_settings.hpp"

#include <gtest/gtest.h>

namespace tunvex::portal {
namespace {

PmUI::PmData sample()
{
    PmUI::PmData data;
    data.windowinfo.mainwindow = {300, 200, 7, 8, false};
    data.windowinfo.regwinscpdisablestore = true;
    // The menu name mixes Chinese text, XML-special characters and a quote, so escaping and UTF-8
    // both get exercised.
    data.logininfo.menu = R"([{"id":1,"parid":0,"name":"办公 <&>\"","link":"","iconpath":""}])";
    return data;
}

TEST(PmArchive, RoundTripsThroughTheFileWithCrLfAndClassIds)
{
    test::temp_folder folder;
    ASSERT_TRUE(save_pm_archive(sample(), folder.path()).ok);
    // After a successful save only pm.xml is in the folder.
    EXPECT_FALSE(std::filesystem::exists(folder / "pm_tmp.xml"));
    const auto bytes = test::read_bytes(folder / "pm.xml");
    // Lines end in CRLF and each class gets an id in order of first appearance: windowinfo 0,
    // mainwindow 1, logininfo 2.
    EXPECT_NE(bytes.find("<windowinfo class_id=\"0\" tracking_level=\"0\" version=\"0\">\r\n"), std::string::npos);
    EXPECT_NE(bytes.find("<mainwindow class_id=\"1\""), std::string::npos);
    EXPECT_NE(bytes.find("<logininfo class_id=\"2\""), std::string::npos);
    EXPECT_NE(bytes.find("办公"), std::string::npos);  // UTF-8 as it is
    const auto back = load_pm_archive(folder.path());
    EXPECT_EQ(back.windowinfo, sample().windowinfo);
    EXPECT_EQ(back.logininfo, sample().logininfo);
}

TEST(PmArchive, DamagedOrMissingFileKeepsWhatCouldBeRead)
{
    test::temp_folder folder;
    EXPECT_EQ(load_pm_archive(folder.path()).logininfo.menu, "");
    ASSERT_TRUE(save_pm_archive(sample(), folder.path()).ok);
    const auto whole = test::read_bytes(folder / "pm.xml");
    const auto cut = whole.find("<logininfo");
    // The damaged files: cut just inside logininfo, a tail swapped for garbage, a third of the
    // file, a bare declaration start, and two binary bytes.
    for (const std::string& damaged : {whole.substr(0, cut + 30), whole.substr(0, whole.size() - 5) + "garbage",
                                      whole.substr(0, whole.size() / 3), std::string("<?xml"), std::string("\0\1", 2)}) {
        test::write_bytes(folder / "pm.xml", damaged);
        const auto data = load_pm_archive(folder.path());  // must not throw or end the process
        // Only a cut that keeps every byte up to logininfo must still yield the stored window
        // info.
        if (damaged.size() > cut) {
            EXPECT_EQ(data.windowinfo, sample().windowinfo);
        }
    }
}

TEST(PortalGeometry, StoredPositionOnlyWellInsideTheScreen)
{
    using MW = PmUI::WindowInfo::MainWindow;
    // With no usable stored position the window is 240 by 600 at the centre of a 1920 by 1080
    // screen: (1680 / 2, 480 / 2) = (840, 240).
    const WindowRect centred{(1920 - 240) / 2, (1080 - 600) / 2, 240, 600};
    struct Case {
        MW stored;
        WindowRect expected;
    };
    // The stored width and height do not size the window; a set last flag keeps the position and
    // gives a 0 by 0 size, while zero, negative and INT32_MAX positions fall back to the centre.
    const Case cases[] = {
        {{100, 100, 0, 0, false}, {100, 100, 240, 600}},
        {{100, 100, 0, 0, true}, {100, 100, 0, 0}},
        {{0, 100, 0, 0, false}, centred},
        {{100, 0, 0, 0, false}, centred},
        {{1837, 100, 0, 0, false}, {1837, 100, 240, 600}},  // 2 * 959 - 80 = 1838 is the limit
        {{1838, 100, 0, 0, false}, centred},
        {{100, 1027, 0, 0, false}, {100, 1027, 240, 600}},
        {{100, 1028, 0, 0, false}, centred},  // 2 * 539 - 50 = 1028
        {{-5, -5, 0, 0, false}, centred},
        {{INT32_MAX, INT32_MAX, 0, 0, false}, centred},
    };
    for (const auto& c : cases)
        EXPECT_EQ(portal_window_rect(1920, 1080, c.stored), c.expected) << c.stored.xpos << "," << c.stored.ypos;
}

TEST(IconCache, OneFilePerPathNamedByItsHashAndCapped)
{
    test::temp_folder folder;
    icon_cache cache(folder / "siteico");
    // Storing the same path twice returns the same file, now holding the second content.
    const auto first = cache.store("/ico/a.png", "one");
    const auto again = cache.store("/ico/a.png", "two");
    ASSERT_TRUE(first && again);
    EXPECT_EQ(*first, *again);
    EXPECT_EQ(test::read_bytes(*first), "two");
    EXPECT_EQ(first->extension(), ".png");
    EXPECT_NE(*cache.store("/ico/b.png", "x"), *first);
    // Paths without a usable extension still get a file, without one.
    for (const char* odd : {"/noext", "/dir.d/file", "/a.", "/a.p/../../x", "/a.png/../../../etc"}) {
        const auto file = cache.store(odd, "x");
        ASSERT_TRUE(file) << odd;
        EXPECT_EQ(file->parent_path(), folder / "siteico") << odd;
        EXPECT_EQ(file->extension(), "") << odd;
    }
    // One byte over max_icon_bytes is refused.
    EXPECT_FALSE(cache.store("/big.png", std::string(icon_cache::max_icon_bytes + 1, 'x')));
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "siteico"))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 7u);  // a, b and the five odd paths; no temporary left behind
}

}  // namespace
}  // namespace tunvex::portal

namespace tunvex::portal {
namespace {

TEST(PortalSettings, BuiltInValuesAreDefaultsThatTheFileOverrides)
{
    test::temp_folder folder;
    // A missing file yields the built-in values: user admin, port 8101 and no browser.
    const auto defaults = load_portal_settings(folder / "missing.ini");
    EXPECT_EQ(defaults.user, "admin");
    EXPECT_EQ(defaults.password, "kqzt5836");
    EXPECT_EQ(defaults.endpoint.port, 8101);
    EXPECT_EQ(defaults.browser, "");

    // Every key of the [portal] section overrides its default, timeout_ms in milliseconds.
    test::write_bytes(folder / "portal.ini",
                      "[portal]\nport=9000\nuser=ops\npassword=s3cret\nbrowser=/opt/b\ntimeout_ms=250\n");
    const auto set = load_portal_settings(folder / "portal.ini");
    EXPECT_EQ(set.endpoint.port, 9000);
    EXPECT_EQ(set.user, "ops");
    EXPECT_EQ(set.password, "s3cret");
    EXPECT_EQ(set.browser, "/opt/b");
    EXPECT_EQ(set.endpoint.timeout, std::chrono::milliseconds(250));

    // A port above 65535 and a negative timeout are each ignored, so those two fields keep their
    // defaults.
    test::write_bytes(folder / "bad.ini", "[portal]\nport=99999\ntimeout_ms=-1\n");
    const auto bad = load_portal_settings(folder / "bad.ini");
    EXPECT_EQ(bad.endpoint.port, 8101);
    EXPECT_EQ(bad.endpoint.timeout, defaults.endpoint.timeout);
}

}  // namespace
}  // namespace tunvex::portal
