/*
 * Parses the values of a status reply in a fixed order and turns two successive traffic totals
 * into byte rates. Each field is read on its own: a missing or unreadable word leaves that field's
 * previous value. A short or damaged reply therefore updates only what it can. StatusTracker keeps
 * the last status and reply time, and recomputes rates only when replies arrive about a second
 * apart.
 */
#include "ui/servicemanager/server_status.hpp"

#include "protocol/word_reader.hpp"

#include <charconv>
#include <cmath>
#include <type_traits>

namespace tunvex::servicemanager {

namespace {

// from_chars ignores the locale, so a German desktop reads "1.5" as 1.5.
template <class T>
void read_into(protocol::WordReader& in, T& value)
{
    const auto word = in.word();
    if (!word)
        return;
    T parsed{};
    const char* end = word->data() + word->size();
    auto [stop, ec] = std::from_chars(word->data(), end, parsed);
    if (ec != std::errc{} || stop != end)
        return;
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(parsed))
            return;
    }
    value = parsed;
}

void read_flag(protocol::WordReader& in, bool& value)
{
    // Starting from the current value keeps the flag unchanged when its word cannot be read. Any
    // nonzero number counts as true.
    int number = value ? 1 : 0;
    read_into(in, number);
    value = number != 0;
}

}  // namespace

void read_status_values(std::string_view values, ServerStatus& s)
{
    protocol::WordReader in(values);
    read_flag(in, s.stopped);
    read_into(in, s.online);
    read_into(in, s.traffic_up);
    read_into(in, s.traffic_down);
    read_into(in, s.start_time);
    read_into(in, s.current_time);
    read_into(in, s.settings.port);
    read_into(in, s.settings.device_limit);
    read_flag(in, s.settings.devices_visible);
    read_into(in, s.settings.device_upload);
    read_into(in, s.settings.device_download);
    read_into(in, s.settings.ping_interval);
    read_into(in, s.settings.server_upload);
    read_into(in, s.settings.server_download);
}

double traffic_rate(std::uint64_t previous, std::uint64_t current, std::int64_t elapsed_ms)
{
    // Example: 1000 then 3000 bytes over 1000 ms gives (3000-1000)*1000/1000 = 2000 bytes per
    // second.
    if (current < previous || elapsed_ms <= 0)
        return 0;
    return static_cast<double>(current - previous) * 1000.0 / static_cast<double>(elapsed_ms);
}

void StatusTracker::on_status_reply(std::string_view message, std::int64_t now_ms)
{
    constexpr std::string_view prefix = "qry:status";
    if (!message.starts_with(prefix))
        return;
    // The old totals are kept before parsing overwrites them.
    const auto previous_up = status_.traffic_up;
    const auto previous_down = status_.traffic_down;
    read_status_values(message.substr(prefix.size()), status_);
    if (status_.online > 0)
        --status_.online;  // the window's own connection
    // Rates only from replies about a second apart; a late or early one
    // would show a burst or a gap that did not happen.
    const std::int64_t elapsed = now_ms - last_reply_ms_;
    // Outside this window the previous rates stay, but the reply time still moves on.
    if (elapsed > 800 && elapsed < 1200) {
        upload_rate_ = traffic_rate(previous_up, status_.traffic_up, elapsed);
        download_rate_ = traffic_rate(previous_down, status_.traffic_down, elapsed);
    }
    last_reply_ms_ = now_ms;
}

}  // namespace tunvex::servicemanager
