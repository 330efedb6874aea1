/*
 * Turns the management exchange between a relay and its service manager into text and back: a
 * query word picked from a fixed table, then the settings or status values as blank-separated
 * numbers. parse_query reads the word, and the settings and status parsers read the values in a
 * fixed field order through InOrder, which stops at the first bad value. The encoders write the
 * values in that same order, so a change to the order has to be made in the encoder and the parser
 * together. Settings limits go out with six decimals, status limits with one.
 */
#include "protocol/management_messages.hpp"

#include "protocol/decimal_text.hpp"
#include "protocol/word_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <type_traits>

namespace tunvex::protocol {

namespace {

struct Word {
    std::string_view text;
    QueryWord word;
};

// Lookup table in both directions: text_of maps a word to its text, and parse_query maps a text
// back to a word; other has no entry here.
constexpr Word words[] = {{"status", QueryWord::status}, {"setcfg", QueryWord::setcfg}, {"exit", QueryWord::exit},
                          {"stop", QueryWord::stop},     {"restart", QueryWord::restart}};

// Linear search over the five entries; a word that is not in the table gives an empty view.
std::string_view text_of(QueryWord word)
{
    for (const Word& w : words)
        if (w.word == word)
            return w.text;
    return {};
}

// Takes one word and demands that all of it is a double: "1.5x" fails on the end check, "1e400"
// fails with out of range, and "inf" or "nan" fail on isfinite.
std::optional<double> read_double(WordReader& in)
{
    const auto word = in.word();
    if (!word)
        return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(word->data(), word->data() + word->size(), value);
    if (ec != std::errc{} || end != word->data() + word->size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Only the integers 0 and 1 count as flags, so "2" or "yes" fail instead of being read as true.
std::optional<bool> read_flag(WordReader& in)
{
    const auto value = in.int32();
    if (!value || (*value != 0 && *value != 1))
        return std::nullopt;
    return *value == 1;
}

std::string six_decimals(double value)
{
    return decimal_text(value, 6);
}

// Reads into each target in order until one fails; the rest stay.
class InOrder {
public:
    // Chained calls fill the targets in order; after the first failure every later call returns at
    // once and leaves its target as it was.
    explicit InOrder(std::string_view text) : in_(text) {}

    template <class T>
    InOrder& operator()(T& target)
    {
        if (failed_)
            return *this;
        // The reader is chosen from the target's type; any type not listed (the int32_t fields
        // here) goes through int32().
        std::optional<T> value;
        if constexpr (std::is_same_v<T, bool>)
            value = read_flag(in_);
        else if constexpr (std::is_same_v<T, double>)
            value = read_double(in_);
        else if constexpr (std::is_same_v<T, std::uint64_t>)
            value = in_.uint64();
        else if constexpr (std::is_same_v<T, std::int64_t>)
            value = in_.int64();
        else
            value = in_.int32();
        if (value)
            target = *value;
        else
            failed_ = true;
        return *this;
    }

    bool failed() const { return failed_; }

private:
    WordReader in_;
    bool failed_ = false;
};

}  // namespace

Query parse_query(std::string_view payload)
{
    // The whole payload is compared before any splitting, so "restart" matches but " restart" and
    // "restart now" do not; the loop below skips restart and sends those to other.
    if (payload == text_of(QueryWord::restart))
        return {QueryWord::restart, {}};
    WordReader in(payload);
    const auto first = in.word();
    if (!first)
        return {};
    for (const Word& w : words)
        if (w.word != QueryWord::restart && *first == w.text)
            return {w.word, in.rest()};
    // An unknown first word still hands back the rest so the caller can inspect it; an empty or
    // all-blank payload gives the default Query.
    return {QueryWord::other, in.rest()};
}

std::string encode_query(QueryWord word) { return "qry:" + std::string(text_of(word)); }

std::string encode_settings_request(const ServerSettings& s)
{
    // The blank after the word and the blank after each value (the last one too) give the trailing
    // blank that the header shows.
    std::string out = encode_query(QueryWord::setcfg) + ' ';
    for (const std::string& value :
         {std::to_string(s.port), std::to_string(s.device_limit), std::string(s.devices_visible ? "1" : "0"),
          six_decimals(s.device_upload), six_decimals(s.device_download), std::to_string(s.ping_interval),
          six_decimals(s.server_upload), six_decimals(s.server_download)}) {
        out += value;
        out += ' ';
    }
    return out;
}

std::optional<ServerSettings> parse_settings_request(std::string_view values)
{
    ServerSettings s;
    InOrder in(values);
    // Eight reads in the encoder's order; words after the eighth are not looked at, and one
    // failure discards the whole result.
    in(s.port)(s.device_limit)(s.devices_visible)(s.device_upload)(s.device_download)(s.ping_interval)(
        s.server_upload)(s.server_download);
    if (in.failed())
        return std::nullopt;
    return s;
}

std::string format_status_limit(double mbits)
{
    return decimal_text(mbits, 1);
}

std::string encode_status_reply(const ServerStatus& status)
{
    const ServerSettings& c = status.settings;
    // Unlike setcfg, here each value is preceded by a blank, so the reply has no trailing blank.
    std::string out = encode_query(QueryWord::status);
    for (const std::string& value :
         {std::string(status.stopped ? "1" : "0"), std::to_string(status.online), std::to_string(status.bytes_received),
          std::to_string(status.bytes_sent), std::to_string(status.start_time), std::to_string(status.now),
          std::to_string(c.port), std::to_string(c.device_limit), std::string(c.devices_visible ? "1" : "0"),
          format_status_limit(c.device_upload), format_status_limit(c.device_download),
          std::to_string(c.ping_interval), format_status_limit(c.server_upload),
          format_status_limit(c.server_download)}) {
        out += ' ';
        out += value;
    }
    return out;
}

// s is a copy of the previous status, so fields past the first bad value keep their old contents;
// for example "1 3" updates stopped and online only.
ServerStatus parse_status_reply(std::string_view values, ServerStatus s)
{
    ServerSettings& c = s.settings;
    InOrder in(values);
    in(s.stopped)(s.online)(s.bytes_received)(s.bytes_sent)(s.start_time)(s.now)(c.port)(
        c.device_limit)(c.devices_visible)(c.device_upload)(c.device_download)(c.ping_interval)(c.server_upload)(
        c.server_download);
    return s;
}

}  // namespace tunvex::protocol
