// The client's archive.xml loader on damaged files: it keeps what it can read
// and never crashes; what it loaded saves and loads back unchanged.
#include "fuzz_check.hpp"
#include "fuzz_temp_folder.hpp"
#include "model/client_archive.hpp"

#include <fstream>

using namespace tunvex;

namespace {

void write_file(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const FuzzTempFolder folder;
    write_file(folder.path() / "archive.xml", data, size);

    Tunvex::ClientData loaded;
    load_client_archive(loaded, folder.path());

    const std::string saved = client_archive_text(loaded);
    write_file(folder.path() / "archive.xml", reinterpret_cast<const std::uint8_t*>(saved.data()), saved.size());
    Tunvex::ClientData again;
    load_client_archive(again, folder.path());
    FUZZ_CHECK(client_archive_text(again) == saved);
    return 0;
}
