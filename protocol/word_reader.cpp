/*
 * Implements the field reader. word and the number readers skip blanks first, then consume their
 * field and advance pos_; bytes and skip_one take characters as they come. Any failure sets
 * failed_, after which every reader returns nullopt or false without moving. leading_int is a
 * separate, forgiving parse that returns a value for any text.
 */
#include "protocol/word_reader.hpp"

#include <charconv>
#include <limits>

namespace tunvex::protocol {

void WordReader::skip_blanks()
{
    while (pos_ < text_.size() && is_blank(text_[pos_]))
        ++pos_;
}

std::optional<std::string_view> WordReader::word()
{
    if (failed_)
        return std::nullopt;
    skip_blanks();
    std::size_t start = pos_;
    while (pos_ < text_.size() && !is_blank(text_[pos_]))
        ++pos_;
    // Nothing before a blank or the end means the field is missing, which is a failure, not an
    // empty word.
    if (pos_ == start) {
        failed_ = true;
        return std::nullopt;
    }
    return text_.substr(start, pos_ - start);
}

template <class T>
std::optional<T> WordReader::number()
{
    if (failed_)
        return std::nullopt;
    skip_blanks();
    const char* first = text_.data() + pos_;
    const char* last = text_.data() + text_.size();
    bool negative = false;
    // from_chars takes no sign, so one sign is stripped here; a second sign or a blank after it
    // makes from_chars fail.
    if (first != last && (*first == '+' || *first == '-')) {
        negative = *first == '-';
        ++first;
    }
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(first, last, magnitude);
    if (ec != std::errc{}) {
        failed_ = true;
        return std::nullopt;
    }
    // pos_ moves only on a successful parse, to just past the last digit.
    pos_ = static_cast<std::size_t>(end - text_.data());
    if constexpr (std::numeric_limits<T>::is_signed) {
        using U = std::make_unsigned_t<T>;
        // A negative value may reach one past max in magnitude: for int32, "-2147483648" gives
        // magnitude 2147483648, equal to the limit, and 0 - magnitude converts to the minimum.
        const std::uint64_t limit = negative ? static_cast<U>(std::numeric_limits<T>::max()) + 1u
                                             : static_cast<U>(std::numeric_limits<T>::max());
        if (magnitude > limit) {
            failed_ = true;
            return std::nullopt;
        }
        return negative ? static_cast<T>(0 - magnitude) : static_cast<T>(magnitude);
    } else {
        if (magnitude > std::numeric_limits<T>::max()) {
            failed_ = true;
            return std::nullopt;
        }
        // Stream extraction of an unsigned value wraps a leading minus.
        return negative ? static_cast<T>(0 - magnitude) : static_cast<T>(magnitude);
    }
}

std::optional<std::int64_t> WordReader::int64() { return number<std::int64_t>(); }
std::optional<std::uint64_t> WordReader::uint64() { return number<std::uint64_t>(); }
std::optional<std::int32_t> WordReader::int32() { return number<std::int32_t>(); }

std::optional<std::string_view> WordReader::bytes(std::size_t n)
{
    // Fails without consuming when fewer than n bytes remain; n of zero succeeds unless the reader
    // has already failed.
    if (failed_ || text_.size() - pos_ < n) {
        failed_ = true;
        return std::nullopt;
    }
    auto out = text_.substr(pos_, n);
    pos_ += n;
    return out;
}

bool WordReader::skip_one()
{
    if (failed_ || pos_ >= text_.size()) {
        failed_ = true;
        return false;
    }
    ++pos_;
    return true;
}

std::int32_t leading_int(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && is_blank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Stops at the first value past the int32 maximum and clamps by sign, so "99999999999"
        // gives 2147483647 and "-99999999999" gives -2147483648.
        if (value > std::numeric_limits<std::int32_t>::max())
            return negative ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace tunvex::protocol
