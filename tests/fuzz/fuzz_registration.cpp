// The relay's reading of "log:": anything it accepts, written again by the
// device's encoder, reads back the same.
#include "fuzz_check.hpp"
#include "protocol/registration.hpp"

#include <string_view>

using namespace tunvex::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    const auto parsed = parse_registration(payload);
    if (!parsed)
        return 0;
    // Re-encodes what was accepted. The result carries the "log:" prefix, so substr(4) below
    // strips exactly those four characters to give the parser the bare payload again.
    const std::string message = encode_registration(*parsed);
    FUZZ_CHECK(message.starts_with("log:"));
    const auto again = parse_registration(std::string_view(message).substr(4));
    FUZZ_CHECK(again.has_value());
    // The round trip is judged on these six fields, compared one by one.
    FUZZ_CHECK(again->device_id == parsed->device_id && again->group_id == parsed->group_id);
    FUZZ_CHECK(again->device_name == parsed->device_name && again->shares == parsed->shares);
    FUZZ_CHECK(again->ping_interval == parsed->ping_interval && again->access_type == parsed->access_type);
    return 0;
}
