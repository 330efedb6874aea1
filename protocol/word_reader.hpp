// Reads whitespace-separated fields of a text payload the way the peers'
// stream extraction does: any run of blanks, tabs or line ends separates,
// numbers are decimal with an optional sign, and the first failure sticks.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tunvex::protocol {

class WordReader {
public:
    explicit WordReader(std::string_view text) : text_(text) {}

    // Next run of non-blank characters; nullopt at the end or after a failure.
    std::optional<std::string_view> word();
    std::optional<std::int64_t> int64();
    std::optional<std::uint64_t> uint64();
    std::optional<std::int32_t> int32();

    // Exactly n bytes from the current position (no blank skipping).
    std::optional<std::string_view> bytes(std::size_t n);
    // Skips one character, whatever it is.
    bool skip_one();

    std::string_view rest() const { return text_.substr(pos_); }
    bool failed() const { return failed_; }

private:
    void skip_blanks();
    template <class T>
    std::optional<T> number();

    std::string_view text_;
    std::size_t pos_ = 0;
    bool failed_ = false;
};

// True for blanks, tabs, line ends, vertical tabs and form feeds.
constexpr bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// "123abc" → 123 like C's atoi: leading blanks and a sign, stops at the first
// other character, 0 when there are no digits.
std::int32_t leading_int(std::string_view text);

}  // namespace tunvex::protocol
