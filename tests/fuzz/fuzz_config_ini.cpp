// The headless engine's config.ini reader: a malformed file is an error with
// a message, never a crash.
#include "engine/engine_config.hpp"
#include "fuzz_temp_folder.hpp"

#include <fstream>
#include <stdexcept>

using namespace tunvex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const FuzzTempFolder folder;
    const auto path = folder.path() / "config.ini";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        const IniConfig config = read_config_ini(path.string());
        (void)settings_line(config.settings);
    } catch (const std::runtime_error&) {
        // Refused with a reason: what the engine prints before it retries.
    }
    return 0;
}
