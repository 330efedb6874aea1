// The relay's reading of a device's "key:" proof: what it accepts writes and
// reads back the same.
#include "fuzz_check.hpp"
#include "protocol/device_key_proof.hpp"

#include <string_view>

using namespace tunvex::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    const auto proof = parse_key_proof(payload);
    if (!proof)
        return 0;
    FUZZ_CHECK(is_hex_of(proof->public_key, public_key_bytes) && is_hex_of(proof->signature, signature_bytes));
    const std::string message = encode_key_proof(*proof);
    FUZZ_CHECK(message.starts_with("key:"));
    const auto again = parse_key_proof(std::string_view(message).substr(4));
    FUZZ_CHECK(again && again->public_key == proof->public_key && again->signature == proof->signature);
    return 0;
}
