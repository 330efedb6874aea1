/*
 * Turns the dialog's texts into ServerSettings. It trims blanks and reads numbers with from_chars,
 * so the locale never matters, then range-checks each value. It stops at the first bad value with
 * a message that names it. Whole numbers are read as 64-bit before the check, so an oversized
 * entry fails the range check instead of wrapping.
 */
#include "ui/servicemanager/server_settings_input.hpp"

#include "protocol/decimal_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

namespace tunvex::servicemanager {

namespace {

constexpr double max_rate = 1'000'000;

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    // Once first was found, find_last_not_of also finds a character.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// from_chars reads the same digits and point whatever the locale.
template <class T>
std::optional<T> number(std::string_view text)
{
    text = trimmed(text);
    // An empty or all-blank text reads as 0, so an empty port then fails 1–65535 while an empty
    // rate becomes 0.
    if (text.empty())
        return T{};
    // from_chars refuses a leading plus, so one is dropped; "+-5" still fails.
    if (text.front() == '+')
        text.remove_prefix(1);
    T value{};
    const char* end = text.data() + text.size();
    auto [stop, ec] = std::from_chars(text.data(), end, value);
    // Trailing text fails the read, e.g. "12abc" or the comma in "1,5".
    if (ec != std::errc{} || stop != end)
        return std::nullopt;
    return value;
}

std::optional<int> whole(std::string_view text, std::int64_t low, std::int64_t high)
{
    auto value = number<std::int64_t>(text);
    if (!value || *value < low || *value > high)
        return std::nullopt;
    // Every high bound used here fits in int, so the cast keeps the checked value.
    return static_cast<int>(*value);
}

std::optional<double> rate(std::string_view text)
{
    auto value = number<double>(text);
    // isfinite refuses "inf" and "nan", which from_chars accepts for double.
    if (!value || !std::isfinite(*value) || *value < 0 || *value > max_rate)
        return std::nullopt;
    return value;
}

}  // namespace

SettingsCheck check_settings(const SettingsTexts& t)
{
    ServerSettings s;
    s.devices_visible = t.devices_visible;
    const auto port = whole(t.port, 1, 65535);
    if (!port)
        return {std::nullopt, "服务端口须为1到65535之间的整数."};
    s.port = *port;
    const auto limit = whole(t.device_limit, -1, std::numeric_limits<std::int32_t>::max());
    if (!limit)
        return {std::nullopt, "设备限制须为-1(无限制)或更大的整数."};
    s.device_limit = *limit;
    const auto ping = whole(t.ping_interval, 1, 86400);
    if (!ping)
        return {std::nullopt, "ping间隔须为1到86400之间的整数(秒)."};
    s.ping_interval = *ping;
    // Each rate text is bound to its field in s, so the loop fills s and names the first bad rate.
    const struct {
        const std::string& text;
        double& value;
        const char* name;
    } rates[] = {{t.device_upload, s.device_upload, "上传限速"},
                 {t.device_download, s.device_download, "下载限速"},
                 {t.server_upload, s.server_upload, "上行限速"},
                 {t.server_download, s.server_download, "下行限速"}};
    for (const auto& r : rates) {
        const auto value = rate(r.text);
        if (!value)
            return {std::nullopt, std::string(r.name) + "须为0到1000000之间的数字(小数点用\".\")."};
        r.value = *value;
    }
    return {s, {}};
}

std::string limit_text(double mbits) { return protocol::decimal_text(mbits, 1); }

}  // namespace tunvex::servicemanager
