/*
 * Converts the program's tag-based label markup to HTML for a Qt rich-text label.
 * formatted_to_rich_text finds each '<', escapes the plain text before it, finds the tag's end
 * with tag_end and hands the tag body to tag_reader. tag_reader turns the items into either an
 * image description or a span's CSS. Each opening tag opens one span, "</>" closes the latest, and
 * spans still open are closed at the end. A tag the reader rejects is copied out, escaped, as
 * text.
 */
#include "ui/frame/formatted_text.hpp"

#include <cctype>
#include <optional>
#include <vector>

namespace tunvex {

namespace {

// Text content keeps its blanks and line ends; attribute values keep blanks as they are.
void append_escaped(std::string& out, std::string_view text, bool in_attribute = false)
{
    // For example "a <b" becomes "a&nbsp;&lt;b"; inside an attribute the same blank stays a blank.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case ' ': out += in_attribute ? " " : "&nbsp;"; break;
        case '\n': out += in_attribute ? "\n" : "<br>"; break;
        default: out += c;
        }
    }
}

// Either image is set and only the image fields count, or image is empty and style holds the
// span's CSS.
struct tag {
    std::string style;  // CSS of a span
    std::optional<std::string> image;
    int image_w = 0;
    int image_h = 0;
    std::string image_align;
};

// Reads "name", "name=value", "name=\"text\"" and "name=(a,b)" items of one tag.
class tag_reader {
public:
    explicit tag_reader(std::string_view body) : s_(body) {}

    // Returns nullopt when an item has no name, an '=' has no value, a quote or bracket is not
    // closed, or a pair has no comma; unknown names and values are ignored. For "color=0xFFFFFF
    // top size=14" the style is "color:#FFFFFF;font-size:14pt;vertical-align:top;", always in the
    // order colour, size, alignment, weight.
    std::optional<tag> read()
    {
        tag t;
        std::optional<int> size;
        std::optional<std::pair<int, int>> size_pair;
        std::string color;
        std::string valign;
        bool bold = false;
        for (;;) {
            skip_blanks();
            if (pos_ >= s_.size())
                break;
            std::string name = word();
            // A body that starts with '=' reads an empty name here, which rejects the tag.
            if (name.empty())
                return std::nullopt;
            skip_blanks();
            if (pos_ < s_.size() && s_[pos_] == '=') {
                ++pos_;
                skip_blanks();
                if (pos_ >= s_.size())
                    return std::nullopt;
                if (s_[pos_] == '"') {
                    auto text = quoted();
                    if (!text)
                        return std::nullopt;
                    if (name == "image")
                        t.image = *text;
                    // font="…" and url="…" carry nothing the converted text needs
                } else if (s_[pos_] == '(') {
                    auto pair = number_pair();
                    if (!pair)
                        return std::nullopt;
                    if (name == "size")
                        size_pair = pair;
                } else {
                    std::string value = word();
                    if (value.empty())
                        return std::nullopt;
                    if (name == "color")
                        color = css_color(value);
                    else if (name == "size")
                        size = std::atoi(value.c_str());
                }
            } else if (name == "top" || name == "bottom" || name == "baseline") {
                valign = name;
            } else if (name == "center") {
                valign = "middle";
            } else if (name == "bold") {
                bold = true;
            }
        }
        // An image tag ignores colour and weight; its size is used only when given as a pair.
        if (t.image) {
            if (size_pair) {
                t.image_w = size_pair->first;
                t.image_h = size_pair->second;
            }
            t.image_align = valign;
            return t;
        }
        if (!color.empty())
            t.style += "color:" + color + ";";
        if (size)
            t.style += "font-size:" + std::to_string(*size) + "pt;";
        if (!valign.empty())
            t.style += "vertical-align:" + valign + ";";
        if (bold)
            t.style += "font-weight:bold;";
        return t;
    }

private:
    // Pads a 0x value on the left to six hex digits, so "0xFF" gives "#0000FF"; any other value
    // goes into the CSS unchanged.
    static std::string css_color(const std::string& value)
    {
        if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
            std::string hex = value.substr(2);
            while (hex.size() < 6)
                hex.insert(hex.begin(), '0');
            return "#" + hex;
        }
        return value;
    }

    std::string word()
    {
        std::size_t start = pos_;
        // A word stops at a blank or '=', so "size=12" splits into name and value even without
        // blanks around '='.
        while (pos_ < s_.size() && !std::isspace(static_cast<unsigned char>(s_[pos_])) && s_[pos_] != '=')
            ++pos_;
        return std::string(s_.substr(start, pos_ - start));
    }

    std::optional<std::string> quoted()
    {
        // pos_ is on the opening quote; on success it moves past the closing one.
        std::size_t end = s_.find('"', pos_ + 1);
        if (end == std::string_view::npos)
            return std::nullopt;
        std::string text(s_.substr(pos_ + 1, end - pos_ - 1));
        pos_ = end + 1;
        return text;
    }

    std::optional<std::pair<int, int>> number_pair()
    {
        std::size_t end = s_.find(')', pos_);
        if (end == std::string_view::npos)
            return std::nullopt;
        // For "(24,24)" the inner text is "24,24", giving the pair 24 and 24; atoi reads anything
        // that is not a number as 0.
        std::string inner(s_.substr(pos_ + 1, end - pos_ - 1));
        pos_ = end + 1;
        std::size_t comma = inner.find(',');
        if (comma == std::string::npos)
            return std::nullopt;
        return std::pair{std::atoi(inner.substr(0, comma).c_str()), std::atoi(inner.substr(comma + 1).c_str())};
    }

    void skip_blanks()
    {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_])))
            ++pos_;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

