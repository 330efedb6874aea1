// The folder share's readings of a request: target, Destination, percent
// escapes, Range and the PROPPATCH date. Whatever the text, a path the share
// accepts stays inside the shared folder (a fixed tree with links out of it
// and within it), and a served range stays inside the file.
#include "fileshare/byte_range.hpp"
#include "fileshare/proppatch_body.hpp"
#include "fileshare/share_path.hpp"
#include "fuzz_check.hpp"
#include "fuzz_temp_folder.hpp"

#include <string_view>

using namespace tunvex::fileshare;

namespace {

// root/ holds sub/file, a link "in" to sub and a link "out" to the folder
// above the root.
struct SharedTree {
    FuzzTempFolder folder;
    std::filesystem::path root;

    SharedTree()
    {
        root = folder.path() / "root";
        std::filesystem::create_directories(root / "sub");
        std::filesystem::create_symlink(root / "sub", root / "in");
        std::filesystem::create_symlink(folder.path(), root / "out");
        root = std::filesystem::canonical(root);
    }
};

bool inside(const std::filesystem::path& root, const std::filesystem::path& path)
{
    const std::string r = root.string();
    const std::string p = path.lexically_normal().string();
    return p == r || (p.size() > r.size() && p.starts_with(r) && p[r.size()] == '/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const SharedTree tree;
    if (size < 1)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    switch (data[0] % 4) {
    case 0:
    case 1: {
        const auto path = data[0] % 4 == 0 ? target_path(text) : destination_path(text);
        if (!path)
            break;
        const auto decoded = percent_decode(*path);
        if (!decoded)
            break;
        const SharePath resolved = resolve_share_path(tree.root, *decoded);
        if (resolved.problem == PathProblem::none) {
            FUZZ_CHECK(inside(tree.root, resolved.target));
            FUZZ_CHECK(inside(tree.root, resolved.entry));
        }
        break;
    }
    case 2: {
        const std::uint64_t file_size = data[0] / 4 * 1000;
        const ByteRange range = byte_range_of(text, file_size);
        if (range.kind == ByteRange::Kind::part)
            FUZZ_CHECK(range.length > 0 && range.first < file_size && range.length <= file_size - range.first);
        break;
    }
    case 3:
        (void)modification_time_from(text);
        break;
    }
    return 0;
}
