/*
 * Reads and writes the relay's map list, one CR LF line per service with comma-separated fields.
 * The parser walks from line end to line end and keeps only lines with enough fields.
 * MapListWriter appends whole lines and rolls back the first one that goes over its byte bound,
 * and encode_map_list is that writer with no bound.
 */
#include "protocol/map_list.hpp"

#include "protocol/word_reader.hpp"

namespace tunvex::protocol {

// Every separator ends a piece, so "a,,b" gives {"a", "", "b"} and an empty text gives one empty
// piece.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::vector<MapEntry> parse_map_list(std::string_view message)
{
    std::vector<MapEntry> entries;
    // Parsing starts at the first CR LF, so the text before it ("map:" and anything else) is never
    // read; a message without CR LF gives no entries.
    std::size_t start = message.find("\r\n");
    while (start != std::string_view::npos) {
        start += 2;
        std::size_t end = message.find("\r\n", start);
        // The last line runs to the end of the message; setting start to end (npos there) is what
        // ends the loop.
        std::string_view line = message.substr(start, end == std::string_view::npos ? end : end - start);
        start = end;

        auto fields = split(line, ',');
        if (fields.size() < 5)
            continue;
        MapEntry e;
        e.map_index = leading_int(fields[0]);
        e.device_id = fields[1];
        e.port = leading_int(fields[2]);
        e.access_type = leading_int(fields[3]);
        // A "_" written for an empty name is kept here as "_", not turned back into an empty
        // string.
        e.device_name = fields[4];
        if (fields.size() > 5)
            e.online = fields[5];
        if (fields.size() >= 10) {
            e.nettype = leading_int(fields[6]);
            e.servicetype = leading_int(fields[7]);
            e.hostname = fields[8];
            e.hostip = fields[9];
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

std::string encode_map_list(const std::vector<MapEntry>& entries)
{
    MapListWriter out;
    for (const auto& e : entries)
        out.add(e);
    return out.take();
}

MapListWriter::MapListWriter(std::size_t max_bytes) : max_bytes_(max_bytes) {}

bool MapListWriter::add(const MapEntry& e)
{
    if (cut_)
        return false;
    const std::size_t before = text_.size();
    text_ += "\r\n";
    text_ += std::to_string(e.map_index);
    text_ += ',';
    text_ += e.device_id;
    text_ += ',';
    text_ += std::to_string(e.port);
    text_ += ',';
    text_ += std::to_string(e.access_type);
    text_ += ',';
    text_ += e.device_name.empty() ? std::string_view("_") : std::string_view(e.device_name);
    text_ += ',';
    text_ += e.online;
    text_ += ',';
    text_ += std::to_string(e.nettype);
    text_ += ',';
    text_ += std::to_string(e.servicetype);
    text_ += ',';
    text_ += e.hostname;
    text_ += ',';
    text_ += e.hostip;
    // The bound is checked only after the whole line is appended; for example, with a bound of 20
    // and 4 bytes already written, a 30-byte line is cut back to 4 bytes and the writer stays
    // closed.
    if (text_.size() > max_bytes_) {
        text_.resize(before);
        cut_ = true;
        return false;
    }
    return true;
}

}  // namespace tunvex::protocol