// End of the tag that starts at open ('<'), skipping quoted text.
std::size_t tag_end(std::string_view text, std::size_t open)
{
    bool in_quote = false;
    // A '>' inside quotes, as in an image file name, does not end the tag.
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '"')
            in_quote = !in_quote;
        else if (text[i] == '>' && !in_quote)
            return i;
    }
    return std::string_view::npos;
}

}  // namespace

std::string formatted_to_rich_text(std::string_view text)
{
    std::string out;
    int open_spans = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t lt = text.find('<', pos);
        // When no '<' is left the count is npos, which takes the rest of the text.
        append_escaped(out, text.substr(pos, lt == std::string_view::npos ? lt : lt - pos));
        if (lt == std::string_view::npos)
            break;
        std::size_t gt = tag_end(text, lt);
        // A '<' with no closing '>' is shown as text up to the end.
        if (gt == std::string_view::npos) {
            append_escaped(out, text.substr(lt));
            break;
        }
        std::string_view body = text.substr(lt + 1, gt - lt - 1);
        pos = gt + 1;
        // "</>" closes the latest span; one with no span open is dropped.
        if (body == "/") {
            if (open_spans > 0) {
                out += "</span>";
                --open_spans;
            }
            continue;
        }
        auto t = tag_reader(body).read();
        if (!t) {
            // The whole tag, brackets included, is escaped so it appears as written.
            append_escaped(out, text.substr(lt, gt + 1 - lt));
            continue;
        }
        if (t->image) {
            out += "<img src=\"";
            append_escaped(out, *t->image, true);
            out += "\"";
            // Width and height are written only when both are positive.
            if (t->image_w > 0 && t->image_h > 0)
                out += " width=\"" + std::to_string(t->image_w) + "\" height=\"" + std::to_string(t->image_h) + "\"";
            if (!t->image_align.empty())
                out += " style=\"vertical-align:" + t->image_align + ";\"";
            out += ">";
            continue;
        }
        out += "<span style=\"" + t->style + "\">";
        ++open_spans;
    }
    // Closes the spans the input left open, so the HTML stays nested.
    while (open_spans-- > 0)
        out += "</span>";
    return out;
}

}  // namespace tunvex
