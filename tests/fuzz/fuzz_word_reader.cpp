// The word reader under every message parser, driven by the input itself:
// the first bytes choose a sequence of reads over the rest. Reads never run
// past the text, and a failure sticks.
#include "fuzz_check.hpp"
#include "protocol/flow_control.hpp"
#include "protocol/word_reader.hpp"

#include <string_view>

using namespace tunvex::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t plan_length = 8;
    if (size < plan_length)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + plan_length, size - plan_length);

    WordReader reader(text);
    for (std::size_t step = 0; step < plan_length; ++step) {
        const std::size_t before = reader.rest().size();
        switch (data[step] % 6) {
        case 0:
            if (auto w = reader.word())
                FUZZ_CHECK(!w->empty() && w->size() <= before);
            break;
        case 1: (void)reader.int64(); break;
        case 2: (void)reader.uint64(); break;
        case 3: (void)reader.int32(); break;
        case 4:
            if (auto b = reader.bytes(data[step] / 6))
                FUZZ_CHECK(b->size() == data[step] / 6u);
            break;
        case 5: (void)reader.skip_one(); break;
        }
        FUZZ_CHECK(reader.rest().size() <= before);
        if (reader.failed())
            FUZZ_CHECK(!reader.word() && reader.failed());
    }
    (void)leading_int(text);

    // The flow-control payloads are read with the same reader; what they
    // accept writes and reads back the same.
    if (const auto capability = parse_capability(text))
        FUZZ_CHECK(parse_capability(encode_capability(*capability).substr(4)) == capability);
    if (const auto start = parse_flow_start(text))
        FUZZ_CHECK(parse_flow_start(encode_flow_start(*start).substr(4)) == start);
    if (const auto credit = parse_credit(text))
        FUZZ_CHECK(parse_credit(encode_credit(*credit).substr(4)) == credit);
    return 0;
}
