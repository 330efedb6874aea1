// Organization records and member rows as the engine reads the relay's
// replies: a record or member rows read whole write and read back the same.
#include "fuzz_check.hpp"
#include "protocol/group_record.hpp"

#include <string_view>

using namespace tunvex::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view message(reinterpret_cast<const char*>(data), size);

    Tunvex::GroupInfo group;
    if (read_group_record(message, group)) {
        FUZZ_CHECK(group.desc.size() <= max_group_description);
        Tunvex::GroupInfo again;
        FUZZ_CHECK(read_group_record(encode_group_record("gpf:", group), again));
        FUZZ_CHECK(again == group);
    }

    if (const auto rows = parse_member_rows(message))
        FUZZ_CHECK(parse_member_rows(encode_member_rows(*rows)) == rows);
    return 0;
}
