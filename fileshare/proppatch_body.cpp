/*
 * Pulls a modification time out of a PROPPATCH body without an XML parser. It finds the first
 * "<getlastmodified" text, takes what lies between its '>' and the next '<', and drops everything
 * up to a comma (the weekday). A small cursor class then reads day, month name, year and time in
 * turn, each step consuming only on success. The fields go to timegm as UTC.
 */
#include "fileshare/proppatch_body.hpp"

#include <array>
#include <ctime>

namespace tunvex::fileshare {

namespace {

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    void skip_blanks()
    {
        while (!text_.empty() && (text_[0] == ' ' || text_[0] == '\t' || text_[0] == '\r' || text_[0] == '\n'))
            text_.remove_prefix(1);
    }
    // Up to max_digits digits, within [lo, hi].
    std::optional<int> number(int lo, int hi, std::size_t max_digits)
    {
        skip_blanks();
        int v = 0;
        std::size_t n = 0;
        // Reading stops at max_digits, so "2022" yields 2022 but "20221" yields 2022 with "1" left
        // for the next field, which then fails its own check.
        while (n < text_.size() && n < max_digits && text_[n] >= '0' && text_[n] <= '9')
            v = v * 10 + (text_[n++] - '0');
        if (n == 0 || v < lo || v > hi)
            return std::nullopt;
        text_.remove_prefix(n);
        return v;
    }
    bool literal(char c)
    {
        if (text_.empty() || text_[0] != c)
            return false;
        text_.remove_prefix(1);
        return true;
    }
    std::string_view word()
    {
        skip_blanks();
        std::size_t n = 0;
        // The OR with 0x20 lets letters of either case through as a word, but the month lookup
        // below compares exactly, so "jan" matches no month.
        while (n < text_.size() && n < 16 && ((text_[n] | 0x20) >= 'a' && (text_[n] | 0x20) <= 'z'))
            ++n;
        const auto w = text_.substr(0, n);
        text_.remove_prefix(n);
        return w;
    }

private:
    std::string_view text_;
};

}  // namespace

std::optional<std::int64_t> modification_time_from(std::string_view body)
{
    const auto element = body.find("<getlastmodified");
    if (element == std::string_view::npos)
        return std::nullopt;
    const auto gt = body.find('>', element);
    if (gt == std::string_view::npos)
        return std::nullopt;
    auto value = body.substr(gt + 1);
    value = value.substr(0, value.find('<'));
    if (const auto comma = value.find(','); comma != std::string_view::npos)
        value.remove_prefix(comma + 1);

    static constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    Reader r(value);
    const auto day = r.number(1, 31, 2);
    const auto month_name = r.word();
    int month = -1;
    // month stays -1 when no name matches, which the combined check below rejects.
    for (int i = 0; i < 12; ++i)
        if (months[i] == month_name)
            month = i;
    const auto year = r.number(1970, 9999, 4);
    const auto hour = r.number(0, 23, 2);
    const bool colon1 = r.literal(':');
    const auto minute = r.number(0, 59, 2);
    const bool colon2 = r.literal(':');
    // Up to 60 is allowed for a leap second; the day is checked only against 1..31, not against
    // its month.
    const auto second = r.number(0, 60, 2);
    if (!day || month < 0 || !year || !hour || !colon1 || !minute || !colon2 || !second)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = *year - 1900;
    tm.tm_mon = month;
    tm.tm_mday = *day;
    tm.tm_hour = *hour;
    tm.tm_min = *minute;
    tm.tm_sec = *second;
    // timegm takes the fields as UTC and ignores the zone text after the seconds.
    return static_cast<std::int64_t>(::timegm(&tm));
}

}  // namespace tunvex::fileshare
