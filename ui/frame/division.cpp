/*
 * Turns a layout's division text into a division tree by recursive descent. The root body reads to
 * the end of the text, each '<' opens a child body closed by '>', and words set attributes or the
 * field name. Malformed text throws std::invalid_argument, giving the offset reached.
 */
#include "ui/frame/division.hpp"

#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace tunvex {

namespace {

bool is_word_char(char c)
{
    // '%', '.' and '-' count as word characters, so values such as "30%", "1.5" and "-4" each read
    // as one word.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '%' || c == '.' || c == '-';
}

// A small recursive-descent reader over the division text.
class division_reader {
public:
    explicit division_reader(std::string_view text) : text_(text) {}

    division read_root()
    {
        division root;
        read_body(root, false);
        return root;
    }

private:
    // bracketed says whether a '>' must close this body. The root refuses '>', and a child refuses
    // the end of the text.
    void read_body(division& d, bool bracketed)
    {
        for (;;) {
            skip_blanks();
            if (pos_ >= text_.size()) {
                if (bracketed)
                    fail("missing '>'");
                return;
            }
            char c = text_[pos_];
            if (c == '<') {
                ++pos_;
                division child;
                // Recursion follows the nesting. For example, "<a <b>>" gives the root one child
                // with field a, whose own child has field b.
                read_body(child, true);
                d.children.push_back(std::move(child));
            } else if (c == '>') {
                if (!bracketed)
                    fail("unexpected '>'");
                ++pos_;
                return;
            } else if (is_word_char(c)) {
                read_attribute(d);
            } else {
                fail(std::string("unexpected '") + c + "'");
            }
        }
    }

    void read_attribute(division& d)
    {
        // Attribute names are ordinary words, so "vertical", "weight", "gap" or "margin" can never
        // be a field name.
        std::string name(word());
        if (name == "vertical") {
            d.vertical = true;
        } else if (name == "horizontal") {
            d.vertical = false;
        } else if (name == "weight") {
            expect('=');
            std::string value(word());
            // Example: "weight=30%" gives a percent weight of 30, and "weight=120" gives 120
            // pixels. "weight=%" leaves an empty value, which number() refuses.
            if (!value.empty() && value.back() == '%') {
                d.weight_type = division::weight_kind::percent;
                value.pop_back();
            } else {
                d.weight_type = division::weight_kind::pixels;
            }
            d.weight = number(value);
        } else if (name == "gap") {
            expect('=');
            d.gap = static_cast<int>(number(word()));
        } else if (name == "margin") {
            expect('=');
            skip_blanks();
            if (pos_ < text_.size() && text_[pos_] == '[') {
                d.margin = margin_from_values(bracket_values());
            } else {
                // A single number sets all four sides alike. The bracket form is handled by
                // margin_from_values.
                int all = static_cast<int>(number(word()));
                d.margin = {all, all, all, all};
            }
        } else {
            skip_blanks();
            // A word not followed by '=' names the field. A later bare word in the same body
            // replaces an earlier one.
            if (pos_ < text_.size() && text_[pos_] == '=')
                fail("unknown attribute '" + name + "'");
            d.field = name;
        }
    }

    std::vector<int> bracket_values()
    {
        expect('[');
        std::vector<int> values;
        // Every value must be a word, so "[5,,6]" fails on the empty second value, and so does a
        // ',' right before ']'.
        for (;;) {
            values.push_back(static_cast<int>(number(word())));
            skip_blanks();
            if (pos_ < text_.size() && text_[pos_] == ',') {
                ++pos_;
                continue;
            }
            expect(']');
            return values;
        }
    }

    std::string_view word()
    {
        skip_blanks();
        std::size_t start = pos_;
        while (pos_ < text_.size() && is_word_char(text_[pos_]))
            ++pos_;
        if (start == pos_)
            fail("expected a word");
        return text_.substr(start, pos_ - start);
    }

    double number(std::string_view text)
    {
        std::string s(text);
        char* end = nullptr;
        double value = std::strtod(s.c_str(), &end);
        // The whole word must be numeric, so "30px" is refused.
        if (s.empty() || end != s.c_str() + s.size())
            fail("expected a number, got '" + s + "'");
        return value;
    }

    void expect(char c)
    {
        skip_blanks();
        if (pos_ >= text_.size() || text_[pos_] != c)
            fail(std::string("expected '") + c + "'");
        ++pos_;
    }

    void skip_blanks()
    {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
    }

    [[noreturn]] void fail(const std::string& what)
    {
        // Example message: "division text, offset 7: expected '='".
        throw std::invalid_argument("division text, offset " + std::to_string(pos_) + ": " + what);
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

margin_box margin_from_values(const std::vector<int>& v)
{
    switch (v.size()) {
    case 1:
        // One value sets only the top. [t,r] is mirrored onto bottom and left, and [t,r,b] leaves
        // left at 0.
        return {v[0], 0, 0, 0};
    case 2:
        return {v[0], v[1], v[0], v[1]};
    case 3:
        return {v[0], v[1], v[2], 0};
    case 4:
        return {v[0], v[1], v[2], v[3]};
    default:
        throw std::invalid_argument("division text: a margin takes 1 to 4 values");
    }
}

division parse_division(std::string_view text)
{
    return division_reader(text).read_root();
}

}  // namespace tunvex
