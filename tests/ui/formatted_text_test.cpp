/*
 * Checks that the windows' tag markup becomes HTML-style rich text, and that form_skin builds the
 * exact title markup for its dialog and main styles. Each row pairs a markup input with the full
 * expected output, so the order of style properties and the treatment of every blank are fixed by
 * these strings.
 */
#include "ui/frame/form_skin.hpp"
#include "ui/frame/formatted_text.hpp"

#include <gtest/gtest.h>

using namespace tunvex;

// A hex colour is padded to six digits after "#", so 0xFF becomes #0000FF; named colours pass
// through unchanged, size gains "pt" and "center" becomes vertical-align:middle.
TEST(FormattedText, TagFormsOfTheWindows)
{
    struct row {
        const char* in;
        const char* out;
    };
    // Style properties always come out as color, font-size, vertical-align, whatever order the
    // attributes were written in.
    const row rows[] = {
        {"<color=0xFFFFFF size=14>Tunvex</>", "<span style=\"color:#FFFFFF;font-size:14pt;\">Tunvex</span>"},
        {"<color=0x444444 size=14 center>服务</>", "<span style=\"color:#444444;font-size:14pt;vertical-align:middle;\">服务</span>"},
        {"<color=green size=12>运行中</>", "<span style=\"color:green;font-size:12pt;\">运行中</span>"},
        {"<size=12 bottom>x</>", "<span style=\"font-size:12pt;vertical-align:bottom;\">x</span>"},
        {"<color=0xFF>b</>", "<span style=\"color:#0000FF;\">b</span>"},
        // Blanks and line ends are kept; an image closes nothing.
        {"a  b\n<image=\"./images/logo.png\"  size=(24,24)> c",
         "a&nbsp;&nbsp;b<br><img src=\"./images/logo.png\" width=\"24\" height=\"24\">&nbsp;c"},
        {"   <image=\"./images/up load.png\" size=(10,20) bottom>",
         "&nbsp;&nbsp;&nbsp;<img src=\"./images/up load.png\" width=\"10\" height=\"20\" style=\"vertical-align:bottom;\">"},
        // Text that only looks like markup stays text; spans left open are closed.
        {"a < b & c", "a&nbsp;&lt;&nbsp;b&nbsp;&amp;&nbsp;c"},
        {"<size=8>open", "<span style=\"font-size:8pt;\">open</span>"},
        {"</>x</>", "x"},
    };
    // A closer with nothing open is dropped, which is why "</>x</>" gives just "x".
    for (const auto& r : rows)
        EXPECT_EQ(formatted_to_rich_text(r.in), r.out) << r.in;
}

TEST(FormattedText, SkinTitles)
{
    // The dialog title is indented by four blanks, each of which becomes &nbsp; once converted.
    EXPECT_EQ(form_skin::title_markup(form_skin::style::dialog, "用户登录"), "    <color=0xFFFFFF size=12>用户登录</>");
    // The main title starts with an 8pt spacer line, then the logo image, then the coloured title
    // text.
    EXPECT_EQ(form_skin::title_markup(form_skin::style::main, "Tunvex映射"),
              "<size=8> </>\n  <image=\"./images/logo.png\"  size=(24,24)> <color=0xFFFFFF top size=14>Tunvex映射</>");
    // The spacer's blank and the blank after the image both become &nbsp;, and the line end
    // becomes <br>.
    EXPECT_EQ(formatted_to_rich_text(form_skin::title_markup(form_skin::style::main, "T")),
              "<span style=\"font-size:8pt;\">&nbsp;</span><br>&nbsp;&nbsp;<img src=\"./images/logo.png\" width=\"24\" "
              "height=\"24\">&nbsp;<span style=\"color:#FFFFFF;font-size:14pt;vertical-align:top;\">T</span>");
}
