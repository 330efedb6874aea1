// The engine's reading of the relay's "map:" list: whatever it makes of the
// text, writing the entries again and reading them back gives the same
// entries (a device without a name is written as "_", as the relay does).
#include "fuzz_check.hpp"
#include "protocol/map_list.hpp"

#include <string_view>

using namespace tunvex::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    const auto entries = parse_map_list(message);
    FUZZ_CHECK(entries.size() <= size);
    auto expected = entries;
    for (auto& entry : expected)
        if (entry.device_name.empty())
            entry.device_name = "_";
    FUZZ_CHECK(parse_map_list(encode_map_list(entries)) == expected);
    return 0;
}
