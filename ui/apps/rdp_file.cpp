/*
 * Recognises the Windows remote-desktop program by its path, pulls single values out of its
 * parameter text by marker, and builds the text of its connection file. rdp_file_text inserts
 * width, height and address verbatim into fixed lines, without checking them.
 */
#include "ui/apps/rdp_file.hpp"

#include <array>

namespace tunvex {
namespace {

// A marker counts only when the text from it to the end is shorter than this many characters.
constexpr std::size_t marker_reach = 200;

// Unlike the launch parser, line ends count as blanks here, so a value also stops at CR or LF.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool is_rdp_launch(std::string_view path)
{
    constexpr std::string_view name = "mstsc.exe";
    // Refusing paths under 13 characters before the separator is read keeps the index below inside
    // the string.
    if (path.size() < 13 || !path.ends_with(name))
        return false;
    // The program's own rule knows only the backslash; on this system the
    // slash separates folders as well.
    char separator = path[path.size() - name.size() - 1];
    // For /usr/mstsc.exe (14 characters) the index is 14 - 9 - 1 = 4, a slash, so it counts;
    // /opt/my-mstsc.exe gives a hyphen and does not.
    return separator == '\\' || separator == '/';
}

std::string rdp_marker_value(std::string_view parameters, std::string_view marker)
{
    auto pos = parameters.find(marker);
    // Only the first occurrence is checked: with /v: at position 60 of a 250-character text 190
    // characters remain and the value is read; at position 10, 240 remain and the result is empty,
    // as it is for a missing marker.
    if (pos == std::string_view::npos || parameters.size() - pos >= marker_reach)
        return {};
    std::string value;
    // The value is every character after the marker up to the first blank, quotes included; a
    // marker at the very end gives empty.
    for (auto i = pos + marker.size(); i < parameters.size() && !is_blank(parameters[i]); ++i)
        value.push_back(parameters[i]);
    return value;
}

std::string rdp_file_text(std::string_view width, std::string_view height, std::string_view address)
{
    const std::array<std::string, 41> lines{
        "screen mode id:i:1",
        "use multimon:i:0",
        "desktopwidth:i:" + std::string(width),
        "desktopheight:i:" + std::string(height),
        "session bpp:i:32",
        "winposstr:s:0,1,0,0,816,639",
        "compression:i:1",
        "keyboardhook:i:2",
        "audiocapturemode:i:0",
        "videoplaybackmode:i:1",
        "connection type:i:2",
        "displayconnectionbar:i:1",
        "disable wallpaper:i:1",
        "allow font smoothing:i:0",
        "allow desktop composition:i:0",
        "disable full window drag:i:1",
        "disable menu anims:i:1",
        "disable themes:i:0",
        "disable cursor setting:i:0",
        "bitmapcachepersistenable:i:1",
        "full address:s:" + std::string(address),
        "audiomode:i:0",
        "redirectprinters:i:1",
        "redirectcomports:i:0",
        "redirectsmartcards:i:1",
        "redirectclipboard:i:1",
        "redirectposdevices:i:0",
        "redirectdirectx:i:1",
        "autoreconnection enabled:i:1",
        "authentication level:i:2",
        "prompt for credentials:i:0",
        "negotiate security layer:i:1",
        "remoteapplicationmode:i:0",
        "alternate shell:s:",
        "shell working directory:s:",
        "gatewayhostname:s:",
        "gatewayusagemethod:i:4",
        "gatewaycredentialssource:i:4",
        "gatewayprofileusagemethod:i:0",
        "promptcredentialonce:i:0",
        "use redirection server name:i:0",
    };
    std::string text;
    // Separators go only between lines, so no CR LF follows the last one.
    for (const auto& line : lines) {
        if (!text.empty())
            text += "\r\n";
        text += line;
    }
    return text;
}

}  // namespace tunvex
